/*
 * Fits copy-ratio and allele-fraction models to genome segments by MCMC, merges neighbours whose
 * posteriors look alike, and writes the results as tables. Segments and their two lists of
 * summaries run in parallel: a fit fills the summaries, a merge reads and shortens all three
 * together, and so a fit must come before the first merge. After a merge the summaries are only
 * combinations of the old ones until the next fit draws new chains. The loop at the end drives
 * this alternation through callbacks and finishes with a fit, which the written tables rely on.
 */
#include "algo/cnv/acnv_modeller.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "algo/cnv/allelic_fraction.h"
#include "algo/cnv/segments.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

constexpr double kAlpha = 0.05;
constexpr int kSeed = 42;

// Closes files left open when an exception passes. On the normal path closeChecked releases the
// file first, so it is not closed twice.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// "%.8f", and "nan" for every NaN whatever its sign bit (the C library
// would print a negative one as "-nan").
void putValue(FILE* out, double v) {
  if (std::isnan(v))
    std::fputs("nan", out);
  else
    std::fprintf(out, "%.8f", v);
}

// Mode, lower and upper bound, each followed by a tab, then the nine
// deciles separated by tabs.
void putSummary(FILE* out, const PosteriorSummary& s) {
  for (double v : {s.mode, s.lower, s.upper}) {
    putValue(out, v);
    std::fputc('\t', out);
  }
  for (size_t i = 0; i < s.deciles.size(); ++i) {
    if (i) std::fputc('\t', out);
    putValue(out, s.deciles[i]);
  }
}

// The stream's error flag is read before fclose, which ends the stream, and a failed close counts
// as well because buffered data may be written only then. errno is cleared so that an old value is
// not reported; if the close sets none, the message falls back to EIO.
void closeChecked(File& file, const std::string& path) {
  errno = 0;
  const bool failed = std::ferror(file.get()) != 0;
  const int rc = std::fclose(file.release());
  if (rc != 0 || failed)
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno ? errno : EIO)));
}

// The nine Post_10 to Post_90 headings match the deciles that putSummary prints, in the same
// order.
void writeParameters(FILE* out, const std::vector<std::pair<const char*, PosteriorSummary>>& rows) {
  std::fputs("Parameter\tPost_Mode\tPost_Lo\tPost_Hi", out);
  for (int p = 10; p <= 90; p += 10) std::fprintf(out, "\tPost_%d", p);
  std::fputc('\n', out);
  for (const auto& [name, summary] : rows) {
    std::fprintf(out, "%s\t", name);
    putSummary(out, summary);
    std::fputc('\n', out);
  }
}

}  // namespace

ACNVModeller::ACNVModeller(std::vector<Segment> list, AllelicFraction* model, int crSamples, int crBurnIn,
                           int afSamples, int afBurnIn)
    : segments(std::move(list)),
      alleleFraction(model),
      numCopyRatioSamples(crSamples),
      numCopyRatioBurnIn(crBurnIn),
      numAlleleFractionSamples(afSamples),
      numAlleleFractionBurnIn(afBurnIn) {}

// Tells whether a fit would only repeat the last one. The seed is fixed, so equal chain lengths,
// segments, sites and ratios lead to the same draws. The fitted flag is tested first, because the
// saved values mean nothing before a fit has finished.
bool ACNVModeller::repeatsLastFit() const {
  const int lengths[4] = {numCopyRatioSamples, numCopyRatioBurnIn, numAlleleFractionSamples,
                          numAlleleFractionBurnIn};
  if (!fitted || !std::equal(lengths, lengths + 4, fittedChainLengths) || segments != fittedSegments ||
      alleleFraction->sites != fittedSites)
    return false;
  // The ratios the copy-ratio chain was drawn from, against the segments'
  // current ones (a NaN never compares equal: such a segment is refitted).
  const std::vector<std::vector<double>>& drawnFrom = copyRatioModeller.segmentRatios;
  if (drawnFrom.size() != segments.size()) return false;
  for (size_t s = 0; s < segments.size(); ++s) {
    const Segment& m = segments[s];
    // A segment without targets matches only if the chain had no ratios for it either.
    if (!m.targets || m.numTargets <= 0) {
      if (!drawnFrom[s].empty()) return false;
      continue;
    }
    const auto first = m.targets->preparedValues.begin() + m.firstTarget;
    const auto end = m.targets->preparedValues.begin() + m.endTarget;
    if (!std::equal(first, end, drawnFrom[s].begin(), drawnFrom[s].end())) return false;
  }
  return true;
}

