// Detection power against an independent long-double evaluation of the
// LOD of each alternate count and of the binomial sums, and the table
// lookups against the on-demand computation.
#include "algo/somatic/power.h"

#include "base/math/log_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using ld = long double;

// LOD of i alternate reads out of n, as the observed fraction against f0.
ld direct_lod(uint64_t n, uint64_t i, ld e, ld f0) {
  // Needs n > 0. The null fraction is capped at the observed one, so a site with no more alternate
  // reads than f0 explains has a LOD of exactly 0.
  ld g = static_cast<ld>(i) / static_cast<ld>(n);
  ld phi0 = f0 < g ? f0 : g;
  // A read shows the reference either as a misread alternate or as a correctly read reference
  // base; pa is the mirror image. With e strictly between 0 and 1 neither reaches 0, so the
  // logarithms stay finite.
  auto pr = [&](ld phi) { return phi * e + (1 - phi) * (1 - e); };
  auto pa = [&](ld phi) { return phi * (1 - e) + (1 - phi) * e; };
  ld refs = static_cast<ld>(n - i), alts = static_cast<ld>(i);
  return refs * std::log10(pr(g)) + alts * std::log10(pa(g)) - (refs * std::log10(pr(phi0)) + alts * std::log10(pa(phi0)));
}

ld binom_pmf(uint64_t n, uint64_t k, ld p) {
  // Logarithms keep huge factorials and tiny powers out of the arithmetic until the final exp. p
  // has to lie strictly between 0 and 1, and log1p keeps precision where p is near 0.001.
  ld log_coef = std::lgamma(static_cast<ld>(n) + 1) - std::lgamma(static_cast<ld>(k) + 1) -
                std::lgamma(static_cast<ld>(n - k) + 1);
  return std::exp(log_coef + static_cast<ld>(k) * std::log(p) + static_cast<ld>(n - k) * std::log1p(-p));
}

ld direct_power(uint64_t n, int32_t k, ld w, ld p) {
  // A negative k stands for a threshold that no count reaches, hence no power at all.
  if (k < 0) return 0;
  ld sum = 0;
  for (uint64_t j = static_cast<uint64_t>(k); j <= n; ++j) sum += binom_pmf(n, j, p);
  // The count just below the threshold is credited with the fraction w. For k = 0 there is no such
  // count, and k - 1 would wrap around as unsigned.
  if (k > 0) sum += w * binom_pmf(n, static_cast<uint64_t>(k) - 1, p);
  return sum;
}

struct LodCase {
  double e, f0, t;
};
const LodCase kLodCases[] = {
    {0.0010000000474974513, 0.0, 2.0},   // strand power
    {0.0010000000474974513, 0.02, 6.3},  // tumor power with contamination
    {0.01, 0.1, 4.0},
    {0.001, 0.0, 0.5},
};

TEST(CalcMinAltCount, MatchesTheFirstCountWhoseLodReachesTheThreshold) {
  for (const LodCase& c : kLodCases) {
    for (uint64_t n : {1u, 2u, 5u, 10u, 37u, 100u, 400u}) {
      SCOPED_TRACE("e=" + std::to_string(c.e) + " f0=" + std::to_string(c.f0) + " t=" + std::to_string(c.t) +
                   " n=" + std::to_string(n));
      int32_t want = -1;
      // With these positive thresholds the loop cannot stop at i = 0, where the LOD is 0, so
      // previous then holds the LOD of a real count.
      ld want_w = 0;
      ld previous = 0;
      for (uint64_t i = 0; i <= n; ++i) {
        ld lod = direct_lod(n, i, c.e, c.f0);
        if (lod >= c.t) {
          want = static_cast<int32_t>(i);
          // Linear interpolation between the two LODs around the threshold. For n = 10, e = 0.001,
          // f0 = 0 and t = 2 the LODs of 1 and 2 reads are 1.59 and 3.83, so the count is 2 and w
          // = 1 - 0.41 / 2.24 = 0.82.
          want_w = 1 - (c.t - previous) / (lod - previous);
          break;
        }
        previous = lod;
      }
      // A value no fraction can take, so that an untouched output shows.
      double w = -7;
      int32_t k = calc_min_alt_count(n, c.e, c.f0, c.t, &w);
      EXPECT_EQ(k, want);
      if (want < 0)
        EXPECT_EQ(w, -7);  // left unchanged
      else
        EXPECT_NEAR(w, static_cast<double>(want_w), 1e-9);
    }
  }
}

