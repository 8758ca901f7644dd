// The tumor's het sites and their allele-fraction model: the het-site file
// reader, grouping by contig, the per-site estimates and their cache, the
// starting fractions, and the maximum-likelihood fit on sites drawn from a
// known bias and known fractions.
#include "algo/cnv/allelic_fraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"

namespace {

// The loader takes a path, so the text goes through a real file in a temporary folder. Exceptions
// from the loader pass on to the caller.
std::vector<HetSite> load_text(const std::string& text) {
  TempDir dir;
  write_file(dir.file("t.het"), text);
  return loadTumorPileup(dir.file("t.het").c_str());
}

// Only RuntimeError is turned into text; another exception type escapes and fails the test. The
// placeholder for success matches none of the expected messages, so a line wrongly accepted shows
// up in the failure output.
std::string load_error(const std::string& text) {
  try {
    load_text(text);
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(LoadTumorPileup, SkipsHeaderAndCommentLinesAndStoresZeroBasedPositions) {
  // Fields are contig, position, reference count, alternate count. Further fields are ignored, a
  // leading zero does not mean octal (010 becomes 9 after the shift to zero-based), and the
  // carriage return after the last count is tolerated. The largest position, 4294967295, must be
  // stored as 4294967294 without wrapping.
  const std::vector<HetSite> sites = load_text(
      "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n# a note\nc2\t100\t12\t9\textra\tfields\nc1\t010\t0\t20\n"
      "c1\t4294967295\t7\t0\r\n");
  const std::vector<HetSite> want = {{"c2", 99, 12, 9}, {"c1", 9, 0, 20}, {"c1", 4294967294u, 7, 0}};
  EXPECT_EQ(sites, want);
  // A file with no sites is valid and gives an empty list.
  EXPECT_TRUE(load_text("CONTIG\tPOSITION\n#only notes\n").empty());
}

TEST(LoadTumorPileup, RefusesIllFormedLinesNamingThem) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"three fields", "c1\t5\t3\n", "Line 1: 3 fields"},
      {"an empty line", "c1\t5\t3\t4\n\n", "Line 2: 1 fields"},
      {"a position without digits", "c1\tabc\t3\t4\n", "Line 1: position 'abc'"},
      {"an empty position", "c1\t\t3\t4\n", "Line 1: position ''"},
      {"position 0", "c1\t0\t3\t4\n", "Line 1: position '0'"},
      {"a hexadecimal position", "c1\t0x10\t3\t4\n", "Line 1: position '0x10'"},
      {"a position past 32 bits", "c1\t4294967296\t3\t4\n", "Line 1: position '4294967296'"},
      {"a count without digits", "c1\t5\t\t4\n", "Line 1: reference count ''"},
      {"a count with text after it", "c1\t5\t3\t4x\n", "Line 1: alternate count '4x'"},
      {"a negative count", "c1\t5\t-3\t4\n", "Line 1: reference count '-3'"},
      {"a site without reads", "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nc1\t5\t0\t0\n",
       "Line 2: a site without reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = load_error(c.text);
    EXPECT_NE(error.find("Ill-formed tumor pileup file."), std::string::npos) << error;
    EXPECT_NE(error.find(c.line), std::string::npos) << error;
  }
}

// Failing to open the file raises InvalidArgument, while ill-formed content raises RuntimeError,
// so callers can tell the two apart.
TEST(LoadTumorPileup, AMissingFileIsRefused) {
  try {
    loadTumorPileup("/nonexistent/t.het");
    FAIL() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Failed to open tumor pileup file.");
  }
}

TEST(AllelicFractionSites, GroupsContigsByNameKeepingEachRunInInputOrder) {
  AllelicFraction model;
  model.rawSites = {{"chr2", 50, 1, 2}, {"chr2", 10, 3, 4}, {"chr10", 7, 5, 6}, {"chr1", 90, 7, 8}, {"chr1", 3, 9, 1}};
  model.sortSites();
  EXPECT_EQ(model.contigOrder, (std::vector<std::string>{"chr2", "chr10", "chr1"}));
  // Contig names sort as text, which puts chr10 before chr2. Positions are not sorted: chr1 keeps
  // 90 before 3.
  EXPECT_EQ(model.sortedContigs, (std::vector<std::string>{"chr1", "chr10", "chr2"}));
  const std::vector<HetSite> want = {
      {"chr1", 90, 7, 8}, {"chr1", 3, 9, 1}, {"chr10", 7, 5, 6}, {"chr2", 50, 1, 2}, {"chr2", 10, 3, 4}};
  EXPECT_EQ(model.sites, want);
  // A contig in two runs would lose its second run.
  model.rawSites = {{"chr1", 1, 1, 1}, {"chr2", 1, 1, 1}, {"chr1", 5, 1, 1}};
  EXPECT_THROW(model.sortSites(), RuntimeError);
}

TEST(AllelicFractionSites, InitSitesMakesUnitsFillsTheCacheAndReseedsTheMergeGenerator) {
  AllelicFraction model;
  model.rawSites = {{"c2", 100, 30, 10}, {"c1", 7, 10, 10}};
  model.sortSites();
  // Both globals are disturbed first, so the checks below prove that initSites resets them and do
  // not merely see their initial values.
  segmentMergeRandom.nextDouble();
  alleleFractionOptimizer.maxIterations = 3;
  model.initSites();
  EXPECT_EQ(segmentMergeRandom.state(), JavaUtil::Random(42).state());
  EXPECT_EQ(alleleFractionOptimizer.maxIterations, 1000);
  ASSERT_EQ(model.siteUnits.size(), 2u);
  EXPECT_STREQ(model.siteUnits[0]->contig, "c1");
  // Positions are already zero-based here, so a site at 7 becomes the half-open unit [7, 8). Units
  // follow the sorted sites, which is why c1 comes first although c2 was given first.
  EXPECT_EQ(model.siteUnits[0]->start, 7u);
  EXPECT_EQ(model.siteUnits[0]->end, 8u);
  EXPECT_EQ(model.siteUnits[1]->name, "c2_100");
  ASSERT_EQ(model.siteFractionCache.size(), 2u);
  // Equal counts start at, and stay at, one half; 10 of 40 lands near 1/4.
  EXPECT_NEAR(model.siteFractionCache[0], 0.5, 1e-3);
  EXPECT_NEAR(model.siteFractionCache[1], 0.25, 0.01);
}

TEST(AllelicFractionSites, TheCacheServesTheCachedBiasOnly) {
  AllelicFraction model;
  model.rawSites = {{"c1", 1, 30, 10}, {"c1", 2, 12, 20}};
  model.sortSites();
  model.initSites();
  const std::vector<double> computed = model.siteFractionCache;
  // Planted values that no estimate would give: getting them back at a bias within 1e-9 of 1
  // proves that the cache was read, and losing them at 1.1 proves a new computation.
  model.siteFractionCache = {0.123, 0.456};
  EXPECT_EQ(model.siteMinorFractions(1.0 + 1e-9), (std::vector<double>{0.123, 0.456}));
  const std::vector<double> other = model.siteMinorFractions(1.1);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_NE(other[0], 0.123);
  // The reference reads weigh 1.1 each: 10 alternate reads of 40 mean the
  // alternate (minor) fraction f with f / (f + 1.1 (1 - f)) = 1/4.
  EXPECT_NEAR(computed[0], 0.25, 0.003);
  // From 4f = f + 1.1 - 1.1f follows f = 1.1 / 4.1, about 0.268, which is 0.275 / 1.025.
  EXPECT_NEAR(other[0], 0.275 / 1.025, 0.003);
}

TEST(AllelicFractionSites, EachSiteGetsTheEstimateOfItsOwnCounts) {
  // Repeated, swapped and same-depth counts: every estimate is the one the
  // site gets alone (the bias weighs the reference reads, so swapped counts
  // differ).
  const std::vector<HetSite> list = {
      {"c1", 1, 30, 10}, {"c1", 2, 10, 30}, {"c1", 3, 30, 10}, {"c1", 4, 20, 20}, {"c1", 5, 10, 30}};
  AllelicFraction model;
  model.rawSites = list;
  model.sortSites();
  model.initSites();
  // A bias of 1.3 is not the cached one, so the estimates are computed here.
  const std::vector<double> all = model.siteMinorFractions(1.3);
  ASSERT_EQ(all.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    AllelicFraction alone;
    alone.rawSites = {list[i]};
    alone.sortSites();
    alone.initSites();
    // Exact equality: work shared between sites of equal counts or equal depth must not change
    // even the last bit of an estimate.
    EXPECT_EQ(all[i], alone.siteMinorFractions(1.3).at(0)) << "site " << i;
  }
  // Under the same weighing, 30 reference and 10 alternate reads give about 1.3 / 4.3 = 0.30, the
  // swapped counts about 1 / 4.9 = 0.20.
  EXPECT_NE(all[0], all[1]);
}

// The sites as SNP segments over the given index ranges.
void segment(AllelicFraction& model, const std::vector<std::pair<int, int>>& ranges) {
  // The units must exist already, so initSites has to run before this helper. The ranges are
  // half-open indices into the sorted sites, not positions.
  model.snpSegments = std::make_unique<Segments>(model.unitPointers(), nullptr);
  for (const auto& [from, to] : ranges) {
    std::vector<double> none;
    // An empty range may start one past the last site, so the index is clamped to take the contig
    // from a real site; without sites a fixed name is used.
    const std::string contig =
        model.sites.empty() ? "c1" : model.sites[size_t(std::min<int>(from, int(model.sites.size()) - 1))].contig;
    model.snpSegments->results.push_back(
        std::make_unique<Subsegment>(contig, from, to, model.snpSegments.get(), &none));
  }
}

// P(Beta(a + 1, r + 1) <= 1/2) = P(Binomial(a + r + 1, 1/2) >= a + 1).
double alt_minor_chance(int a, int r) {
  const int n = a + r + 1;
  double p = 0;
  // The terms are built from log-gammas because the factorials themselves grow huge. With a = r =
  // 8, n is 17 and k runs from 9 to 17, the upper half of a symmetric distribution, so the result
  // is one half.
  for (int k = a + 1; k <= n; ++k)
    p += std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) - n * std::log(2.0));
  return p;
}

