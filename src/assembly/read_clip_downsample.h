#pragma once
// Thinning an active region's read clips to a target depth before assembly,
// spread evenly over alignment starts and the same for the same input.
#include <vector>

#include "reads/read_clip.h"

// Clears out, then fills it with copies of the chosen clips (which keep
// pointing at the input's reads and mates): all of them, in input order, when
// the region is under target; else a fair share per start position, in start
// order. regionLength is the region's reference haplotype length.
void downsampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out,
                         int regionLength, int targetDepth);
