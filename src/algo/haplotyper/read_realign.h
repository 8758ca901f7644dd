#pragma once
// Realignment of a region's reads to the candidate haplotype that explains
// each best, carried over to the reference: the realigned reads are what the
// annotators and the haplotype output see.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "assembly/haplotype.h"
#include "reads/read_clip.h"

// Realigns clips [begin, end) in place: a clip whose likelihood row (H cells
// per clip, H = haplotypes.size()) has a finite best haplotype gets a new
// RealignedRead (owned by the caller, who deletes it) and a rewritten span.
// Rows marked NaN in their first cell are left alone. With bit 16 of flags
// the CIGARs are checked to cover the clip exactly. Timed under "realign".
// A later haplotype is best only when it beats the best so far by more than
// tieMargin; softClip is handed to the RealignedRead.
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned begin, unsigned end,
                      int flags, double tieMargin = 0, bool softClip = true);

// The tumor-normal callers' realignment of a whole region: a later
// haplotype takes a read only when it explains it better by more than 1e-4
// (near-ties go to the earlier one, whatever rounding the pair-HMM did),
// insertions at the ends stay insertions, and bit 16 of debug checks the
// CIGARs.
void realignSomaticClips(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                         const Haplotype& refHaplotype, std::vector<ReadClip>& clips, int debug);

// How a caller's realignment differs from the Haplotyper's.
struct RealignRules {
  double tieMargin = 0;
  bool softClip = true;
  // Smith-Waterman scores (match, mismatch, gap open, gap extend); all 0:
  // the Haplotyper's.
  std::array<int32_t, 4> scores{};
  // The haplotype a scored row goes to, or -1 for none; empty: the first
  // greatest cell, a later one winning only by more than tieMargin.
  std::function<int(const double* row, size_t n)> pick;
  // Only a CIGAR of exactly one indel is left-aligned, with the reference
  // bases checked; otherwise every CIGAR is, unchecked.
  bool leftAlignSingleIndelOnly = false;
  // A leading deletion is dropped here and the bases outside the clip
  // become hard clips at the record's ends.
  bool hardClipEnds = false;
};
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned begin, unsigned end,
                      int flags, const RealignRules& rules);

// Deletes, on leaving its scope, the reads a realigned copy of source holds
// in place of source's own, and empties the copy.
struct RealignedCopyRelease {
  std::vector<ReadClip>& copy;
  const std::vector<ReadClip>& source;
  ~RealignedCopyRelease();
};
