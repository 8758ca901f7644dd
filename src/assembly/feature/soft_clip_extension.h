#pragma once
// Soft-clipped read ends turned into alleles: the clips attached at one
// position are grouped, each group aligned to the reference next to it, and
// the alignment's bases added to the features with the group's read count.
#include <cstdint>
#include <vector>

#include "assembly/feature/feature_set.h"

// Refills groups (one record per position of [start, end)) from softClips and
// adds the generated alleles to features. A group is used when its alignment
// scores at least thresh per clip base. A leading group at start has no
// reference to align to and generates nothing.
void handleSoftClips(Locus start, Locus end, const uint8_t* ref, const std::vector<LocusSoftClip>& softClips,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClipInfo>& groups,
                     int32_t thresh);
