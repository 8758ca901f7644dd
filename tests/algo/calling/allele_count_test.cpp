// The allele-count models against a brute-force oracle that enumerates
// every genotype assignment of the samples, and the genotype enumeration.
#include "algo/calling/allele_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/math/log_math.h"

namespace {

// The log10 of a zero probability.
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Works through lgamma(n + 1) = ln n! and rounds away the floating-point error: choose(4, 2) is
// exp(ln 24 - ln 2 - ln 2) = 6. A k outside 0..n gives 0.
double choose(int n, int k) { return k < 0 || k > n ? 0.0 : std::round(std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0))); }

// Every multiset of `ploidy` alleles out of `alleles`, in VCF order: a
// genotype's index is its position in this list.
std::vector<std::vector<int>> genotypes(int ploidy, int alleles) {
  // Filled by a separate, simpler enumeration that serves only to check the number of genotypes;
  // its order is not the one returned.
  std::vector<std::vector<int>> all;
  std::vector<int> picked;
  // VCF order: sorted by the allele list read from the last chromosome.
  std::function<void(int, int)> rec = [&](int left, int maxAllele) {
    if (left == 0) {
      std::vector<int> counts(alleles, 0);
      for (int a : picked) ++counts[a];
      all.push_back(counts);
      return;
    }
    // No pick may exceed the one before it, so each multiset is reached once rather than once per
    // ordering.
    for (int a = 0; a <= maxAllele; ++a) {
      picked.push_back(a);
      rec(left - 1, a);
      picked.pop_back();
    }
  };
  // Enumerate descending lists (x1 >= x2 >= ...), then sort colexicographically.
  rec(ploidy, alleles - 1);
  std::vector<std::vector<int>> sorted;
  // The highest allele's count varies slowest, which gives VCF order. For ploidy 2 and 3 alleles
  // the results are {2,0,0}, {1,1,0}, {0,2,0}, {1,0,1}, {0,1,1}, {0,0,2}.
  std::function<void(int, std::vector<int>&)> colex = [&](int a, std::vector<int>& counts) {
    // counts for alleles > a fixed; fill allele a .. 0 from the remaining
    int used = 0;
    for (int x = a + 1; x < alleles; ++x) used += counts[x];
    // REF takes whatever the other alleles leave, so the counts add up to the ploidy.
    if (a == 0) {
      counts[0] = ploidy - used;
      sorted.push_back(counts);
      return;
    }
    for (int c = 0; c <= ploidy - used; ++c) {
      counts[a] = c;
      colex(a - 1, counts);
    }
    counts[a] = 0;
  };
  std::vector<int> counts(alleles, 0);
  colex(alleles - 1, counts);
  EXPECT_EQ(sorted.size(), all.size());
  return sorted;
}

struct Oracle {
  std::vector<double> lk;  // log10 L(k), k = 0..numChr
};

// L(k) by enumeration over all genotype assignments of biallelic samples.
Oracle oracle_biallelic(const std::vector<GenotypeLikelihoods>& gls) {
  int numChr = 0;
  for (const auto& g : gls) numChr += g.ploidy;
  // Entry k gathers the weight of the assignments with k ALT alleles over all samples together.
  std::vector<double> sum(numChr + 1, 0.0);
  std::function<void(size_t, int, double)> rec = [&](size_t s, int k, double w) {
    if (s == gls.size()) {
      sum[k] += w;
      return;
    }
    const auto& g = gls[s];
    // A genotype with i ALT alleles stands for choose(ploidy, i) arrangements on the sample's
    // chromosomes, so a diploid het counts twice. The recursion visits (ploidy + 1)^samples
    // assignments, which confines it to small cases.
    for (int i = 0; i <= g.ploidy; ++i) rec(s + 1, k + i, w * std::pow(10.0, g.likelihoods[i]) * choose(g.ploidy, i));
  };
  rec(0, 0, 1.0);
  Oracle o;
  // Dividing by the number of ways to place k ALT alleles turns the sum into an average. Two
  // diploid samples with all likelihoods 1 give 1 + 4 + 1 = 6 at k = 2, and 6 / choose(4, 2) = 1.
  for (int k = 0; k <= numChr; ++k) o.lk.push_back(std::log10(sum[k]) - std::log10(choose(numChr, k)));
  return o;
}