TEST(Power, MatchesALongDoubleBinomialSum) {
  const double e = 0.0010000000474974513;
  PowerCalculator strand;
  // The first argument is the table size, covering depths 0 to 299. The last one decides whether
  // misread reference bases count as alternate reads: at x = 0.3 the probability is 0.3004 with
  // them and 0.2997 without.
  strand.init(300, e, 0.0, 2.0, 1);
  PowerCalculator no_error;
  no_error.init(300, e, 0.0, 3.0, 0);
  FixedFractionPower tumor;
  tumor.init(300, e, 0.02, 6.3, 0.30000001192092896, 1);
  FixedFractionPower tumor_no_error;
  tumor_no_error.init(300, e, 0.02, 6.3, 0.1, 0);
  for (uint64_t n : {1u, 3u, 8u, 20u, 55u, 120u, 299u}) {
    for (double x : {0.05, 0.1, 0.3, 0.5}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " x=" + std::to_string(x));
      double w = 0;
      int32_t k = calc_min_alt_count(n, e, 0.0, 2.0, &w);
      ld p = (1 - static_cast<ld>(e)) * x + (1 - static_cast<ld>(x)) * e;
      EXPECT_NEAR(strand.calcPower(static_cast<int>(n), x), static_cast<double>(direct_power(n, k, w, p)), 1e-9);
      // This calculator has a threshold of 3 instead of 2, so both k and w must be worked out
      // again.
      k = calc_min_alt_count(n, e, 0.0, 3.0, &w);
      p = (1 - static_cast<ld>(e)) * x;
      EXPECT_NEAR(no_error.calcPower(static_cast<int>(n), x), static_cast<double>(direct_power(n, k, w, p)), 1e-9);
    }
    double w = 0;
    int32_t k = calc_min_alt_count(n, e, 0.02, 6.3, &w);
    ld x = 0.30000001192092896L;
    ld p = (1 - static_cast<ld>(e)) * x + (1 - x) * e;
    EXPECT_NEAR(tumor.getPower(static_cast<int>(n)), static_cast<double>(direct_power(n, k, w, p)), 1e-9);
    p = (1 - static_cast<ld>(e)) * 0.1L;
    EXPECT_NEAR(tumor_no_error.getPower(static_cast<int>(n)), static_cast<double>(direct_power(n, k, w, p)), 1e-9);
  }
  // Deep sites are all but certain to be detected at 30%.
  EXPECT_GT(tumor.getPower(299), 0.999999);
}

// The sum stops once the shrinking tail no longer changes it; that must
// give the very bits of the whole sum.
TEST(DetectionPower, StoppingEarlyKeepsTheWholeSumsBits) {
  for (uint64_t n : {10u, 100u, 700u, 1023u, 1500u}) {
    for (double p : {0.001, 0.05, 0.3000009, 0.9}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " p=" + std::to_string(p));
      double log10_p = std::log10(p);
      // k is 0 at depth 10 and above 0 at the others, so both sides of the fractional term run.
      // With p = 0.9 the terms first grow from k on, and a stop during that rise would lose nearly
      // the whole sum.
      int32_t k = static_cast<int32_t>(n / 50);
      // Floating-point sums depend on their order: equality holds for adding upwards from k with
      // the fractional term last.
      double whole = 0;
      for (uint64_t j = static_cast<uint64_t>(k); j <= n; ++j)
        whole += std::pow(10.0, log10_binomial_prob(static_cast<int>(n), static_cast<int>(j), log10_p));
      if (k > 0) whole += 0.25 * std::pow(10.0, log10_binomial_prob(static_cast<int>(n), k - 1, log10_p));
      EXPECT_EQ(detection_power(n, k, 0.25, log10_p), whole);
    }
  }
}

TEST(CalcNormalPower, MatchesALongDoubleBinomialSum) {
  const double e = 0.0010000000474974513;
  for (double t : {2.2, 2.200000047683716, 5.5, 0.3}) {
    for (uint64_t n : {1u, 2u, 4u, 7u, 12u, 30u, 200u}) {
      SCOPED_TRACE("t=" + std::to_string(t) + " n=" + std::to_string(n));
      // i reference reads, n - i error reads: hom-ref against het.
      auto lod = [&](uint64_t i) {
        // Under the het model either base has probability one half, so that part is n *
        // log10(0.5). At depth 7 even seven reference reads reach just 2.10, below 2.2, and the
        // expected power is 0.
        return static_cast<ld>(i) * std::log10(1 - static_cast<ld>(e)) +
               static_cast<ld>(n - i) * std::log10(static_cast<ld>(e)) -
               static_cast<ld>(n) * std::log10(0.5L * e + 0.5L * (1 - static_cast<ld>(e)));
      };
      ld want = 0;
      for (uint64_t m = 0; m <= n; ++m) {
        if (lod(m) < t) continue;
        // j reference reads mean n - j errors, each of probability e. At depth 12 and t = 2.2 the
        // first passing m is 12, as 11 reference reads give a LOD of 0.61.
        for (uint64_t j = m; j <= n; ++j) want += binom_pmf(n, n - j, e);
        ld previous = m > 0 ? lod(m - 1) : 0;
        if (m > 0) want += (1 - (t - previous) / (lod(m) - previous)) * binom_pmf(n, n - m + 1, e);
        // Only the first passing m defines the sum; going on would add the same tail again.
        break;
      }
      EXPECT_NEAR(calc_normal_power(n, e, t), static_cast<double>(want), 1e-9);
    }
  }
}

