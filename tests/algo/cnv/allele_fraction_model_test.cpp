// The allele-fraction model: the minor fractions and bias it recovers from
// simulated het sites, segments without sites, kept draws and bounds, and
// the order in which a sweep takes its random numbers.
#include "algo/cnv/allele_fraction_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "algo/cnv/slice_sampler.h"
#include "base/exception.h"
#include "model_fixture.h"

namespace {

// Segment 2 has targets but no het sites, which makes it the NaN case in these tests; segments 0,
// 1 and 3 carry 60 sites each. SetUp prepares the data only: a test must call initialize on the
// modeller before runMCMC.
class AlleleFractionModel : public ::testing::Test, protected ModelFixture {
 protected:
  void SetUp() override {
    // A balanced segment, an allelic imbalance, a segment of targets alone
    // and a LOH-like one on a second contig.
    build({{"c1", {0.1, 0.1}, hetCounts(60, 80, 0.5, 1)},
           {"c1", {0.4, 0.4}, hetCounts(60, 80, 0.3, 2)},
           {"c1", {0.0, 0.0}, {}},
           {"c2", {-0.5, -0.5}, hetCounts(60, 80, 0.1, 3)}});
    model.snpSegments->setSegments(segments);
  }
  AllelicFractionModeller modeller;
};

TEST_F(AlleleFractionModel, RecoversTheMinorFractions) {
  modeller.initialize(segments, &model);
  JavaUtil::Random rng(42);
  // The first 40 of the 120 samples are burn-in, so 80 draws feed the summaries below.
  modeller.runMCMC(rng, 120, 40);
  const std::vector<PosteriorSummary> s = modeller.minorFractionPosteriorSummaries(0.05);
  ASSERT_EQ(s.size(), 4u);
  // One-sided, because draws stay strictly below 0.5: those of a balanced segment pile up under
  // the bound instead of spreading around it.
  EXPECT_GT(s[0].mode, 0.45);
  EXPECT_NEAR(s[1].mode, 0.3, 0.03);
  EXPECT_NEAR(s[3].mode, 0.1, 0.03);
  EXPECT_LT(s[1].lower, 0.3);
  EXPECT_GT(s[1].upper, 0.3);
  EXPECT_NEAR(modeller.meanBiasPosteriorSummary(0.05).mode, 1.0, 0.1);
  // Without sites: NaN in every draw and every column.
  for (const std::vector<double>& draw : modeller.minorFractionSamples) EXPECT_TRUE(std::isnan(draw[2]));
  EXPECT_TRUE(std::isnan(s[2].mode) && std::isnan(s[2].lower) && std::isnan(s[2].upper));
  // Draws inside the open bounds; the object holds the last sweep's fractions.
  for (size_t t = 0; t < modeller.meanBiasSamples.size(); ++t) {
    EXPECT_GT(modeller.meanBiasSamples[t], 0);
    EXPECT_LT(modeller.meanBiasSamples[t], 5);
    EXPECT_GT(modeller.biasVarianceSamples[t], 0);
    EXPECT_LT(modeller.biasVarianceSamples[t], 1);
    EXPECT_GT(modeller.outlierProbabilitySamples[t], 0);
    EXPECT_LT(modeller.outlierProbabilitySamples[t], 0.1);
    // Index 2 is left out: its draws are NaN, and NaN fails both comparisons.
    for (size_t k : {0, 1, 3}) {
      EXPECT_GT(modeller.minorFractionSamples[t][k], 0);
      EXPECT_LT(modeller.minorFractionSamples[t][k], 0.5);
    }
  }
  ASSERT_EQ(model.minorFractions.size(), 4u);
  EXPECT_EQ(model.minorFractions[1], modeller.minorFractionSamples.back()[1]);
}

TEST_F(AlleleFractionModel, KeepsTheDrawsFromTheBurnInOnAndFailsWithNone) {
  struct Case {
    int samples, burnIn;
    size_t kept;
  };
  // The starting state counts as the first sample and is not kept, so n samples mean n - 1 sweeps.
  // With 6 samples, burn-in 0 keeps 5 draws and burn-in 2 keeps 6 - 2 = 4; burn-in 6 keeps none,
  // and a single sample runs no sweep at all.
  for (const Case& c : {Case{6, 0, 5}, Case{6, 2, 4}, Case{6, 6, 0}, Case{1, 0, 0}}) {
    SCOPED_TRACE(c.samples * 100 + c.burnIn);
    // One modeller serves all the cases, so the exact sizes below also show that no draws carry
    // over from the case before.
    modeller.initialize(segments, &model);
    JavaUtil::Random rng(42);
    modeller.runMCMC(rng, c.samples, c.burnIn);
    EXPECT_EQ(modeller.meanBiasSamples.size(), c.kept);
    EXPECT_EQ(modeller.minorFractionSamples.size(), c.kept);
    if (c.kept) continue;
    EXPECT_THROW(modeller.minorFractionPosteriorSummaries(0.05), InvalidArgument);
    EXPECT_THROW(modeller.biasVariancePosteriorSummary(0.05), InvalidArgument);
  }
}

TEST_F(AlleleFractionModel, ASweepTakesItsRandomNumbersInTheFixedOrder) {
  modeller.initialize(segments, &model);
  // The sweep moves the modeller's state and overwrites the model's minor fractions, so both are
  // copied first; the replay needs the values and slice widths the sweep started from.
  const AllelicFractionModeller start = modeller;
  const std::vector<double> fitted = model.minorFractions;
  JavaUtil::Random rng(42);
  modeller.runMCMC(rng, 2, 0);

  // The three global draws, then one per segment with sites, in order.
  model.minorFractions = fitted;
  // Same seed as the sweep's generator. Each replayed step conditions on the values already drawn
  // and on the starting values of those still to come, so a changed order of updates would give
  // other numbers.
  JavaUtil::Random replay(42);
  const double mu = sliceSample(
      replay, [&](double x) { return model.totalLogLikelihood(x, start.biasVariance, start.outlierProbability); }, 0,
      5, start.meanBias, start.meanBiasWidth);
  const double var = sliceSample(
      replay, [&](double x) { return model.totalLogLikelihood(mu, x, start.outlierProbability); }, 0, 1,
      start.biasVariance, start.biasVarianceWidth);
  const double pi = sliceSample(
      replay, [&](double x) { return model.totalLogLikelihood(mu, var, x); }, 0, 0.1, start.outlierProbability,
      start.outlierProbabilityWidth);
  // Segment 2 keeps its NaN and takes no random number; drawing for it would shift the stream for
  // segment 3.
  std::vector<double> f(4, std::numeric_limits<double>::quiet_NaN());
  for (int s : {0, 1, 3})
    f[size_t(s)] = sliceSample(
        replay, [&](double x) { return model.segmentLogLikelihood(s, mu, var, pi, x); }, 0, 0.5,
        start.minorFractions[size_t(s)], start.minorFractionWidths[size_t(s)]);
  // Equal states show that the sweep consumed exactly the replayed numbers, with no extra draw at
  // its end that the values alone would not reveal.
  EXPECT_EQ(replay.state(), rng.state());
  ASSERT_EQ(modeller.meanBiasSamples.size(), 1u);
  EXPECT_EQ(modeller.meanBiasSamples[0], mu);
  EXPECT_EQ(modeller.biasVarianceSamples[0], var);
  EXPECT_EQ(modeller.outlierProbabilitySamples[0], pi);
  for (int s : {0, 1, 3}) EXPECT_EQ(modeller.minorFractionSamples[0][size_t(s)], f[size_t(s)]);
  EXPECT_TRUE(std::isnan(modeller.minorFractionSamples[0][2]));
}

}  // namespace
