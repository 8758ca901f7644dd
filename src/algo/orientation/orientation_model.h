#pragma once
// The read-orientation model of one tumor sample: each site is a mixture of
// twelve states, eight orientation artifacts (an alt base seen only in F1R2
// or only in F2R1 reads) and four genotypes, with per-context priors and two
// beta-binomial distributions per state (alt reads of the depth, F1R2 reads
// of the alt reads). The OrientationBias algo learns the priors by EM and
// writes them as the prior table; the somatic filter loads that table and
// asks for the state probabilities of each candidate SNV.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/orientation/alt_table.h"
#include "algo/orientation/depth_histogram.h"

namespace orientation {

// State indexes, in the order of every array and table column.
enum OrientationState : int {
  kF1R2A = 0, kF1R2C, kF1R2G, kF1R2T,
  kF2R1A, kF2R1C, kF2R1G, kF2R1T,
  kHomRef, kGermlineHet, kSomaticHet, kHomVar,
  kNumOrientationStates,
  kNoArtifactState = 13,  // f1r2State / f2r1State of a non-ACGT character
};

class BetaBinomial {
 public:
  void setParams(double alpha, double beta);
  // Natural log of the probability of k successes in n trials; NaN when
  // k < 0 or k > n.
  double logProb(int n, int k) const;
  double logProbNoSuccess(int n) const { return logProb(n, 0); }

  double alpha = 0;
  double beta = 0;
  double lnB = 0;  // ln B(alpha, beta)
};

class OrientationModel {
 public:
  using StateVector = std::vector<double>;  // kNumOrientationStates entries

  // The posterior probabilities of the twelve states at one site (they sum
  // to 1; despite the name they are not logarithms). The artifact states of
  // other alt bases, and all eight when alt is the reference base, are 0.
  // Throws "Un-recognized reference encountered." for a context without
  // priors.
  StateVector stateLogLikelihoods(const std::string& context, char alt, int altCount, int altF1R2Count, int depth,
                                  bool excludeHomRef) const;
  // 0..3 / 4..7 for 'A', 'C', 'G', 'T'; kNoArtifactState for anything else.
  static int f1r2State(char alt);
  static int f2r1State(char alt);

  // Appends the twelve alt-count and F1R2 distributions; call once.
  void initDistributions();
  // Replaces the priors with those of a prior table written for `sample`:
  // a row for each of the 64 contexts, once, beside its reverse complement,
  // as writePriors makes it; anything else throws naming the file, the line
  // and the field.
  void loadPriors(const std::string& path, const std::string& sample);
  // The prior table: 64 rows, each context in its own strand.
  void writePriors(const std::string& path, const std::string& sample, const std::string& algo) const;

  // Learning (EM over the canonical contexts).
  void initLearning();
  void initPriors();
  void learn(const DepthHistogramSet& refSet, const DepthHistogramSet& altSet, const AltSiteMap& altSites);
  std::map<std::string, StateVector> expectRefSites(const DepthHistogramSet& refSet) const;
  std::map<std::string, StateVector> expectAltHistogramSites(const DepthHistogramSet& altSet) const;
  std::map<std::string, StateVector> expectAltSites(const AltSiteMap& altSites) const;

  int32_t maxIterations = 20;
  double convergenceThreshold = 0.0001;
  double artifactAfAlpha = 1;
  double artifactAfBeta = 9;
  double homAfAlpha = 3;
  double homAfBeta = 10000;
  double germlineHetAf = 5;
  double balancedF1R2 = 10;
  double somaticHetAfAlpha = 2;
  double somaticHetAfBeta = 5;
  double artifactF1R2Alpha = 100;
  double artifactF1R2Beta = 1;

  std::vector<std::string> contexts;  // still being learned
  std::map<std::string, StateVector> pseudoCounts;
  std::map<std::string, StateVector> priors;
  std::map<std::string, StateVector> logPriors;
  std::map<std::string, int32_t> refSiteCount;
  std::map<std::string, int32_t> altSiteCount;
  std::map<std::string, int32_t> siteCount;
  std::vector<BetaBinomial> afDistributions;
  std::vector<BetaBinomial> f1r2Distributions;

 private:
  // The parts of a site's state values that do not depend on the priors:
  // the alt-count and F1R2-count log probabilities of the states a site can
  // be in. Slots 0 and 1 hold the alt base's F1R2 and F2R1 artifact states
  // (when it has them), slots 2..5 the four genotype states.
  struct SiteTerms {
    int artifact = -1;  // the F1R2 artifact state of the alt base, -1 when none applies
    double af[6];
    double f1r2[6];
  };
  SiteTerms siteTerms(int ref, char alt, int altCount, int altF1R2Count, int depth) const;
  // The normalised posterior of a site with those terms under `logPrior`.
  static void posterior(const StateVector& logPrior, const SiteTerms& terms, bool excludeHomRef, double* v);
  // Sites with two or more alt reads, grouped per context into classes of
  // equal counts, once for the whole learning. A class keeps its
  // likelihoods in linear form, scaled by the largest, so that an E-step
  // needs no logarithm or power per class: the posterior of state s is
  // prior_s * lik_s over the sum of those products.
  struct WeightedTerms {
    double weight;  // sites in the class
    int artifact;   // as in SiteTerms
    double lik[6];  // slots as in SiteTerms
  };
  std::map<std::string, std::vector<WeightedTerms>> cacheAltSites(const AltSiteMap& altSites) const;
  std::map<std::string, StateVector> expectCached(const std::map<std::string, std::vector<WeightedTerms>>& cache) const;
};

}  // namespace orientation
