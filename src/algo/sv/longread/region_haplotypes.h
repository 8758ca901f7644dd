#pragma once
// The haplotypes of one called region and what they differ in: the
// reference of the extended region as haplotype 0, one haplotype per kept
// cluster whose consensus is not the reference, their alignments to the
// reference (the weaker-indel one expressed through the other when that
// scores better), and one record per position where some haplotype
// inserts or deletes at least `min_sv_size` bases, with the haplotypes and
// clips behind each allele.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/region_clusters.h"
#include "algo/sv/longread/sv_stage_records.h"
#include "assembly/haplotype.h"

struct RegionHaplotypes {
  uint32_t s_ext = 0, e_ext = 0;
  std::string reference;  // bases of [s_ext, e_ext)
  // [0] the reference; the others borrow their clusters' consensus bytes,
  // which must outlive them.
  std::vector<std::unique_ptr<Haplotype>> haps;
  // Clips per haplotype: [0] those of kept clusters equal to the
  // reference.
  std::vector<std::vector<AlignedClip>> clips;
};

// Haplotype 0 over `reference` (borrowed into the result, which keeps its
// own copy) and one haplotype per kept cluster that differs from it, in
// cluster order.
void buildRegionHaplotypes(RegionHaplotypes& region, const char* contig, uint32_t s_ext, std::string reference,
                           const std::vector<ClipCluster>& clusters);

// Gives every non-reference haplotype its CIGAR against the reference,
// aligned end to end; with two of them the one with the smaller largest
// indel is expressed through the other when it aligns better to it than to
// the reference and the composed CIGAR starts at the region's start with
// no linked indels. Then moves a leading indel behind an anchor base.
void alignRegionHaplotypes(RegionHaplotypes& region, const LongReadSvParam& param, thread_coop* pool = nullptr);

// [nD|nI, mM, rest] becomes [1M, nD|nI, (m-1)M, rest], equal neighbours
// merged; any other CIGAR stays.
void anchorLeadingIndel(Cigar& cigar);

// One record per site of large insertions and deletions, in position
// order, appended to `out`.
void regionSiteRecords(const RegionHaplotypes& region, int32_t tid, const LongReadSvParam& param,
                       std::deque<SVCalledCandidate>& out);