// The prior of count i is h / i, and count 0 gets the remainder, so h times the harmonic sum must
// stay below 1. The largest use, n = 20 with h = 0.01, sums to about 0.036.
std::vector<double> priors_for(int n, double h) {
  std::vector<double> p(n + 1);
  double sum = 0;
  for (int i = 1; i <= n; ++i) {
    p[i] = std::log10(h / i);
    sum += h / i;
  }
  p[0] = std::log10(1 - sum);
  return p;
}

void expect_matches_oracle(const std::vector<GenotypeLikelihoods>& gls, const std::vector<double>& priors,
                           const AlleleCountResult& r) {
  Oracle o = oracle_biallelic(gls);
  double l0 = o.lk[0], l1 = log10_sum_exp(o.lk.data() + 1, o.lk.data() + o.lk.size());
  // With no chromosomes there is no k above 0 to sum; 10 to this power underflows to 0, so the
  // normalisation reduces to L(0).
  if (o.lk.size() == 1) l1 = -1000000.0;
  double p1 = log10_sum_exp(priors.data() + 1, priors.data() + priors.size());
  double post0 = l0 + priors[0], post1 = l1 + p1;
  // The model's results are normalised over the two outcomes AC = 0 and AC > 0, so the oracle is
  // brought to the same scale, once for the likelihoods and once for the posteriors.
  double norm = std::log10(std::pow(10.0, l0) + std::pow(10.0, l1));
  double pnorm = std::log10(std::pow(10.0, post0) + std::pow(10.0, post1));
  EXPECT_NEAR(r.log10LikelihoodAC0, l0 - norm, 2e-3);
  EXPECT_NEAR(r.log10PosteriorAC0, post0 - pnorm, 2e-3);
  EXPECT_NEAR(r.log10PosteriorACgt0, post1 - pnorm, 2e-3);
  int ml = 0;
  // The margin makes a later count win only when it is clearly better, so ties and rounding noise
  // keep the smallest k.
  for (size_t k = 1; k < o.lk.size(); ++k)
    if (o.lk[k] > o.lk[ml] + 1e-9) ml = static_cast<int>(k);
  ASSERT_EQ(r.mleCounts.size(), 1u);
  EXPECT_EQ(r.mleCounts[0], ml);
}

TEST(AlleleCount, BiallelicModelsMatchEnumerationOfAllAssignments) {
  // Each test that runs a model makes this call first.
  init_log10_tables(64);
  // A fixed seed repeats the same draws from run to run, so a failing combination named by the
  // trace can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.5, 0.0);
  for (int samples = 1; samples <= 5; ++samples) {
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
      SCOPED_TRACE("samples " + std::to_string(samples) + " ploidy " + std::to_string(ploidy));
      std::vector<GenotypeLikelihoods> gls(samples);
      for (auto& g : gls) {
        g.ploidy = ploidy;
        // The shift keeps every value below -0.2, so a sample's sum stays clear of the -0.1 from
        // which a diploid sample counts as uninformative.
        for (int i = 0; i <= ploidy; ++i) g.likelihoods.push_back(u(rng) - 0.2);
      }
      auto priors = priors_for(samples * ploidy, 0.01);
      AlleleCountResult r;
      BiAllelicACModel::compute(1, gls, priors, r);
      expect_matches_oracle(gls, priors, r);
      // The diploid model is a separate implementation and has to meet the same oracle as the
      // general one.
      if (ploidy == 2) {
        AlleleCountResult d;
        BiAllelicDiploidACModel::compute(1, gls, priors, d);
        expect_matches_oracle(gls, priors, d);
      }
    }
  }
}

// The multi-allelic results: the REF-against-all collapse and the per-ALT
// collapse, each quantised, through the enumeration oracle.
std::vector<GenotypeLikelihoods> collapse(const std::vector<GenotypeLikelihoods>& gls, int alleles, int a) {
  std::vector<GenotypeLikelihoods> out;
  for (const auto& g : gls) {
    // Relies on position i here being the genotype of likelihood i.
    auto gts = genotypes(g.ploidy, alleles);
    GenotypeLikelihoods c;
    c.ploidy = g.ploidy;
    c.likelihoods.assign(g.ploidy + 1, kNegInf);
    for (size_t i = 0; i < gts.size(); ++i) {
      // With a = 0 the new count is the number of non-REF alleles, otherwise the copies of allele
      // a. Genotype {1,0,1} maps to 1 for a = 0, to 0 for a = 1 and to 1 for a = 2.
      int m = a == 0 ? g.ploidy - gts[i][0] : gts[i][a];
      c.likelihoods[m] = c.likelihoods[m] == kNegInf
                             ? g.likelihoods[i]
                             : std::log10(std::pow(10.0, c.likelihoods[m]) + std::pow(10.0, g.likelihoods[i]));
    }
    double mx = *std::max_element(c.likelihoods.begin(), c.likelihoods.end());
    // Rescales the best value to 0 and rounds to tenths of a log10 unit, as whole Phred values
    // would: -0.234 becomes -0.2. Without this step the comparison with the models would be off by
    // the rounding.
    for (double& x : c.likelihoods) x = -0.1 * std::round(-10.0 * (x - mx));
    out.push_back(c);
  }
  return out;
}

