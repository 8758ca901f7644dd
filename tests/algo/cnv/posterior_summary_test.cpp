// Posterior summaries of Markov-chain draws: mode, narrowest credible
// interval, deciles, their combination over merged segments and the
// similarity test.
#include "algo/cnv/posterior_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/slice_sampler.h"
#include "base/exception.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PosteriorSummary summary(double mode, double lower, double upper) {
  PosteriorSummary s;
  s.mode = mode;
  s.lower = lower;
  s.upper = upper;
  return s;
}

// sqrt(0), sqrt(1), ... in a shuffled chain order: windows of equally many
// draws narrow towards the top, so the narrowest is the last one the loop
// reaches.
std::vector<double> rootsShuffled(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(std::sqrt(double(i)));
  std::shuffle(v.begin(), v.end(), std::mt19937(5));
  return v;
}

TEST(PosteriorSummary, TheIntervalIsTheNarrowestWindowOfOneMinusAlphaOfTheDraws) {
  struct Case {
    int n;
    double alpha;
    double lower, upper;
  };
  // n = 100: k = 95, windows j = 0..4, 96 draws each; n = 50: k = 47,
  // j = 0..2, 48 draws each.
  const Case cases[] = {{100, 0.05, 2.0, std::sqrt(99.0)}, {50, 0.05, std::sqrt(2.0), 7.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const PosteriorSummary s = computePosteriorSummary(rootsShuffled(c.n), c.alpha);
    EXPECT_EQ(s.lower, c.lower);
    EXPECT_EQ(s.upper, c.upper);
  }
  // Equally spaced: every window of 19 draws is as wide; the lowest wins.
  std::vector<double> even;
  for (int i = 19; i >= 0; --i) even.push_back(i);
  const PosteriorSummary s = computePosteriorSummary(even, 0.1);
  EXPECT_EQ(s.lower, 0);
  EXPECT_EQ(s.upper, 18);
}

TEST(PosteriorSummary, EqualDrawsAndASingleDrawAreTheirOwnModeAndInterval) {
  for (const std::vector<double>& draws : {std::vector<double>(10, 2.5), std::vector<double>{2.5}}) {
    SCOPED_TRACE(draws.size());
    const PosteriorSummary s = computePosteriorSummary(draws, 0.05);
    EXPECT_EQ(s.mode, 2.5);
    EXPECT_EQ(s.lower, 2.5);
    EXPECT_EQ(s.upper, 2.5);
    for (double d : s.deciles) EXPECT_EQ(d, 2.5);
  }
}

TEST(PosteriorSummary, NaNDrawsGiveNaNEverywhere) {
  const PosteriorSummary s = computePosteriorSummary(std::vector<double>(20, kNaN), 0.05);
  EXPECT_TRUE(std::isnan(s.mode));
  EXPECT_TRUE(std::isnan(s.lower));
  EXPECT_TRUE(std::isnan(s.upper));
  for (double d : s.deciles) EXPECT_TRUE(std::isnan(d));
  // One undefined draw among numbers: the mean, so the mode, is undefined.
  std::vector<double> mixed = rootsShuffled(30);
  mixed[7] = kNaN;
  const PosteriorSummary m = computePosteriorSummary(mixed, 0.05);
  EXPECT_TRUE(std::isnan(m.mode));
  EXPECT_TRUE(std::isnan(m.upper));
}

TEST(PosteriorSummary, TheModeIsTheTopOfTheKernelDensityEstimate) {
  // A skewed chain: the top lies well below its mean.
  std::mt19937 rng(9);
  std::gamma_distribution<double> gamma(2.0, 1.0);
  std::vector<double> draws;
  for (int i = 0; i < 400; ++i) draws.push_back(gamma(rng));
  const PosteriorSummary s = computePosteriorSummary(draws, 0.05);
  const auto [lo, hi] = std::minmax_element(draws.begin(), draws.end());
  double sum = 0, squares = 0;
  for (double x : draws) sum += x;
  const double mean = sum / 400;
  for (double x : draws) squares += (x - mean) * (x - mean);
  const double h = 1.06 * std::sqrt(squares / 399) * std::pow(400.0, -0.2);
  double best = *lo, bestDensity = 0;
  for (int g = 0; g <= 20000; ++g) {
    const double x = *lo + (*hi - *lo) * g / 20000;
    const double d = meanNormalDensity(draws, h, x);
    if (d > bestDensity) bestDensity = d, best = x;
  }
  // The search stops within its tolerance of 1% of x plus 1% of the range.
  EXPECT_NEAR(s.mode, best, 0.02 * (*hi - *lo));
  EXPECT_LT(s.mode, mean - 0.3);
}

TEST(PosteriorSummary, DecilesArePercentilesOfTheDraws) {
  PosteriorSummary s;
  computeDeciles(s, {9, 1, 8, 2, 7, 3, 6, 4, 5});
  // Position p (n + 1) / 100 = i for the i-th decile of nine draws.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(s.deciles[size_t(i - 1)], i);
  computeDeciles(s, {40, 10, 30, 20});
  EXPECT_EQ(s.deciles[0], 10);  // position 0.5: the smallest
  EXPECT_EQ(s.deciles[4], 25);  // position 2.5: halfway between 20 and 30
  EXPECT_EQ(s.deciles[8], 40);  // position 4.5: the largest
  const std::vector<double> draws = rootsShuffled(37);
  const PosteriorSummary t = computePosteriorSummary(draws, 0.05);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(t.deciles[size_t(i - 1)], calcPercentile(draws, 37, 10.0 * i));
}

TEST(PosteriorSummary, RefusesNoDrawsAndAnAlphaOutsideZeroToOne) {
  struct Case {
    const char* name;
    std::vector<double> draws;
    double alpha;
    const char* message;
  };
  const Case cases[] = {
      {"no draws", {}, 0.05, "Cannot get posterior for zero-length dataset."},
      {"alpha 0", {1, 2}, 0.0, "Alpha should be within 0 and 1."},
      {"alpha 1", {1, 2}, 1.0, "Alpha should be within 0 and 1."},
      {"alpha NaN", {1, 2}, kNaN, "Alpha should be within 0 and 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      computePosteriorSummary(c.draws, c.alpha);
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  PosteriorSummary s;
  try {
    computeDeciles(s, {});
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Cannot get percentile for zero-length dataset.");
  }
}

TEST(MergePosteriorSummaries, WeighsTheModesByInverseVariance) {
  // Half-widths 1 and 2: V = 1 / (1 + 1/4) = 0.8, mode (1 + 4/4) 0.8.
  const PosteriorSummary m = mergePosteriorSummaries(summary(1, 0, 2), summary(4, 2, 6));
  EXPECT_DOUBLE_EQ(m.mode, 1.6);
  EXPECT_DOUBLE_EQ(m.lower, 1.6 - std::sqrt(0.8));
  EXPECT_DOUBLE_EQ(m.upper, 1.6 + std::sqrt(0.8));
}

TEST(MergePosteriorSummaries, ASideWithANaNModeGivesWayWhole) {
  PosteriorSummary known = summary(3, 2, 4);
  known.deciles.fill(3.5);
  const PosteriorSummary undefined = summary(kNaN, kNaN, kNaN);
  for (const auto& m : {mergePosteriorSummaries(undefined, known), mergePosteriorSummaries(known, undefined)}) {
    EXPECT_EQ(m.mode, 3);
    EXPECT_EQ(m.lower, 2);
    EXPECT_EQ(m.upper, 4);
    EXPECT_EQ(m.deciles, known.deciles);
  }
  EXPECT_TRUE(std::isnan(mergePosteriorSummaries(undefined, undefined).mode));
}

TEST(MergePosteriorSummaries, AZeroWidthSideIsExactAndDoesNotMakeTheMergeSimilarToEverything) {
  const PosteriorSummary exact = summary(3, 3, 3), wide = summary(5, 4, 6);
  for (const auto& m : {mergePosteriorSummaries(exact, wide), mergePosteriorSummaries(wide, exact)}) {
    EXPECT_EQ(m.mode, 3);
    EXPECT_EQ(m.lower, 3);
    EXPECT_EQ(m.upper, 3);
  }
  const PosteriorSummary both = mergePosteriorSummaries(exact, summary(5, 5, 5));
  EXPECT_EQ(both.mode, 4);
  EXPECT_EQ(both.lower, 4);
  EXPECT_EQ(both.upper, 4);
  // A far neighbour with a narrow interval is not similar to the merge.
  EXPECT_FALSE(isSimilarSummary(mergePosteriorSummaries(exact, wide), summary(10, 9.9, 10.1), 2.0));
}

TEST(IsSimilarSummary, ModesCloserThanEitherScaledWidth) {
  const PosteriorSummary wide = summary(0, -1, 1), narrow = summary(3, 2.9, 3.1);
  EXPECT_TRUE(isSimilarSummary(wide, narrow, 2.0));   // 2 * 2 > 3: the first's width
  EXPECT_TRUE(isSimilarSummary(narrow, wide, 2.0));   // the second's width
  EXPECT_FALSE(isSimilarSummary(wide, narrow, 1.5));  // 3 is not below 3
  EXPECT_TRUE(isSimilarSummary(summary(kNaN, 0, 0), narrow, 0.0));
  EXPECT_TRUE(isSimilarSummary(narrow, summary(kNaN, 0, 0), 0.0));
}

}  // namespace
