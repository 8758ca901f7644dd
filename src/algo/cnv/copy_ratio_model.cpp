/*
 * Draws the model's parameters in turn, each one given the current values of the others.
 * initialize must run first: it copies the ratios out of the segments and derives the starting
 * values, the slice widths and the outlier density. runMCMC then calls the four sampling steps,
 * which read the members and return new values, and stores those itself. The posterior summaries
 * read only the draws kept by runMCMC. The vectors held per segment share one index, so a segment
 * without ratios still has its entry in each.
 */
#include "algo/cnv/copy_ratio_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>

#include "algo/cnv/segments.h"
#include "base/math/log_math.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Range of the variance draw. The lower end is above zero because the outlier step divides by the
// variance and takes its logarithm.
constexpr double kMinVariance = 1e-10;
constexpr double kMaxVariance = 10;
// The Beta(5, 95) prior of the outlier probability.
constexpr double kOutlierPriorAlpha = 5;
constexpr double kOutlierPriorBeta = 95;
// log10(e), which turns the natural logarithms into the base that normalize_log10 works in.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kLogTwoPi = 1.8378770664093453;

struct Moments {
  double mean = kNaN;
  double variance = kNaN;
};

// The sample mean and variance (corrected two-pass form); NaN where the
// values are too few.
Moments moments(const double* values, size_t n) {
  Moments m;
  if (n == 0) return m;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += values[i];
  m.mean = sum / double(n);
  if (n < 2) return m;
  double d = 0, d2 = 0;
  for (size_t i = 0; i < n; ++i) {
    d += values[i] - m.mean;
    d2 += (values[i] - m.mean) * (values[i] - m.mean);
  }
  // d would be zero in exact arithmetic; subtracting its square removes the rounding error that
  // the mean brings in.
  m.variance = (d2 - d * d / double(n)) / double(n - 1);
  return m;
}

}  // namespace

double startingVariance(const std::vector<std::vector<double>>& segmentRatios) {
  double sum = 0;
  int used = 0;
  std::vector<double> all;
  for (const std::vector<double>& r : segmentRatios) {
    all.insert(all.end(), r.begin(), r.end());
    if (r.size() < 2) continue;
    sum += moments(r.data(), r.size()).variance;
    ++used;
  }
  // The ratios {1, 3} and {5} give 2, from the first segment alone. For {1} and {3} no segment
  // counts, and the pooled values give 2 as well.
  if (used) return sum / used;
  if (all.size() < 2) return 1e-2;
  return moments(all.data(), all.size()).variance;
}

void CopyRatioModeller::initialize(const std::vector<Segment>& list) {
  segments = list;
  segmentRatios.clear();
  outlierIndicators.clear();
  segmentMeans.clear();
  segmentMeanSamples.clear();
  varianceSamples.clear();
  outlierProbabilitySamples.clear();
  numRatios = 0;
  minRatio = 2147483647.0;
  maxRatio = -2147483647.0;
  for (const Segment& s : segments) {
    std::vector<double> ratios;
    if (s.targets && s.numTargets > 0)
      ratios.assign(s.targets->preparedValues.begin() + s.firstTarget,
                    s.targets->preparedValues.begin() + s.endTarget);
    for (double r : ratios) {
      ++numRatios;
      minRatio = std::min(minRatio, r);
      maxRatio = std::max(maxRatio, r);
    }
    // The mean and the size are taken before the ratios are moved away at the end of the loop
    // body. An empty segment gets a NaN mean.
    segmentMeans.push_back(moments(ratios.data(), ratios.size()).mean);
    outlierIndicators.emplace_back(ratios.size(), uint8_t(0));
    segmentRatios.push_back(std::move(ratios));
  }
  initialVariance = startingVariance(segmentRatios);
  variance = initialVariance;
  // Without any ratio the widths would divide by zero; nothing depends on
  // them then but the (flat) variance draw.
  const double n = std::max(numRatios, 1);
  // Both widths shrink as ratios are added. With variance 0.04, 400 ratios and 4 segments,
  // varianceWidth is about 0.0014 and meanWidth is 0.02.
  varianceWidth = std::sqrt(2 * initialVariance / n) / 10;
  meanWidth = std::sqrt(initialVariance * double(segments.size()) / n);
  // Log density of a uniform value over the observed range: ratios from -1 to 3 give -ln 4, about
  // -1.386.
  logOutlierDensity = -std::log(maxRatio - minRatio);
  outlierProbability = 0.05;
}

// The result points into segmentRatios and outlierIndicators and copies only the means, so it must
// not be used after either vector changes. The samplers build a fresh one per call.
std::vector<RatioSegment> CopyRatioModeller::ratioSegments() const {
  std::vector<RatioSegment> out(segments.size());
  for (size_t s = 0; s < segments.size(); ++s)
    out[s] = {segmentRatios[s].data(), outlierIndicators[s].data(), segmentRatios[s].size(), segmentMeans[s]};
  return out;
}