TEST(AlleleCount, MultiAllelicModelsCollapseEachAlleleAndRefAgainstAll) {
  init_log10_tables(64);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-2.5, 0.0);
  for (int alts = 2; alts <= 3; ++alts) {
    for (int samples = 1; samples <= 4; ++samples) {
      for (int ploidy = 1; ploidy <= 4; ++ploidy) {
        SCOPED_TRACE("alts " + std::to_string(alts) + " samples " + std::to_string(samples) + " ploidy " +
                     std::to_string(ploidy));
        std::vector<GenotypeLikelihoods> gls(samples);
        for (auto& g : gls) {
          g.ploidy = ploidy;
          // One likelihood per genotype: ploidy 2 with two ALTs needs 6.
          size_t n = genotypes(ploidy, alts + 1).size();
          for (size_t i = 0; i < n; ++i) g.likelihoods.push_back(u(rng) - 0.3);
        }
        auto priors = priors_for(samples * ploidy, 0.01);
        AlleleCountResult r;
        if (ploidy == 2)
          MultiAllelicDiploidACModel::compute(alts, gls, priors, r);
        else
          MultiAllelicACModel::compute(alts, gls, priors, r);
        AlleleCountResult refRun;
        // The reference run uses the general model at every ploidy, so for ploidy 2 the diploid
        // code is checked against a different implementation.
        BiAllelicACModel::compute(1, collapse(gls, alts + 1, 0), priors, refRun);
        EXPECT_NEAR(r.log10PosteriorAC0, refRun.log10PosteriorAC0, 1e-4);
        EXPECT_NEAR(r.log10LikelihoodAC0, refRun.log10LikelihoodAC0, 1e-4);
        ASSERT_EQ(r.mleCounts.size(), static_cast<size_t>(alts));
        ASSERT_EQ(r.log10PAlleleZero.size(), static_cast<size_t>(alts));
        for (int a = 1; a <= alts; ++a) {
          auto c = collapse(gls, alts + 1, a);
          Oracle o = oracle_biallelic(c);
          int ml = 0;
          for (size_t k = 1; k < o.lk.size(); ++k)
            if (o.lk[k] > o.lk[ml] + 1e-9) ml = static_cast<int>(k);
          // REF has no entry in the per-ALT vectors, so allele a sits at a - 1.
          EXPECT_EQ(r.mleCounts[a - 1], ml) << "ALT " << a;
          EXPECT_LE(r.log10PAlleleZero[a - 1], 0.0);
        }
      }
    }
  }
}

TEST(AlleleCount, EdgeCasesOfTheExactModels) {
  init_log10_tables(64);
  // The same result object goes through all the calls, so each compute must replace what the
  // previous one left.
  AlleleCountResult r;
  // no sample with data
  BiAllelicDiploidACModel::compute(1, {GenotypeLikelihoods{}}, {0.0}, r);
  EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
  // 0.0 is log10 of 1: without data the ALT is certainly absent.
  EXPECT_EQ(r.log10PAlleleZero, std::vector<double>{0.0});
  EXPECT_NEAR(r.log10LikelihoodAC0, 0.0, 1e-9);
  // a prior vector of one entry: the AC > 0 prior is -inf
  EXPECT_EQ(r.log10PriorACgt0, kNegInf);

  // confident hom-REF: the recursion stops early, count 0, ALT absent
  std::vector<GenotypeLikelihoods> homRef(3, GenotypeLikelihoods{0, 2, {0.0, -5.0, -10.0}});
  // Three diploid samples have 6 chromosomes, so the prior vector holds 7 entries, for counts 0 to
  // 6.
  BiAllelicDiploidACModel::compute(1, homRef, priors_for(6, 0.001), r);
  EXPECT_EQ(r.mleCounts[0], 0);
  EXPECT_EQ(r.log10PAlleleZero[0], 0.0);
  // confident het: MAP count above 0 marks the ALT present
  std::vector<GenotypeLikelihoods> het(1, GenotypeLikelihoods{0, 2, {-8.0, 0.0, -8.0}});
  BiAllelicDiploidACModel::compute(1, het, priors_for(2, 0.001), r);
  EXPECT_EQ(r.mleCounts[0], 1);
  // The exact models report a present ALT with this finite value, not with minus infinity as the
  // EM model does below.
  EXPECT_EQ(r.log10PAlleleZero[0], -1000000.0);
  // ties keep the smallest k: flat likelihoods, one haploid sample
  std::vector<GenotypeLikelihoods> flat(1, GenotypeLikelihoods{0, 1, {-1.0, -1.0}});
  BiAllelicACModel::compute(1, flat, priors_for(1, 0.001), r);
  EXPECT_EQ(r.mleCounts[0], 0);
}

