#pragma once
// The copy-ratio model of the tumor-normal copy-number caller: every joint
// segment has its own mean log2 ratio, all targets share one variance, and
// any target may instead be an outlier, uniform over the observed range.
// Fitted by Gibbs sampling: variance and means by slice sampling, the
// outlier probability from its Beta posterior, the outlier flags from their
// Bernoulli conditionals, every random number from the caller's generator.
#include <cstdint>
#include <vector>

#include "algo/cnv/model_segment.h"
#include "algo/cnv/posterior_summary.h"
#include "algo/cnv/slice_sampler.h"
#include "base/math/java_random.h"

class CopyRatioModeller {
 public:
  CopyRatioModeller() = default;
  virtual ~CopyRatioModeller() = default;

  // Copies the segments, collects each one's ratios (the prepared values of
  // its copy-ratio segmentation over its target range) and sets the
  // starting state; the chains are cleared.
  void initialize(const std::vector<Segment>& segments);
  // numSamples - 1 sweeps from the current state; the draws of sweeps
  // numBurnIn on (the first at the earliest) are kept.
  void runMCMC(JavaUtil::Random& rng, int numSamples, int numBurnIn);

  // The four Gibbs steps, each returning its new value.
  double sampleVariance(JavaUtil::Random& rng);
  double sampleOutlierProbability(JavaUtil::Random& rng);
  std::vector<double> sampleSegmentMeans(JavaUtil::Random& rng);
  std::vector<std::vector<uint8_t>> sampleOutlierIndicators(JavaUtil::Random& rng);

  // InvalidArgument "Cannot get posterior for zero-length dataset." when no
  // draw was kept (for the per-segment ones: only when there are segments).
  std::vector<PosteriorSummary> segmentMeanPosteriorSummaries(double alpha) const;
  PosteriorSummary variancePosteriorSummary(double alpha) const;
  PosteriorSummary outlierProbabilityPosteriorSummary(double alpha) const;

  std::vector<double> segmentMeans;  // NaN for a segment without targets
  std::vector<std::vector<uint8_t>> outlierIndicators;  // per ratio, 1 = outlier
  double variance = 0;
  double outlierProbability = 0.05;
  std::vector<std::vector<double>> segmentMeanSamples;
  std::vector<double> varianceSamples;
  std::vector<double> outlierProbabilitySamples;
  std::vector<Segment> segments;
  std::vector<std::vector<double>> segmentRatios;
  double initialVariance = 0;
  double varianceWidth = 0;
  double minRatio = 0;
  double maxRatio = 0;
  double meanWidth = 0;
  double logOutlierDensity = 0;
  int numRatios = 0;

 private:
  // The ratios, flags and means as the densities read them.
  std::vector<RatioSegment> ratioSegments() const;
};

// The starting variance: the mean of the sample variances of the segments
// with at least two ratios (one ratio has none, and would make the mean and
// every draw after it undefined); without such a segment the variance of all
// ratios together, and 1e-2 when there are fewer than two ratios in all.
double startingVariance(const std::vector<std::vector<double>>& segmentRatios);
