// Adaptive pruning of the k-mer graph by junction log-odds.
#include <gtest/gtest.h>

#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "assembly/graph/graph_test_util.h"
#include "assembly/graph/adaptive_pruning.h"

namespace {

using namespace graph_test;
using GRAPH::AdaptivePruning;
using GRAPH::KmerGraphUtil;
using Kmers = std::vector<std::string>;

TEST(AdaptivePruning, DigammaAgreesWithBoost) {
  std::vector<double> xs;
  for (double x = 1; x <= 1e4; x *= 1.037) xs.push_back(x);
  for (int n = 1; n <= 200; n++) xs.push_back(n);
  xs.push_back(48.999999);
  xs.push_back(49);
  xs.push_back(1e4);
  for (double x : xs) EXPECT_NEAR(AdaptivePruning::digamma(x), boost::math::digamma(x), 1e-12) << x;
  // Near zero the pole term dominates.
  EXPECT_DOUBLE_EQ(AdaptivePruning::digamma(1e-6), -0.5772156649015329 - 1e6);
}

long double referenceLogOdds(int a, int b, long double x) {
  long double g0 = expl(boost::math::digamma(a + 1.0L) - boost::math::digamma(b + 1.0L));
  long double g = (1 - x) / (1 - (1 - g0) * x);
  long double t = g * (1 - g);
  long double L = b * (11 + 33 * t) * t / (20 * t + 2) + b * g * (log1pl(-x) - logl(x)) + lgammal(a + 1.0L) +
                  lgammal(b + 1.0L) - lgammal(a + b + 2.0L);
  return L / logl(10.0L);
}

TEST(AdaptivePruning, JunctionLogOddsFollowsTheFormula) {
  struct Case {
    int a, b;
    double x;
  } cases[] = {{0, 1, 1e-3}, {10, 1, 1e-3}, {1, 10, 1e-3}, {30, 5, 0.0012589}, {0, 0, 0.01},
               {500, 3, 1e-4}, {7, 7, 0.1},   {2000, 1500, 1e-3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + "," + std::to_string(c.x));
    long double want = referenceLogOdds(c.a, c.b, c.x);
    EXPECT_NEAR(AdaptivePruning::junctionLogOdds(c.a, c.b, c.x), double(want), 1e-9 * std::max(1.0L, fabsl(want)));
  }
}

// The pruning decisions compare log-odds with thresholds, so the remembered
// digamma and lgamma values of counts must be the very doubles of a direct
// evaluation: small counts, counts past the remembered range and a large
// count asked for before the small ones.
TEST(AdaptivePruning, JunctionLogOddsOfRememberedCountsEqualsDirectEvaluation) {
  auto direct = [](int a, int b, double x) {
    double g0 = std::exp(AdaptivePruning::digamma(a + 1.0) - AdaptivePruning::digamma(b + 1.0));
    double g = (1 - x) / (1 - (1 - g0) * x);
    double t = g * (1 - g);
    int sign;
    double L = b * (11 + 33 * t) * t / (20 * t + 2) + b * g * (std::log1p(-x) - std::log(x)) +
               lgamma_r(a + 1.0, &sign) + lgamma_r(b + 1.0, &sign) - lgamma_r(a + b + 2.0, &sign);
    return L * 0.4342944819032518;
  };
  const int pairs[][2] = {{3000, 1000}, {0, 0}, {0, 1}, {1, 0}, {17, 3}, {250, 12}, {4094, 1},
                          {4095, 0},    {4096, 5}, {9000, 40}, {60, 6000}, {100000, 2}};
  for (double x : {1e-3, 1e-2, 0.25})
    for (const auto& [a, b] : pairs)
      EXPECT_EQ(AdaptivePruning::junctionLogOdds(a, b, x), direct(a, b, x)) << a << "," << b << "," << x;
}

TEST(AdaptivePruning, QuantisedErrorRate) {
  struct Case {
    double rate, x;
  } cases[] = {{0.001, 0.001}, {0.0011, std::pow(10.0, -3.0)}, {0.01, 0.01}, {0.3, std::pow(10.0, -0.5)},
               {0.0, 0.0},     {-1.0, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(AdaptivePruning::quantizedErrorRate(c.rate), c.x, 1e-15) << c.rate;
  // At rate 0 every branch with support passes any threshold.
  EXPECT_EQ(AdaptivePruning::junctionLogOdds(5, 3, 0.0), INFINITY);
}

// Reference AAA -> CCC -> GGG -> TTT (weight w) with branches CCC -> x -> GGG.
KmerGraph bubbleGraph(int refWeight, const std::vector<std::pair<std::string, int>>& branches) {
  Kmers kmers{"AAA", "CCC", "GGG", "TTT"};
  std::vector<KmerEdgeSpec> edges{{"AAA", "CCC", refWeight, true}, {"CCC", "GGG", refWeight, true},
                                  {"GGG", "TTT", refWeight, true}};
  for (auto& [kmer, w] : branches) {
    kmers.push_back(kmer);
    edges.push_back({"CCC", kmer, w, false});
    edges.push_back({kmer, "GGG", w, false});
  }
  return KmerGraph(3, kmers, edges);
}

TEST(AdaptivePruning, ChainsKeptByVariantLimitAndSupport) {
  struct Case {
    const char* name;
    int refWeight;
    std::vector<std::pair<std::string, int>> branches;
    int maxUnprunedVariants;
    Kmers left;
  } cases[] = {
      // A clean heterozygous bubble: the first pass accepts every chain, so
      // the measured error rate is 0; the branch, lighter than the heaviest
      // (reference) chain, must stay.
      {"clean het bubble", 30, {{"ACA", 20}}, 100, {"AAA", "CCC", "GGG", "TTT", "ACA"}},
      {"negative limit keeps only reference", 20, {{"ACA", 20}}, -1, {"AAA", "CCC", "GGG", "TTT"}},
      {"limit 0 stops after the first counted variant", 30, {{"ACA", 20}, {"AGA", 10}}, 0,
       {"AAA", "CCC", "GGG", "TTT", "ACA"}},
      {"limit 1 takes the second", 30, {{"ACA", 20}, {"AGA", 10}}, 1, {"AAA", "CCC", "GGG", "TTT", "ACA", "AGA"}},
      {"error-rate branch goes", 200, {{"ACA", 1}}, 100, {"AAA", "CCC", "GGG", "TTT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KmerGraph k = bubbleGraph(c.refWeight, c.branches);
    AdaptivePruning::pruneChainsAdaptively(k.g, c.maxUnprunedVariants, 0.001, 1.0, 4.0);
    EXPECT_EQ(k.kmers(), c.left);
  }
}

TEST(AdaptivePruning, SinglePathLosesNothing) {
  KmerGraph k(3, {"AAA", "CCC", "GGG"}, {{"AAA", "CCC", 1, false}, {"CCC", "GGG", 1, false}});
  auto chains = KmerGraphUtil::collectChains(k.g);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_TRUE(AdaptivePruning::selectErrorChains(chains, 100, 0.001, 1.0, 4.0).empty());
  EXPECT_EQ(AdaptivePruning::selectErrorChains(chains, -1, 0.001, 1.0, 4.0).size(), 1u);
  EXPECT_TRUE(AdaptivePruning::selectErrorChains({}, 100, 0.001, 1.0, 4.0).empty());
}

TEST(AdaptivePruning, HeaviestChainTies) {
  // Unconnected chains with no junctions: only the heaviest is accepted.
  struct Case {
    const char* name;
    std::vector<KmerEdgeSpec> edges;
    std::string kept;  // first k-mer of the chain not returned as error
  } cases[] = {
      {"greater maximum", {{"AAA", "ACA", 3, false}, {"CCC", "CAC", 5, false}}, "CCC"},
      {"equal maximum, greater k-mer", {{"CCC", "CAC", 5, false}, {"GGG", "GAG", 5, false}}, "GGG"},
      {"order does not matter", {{"GGG", "GAG", 5, false}, {"CCC", "CAC", 5, false}}, "GGG"},
      {"more edges win over k-mer",
       {{"GGG", "GAG", 5, false}, {"CCC", "CAC", 5, false}, {"CAC", "CTC", 1, false}}, "CCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kmers kmers;
    for (auto& e : c.edges)
      for (const std::string& s : {e.from, e.to})
        if (std::find(kmers.begin(), kmers.end(), s) == kmers.end()) kmers.push_back(s);
    KmerGraph k(3, kmers, c.edges);
    auto chains = KmerGraphUtil::collectChains(k.g);
    auto errors = AdaptivePruning::selectErrorChains(chains, 100, 0.001, 1.0, 4.0);
    ASSERT_EQ(errors.size(), chains.size() - 1);
    for (auto* e : errors) EXPECT_NE(SeqKmerGraph::kmerText(*e->first()), c.kept);
  }
}

// A reference of 120 bases and reads across it with seeded substitutions:
// a graph of many dangling and bubbling error chains.
Region noisyRegion(unsigned seed) {
  std::mt19937 rng(seed);
  std::string ref;
  for (int i = 0; i < 120; i++) ref += "ACGT"[rng() % 4];
  Region r;
  r.ref(ref);
  for (int n = 0; n < 80; n++) {
    size_t start = rng() % 60;
    std::string read = ref.substr(start, 50);
    for (char& c : read)
      if (rng() % 40 == 0) c = "ACGT"[rng() % 4];
    r.read(read);
  }
  return r;
}

// The chain walk and the selection keep per-vertex numbers in the vertices'
// scratch field: whatever an earlier pass left there, and however often
// they run, they must give the same chains and the same choice.
TEST(AdaptivePruning, SelectionIgnoresLeftoverScratchAndRepeats) {
  struct Case {
    unsigned seed;
    int maxUnprunedVariants;
    double rate, chainLod, seedLod;
  } cases[] = {{1, 100, 0.001, 1.0, 4.0}, {2, 100, 0.01, 2.0, 2.0}, {3, 3, 0.001, 1.0, 4.0}, {4, 100, 0.1, 0.5, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Region region = noisyRegion(c.seed);
    KmerBuild b(region, 10);
    ASSERT_NE(b.graph, nullptr);
    SeqKmerGraph& g = *b.graph;
    auto chainsOf = [&](std::vector<KmerGraphUtil::Chain>& chains) {
      std::vector<std::vector<SeqKmerGraph::Edge>> out;
      for (auto& ch : chains) out.push_back(ch.edges);
      return out;
    };
    auto chosen = [&](const std::vector<KmerGraphUtil::Chain>& chains) {
      std::vector<size_t> out;
      for (auto* e : AdaptivePruning::selectErrorChains(chains, c.maxUnprunedVariants, c.rate, c.chainLod, c.seedLod))
        out.push_back(size_t(e - chains.data()));
      return out;
    };
    auto chains = KmerGraphUtil::collectChains(g);
    ASSERT_GT(chains.size(), 10u);
    const auto firstChains = chainsOf(chains);
    const auto firstChoice = chosen(chains);
    EXPECT_EQ(chosen(chains), firstChoice);
    uint64_t junk = 0;
    for (auto& v : g.vertices()) v.scratch = (junk++ % 3 == 0) ? ~uint64_t{0} : junk % 5;
    auto again = KmerGraphUtil::collectChains(g);
    EXPECT_EQ(chainsOf(again), firstChains);
    for (auto& v : g.vertices()) v.scratch = 1;
    EXPECT_EQ(chosen(again), firstChoice);
  }
}

}  // namespace