TEST(AlleleCount, DiploidUninformativeSampleJoinsOnlyTheRefAgainstAllRun) {
  init_log10_tables(64);
  // Sample 2 is flat (sum >= -0.1): left out per allele, flat in the last run.
  std::vector<GenotypeLikelihoods> gls = {{0, 2, {-3, 0, -3, -3, -3, -3}}, {0, 2, {0, 0, 0, 0, 0, 0}}};
  // Sized for both samples, 4 chromosomes; the run without the flat sample gets a prior for 2.
  auto priors = priors_for(4, 0.001);
  AlleleCountResult r, alone;
  MultiAllelicDiploidACModel::compute(2, gls, priors, r);
  MultiAllelicDiploidACModel::compute(2, {gls[0]}, priors_for(2, 0.001), alone);
  // Equal counts show that the flat sample took no part in the per-ALT runs.
  EXPECT_EQ(r.mleCounts, alone.mleCounts);
  // the flat sample takes part in the REF-against-all run with flat
  // likelihoods, which changes the result against leaving it out
  std::vector<GenotypeLikelihoods> last = collapse({gls[0]}, 3, 0);
  // Added by hand because collapse would not keep it flat: the six equal genotypes fall 1, 2 and 3
  // to a count, which would come out as -0.5, -0.2 and 0.
  last.push_back(GenotypeLikelihoods{0, 2, {0, 0, 0}});
  AlleleCountResult withFlat;
  biallelic_diploid_compute(last, priors, withFlat, false);
  EXPECT_NEAR(r.log10PosteriorAC0, withFlat.log10PosteriorAC0, 1e-9);
  EXPECT_GT(std::fabs(r.log10PosteriorAC0 - alone.log10PosteriorAC0), 1e-3);
}

TEST(AlleleCount, EqualSortKeysKeepAltOrderInTheRanking) {
  init_log10_tables(64);
  // Two ALTs alike: the first ALT gets the smaller rank, so the larger
  // prior of presence and the lower zero-count probability.
  std::vector<GenotypeLikelihoods> gls = {{0, 2, {-2, 0, -2, 0, -2, -2}}};
  AlleleCountResult r;
  // In VCF order the two zeros are genotypes 0/1 and 0/2, and the rest are equal. Swapping the
  // ALTs changes nothing in the data, so only their order can separate the results.
  MultiAllelicDiploidACModel::compute(2, gls, priors_for(2, 0.001), r);
  ASSERT_EQ(r.log10PAlleleZero.size(), 2u);
  EXPECT_LT(r.log10PAlleleZero[0], r.log10PAlleleZero[1]);
}

TEST(GenotypeIndex, EnumeratesInVcfOrderAndRecomputesPositions) {
  GenotypeIndex gi(3);
  std::vector<std::vector<int32_t>> seen;
  // reset goes to the first genotype and next moves on until the index turns negative; counts is
  // copied because the enumerator changes it in place.
  for (gi.reset(2); gi.index >= 0; gi.next()) seen.push_back(gi.counts);
  std::vector<std::vector<int32_t>> expected = {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
  EXPECT_EQ(seen, expected);
  for (int alleles = 2; alleles <= 5; ++alleles) {
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
      SCOPED_TRACE("alleles " + std::to_string(alleles) + " ploidy " + std::to_string(ploidy));
      auto oracle = genotypes(ploidy, alleles);
      GenotypeIndex g(alleles);
      size_t i = 0;
      for (g.reset(ploidy); g.index >= 0; g.next(), ++i) {
        // Stops an enumeration that runs too long before it reads past the oracle's end.
        ASSERT_LT(i, oracle.size());
        EXPECT_EQ(std::vector<int>(g.counts.begin(), g.counts.end()), oracle[i]);
        GenotypeIndex r(alleles);
        // A second enumerator is given only the counts and must work out the position by itself.
        for (int a = 0; a < alleles; ++a) r.set(a, oracle[i][a]);
        EXPECT_EQ(r.getIndex(), static_cast<int>(i));
      }
      EXPECT_EQ(i, oracle.size());
      // The number of multisets: ploidy 4 with 5 alleles gives choose(8, 4) = 70.
      EXPECT_EQ(static_cast<uint64_t>(oracle.size()), binomial_u64(ploidy + alleles - 1, alleles - 1));
    }
  }
  GenotypeIndex none(3);
  none.reset(0);
  // Ploidy 0 has nothing to enumerate, so a loop on index >= 0 never enters its body.
  EXPECT_EQ(none.index, -1);
}

