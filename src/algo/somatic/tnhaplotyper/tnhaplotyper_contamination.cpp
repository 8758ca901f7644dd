// TNhaplotyper's contamination downsampling at one event position: the
// reads of each sample are counted by their best allele and the arithmetic
// of tnhaplotyper_downsample decides which go; the kept clips are marked.
#include <cstdio>

#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"
#include "base/invariant.h"

namespace {

// A clip takes part only when all three bits are set, since has() wants the whole mask; one that
// lacks any of them is neither counted nor marked.
constexpr int32_t kConsidered = TNhaplotyper::CLIP_PASS_BASE_FILTER | TNhaplotyper::CLIP_FITS_HAPLOTYPE |
                                TNhaplotyper::CLIP_COVERS_LOCUS;

bool has(int32_t status, int32_t bits) { return (status & bits) == bits; }

}  // namespace

// Handles the two samples in turn and only ever sets CLIP_PASS_DOWNSAMPLE, so a bit already in
// clipstatus on entry keeps its clip whatever the arithmetic picks. clips and clipstatus run in
// parallel.
void TNhaplotyper::Engine::resolveContamination(const std::vector<ReadClip>& clips,
                                                const std::vector<std::pair<std::string, int>>& alleleNames,
                                                int debug, std::vector<int32_t>& clipstatus) {
  const bool dbg = (debug & 256) != 0;
  // The normal always goes first.
  for (const bool tumor : {false, true}) {
    const double fraction = tumor ? param.tumor_contamination_frac : param.normal_contamination_frac;
    if (fraction > 0) {
      contaminationDownsample(clips, clipstatus, kConsidered, tumor, fraction, dbg, alleleNames);
      continue;
    }
    // With no positive fraction nothing is taken away, yet the bit must still be set, or the debug
    // listing below would report each considered clip of this sample as filtered.
    for (size_t j = 0; j < clips.size(); ++j)
      if (has(clipstatus[j], kConsidered) && isTumor(clips[j]) == tumor) clipstatus[j] |= CLIP_PASS_DOWNSAMPLE;
  }
  if (!dbg) return;
  std::fprintf(stderr, "read filtered by contamination downsample\n");
  for (size_t j = 0; j < clips.size(); ++j)
    if (has(clipstatus[j], kConsidered) && !(clipstatus[j] & CLIP_PASS_DOWNSAMPLE)) printReadLine("", clips, j);
}

// Turns the counts to keep into numbers to remove and marks the considered clips that were not
// picked. With counts 60 and 40, both alleles named and fraction 0.1, ten reads must go: the score
// falls from 20 to 10 when the first allele loses them all, so target is 50 and 40 and toRemove is
// 10 and 0.
void TNhaplotyper::Engine::contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus,
                                                   int mask, bool tumor, double fraction, bool debug,
                                                   const std::vector<std::pair<std::string, int>>& alleleNames) {
  const int nRead = static_cast<int>(clipstatus.size());
  const int nAllele = static_cast<int>(allele_haplotypes.size());
  // The matrix has one row of nAllele values per clip, so row j starts at j * nAllele; any other
  // size would make that offset wrong.
  QM_REQUIRE((int)readLikelihoods.size() == nRead * nAllele);
  auto considered = [&](int j) { return has(clipstatus[j], mask) && isTumor(clips[j]) == tumor; };
  std::vector<int> best(static_cast<size_t>(nRead), -1), counts(static_cast<size_t>(nAllele), 0);
  int total = 0;
  for (int j = 0; j < nRead; ++j) {
    if (!considered(j)) continue;
    const int b = informative_allele(readLikelihoods.data() + static_cast<size_t>(j) * nAllele, nAllele);
    // Such a read keeps best -1: it stays out of counts and total, and contamination_removed never
    // picks it, so its clip is marked as kept.
    if (b < 0) continue;
    best[j] = b;
    ++counts[b];
    ++total;
  }
  const std::vector<int> target = contamination_target(counts, total, fraction, alleleNames);
  std::vector<int> toRemove(counts.size());
  for (size_t u = 0; u < counts.size(); ++u) toRemove[u] = counts[u] - target[u];
  const std::vector<bool> removed = contamination_removed(best, counts, toRemove, param.contamination_downsample_mode);
  for (int j = 0; j < nRead; ++j)
    if (considered(j) && !removed[j]) clipstatus[j] |= CLIP_PASS_DOWNSAMPLE;
  if (!debug) return;
  std::fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
               (tumor ? tn.tumor_sample : tn.normal_sample).c_str(), fraction, nAllele);
  for (const auto& [name, u] : alleleNames) {
    std::fprintf(stderr, "reads for allele %s%s", name.c_str(), u == 0 ? "*\n" : "\n");
    for (int j = 0; j < nRead; ++j)
      if (best[j] == u) printReadLine("", clips, static_cast<size_t>(j), false);
  }
  // Computed again for printing, with the truncation contamination_target uses; fewer reads may
  // go, as counts stop at zero and an odd number is halved downward.
  const int numReadsToRemove = static_cast<int>(total * fraction);
  std::fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, numReadsToRemove);
  if (numReadsToRemove <= 0) return;
  std::fprintf(stderr, "Allele:");
  for (const auto& [name, u] : alleleNames) std::fprintf(stderr, "\t%s%s", name.c_str(), u == 0 ? "*" : "");
  std::fprintf(stderr, "\ncounts:");
  for (const auto& entry : alleleNames) std::fprintf(stderr, "\t%d", counts[entry.second]);
  std::fprintf(stderr, "\ntarget:");
  for (const auto& entry : alleleNames) std::fprintf(stderr, "\t%d", target[entry.second]);
  std::fprintf(stderr, "\n");
}
