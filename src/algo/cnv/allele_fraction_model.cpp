/*
 * Draws a Markov chain over the three global parameters and the segment fractions, and turns the
 * kept draws into posterior summaries. The members hold the chain's current state: each step reads
 * what the steps before it have just stored, and runMCMC stores what the step returns. Likelihoods
 * come from the shared AllelicFraction object, which must outlive the chain. initialize has to run
 * before runMCMC, since it supplies the starting values, the slice widths and the empty sample
 * lists.
 */
#include "algo/cnv/allele_fraction_model.h"

#include <limits>

#include "algo/cnv/slice_sampler.h"

namespace {

// The flat priors' bounds.
constexpr double kMaxMeanBias = 5;
// The four upper limits equal those of the maximum-likelihood searches in allelic_fraction.cpp (5,
// 1, 0.1 and 0.5), so the fit that starts a chain lies within its prior. Change both places
// together.
constexpr double kMaxBiasVariance = 1;
constexpr double kMaxOutlierProbability = 0.1;
constexpr double kMaxMinorFraction = 0.5;

}  // namespace

void AllelicFractionModeller::initialize(const std::vector<Segment>& list, AllelicFraction* model) {
  segments = list;
  alleleFraction = model;
  // Besides the values copied below, the fit leaves its fractions in the model itself, where
  // totalLogLikelihood reads them; the width estimates therefore see the same state as the members
  // here.
  model->fitModel();
  meanBias = model->meanBias;
  biasVariance = model->biasVariance;
  outlierProbability = model->outlierProbability;
  minorFractions = model->minorFractions;
  meanBiasWidth = estimateSamplingWidth(
      [&](double x) { return model->totalLogLikelihood(x, biasVariance, outlierProbability); }, meanBias);
  biasVarianceWidth = estimateSamplingWidth(
      [&](double x) { return model->totalLogLikelihood(meanBias, x, outlierProbability); }, biasVariance);
  outlierProbabilityWidth = estimateSamplingWidth(
      [&](double x) { return model->totalLogLikelihood(meanBias, biasVariance, x); }, outlierProbability);
  minorFractionWidths.assign(segments.size(), 0);
  for (size_t s = 0; s < segments.size(); ++s)
    minorFractionWidths[s] = estimateSamplingWidth(
        [&](double x) { return model->segmentLogLikelihood(int(s), meanBias, biasVariance, outlierProbability, x); },
        minorFractions[s]);
  meanBiasSamples.clear();
  biasVarianceSamples.clear();
  outlierProbabilitySamples.clear();
  minorFractionSamples.clear();
}

// The log-likelihood alone serves as the target because a flat prior adds just a constant within
// its bounds. The draw is returned, not stored, and the other parameters stay at their current
// values.
double AllelicFractionModeller::sampleMeanBias(JavaUtil::Random& rng) {
  return sliceSample(
      rng, [&](double x) { return alleleFraction->totalLogLikelihood(x, biasVariance, outlierProbability); }, 0,
      kMaxMeanBias, meanBias, meanBiasWidth);
}

double AllelicFractionModeller::sampleBiasVariance(JavaUtil::Random& rng) {
  return sliceSample(
      rng, [&](double x) { return alleleFraction->totalLogLikelihood(meanBias, x, outlierProbability); }, 0,
      kMaxBiasVariance, biasVariance, biasVarianceWidth);
}

double AllelicFractionModeller::sampleOutlierProbability(JavaUtil::Random& rng) {
  return sliceSample(
      rng, [&](double x) { return alleleFraction->totalLogLikelihood(meanBias, biasVariance, x); }, 0,
      kMaxOutlierProbability, outlierProbability, outlierProbabilityWidth);
}

std::vector<double> AllelicFractionModeller::sampleMinorFractions(JavaUtil::Random& rng) {
  std::vector<double> out(segments.size(), std::numeric_limits<double>::quiet_NaN());
  for (size_t s = 0; s < segments.size(); ++s) {
    // The NaN left here ends up in the model's minorFractions. It stays out of the total when the
    // segment's site range is empty, because segmentLogLikelihood then returns 0 before it uses
    // the fraction.
    if (segments[s].numSnps == 0) continue;
    out[s] = sliceSample(
        rng,
        [&](double x) {
          return alleleFraction->segmentLogLikelihood(int(s), meanBias, biasVariance, outlierProbability, x);
        },
        0, kMaxMinorFraction, minorFractions[s], minorFractionWidths[s]);
  }
  return out;
}

void AllelicFractionModeller::runMCMC(JavaUtil::Random& rng, int numSamples, int numBurnIn) {
  // The starting fit counts as draw 0, so sweeps begin at 1. With 200 samples and a burn-in of
  // 100, 199 sweeps run and those from 100 to 199 are kept, 100 draws in all.
  for (int t = 1; t < numSamples; ++t) {
    meanBias = sampleMeanBias(rng);
    biasVariance = sampleBiasVariance(rng);
    outlierProbability = sampleOutlierProbability(rng);
    minorFractions = sampleMinorFractions(rng);
    // The next sweep's global steps take the fractions from the model, not from this class;
    // without this copy they would be conditioned on outdated ones.
    alleleFraction->minorFractions = minorFractions;
    if (t < numBurnIn) continue;
    meanBiasSamples.push_back(meanBias);
    biasVarianceSamples.push_back(biasVariance);
    outlierProbabilitySamples.push_back(outlierProbability);
    minorFractionSamples.push_back(minorFractions);
  }
}

std::vector<PosteriorSummary> AllelicFractionModeller::minorFractionPosteriorSummaries(double alpha) const {
  return perSegmentPosteriorSummaries(minorFractionSamples, segments.size(), alpha);
}

PosteriorSummary AllelicFractionModeller::meanBiasPosteriorSummary(double alpha) const {
  return computePosteriorSummary(meanBiasSamples, alpha);
}

PosteriorSummary AllelicFractionModeller::biasVariancePosteriorSummary(double alpha) const {
  return computePosteriorSummary(biasVarianceSamples, alpha);
}

PosteriorSummary AllelicFractionModeller::outlierProbabilityPosteriorSummary(double alpha) const {
  return computePosteriorSummary(outlierProbabilitySamples, alpha);
}