TEST(AllelicFractionFit, SegmentsStartFromTheirExpectedMinorReads) {
  AllelicFraction model;
  model.rawSites = {{"c1", 1, 30, 10}, {"c1", 2, 12, 20}, {"c1", 3, 8, 8}};
  model.sortSites();
  model.initSites();
  segment(model, {{0, 2}, {2, 2}, {2, 3}});
  model.initSegmentFractions();
  ASSERT_EQ(model.minorFractions.size(), 3u);
  double minor = 0;
  // The pairs are reference then alternate, as in HetSite, while alt_minor_chance takes the
  // alternate count first.
  for (auto [r, a] : {std::pair{30, 10}, std::pair{12, 20}}) {
    const double c = alt_minor_chance(a, r);
    // Each allele's reads are weighted by the chance that it is the minor one. For 30/10, c is
    // nearly 1 and about 10 reads are added; for 12/20, c is about 0.08 and about 12.7 are added.
    minor += (1 - c) * r + c * a;
  }
  // The two sites have 40 + 32 = 72 reads. One added minor read and two added in total give about
  // 23.7 / 74 = 0.32, and keep the start off zero even if no minor reads were seen.
  EXPECT_NEAR(model.minorFractions[0], (minor + 1) / (72 + 2), 1e-12);
  EXPECT_EQ(model.minorFractions[1], 0.5);  // no sites
  EXPECT_NEAR(model.minorFractions[2], 0.5, 1e-12);  // equal counts
}

