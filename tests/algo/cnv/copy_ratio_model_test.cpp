// The copy-ratio model: its starting variance, the kept draws, the order
// in which the chain takes its random numbers, what an outlier flag leaves
// out and what it still counts, and the means it recovers.
#include "algo/cnv/copy_ratio_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "algo/cnv/slice_sampler.h"
#include "base/exception.h"
#include "model_fixture.h"

namespace {

// A sample variance needs two values, so shorter segments stay out of the mean. If no segment has
// two, all ratios are pooled: {0, 2, 4} has mean 2 and squared distances 4 + 0 + 4 = 8, over 3 - 1
// that is 4.0. Fewer than two ratios in total give the constant 1e-2.
TEST(CopyRatioStartingVariance, AveragesOnlySegmentsWithTwoRatiosOrMore) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> ratios;
    double expected;
  };
  const Case cases[] = {
      // Variances 0.5 and 2: a lone one-target segment and an empty one do
      // not make the mean undefined.
      {"lone and empty segments left out", {{0, 1}, {5}, {}, {0, 2}}, 1.25},
      {"every segment alone: all ratios together", {{0}, {2}, {}, {4}}, 4.0},
      {"one ratio in all", {{3}, {}}, 1e-2},
      {"no ratio at all", {{}, {}}, 1e-2},
      {"no segment", {}, 1e-2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(startingVariance(c.ratios), c.expected);
  }
}

class CopyRatioModel : public ::testing::Test, protected ModelFixture {};

TEST_F(CopyRatioModel, ALoneTargetOrASegmentWithoutTargetsKeepsTheChainFinite) {
  build({{"c1", normalRatios(20, 0.5, 0.1, 1), {}}, {"c1", {0.9}, {}}, {"c1", {}, {{10, 10}}},
         {"c2", normalRatios(20, -1, 0.1, 2), {}}});
  CopyRatioModeller model;
  model.initialize(segments);
  // 20 + 1 + 0 + 20: the segment with only a het site adds no ratio but keeps its place, so index
  // 2 below is still its own.
  EXPECT_EQ(model.numRatios, 41);
  EXPECT_TRUE(std::isfinite(model.initialVariance));
  EXPECT_GT(model.varianceWidth, 0);
  EXPECT_GT(model.meanWidth, 0);
  JavaUtil::Random rng(42);
  model.runMCMC(rng, 60, 10);
  ASSERT_EQ(model.varianceSamples.size(), 50u);
  for (double v : model.varianceSamples) EXPECT_TRUE(std::isfinite(v));
  const std::vector<PosteriorSummary> s = model.segmentMeanPosteriorSummaries(0.05);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_NEAR(s[0].mode, 0.5, 0.08);
  EXPECT_NEAR(s[1].mode, 0.9, 0.1);
  EXPECT_NEAR(s[3].mode, -1, 0.08);
  EXPECT_LE(s[0].lower, s[0].mode);
  EXPECT_GE(s[0].upper, s[0].mode);
  // The segment of het sites alone: NaN in every draw and every column.
  for (const std::vector<double>& draw : model.segmentMeanSamples) EXPECT_TRUE(std::isnan(draw[2]));
  EXPECT_TRUE(std::isnan(s[2].mode) && std::isnan(s[2].lower) && std::isnan(s[2].upper));
  for (double d : s[2].deciles) EXPECT_TRUE(std::isnan(d));
}

