#pragma once
// How well a region's candidate haplotypes explain its reads, shared by the
// assembly-based somatic callers: the clips of one read name paired in clip
// order, and the per-haplotype read counts, the poorly explained reads and
// the entropy of that split, which the area-information table and the
// haplotype-entropy values report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "reads/read_clip.h"

// mates[i] = the clip of the same read name that came first, and that clip's
// entry the latest later clip of the name (a third clip pairs with the first
// again); -1 for a name seen once.
void pair_clips_by_name(const std::vector<ReadClip>& clips, std::vector<int>& mates);

// One clip as the region listings show it: "R<i>\t<T|N>\t<name>\t<start>\t
// <MAPQ>\t<flag word>\t" (N for a read of normalIndex), its clipped bases, a
// tab and their qualities + 33.
void print_read_clip(FILE* f, const std::vector<ReadClip>& clips, size_t i, int32_t normalIndex);

struct RegionReadSupport {
  int32_t total = 0;    // counted reads with a scored likelihood row
  int32_t poor = 0;     // of them, those no haplotype explains well
  int32_t diploid = 0;  // reads on the two best-supported haplotypes
  int32_t haplotypes = 0;
  double entropy = 0;   // natural-log entropy of the split, a poor read a class of its own
  std::vector<int32_t> counts;  // well-explained reads per haplotype
};

// The support of the clips `counted` accepts: a clip with a scored row (first
// cell not NaN) counts; one whose status has wellBit goes to its best
// haplotype, found by walking `order` and moving on only for a gain above
// 1e-6 (so near-ties go to the earlier haplotype in order). With fewer than
// three haplotypes every well-explained read is diploid. False, out left
// alone, when no clip counted.
bool region_read_support(size_t nHaps, const std::vector<int32_t>& order, const std::vector<double>& likelihoods,
                         size_t nClips, const std::vector<int32_t>& status, int32_t wellBit,
                         const std::function<bool(size_t)>& counted, RegionReadSupport& out);