TEST(AllelicFractionFit, WithoutSegmentsStopsAfterTheSecondRound) {
  AllelicFraction model;
  model.rawSites = {{"c1", 1, 30, 10}};
  model.sortSites();
  model.initSites();
  segment(model, {});
  // The return value is the number of rounds run, which is two even with nothing to fit.
  EXPECT_EQ(model.fitModel(), 2);
  EXPECT_TRUE(model.minorFractions.empty());
}

// Sites whose reference bias is drawn from Gamma(mean 1.1, variance 0.05),
// either allele minor, on three segments of known minor fraction.
TEST(AllelicFractionFit, RecoversTheBiasAndTheSegmentFractions) {
  const double meanBias = 1.1, variance = 0.05;
  const double fractions[] = {0.5, 0.3, 0.1};
  const int sitesPerSegment = 150, depth = 120;
  // The fixed seed repeats the engine's numbers, but the standard leaves the distributions'
  // algorithms to the library, so the sites can differ between platforms and the checks below use
  // tolerances.
  std::mt19937_64 rng(20261215);
  // The constructor takes shape and scale, not rate: shape 1.21 / 0.05 = 24.2 and scale 0.05 /
  // 1.1, whose product is the mean 1.1.
  std::gamma_distribution<double> bias(meanBias * meanBias / variance, variance / meanBias);
  std::bernoulli_distribution altMinor(0.5);
  AllelicFraction model;
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < sitesPerSegment; ++i) {
      const double lambda = bias(rng), f = fractions[s];
      // The alternate allele's share of the copies, its reads against the
      // reference's weighted by lambda.
      const double altCopies = altMinor(rng) ? f : 1 - f;
      // With f = 0.3 on the alternate allele and lambda = 1.1 this is 0.3 / (0.3 + 0.77), about
      // 0.28: a bias above 1 lowers the alternate share.
      const double altFraction = altCopies / (altCopies + (1 - altCopies) * lambda);
      std::binomial_distribution<int> alt(depth, altFraction);
      const int a = alt(rng);
      // One contig per segment, named so that sorting keeps the input order; the index ranges
      // passed to segment below depend on that.
      model.rawSites.push_back({"c" + std::to_string(s + 1), uint32_t(1000 * i), depth - a, a});
    }
  }
  model.sortSites();
  model.initSites();
  segment(model, {{0, sitesPerSegment},
                  {sitesPerSegment, 2 * sitesPerSegment},
                  {2 * sitesPerSegment, 3 * sitesPerSegment}});
  const int rounds = model.fitModel();
  EXPECT_GE(rounds, 2);
  EXPECT_LE(rounds, 50);
  EXPECT_NEAR(model.meanBias, meanBias, 0.05);
  ASSERT_EQ(model.minorFractions.size(), 3u);
  for (int s = 0; s < 3; ++s) EXPECT_NEAR(model.minorFractions[size_t(s)], fractions[s], 0.03) << "segment " << s;
}

}  // namespace