TEST_F(CopyRatioModel, KeepsTheDrawsFromTheBurnInOn) {
  build({{"c1", normalRatios(10, 0.2, 0.1, 3), {}}});
  struct Case {
    int samples, burnIn;
    size_t kept;
  };
  // kept is samples minus the larger of burnIn and 1, with 0 as the floor: (100, 0) gives 99, (10,
  // 1) gives 9, (10, 20) gives 0.
  const Case cases[] = {{100, 50, 50}, {100, 0, 99}, {10, 1, 9}, {10, 9, 1}, {10, 10, 0}, {10, 20, 0}, {1, 0, 0},
                        {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples, burn-in " + std::to_string(c.burnIn));
    CopyRatioModeller model;
    model.initialize(segments);
    JavaUtil::Random rng(42);
    model.runMCMC(rng, c.samples, c.burnIn);
    EXPECT_EQ(model.varianceSamples.size(), c.kept);
    EXPECT_EQ(model.segmentMeanSamples.size(), c.kept);
    if (c.kept) continue;
    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // three have different types and the braced list has no common element type.
    for (auto summarise : {+[](const CopyRatioModeller& m) { m.segmentMeanPosteriorSummaries(0.05); },
                           +[](const CopyRatioModeller& m) { m.variancePosteriorSummary(0.05); },
                           +[](const CopyRatioModeller& m) { m.outlierProbabilityPosteriorSummary(0.05); }}) {
      try {
        summarise(model);
        ADD_FAILURE() << "no draws, yet a summary";
      } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Cannot get posterior for zero-length dataset.");
      }
    }
  }
  // With no segments there is nothing to summarise, so the result is an empty list and not the
  // zero-length error, although no draw was made.
  CopyRatioModeller none;
  none.initialize({});
  EXPECT_TRUE(none.segmentMeanPosteriorSummaries(0.05).empty());
}

TEST_F(CopyRatioModel, ASweepTakesItsRandomNumbersInTheFixedOrder) {
  build({{"c1", {0.1, 0.3, 0.2}, {}}, {"c1", {}, {}}, {"c1", {-0.5, -0.7}, {}}});
  CopyRatioModeller model;
  model.initialize(segments);
  // Copied before the chain runs, since the replay needs the means, variance and widths the sweep
  // started from.
  const CopyRatioModeller start = model;
  JavaUtil::Random rng(42);
  model.runMCMC(rng, 2, 0);

  // The same sweep from its parts on a second generator of the same seed:
  // the variance's slice draw, one uniform for the outlier probability, the
  // slice draws of the segments with ratios, one uniform per ratio.
  JavaUtil::Random replay(42);
  // The log density leaves out the constant with 2 pi, which does not depend on x. Segment 1 has
  // no ratios and adds nothing, whatever its mean. Results are compared bit for bit, so even a
  // reordering of the terms could fail the test through rounding.
  const double v = sliceSample(
      replay,
      [&](double x) {
        double sum = 0;
        for (size_t s = 0; s < 3; ++s)
          for (double r : start.segmentRatios[s])
            sum -= (r - start.segmentMeans[s]) * (r - start.segmentMeans[s]) / (2 * x) + 0.5 * std::log(x);
        return sum;
      },
      1e-10, 10, start.variance, start.varianceWidth);
  // No ratio is flagged yet, so K = 0 of N = 5 gives Beta(5 + 0, 95 + 5). Inverting the
  // distribution function takes exactly one uniform.
  const double w = boost::math::ibeta_inv(5.0, 95.0 + 5, replay.nextDouble());
  std::vector<double> means(3, std::numeric_limits<double>::quiet_NaN());
  // The means are drawn given the new variance v, not the starting one, and both come before the
  // first flag. Segment 1 is skipped without using a random number and keeps its NaN.
  for (size_t s : {size_t(0), size_t(2)})
    means[s] = sliceSample(
        replay,
        [&](double mu) {
          double sum = 0;
          for (double r : start.segmentRatios[s]) sum -= (r - mu) * (r - mu) / (2 * v);
          return sum;
        },
        start.minRatio, start.maxRatio, start.segmentMeans[s], start.meanWidth);
  std::vector<uint8_t> flags;
  for (size_t s : {size_t(0), size_t(2)})
    for (double r : start.segmentRatios[s]) {
      // An outlier is uniform over the span of the ratios with weight w, an inlier normal around
      // its segment mean with weight 1 - w. Both are log10 values, so p depends only on their
      // difference: equal values give 0.5, an inlier ahead by 1 gives 1 / 11.
      const double out = std::log10(w / (start.maxRatio - start.minRatio));
      const double d = r - means[s];
      const double in = (std::log(1 - w) - 0.5 * std::log(2 * std::numbers::pi * v) - d * d / (2 * v)) / std::log(10.0);
      const double p = 1 / (1 + std::pow(10.0, in - out));
      flags.push_back(p > replay.nextDouble() ? 1 : 0);
    }
  // Equal states show that both sides took the same amount of random numbers; a surplus draw at
  // the end of the sweep would not show in the values below.
  EXPECT_EQ(replay.state(), rng.state());
  ASSERT_EQ(model.varianceSamples.size(), 1u);
  EXPECT_EQ(model.varianceSamples[0], v);
  EXPECT_EQ(model.outlierProbabilitySamples[0], w);
  EXPECT_EQ(model.segmentMeanSamples[0][0], means[0]);
  EXPECT_TRUE(std::isnan(model.segmentMeanSamples[0][1]));
  EXPECT_EQ(model.segmentMeanSamples[0][2], means[2]);
  std::vector<uint8_t> drawn;
  for (const auto& seg : model.outlierIndicators) drawn.insert(drawn.end(), seg.begin(), seg.end());
  EXPECT_EQ(drawn, flags);
}