TEST(FrequencyEM, EdgeCases) {
  init_log10_tables(64);
  AlleleCountResult r;
  // no ALT
  FrequencyEMACModel::compute(0, {GenotypeLikelihoods{0, 2, {0.0}}}, {10.0}, r);
  // The third argument holds one entry per allele with REF first, so no ALT means a single entry
  // and empty per-ALT results.
  EXPECT_TRUE(r.log10PAlleleZero.empty());
  EXPECT_NEAR(r.log10LikelihoodAC0, 0.0, 1e-12);
  EXPECT_EQ(r.log10LikelihoodACgt0, kNegInf);
  // no sample with data
  FrequencyEMACModel::compute(2, {GenotypeLikelihoods{}}, {10.0, 0.01, 0.01}, r);
  EXPECT_EQ(r.mleCounts, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(r.log10PAlleleZero, (std::vector<double>{0.0, 0.0}));
  EXPECT_NEAR(r.log10LikelihoodAC0, 0.0, 1e-12);
  // a certain hom-ALT sample: ALT 1 is certainly present, ALT 2 absent
  std::vector<GenotypeLikelihoods> homAlt = {{0, 2, {-300, -300, 0.0}}, {0, 2, {-300, -300, 0.0}}};
  FrequencyEMACModel::compute(1, homAlt, {10.0, 0.01}, r);
  // Two diploid samples, both hom-ALT, carry 4 copies.
  EXPECT_EQ(r.mleCounts, std::vector<int32_t>{4});
  EXPECT_EQ(r.log10PAlleleZero[0], kNegInf);
  EXPECT_LT(r.log10PosteriorAC0, -10);
  // a certain hom-REF sample contributes 0 to R: AC = 0 is certain
  std::vector<GenotypeLikelihoods> homRef = {{0, 2, {0.0, -300, -300}}};
  FrequencyEMACModel::compute(1, homRef, {10.0, 0.01}, r);
  EXPECT_NEAR(r.log10PosteriorAC0, 0.0, 1e-9);
  EXPECT_EQ(r.mleCounts, std::vector<int32_t>{0});
}

TEST(FrequencyEM, PosteriorsAreTheLikelihoodTimesTheMultinomialPrior) {
  init_log10_tables(64);
  GenotypeIndex gi(3);
  // The frequencies add up to 1 and are passed as log10 values.
  double f[3] = {std::log10(0.5), std::log10(0.3), std::log10(0.2)};
  std::vector<double> l = {-1, -0.5, -2, -0.7, -1.2, -0.1};
  double out[6];
  // Writes one value per genotype, so out needs room for the 6 genotypes of ploidy 2 and 3
  // alleles.
  genotype_log10_posteriors(out, f, l, 2, gi);
  auto gts = genotypes(2, 3);
  std::vector<double> expect(6);
  double total = 0;
  for (size_t g = 0; g < 6; ++g) {
    double prior = 2.0;  // 2! / prod m_a!
    // tgamma(m + 1) is m!. Genotype {1,1,0} gets 2 * 0.5 * 0.3 = 0.3, and {2,0,0} gets 2 * 0.25 /
    // 2 = 0.25.
    for (int a = 0; a < 3; ++a) prior *= std::pow(std::pow(10.0, f[a]), gts[g][a]) / std::tgamma(gts[g][a] + 1.0);
    expect[g] = std::pow(10.0, l[g]) * prior;
    total += expect[g];
  }
  // Dividing by the total checks that the posteriors are normalised over the genotypes, not just
  // proportional to likelihood times prior.
  for (size_t g = 0; g < 6; ++g) EXPECT_NEAR(out[g], std::log10(expect[g] / total), 1e-9) << g;
}

}  // namespace