void ACNVModeller::fitModel() {
  if (repeatsLastFit()) {
    // A merge in between may have combined summaries without changing a
    // segment; the chains' own summaries are the fit's.
    copyRatioSummaries = copyRatioModeller.segmentMeanPosteriorSummaries(kAlpha);
    minorFractionSummaries = alleleFractionModeller.minorFractionPosteriorSummaries(kAlpha);
    return;
  }
  // Cleared before the chains start and set again only at the end, so that a fit broken off by an
  // exception is not taken for a finished one.
  fitted = false;
  alleleFraction->snpSegments->setSegments(segments);
  rng.setSeed(kSeed);
  copyRatioModeller.initialize(segments);
  alleleFractionModeller.initialize(segments, alleleFraction);
  copyRatioModeller.runMCMC(rng, numCopyRatioSamples, numCopyRatioBurnIn);
  // Seeding again makes the allele-fraction chain independent of how many numbers the copy-ratio
  // chain drew.
  rng.setSeed(kSeed);
  alleleFractionModeller.runMCMC(rng, numAlleleFractionSamples, numAlleleFractionBurnIn);
  copyRatioSummaries = copyRatioModeller.segmentMeanPosteriorSummaries(kAlpha);
  minorFractionSummaries = alleleFractionModeller.minorFractionPosteriorSummaries(kAlpha);
  fittedSegments = segments;
  fittedSites = alleleFraction->sites;
  const int lengths[4] = {numCopyRatioSamples, numCopyRatioBurnIn, numAlleleFractionSamples,
                          numAlleleFractionBurnIn};
  std::copy(lengths, lengths + 4, fittedChainLengths);
  fitted = true;
}

// Goes once from left to right and compares each segment with the last merged one, using that
// one's combined summaries. If B has joined A, C is compared with A and B together, not with B
// alone. Both measures must be similar, and segments on different contigs stay apart. Needs one
// summary of each kind per segment.
void ACNVModeller::mergeSimilarSegments(double copyRatioWidthFactor, double alleleFractionWidthFactor) {
  if (segments.empty()) return;
  std::vector<Segment> merged{segments[0]};
  std::vector<PosteriorSummary> copyRatio{copyRatioSummaries[0]};
  std::vector<PosteriorSummary> minorFraction{minorFractionSummaries[0]};
  for (size_t i = 1; i < segments.size(); ++i) {
    const bool alike = merged.back().contig == segments[i].contig &&
                       isSimilarSummary(copyRatio.back(), copyRatioSummaries[i], copyRatioWidthFactor) &&
                       isSimilarSummary(minorFraction.back(), minorFractionSummaries[i], alleleFractionWidthFactor);
    if (alike) {
      merged.back() = Segment(merged.back(), segments[i]);
      copyRatio.back() = mergePosteriorSummaries(copyRatio.back(), copyRatioSummaries[i]);
      minorFraction.back() = mergePosteriorSummaries(minorFraction.back(), minorFractionSummaries[i]);
    } else {
      merged.push_back(segments[i]);
      copyRatio.push_back(copyRatioSummaries[i]);
      minorFraction.push_back(minorFractionSummaries[i]);
    }
  }
  segments = std::move(merged);
  copyRatioSummaries = std::move(copyRatio);
  minorFractionSummaries = std::move(minorFraction);
}