TEST(Power, DepthZeroHasNoCountAndNoPower) {
  for (double t : {-1.0, 0.0, 2.0, 6.3}) {
    SCOPED_TRACE(t);
    double w = -7;
    // Without reads there is no count to return, not even 0, whatever the threshold, and the
    // fraction is left alone.
    EXPECT_EQ(calc_min_alt_count(0, 0.001, 0.0, t, &w), -1);
    EXPECT_EQ(w, -7);
    PowerCalculator calc;
    calc.init(4, 0.001, 0.0, t, 1);
    EXPECT_EQ(calc.calcPower(0, 0.3), 0.0);
    FixedFractionPower fixed;
    fixed.init(4, 0.001, 0.0, t, 0.3, 1);
    EXPECT_EQ(fixed.getPower(0), 0.0);
  }
  EXPECT_EQ(calc_normal_power(0, 0.001, 2.2), 0.0);
  EXPECT_EQ(calc_normal_power(0, 0.001, 1e-9), 0.0);
  // The normal power judges the empty sum instead: its LOD is 0, which meets a threshold of 0 or
  // less but not one of 1e-9.
  EXPECT_EQ(calc_normal_power(0, 0.001, 0.0), 1.0);
  EXPECT_EQ(calc_normal_power(0, 0.001, -3.0), 1.0);
}

TEST(Power, ThresholdReachedWithoutAlternateReadsAddsNoFraction) {
  for (double t : {0.0, -0.5}) {
    SCOPED_TRACE(t);
    double w = 0;
    EXPECT_EQ(calc_min_alt_count(10, 0.001, 0.0, t, &w), 0);
    PowerCalculator calc;
    calc.init(16, 0.001, 0.0, t, 1);
    // Every count passes: the whole distribution and nothing more.
    EXPECT_NEAR(calc.calcPower(10, 0.3), 1.0, 1e-12);
    // Depth 40 lies beyond the table of 16 and depth 10 within it, so both ways of getting the
    // value are held to the same total.
    EXPECT_NEAR(calc.calcPower(40, 0.3), 1.0, 1e-12);
  }
}

TEST(Power, DepthsBeyondTheTableEqualTheTabulatedValues) {
  const double e = 0.0010000000474974513;
  // Depth 1023 is the last entry of the small tables; 1024 and 1500 are tabulated in the big ones
  // alone. Exact equality means that crossing the table's end causes no jump.
  PowerCalculator small_calc, big_calc;
  small_calc.init(1024, e, 0.0, 2.0, 1);
  big_calc.init(1501, e, 0.0, 2.0, 1);
  FixedFractionPower small_fixed, big_fixed;
  small_fixed.init(1024, e, 0.02, 6.3, 0.3, 1);
  big_fixed.init(1501, e, 0.02, 6.3, 0.3, 1);
  NormalPowerTable small_normal, big_normal;
  small_normal.init(1024, e, 2.2);
  big_normal.init(1501, e, 2.2);
  for (int depth : {1023, 1024, 1500}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(small_calc.calcPower(depth, 0.1), big_calc.calcPower(depth, 0.1));
    EXPECT_EQ(small_fixed.getPower(depth), big_fixed.power[depth]);
    EXPECT_EQ(small_normal.get(depth), big_normal.power[depth]);
    EXPECT_EQ(small_normal.get(depth), calc_normal_power(static_cast<uint64_t>(depth), e, 2.2));
  }
  EXPECT_GT(small_calc.calcPower(1500, 0.1), 0.99);
}

TEST(GetMedianMad, SmallListsAndTheListLeftSorted) {
  struct Case {
    std::vector<uint64_t> values;
    double median, mad;
    std::vector<uint64_t> sorted;
  };
  // For 9, 1, 4, 2, 30 the median is 4, the deviations 5, 3, 0, 2, 26, and their median 3. An even
  // count averages the middle pair, and an empty list gives -1 for both.
  const Case cases[] = {
      {{2, 1}, 1.5, 0.5, {1, 2}},
      {{5}, 5, 0, {5}},
      {{}, -1, -1, {}},
      {{9, 1, 4, 2, 30}, 4, 3, {1, 2, 4, 9, 30}},
      {{10, 1, 7, 3}, 5, 3, {1, 3, 7, 10}},
      // Near 2^24 the single-precision mean of the middle pair shows.
      {{16777217, 16777218}, 16777218, 0.5, {16777217, 16777218}},
  };
  for (const Case& c : cases) {
    // A copy, because the function sorts the list it is given.
    std::vector<uint64_t> values = c.values;
    SCOPED_TRACE(values.size());
    double median = 0, mad = 0;
    get_median_mad(values, &median, &mad);
    EXPECT_EQ(median, c.median);
    EXPECT_EQ(mad, c.mad);
    EXPECT_EQ(values, c.sorted);
  }
}

}  // namespace
