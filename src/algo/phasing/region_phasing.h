#pragma once
// The stages of phasing one region that sit between the graph's haplotype
// calling and the output block: the windows the programme trusts become
// ranges of events with two allele-code rows, each range grows into a block
// of its own, and the blocks are linked into one by the reads they share.
// A link whose reads disagree too much keeps each side to its core, so a
// doubtful join never carries a haplotype past the point where the reads
// stop agreeing.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "algo/phasing/evt_phase_block.h"
#include "algo/phasing/feature_thread_graph.h"
#include "algo/phasing/phase_block.h"

namespace PHASER {

// Window status bit of a window where both haplotypes of the programme pass
// one vertex: it cannot tell them apart there.
inline constexpr uint8_t kWindowSameVertex = 4;

using EvtRange = std::pair<int32_t, int32_t>;  // half-open event indexes

// The allele codes of the two haplotypes over the region's events, window by
// window from the center that each row of `haps` names, -1 over windows with
// kWindowSameVertex; the runs of other windows are the returned ranges.
std::vector<EvtRange> highConfidenceCodes(const std::deque<PhaseBlock>& windows, const std::vector<uint8_t>& status,
                                          const std::vector<std::vector<Feature>>& haps,
                                          std::vector<std::vector<int>>& codes);

// The extension limits of each range: from the end of the one before (0 for
// the first) to the start of the one after (numEvents for the last).
std::vector<EvtPhaseBlock> rangeBlocks(const std::vector<EvtRange>& ranges, int32_t numEvents);

// How two blocks meet: which orientation their shared phased reads favour,
// by the sum of the smaller read weights of each side.
struct BlockLink {
  double keep = 0;  // weight of the reads in the same phase on both sides
  double flip = 0;  // weight of the reads in opposite phases
  bool flipped() const { return flip > keep; }
  // The minority is a twentieth or more of the majority; no shared reads
  // at all is poor too.
  bool poor() const;
};

BlockLink weighLink(const EvtPhaseBlock& m, const EvtPhaseBlock& b);

// Joins b onto the combined block m (which lies before it): m turns to b's
// orientation when the link flips, both keep only their cores on a poor
// link, codes that disagree become unknown, and reads that disagree lose
// their phase.
void linkBlock(EvtPhaseBlock& m, EvtPhaseBlock& b, const BlockLink& link);

// Range block 0 cleared outside its trusted range and every later block
// linked onto it in order; an all-empty block without blocks.
EvtPhaseBlock combineBlocks(std::vector<EvtPhaseBlock>& blocks);

// Clamps the last block of `blocks` to [p0, p1); when that leaves it empty
// it is removed with the last entry of `regions` (false).
bool keepClampedBlock(std::deque<PhaseBlock>& blocks, std::deque<std::deque<PhaseRegion>>& regions, uint32_t p0,
                      uint32_t p1);

}  // namespace PHASER
