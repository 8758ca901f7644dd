#pragma once
// Phase blocks and phase regions: the unit in which phasing results travel
// from the engines to the outputs, the operations that keep neighbouring
// blocks and their regions apart, and the debug dump of a block.
//
// A block is a run of variants on one contig with the allele each
// haplotype carries. Its core [s, e) spans its confident variants, its read
// range [rs, re) the reads that phase it, and its extended range
// [ext_s, ext_e) the stretch of the contig whose input records it writes.
// All positions are 0-based and every range is half-open.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/phasing/snp_event.h"

// Tag bits of a block's variants.
enum PhaseVariantTag : uint8_t {
  kPhaseTagPoor = 0x08,      // allele call unreliable: written unphased, no extension record
  kPhaseTagBias = 0x10,      // haplotype depths unbalanced
  kPhaseTagLowDepth = 0x80,  // fewer than two phased reads; always with kPhaseTagPoor
};

// Status bits of a phase region, in the order the BED status column lists them.
enum PhaseRegionStatus : uint8_t {
  kRegionPhased = 0x01,
  kRegionLowCov = 0x02,
  kRegionPhaseBias = 0x04,
  kRegionPoor = 0x08,
  kRegionExtLowCov = 0x10,
};

// A phasing read of a block: its alignment span and one log10 likelihood
// per haplotype that the read comes from it.
struct ReadScore {
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<double> scores;
};

struct PhaseBlock {
  const char* chr = nullptr;  // borrowed: the shard's contig name outlives the block
  uint32_t s = 0;
  uint32_t e = 0;
  uint32_t rs = 0;
  uint32_t re = 0;
  uint32_t ext_s = 0;
  uint32_t ext_e = 0;
  std::vector<PHASER::SNPEvent> variants;  // strictly increasing pos
  std::vector<uint8_t> variant_tags;       // one per variant
  // haps[k][i]: allele of haplotype k at variant i (0 ref, n the n-th alt, -1 none).
  std::vector<std::vector<int>> haps;
  std::unordered_map<std::string, ReadScore> readScores;

  // Stops the process naming the first of s < e, rs <= s, re >= e,
  // ext_s <= s, ext_e >= e that does not hold.
  void check() const;
  // Blocks change owners by exchanging contents, never by copying variants.
  void swap(PhaseBlock& other) noexcept;
};

// One interval of the BED output. start and end are one above the 0-based
// positions of the first base covered and of the base after the last.
struct PhaseRegion {
  const char* chr = nullptr;  // borrowed
  uint32_t start = 0;
  uint32_t end = 0;
  uint8_t status = 0;
};

// Makes the extended ranges of two neighbouring blocks (pb0 before pb1)
// disjoint and drops the variants that fall outside them. Blocks of
// different contigs are left alone.
void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1);

// Keeps the variants from the first at or after ext_s up to the first at or
// after ext_e, with their tags and alleles; readScores stay.
void trimPhaseBlockToExt(PhaseBlock& pb);

// Appends r, joined to the last region where the two touch on one contig:
// a region never overlaps its predecessor, and touching regions of equal
// status become one.
void appendPhaseRegion(std::deque<PhaseRegion>& regions, PhaseRegion r);

// For two neighbouring blocks that stay separate: the regions of pb0 end no
// later than the first read of pb1 starts, and those of pb1 begin no earlier
// than the last read of pb0 ends.
void trimPhaseRegions(const PhaseBlock& pb0, const PhaseBlock& pb1, std::deque<PhaseRegion>& regions0,
                      std::deque<PhaseRegion>& regions1);

namespace PHASER {

// The block's summary line; from level 2 its variants, from level 3 its reads.
void debugoutPhaseBlock(const PhaseBlock& pb, int level, FILE* out = stderr);

}  // namespace PHASER
