#pragma once
// What one called region shows in the haplotype BAM: its haplotypes as
// reads, the clips that support none of them realigned to the reference,
// and each haplotype's clips realigned onto it and so onto the reference,
// all tagged ZH "A<s_ext>_<e_ext>_H<haplotype>" (H-1: no haplotype).
#include <vector>

#include "algo/sv/longread/region_haplotypes.h"

class HapBamWriter;
class Read;

// Queues the region's records on `writer`; `templ` lends the haplotype
// reads what a haplotype lacks (contig, read group).
void writeRegionHapBam(HapBamWriter& writer, const RegionHaplotypes& region,
                       const std::vector<AlignedClip>& unsupporting, const Read& templ);
