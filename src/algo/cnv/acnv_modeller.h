#pragma once
// The joint copy-ratio and allele-fraction modeller of TNcnv: holds the
// current joint segments, fits both models over them (each chain from the
// same fixed seed, so that two fits of the same segments agree), keeps one
// posterior summary of the mean log2 ratio and of the minor-allele fraction
// per segment, merges neighbours whose summaries are alike, and writes the
// ".seg", ".af.param" and ".cr.param" result files.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "algo/cnv/allele_fraction_model.h"
#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/copy_ratio_model.h"
#include "algo/cnv/model_segment.h"
#include "algo/cnv/posterior_summary.h"
#include "base/math/java_random.h"

class ACNVModeller {
 public:
  // alleleFraction holds the het sites and their SNP segmentation object,
  // which every fit re-targets to the current segments; not owned.
  ACNVModeller(std::vector<Segment> segments, AllelicFraction* alleleFraction, int numCopyRatioSamples,
               int numCopyRatioBurnIn, int numAlleleFractionSamples, int numAlleleFractionBurnIn);
  virtual ~ACNVModeller() = default;

  void fitInitialModel() { fitModel(); }
  // Both chains afresh over the current segments, then the per-segment
  // summaries. InvalidArgument "Cannot get posterior for zero-length
  // dataset." when a chain keeps no draw and there is a segment. A fit
  // depends on nothing but the segments, their ratios and sites and the
  // chain lengths: when none of them changed since the last fit, its chains
  // are what a new fit would draw, and they are kept.
  void fitModel();
  // One left-to-right pass: a segment joins the last kept one when both lie
  // on one contig and both their summaries are alike (within the factors'
  // numbers of credible-interval widths); the joined summaries are combined,
  // so a run of alike segments collapses at once. The chains are left as
  // they were: a fit must follow before the results are written.
  void mergeSimilarSegments(double copyRatioWidthFactor, double alleleFractionWidthFactor);
  // Summarises every chain, then opens prefix + ".seg", ".af.param" and
  // ".cr.param" (all three before writing) and writes them. RuntimeError
  // "Failed to open file " + path, or the formatter's close failure.
  void writeResults(const std::string& outputPrefix, const std::string& sampleName) const;

  std::vector<Segment> segments;
  AllelicFraction* alleleFraction = nullptr;
  JavaUtil::Random rng{42};
  int numCopyRatioSamples = 100;
  int numCopyRatioBurnIn = 50;
  int numAlleleFractionSamples = 200;
  int numAlleleFractionBurnIn = 100;
  std::vector<PosteriorSummary> copyRatioSummaries;
  std::vector<PosteriorSummary> minorFractionSummaries;
  CopyRatioModeller copyRatioModeller;
  AllelicFractionModeller alleleFractionModeller;

 private:
  // Whether a fit now would read exactly what the last completed one read.
  bool repeatsLastFit() const;

  bool fitted = false;
  std::vector<Segment> fittedSegments;
  std::vector<HetSite> fittedSites;
  int fittedChainLengths[4] = {};
};

// The merging iterations after the first fit: up to maxIterations merges
// (none when it is 0 or less), each returning the new segment count, from
// segments at the start. A merge that changes nothing, or the last one,
// is followed by one final fit and ends the loop; otherwise a fit follows
// every resampleAfter-th merge (never when resampleAfter is 0), and a merge
// without one works on the summaries of the last fit.
void mergeAndRefit(int maxIterations, int resampleAfter, const std::function<size_t()>& merge,
                   const std::function<void()>& fit, size_t segments);
