#pragma once
// The tumor's heterozygous sites with their allele counts, their SNP
// segmentation and the allele-fraction model fitted to them by maximum
// likelihood: a reference bias drawn from one Gamma prior (its mean and
// variance), an outlier probability, and one minor-allele fraction per SNP
// segment.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/model_segment.h"
#include "algo/cnv/segments.h"
#include "base/math/brent_optimizer.h"
#include "base/math/java_random.h"
#include "genome/interval_list.h"

// One het site: where, and how many reads show the reference base and any
// other of A, C, G, T.
struct HetSite {
  std::string contig;
  uint32_t position = 0;  // 0-based; the het-site files hold position + 1
  int32_t refCount = 0;
  int32_t altCount = 0;

  bool operator==(const HetSite& o) const = default;
};

// Debug level of the TNcnv pipeline (option debug): non-zero adds progress
// lines and segment listings on standard error and the dump files of the
// SNP segmentation.
extern int32_t tncnvDebugLevel;
// Where the SNP segmentation's dumps go, each under a name of its own:
// created in the working directory when missing.
extern const char* const tncnvDebugDirectory;

// A pair of merge weights (left, right) of a middle segment: the larger
// side takes it, a tie is decided by a coin, (-1, -1) means the test that
// gave it did not apply.
using MergeWeights = std::pair<double, double>;

// Every one-dimensional fit of the allele-fraction model runs on this
// optimiser (maximising); main thread only.
extern BrentOptimizer alleleFractionOptimizer;
// The generator of the segment-merge rules, seeded by AllelicFraction::initSites;
// main thread only.
extern JavaUtil::Random segmentMergeRandom;

// Reads a tumor het-site file: an optional "CONTIG" header line, "#" lines,
// then contig, 1-based position, reference and alternate count per line,
// tab-separated (later fields ignored). InvalidArgument when it cannot be
// opened; RuntimeError "Ill-formed tumor pileup file." naming the line for
// fewer than four fields, a position or count that is not a whole decimal
// number, or a site without reads.
std::vector<HetSite> loadTumorPileup(const char* path);

// The end index of every result but the last, in result order.
std::vector<int32_t> breakpointList(const Segments& segmentation);
// Runs segment() until the breakpoint list it returns equals one returned
// before or maxIterations lists were made, with fit() after every list but
// the last. Returns the number of segmentations.
int segmentUntilRepeat(int maxIterations, const std::function<std::vector<int32_t>()>& segment,
                       const std::function<void()>& fit);

// Log-likelihood of one site's counts (a alternate, r reference) with the
// reference bias integrated over Gamma(alpha, beta) and the alternate
// allele at the given fraction, by a Laplace-style Gamma approximation of
// the integrand around its maximum.
double biasMarginalSiteLogLikelihood(int altCount, int refCount, double alpha, double beta, double fraction);
// Log-likelihood of one site at a fixed bias and minor fraction, both
// orientations (either allele minor) weighted equally, no outlier term.
// Symmetric in the fraction and 1 - fraction.
double fixedBiasSiteLogLikelihood(int altCount, int refCount, double bias, double minorFraction);

class AllelicFraction {
 public:
  AllelicFraction() = default;
  virtual ~AllelicFraction() = default;
  // The unit intervals point into this object's contig names.
  AllelicFraction(const AllelicFraction&) = delete;
  AllelicFraction& operator=(const AllelicFraction&) = delete;

  // Groups rawSites by contig into sites: contigs in byte-wise name order
  // (chr10 before chr2), each contig's run in input order. RuntimeError
  // when a contig's sites are not one run of rawSites.
  void sortSites();
  // Builds the unit intervals of the sites, resets the optimiser, fills
  // the per-site estimates at cacheBias and re-seeds segmentMergeRandom.
  void initSites();
  // The minor-fraction estimate of every site at the given reference bias:
  // the cached ones when the bias is within 1e-8 of cacheBias.
  std::vector<double> siteMinorFractions(double bias) const;
  // minorFractions from each SNP segment's counts: (expected minor reads +
  // 1) / (reads + 2), 0.5 for a segment without sites.
  void initSegmentFractions();

  // Sum over the sites of one SNP segment of the marginal site
  // likelihood with outliers; 0 for a segment without sites.
  double segmentLogLikelihood(int segment, double meanBias, double biasVariance, double outlierProbability,
                              double minorFraction) const;
  // segmentLogLikelihood of every segment at its current minor fraction.
  double totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const;