// Writes the segment table and the two parameter tables. The numbers come from the chains, not
// from the summary members, which a merge may have changed.
void ACNVModeller::writeResults(const std::string& outputPrefix, const std::string& sampleName) const {
  // Everything that can fail on the chains fails before a file is touched.
  const PosteriorSummary biasVariance = alleleFractionModeller.biasVariancePosteriorSummary(kAlpha);
  const PosteriorSummary meanBias = alleleFractionModeller.meanBiasPosteriorSummary(kAlpha);
  const PosteriorSummary afOutlier = alleleFractionModeller.outlierProbabilityPosteriorSummary(kAlpha);
  const std::vector<PosteriorSummary> fractions = alleleFractionModeller.minorFractionPosteriorSummaries(kAlpha);
  const PosteriorSummary crOutlier = copyRatioModeller.outlierProbabilityPosteriorSummary(kAlpha);
  const std::vector<PosteriorSummary> means = copyRatioModeller.segmentMeanPosteriorSummaries(kAlpha);
  const PosteriorSummary variance = copyRatioModeller.variancePosteriorSummary(kAlpha);

  const std::string paths[3] = {outputPrefix + ".seg", outputPrefix + ".af.param", outputPrefix + ".cr.param"};
  File files[3];
  // All three files are opened before any is filled, so an unwritable path shows up before rows
  // are written. Opening empties files that already exist.
  for (int k = 0; k < 3; ++k) {
    files[k].reset(std::fopen(paths[k].c_str(), "w"));
    if (!files[k]) throw RuntimeError("Failed to open file " + paths[k]);
  }

  FILE* seg = files[0].get();
  std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\t"
             "Segment_Mean_Post_Lo\tSegment_Mean_Post_Hi\t",
             seg);
  for (int p = 10; p <= 90; p += 10) std::fprintf(seg, "Segment_Mean_Post_%d\t", p);
  std::fputs("MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi", seg);
  for (int p = 10; p <= 90; p += 10) std::fprintf(seg, "\tMAF_Post_%d", p);
  std::fputc('\n', seg);
  // The summaries describe the segments of the last fit, position by
  // position; the caller always fits after the last merge.
  for (size_t s = 0; s < segments.size() && s < means.size() && s < fractions.size(); ++s) {
    const Segment& m = segments[s];
    std::fprintf(seg, "%s\t%s\t%u\t%u\t%d\t%d\t", sampleName.c_str(), m.contig.c_str(), m.start, m.end,
                 m.numTargets, m.numSnps);
    putSummary(seg, means[s]);
    std::fputc('\t', seg);
    putSummary(seg, fractions[s]);
    std::fputc('\n', seg);
  }
  // Each table is closed before the next is written, so a failure is reported under its own path.
  closeChecked(files[0], paths[0]);
  writeParameters(files[1].get(),
                  {{"MEAN_BIAS", meanBias}, {"BIAS_VARIANCE", biasVariance}, {"OUTLIER_PROBABILITY", afOutlier}});
  closeChecked(files[1], paths[1]);
  writeParameters(files[2].get(), {{"VARIANCE", variance}, {"OUTLIER_PROBABILITY", crOutlier}});
  closeChecked(files[2], paths[2]);
}

// Repeats merging until the segment count stays the same or maxIterations is reached, then fits
// once more and returns. With resampleAfter = 2 and counts of 50, 40, 35, 35, it fits after
// iteration 2 and again at the end, in iteration 3. The segments argument must be the current
// count. With maxIterations below 1 neither callback runs.
void mergeAndRefit(int maxIterations, int resampleAfter, const std::function<size_t()>& merge,
                   const std::function<void()>& fit, size_t segments) {
  for (int i = 1; i <= maxIterations; ++i) {
    const size_t before = segments;
    segments = merge();
    if (tncnvDebugLevel)
      std::fprintf(stderr, QM_FMT("Iteration %d: before merging: %zu segments, after merging: %zu segments.\n"), i,
                   before, segments);
    if (segments == before || i == maxIterations) {
      if (tncnvDebugLevel) {
        if (segments == before) std::fprintf(stderr, QM_FMT("Number of segments have converged. \n"));
        std::fprintf(stderr, QM_FMT("Performing final model fitting.\n"));
      }
      fit();
      return;
    }
    // A resampleAfter of 0 means no fits in between; testing it first also avoids a division by
    // zero.
    if (resampleAfter != 0 && i % resampleAfter == 0) fit();
  }
}
