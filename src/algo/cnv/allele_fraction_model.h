#pragma once
// The allele-fraction model of the tumor-normal copy-number caller, fitted
// by Gibbs sampling: the mean and variance of the Gamma-distributed
// reference bias, the outlier probability of a site and one minor-allele
// fraction per segment, each drawn in turn by slice sampling from the
// likelihoods the AllelicFraction object evaluates over its het sites,
// starting from that object's maximum-likelihood fit.
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/model_segment.h"
#include "algo/cnv/posterior_summary.h"
#include "base/math/java_random.h"

class AllelicFractionModeller {
 public:
  AllelicFractionModeller() = default;
  virtual ~AllelicFractionModeller() = default;

  // Copies the segments, refits alleleFraction by maximum likelihood (its
  // SNP segmentation must hold one result per segment, in order), starts
  // from that fit, sets the sampling widths and clears the chains.
  void initialize(const std::vector<Segment>& segments, AllelicFraction* alleleFraction);
  // numSamples - 1 sweeps; the draws of sweeps numBurnIn on (the first at
  // the earliest) are kept. After every sweep the object's minorFractions
  // hold the new fractions.
  void runMCMC(JavaUtil::Random& rng, int numSamples, int numBurnIn);

  // The Gibbs steps, each returning its new value.
  double sampleMeanBias(JavaUtil::Random& rng);
  double sampleBiasVariance(JavaUtil::Random& rng);
  double sampleOutlierProbability(JavaUtil::Random& rng);
  // NaN for a segment without het sites (no random number drawn for it).
  std::vector<double> sampleMinorFractions(JavaUtil::Random& rng);

  // InvalidArgument "Cannot get posterior for zero-length dataset." when no
  // draw was kept (for the per-segment ones: only when there are segments).
  std::vector<PosteriorSummary> minorFractionPosteriorSummaries(double alpha) const;
  PosteriorSummary meanBiasPosteriorSummary(double alpha) const;
  PosteriorSummary biasVariancePosteriorSummary(double alpha) const;
  PosteriorSummary outlierProbabilityPosteriorSummary(double alpha) const;

  double meanBias = 1.0;
  double biasVariance = 0.1;
  double outlierProbability = 0.01;
  std::vector<double> minorFractions;
  std::vector<double> meanBiasSamples;
  std::vector<double> biasVarianceSamples;
  std::vector<double> outlierProbabilitySamples;
  std::vector<std::vector<double>> minorFractionSamples;
  std::vector<Segment> segments;
  AllelicFraction* alleleFraction = nullptr;  // not owned
  double meanBiasWidth = 0;
  double biasVarianceWidth = 0;
  double outlierProbabilityWidth = 0;
  std::vector<double> minorFractionWidths;
};

