#pragma once
// Realignment of a region's reads to the candidate haplotype that explains
// each best, carried over to the reference: the realigned reads are what the
// annotators and the haplotype output see.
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

// Deletes, on leaving its scope, the reads a realigned copy of source holds
// in place of source's own, and empties the copy.
struct RealignedCopyRelease {
  std::vector<ReadClip>& copy;
  const std::vector<ReadClip>& source;
  ~RealignedCopyRelease();
};