TEST_F(CopyRatioModel, AnOutlierLeavesBothDensitiesButCountsInTheBetaDraw) {
  // The same segment with and without a far ratio; flagged, it must weigh
  // nothing in the variance and mean draws.
  const std::vector<double> ratios = {0.1, 0.3, 0.2, 0.25};
  std::vector<double> withFar = ratios;
  withFar.push_back(4.0);
  build({{"c1", withFar, {}}});
  CopyRatioModeller flagged;
  flagged.initialize(segments);
  flagged.outlierIndicators[0].back() = 1;
  ModelFixture plainFixture;
  plainFixture.build({{"c1", ratios, {}}});
  CopyRatioModeller plain;
  plain.initialize(plainFixture.segments);
  // The far ratio also shifts what initialize derives from the data. With the same start, bounds
  // and widths in both models, only the densities can make the draws differ.
  plain.variance = flagged.variance;
  plain.varianceWidth = flagged.varianceWidth;
  plain.segmentMeans = flagged.segmentMeans;
  plain.minRatio = flagged.minRatio;
  plain.maxRatio = flagged.maxRatio;
  plain.meanWidth = flagged.meanWidth;

  JavaUtil::Random a(7), b(7);
  const double va = flagged.sampleVariance(a), vb = plain.sampleVariance(b);
  EXPECT_EQ(va, vb);
  // The mean draw depends on the variance, so both models must hold the same one before it.
  flagged.variance = plain.variance = va;
  EXPECT_EQ(flagged.sampleSegmentMeans(a), plain.sampleSegmentMeans(b));

  // N = 5 ratios, K = 1 outlier: Beta(5 + 1, 95 + 4).
  JavaUtil::Random c(9), u(9);
  EXPECT_EQ(flagged.sampleOutlierProbability(c), boost::math::ibeta_inv(6.0, 99.0, u.nextDouble()));
}

TEST_F(CopyRatioModel, TwoFitsFromOneSeedAgree) {
  build({{"c1", normalRatios(15, 0.4, 0.2, 4), {}}, {"c2", normalRatios(15, -0.3, 0.2, 5), {}}});
  std::vector<std::vector<double>> chains;
  for (int run = 0; run < 2; ++run) {
    CopyRatioModeller model;
    model.initialize(segments);
    JavaUtil::Random rng(42);
    model.runMCMC(rng, 40, 5);
    // Variances first, then the means draw by draw, in one list. Both segments have ratios, so no
    // NaN gets in; one would make even identical chains compare unequal.
    chains.push_back(model.varianceSamples);
    for (const auto& draw : model.segmentMeanSamples)
      chains.back().insert(chains.back().end(), draw.begin(), draw.end());
  }
  EXPECT_EQ(chains[0], chains[1]);
}

}  // namespace