  // The maximising value of one global parameter, the others as they are.
  double fitMeanBias() const;
  double fitBiasVariance() const;
  double fitOutlierProbability() const;
  // The maximising minor fraction of every SNP segment.
  std::vector<double> fitSegmentFractions() const;
  // Fits all parameters from their defaults until the log-likelihood moves
  // by less than 0.5 (at least two, at most 50 rounds). Needs snpSegments.
  // Returns the number of rounds run.
  int fitModel();

  // Replaces snpSegments by a segmentation of the per-site estimates at
  // meanBias (log2-transformed, outliers smoothed). Its ranges index sites:
  // a site whose estimate is 0 has no logarithm and is segmented without,
  // then joins a neighbouring segment (see restoreSiteIndices). Without
  // sites the segmentation is empty.
  void segmentSignal();
  // Segments and fits in turn until a segmentation's breakpoints repeat
  // those of any earlier one or maxIterations (>= 1) segmentations ran.
  void segmentSNPs(int maxIterations);

  // The joint segments of a copy-ratio segmentation and snpSegments: every
  // contig cut at both sets of breakpoints, pieces without sites folded
  // into their SNP neighbours, pieces without sites that are not whole
  // copy-ratio segments merged into a neighbour.
  std::vector<Segment> mergeSegmentations(const Segments& copyRatio);
  // Folds every segment with fewer than minWidth targets into a neighbour
  // on its contig; one alone on its contig stays.
  std::vector<Segment> mergeSmallSegments(std::vector<Segment> segments, int minWidth);

  // Which neighbour a middle segment M joins: the allele-fraction test,
  // else the copy-ratio test, else the nearer neighbour. RuntimeError
  // "Failed to estimate Alt allele fraction." for a site without reads.
  MergeWeights middleMergeWeights(const Segment& L, const Segment& M, const Segment& R) const;
  // (-1, -1) unless all three have sites.
  MergeWeights snpMergeWeights(const Segment& L, const Segment& M, const Segment& R) const;
  // (-1, -1) unless all three have targets.
  MergeWeights copyRatioMergeWeights(const Segment& L, const Segment& M, const Segment& R) const;

  // The number of SNP segments (0 without a segmentation).
  size_t segmentCount() const { return snpSegments ? snpSegments->results.size() : 0; }
  // The unit intervals as the segmentation takes them.
  std::vector<const NamedInterval*> unitPointers() const;

  std::vector<HetSite> sites;
  std::vector<HetSite> rawSites;
  std::vector<std::string> contigOrder;
  std::vector<std::string> sortedContigs;
  std::vector<std::unique_ptr<NamedInterval>> siteUnits;
  // Result segments index the units, so also the sites.
  std::unique_ptr<Segments> snpSegments;
  std::vector<double> minorFractions;
  std::vector<double> siteFractionCache;
  // One count pair of a run of sites with how many sites have it, and the
  // part of its outlier term that depends on the counts alone.
  struct CountGroup {
    int alt = 0;
    int ref = 0;
    int sites = 0;
    double outlierKernel = 0;
  };
  // The count pairs of a run of sites, and what its last likelihood
  // evaluation worked out. The samplers move one parameter at a time and
  // start each move from the value the last one accepted, so the bias
  // marginals (which do not depend on the outlier probability) and the
  // whole sum are often asked for again with bit-identical parameters.
  struct SiteRun {
    std::vector<CountGroup> groups;
    // Per group, the bias-marginal term with the alternate allele minor and
    // with the reference allele minor, at the parameters below.
    std::vector<double> altMinor, refMinor;
    bool haveMarginals = false;
    double marginalMeanBias = 0, marginalBiasVariance = 0, marginalFraction = 0;
    bool haveSum = false;
    double sumOutlierProbability = 0, sum = 0;
  };
  // The run of sites [first, end), made on first use and kept until the
  // sites change (sortSites, initSites): the likelihoods evaluate each
  // count pair once. Main thread only.
  SiteRun& siteRun(int32_t first, int32_t end) const;
  const std::vector<CountGroup>& countGroups(int32_t first, int32_t end) const {
    return siteRun(first, end).groups;
  }
  mutable std::map<std::pair<int32_t, int32_t>, SiteRun> siteGroups;
  double cacheBias = 1.0;
  double meanBias = 1.0;
  double biasVariance = 0.1;
  double outlierProbability = 0.01;

 private:
  // Turns a segmentation of the sites with a positive estimate (what the
  // log transform kept) into one over every site, by index into sites:
  // leading and trailing sites of a contig join its first and last
  // segment, a run between two segments the one with the lower fraction.
  void restoreSiteIndices(Segments& segmentation, const std::vector<double>& signal) const;
};