double CopyRatioModeller::sampleVariance(JavaUtil::Random& rng) {
  const std::vector<RatioSegment> state = ratioSegments();
  return sliceSample(
      rng, [&](double v) { return varianceLogDensity(state, v); }, kMinVariance, kMaxVariance, variance,
      varianceWidth);
}

double CopyRatioModeller::sampleOutlierProbability(JavaUtil::Random& rng) {
  int outliers = 0;
  for (const std::vector<uint8_t>& flags : outlierIndicators)
    for (uint8_t f : flags) outliers += f ? 1 : 0;
  const double u = rng.nextDouble();
  // Inverts the Beta posterior's distribution function at one uniform number. With 20 outliers
  // among 400 ratios it is Beta(25, 475), whose mean is 0.05.
  return boost::math::ibeta_inv(kOutlierPriorAlpha + outliers, kOutlierPriorBeta + numRatios - outliers, u);
}

std::vector<double> CopyRatioModeller::sampleSegmentMeans(JavaUtil::Random& rng) {
  const std::vector<RatioSegment> state = ratioSegments();
  std::vector<double> means(segments.size(), kNaN);
  for (size_t s = 0; s < segments.size(); ++s) {
    // An empty segment keeps its NaN mean and uses up no random numbers.
    if (segmentRatios[s].empty()) continue;
    means[s] = sliceSample(
        rng, [&](double mu) { return segmentMeanLogDensity(state[s], variance, mu); }, minRatio, maxRatio,
        segmentMeans[s], meanWidth);
  }
  return means;
}

std::vector<std::vector<uint8_t>> CopyRatioModeller::sampleOutlierIndicators(JavaUtil::Random& rng) {
  const double outlierTerm = (std::log(outlierProbability) + logOutlierDensity) * kLog10E;
  const double inlierBase = std::log(1 - outlierProbability) - 0.5 * (kLogTwoPi + std::log(variance));
  std::vector<std::vector<uint8_t>> flags(segments.size());
  for (size_t s = 0; s < segments.size(); ++s) {
    flags[s].resize(segmentRatios[s].size());
    for (size_t i = 0; i < segmentRatios[s].size(); ++i) {
      const double d = segmentRatios[s][i] - segmentMeans[s];
      double terms[2] = {outlierTerm, (inlierBase - d * d / (2 * variance)) * kLog10E};
      double p;
      // A term of minus infinity is settled before normalising: an outlier probability of 0 gives
      // p = 0, and one of 1 makes the inlier term infinite and gives p = 1.
      if (terms[0] == -std::numeric_limits<double>::infinity()) {
        p = 0;
      } else if (terms[1] == -std::numeric_limits<double>::infinity()) {
        p = 1;
      } else {
        normalize_log10(terms, terms + 2, false, false);
        // The outlier's share of the two weights: 0.01 against 0.03 gives 0.25.
        p = terms[0];
      }
      // One number is drawn per ratio even when p is 0 or 1, so the generator advances equally
      // whatever the data. nextDouble stays below 1, so p = 1 always sets the flag and p = 0 never
      // does.
      flags[s][i] = p > rng.nextDouble() ? 1 : 0;
    }
  }
  return flags;
}

// Each assignment feeds the steps after it, so reordering them changes the draws. With numSamples
// 100 and numBurnIn 50, sweeps 50 to 99 are kept, 50 draws. A second call continues the chain and
// appends; only initialize clears the draws.
void CopyRatioModeller::runMCMC(JavaUtil::Random& rng, int numSamples, int numBurnIn) {
  for (int t = 1; t < numSamples; ++t) {
    variance = sampleVariance(rng);
    outlierProbability = sampleOutlierProbability(rng);
    segmentMeans = sampleSegmentMeans(rng);
    outlierIndicators = sampleOutlierIndicators(rng);
    if (t < numBurnIn) continue;
    varianceSamples.push_back(variance);
    outlierProbabilitySamples.push_back(outlierProbability);
    segmentMeanSamples.push_back(segmentMeans);
  }
}

std::vector<PosteriorSummary> CopyRatioModeller::segmentMeanPosteriorSummaries(double alpha) const {
  return perSegmentPosteriorSummaries(segmentMeanSamples, segments.size(), alpha);
}

PosteriorSummary CopyRatioModeller::variancePosteriorSummary(double alpha) const {
  return computePosteriorSummary(varianceSamples, alpha);
}

PosteriorSummary CopyRatioModeller::outlierProbabilityPosteriorSummary(double alpha) const {
  return computePosteriorSummary(outlierProbabilitySamples, alpha);
}
