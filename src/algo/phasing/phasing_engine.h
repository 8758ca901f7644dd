#pragma once
// The phaser's per-thread engine: per shard it loads the input variants and
// the read evidence a margin behind the walker's step, cuts the loaded
// variants into regions linked by reads once every read of a region is in,
// hands each region to the region phasing, and at the end of the shard
// returns its phase blocks, the first and last set aside for the merge to
// join with the neighbouring shards' blocks.
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "algo/phasing/variant_loading.h"
#include "algo/phasing/variant_phaser.h"

// What one shard hands to the merge. The blocks between the head and the
// tail touch neither border of the shard and carry no read scores.
class VariantPhaser::Result : public Algo::Result {
 public:
  // The first block, when the shard does not start its contig: it may
  // continue the previous shard's last block.
  std::unique_ptr<PhaseBlock> headBlock;
  // The last block (other than the head): it may continue into the next shard.
  std::unique_ptr<PhaseBlock> tailBlock;
  std::deque<PhaseBlock> blocks;
  // The regions of all the shard's blocks, in position order.
  std::deque<PhaseRegion> regions;
};

namespace PHASER {

struct RegionLimits {
  uint32_t maxSize = 0;  // span from the first event
  int32_t maxVars = 0;
  int32_t minLink = 0;  // reads an event needs in common with its predecessor
};

// Takes the next region off the front of `loaded` (not empty) into
// `region`: it ends before the first event linked to its predecessor by
// fewer than minLink reads, or, when it grows past maxSize or maxVars, at
// its weakest link. A region ended by a missing link waits (false, nothing
// taken) while the reads of its last event reach past trackerEnd, unless
// `final`.
bool takeRegion(std::deque<LinkedSNPEvent>& loaded, const RegionLimits& limits, Locus trackerEnd, bool final,
                std::vector<LinkedSNPEvent>& region);

}  // namespace PHASER

// Trims a shard's blocks to [shard.start, shard.end), keeps neighbouring
// blocks and their regions apart, and moves them into a result: the first
// block becomes the head when the shard does not start at 0, the last the
// tail; only those two keep their read scores.
std::unique_ptr<VariantPhaser::Result> makeShardResult(const Shard& shard, std::deque<PhaseBlock>& blocks,
                                                       std::deque<std::deque<PhaseRegion>>& blockRegions);

class VariantPhaser::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, VariantPhaser& owner);
  ~Engine() override;

  // Empties the state and widens the window by the margin on both sides
  // (within the contig), so that the reads around the shard are loaded.
  void prepare() override;
  // Loads the step a margin behind [begin, end), phases the regions whose
  // reads are all loaded, and lets the walker release the reads that end
  // before the next step's window: what regions need of them is held.
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

  // Loads the window [b, d) (variant_loading.h).
  void execLoci(Locus b, Locus d);
  // Hands every region that is ready (all, when final) to execRegion.
  void phaseReadyRegions(bool final);
  // Phases the region of `events` whose reads span [rs, re), appending its
  // block, if any, to phaseBlocks and its regions to blockRegions.
  virtual void execRegion(std::vector<PHASER::SNPEvent>& events, Locus rs, Locus re);
  // The phasing of one region by read clustering (region_phasing.cpp): the
  // events of the tracker inside [start, end), the reads over the input
  // variants `phaseEvts`, at most one block. A region the reads cannot
  // phase adds nothing and its records are written unphased.
  void execRegionByClustering(std::vector<PHASER::SNPEvent>& phaseEvts, Locus start, Locus end);

  const Param* param;
  std::unique_ptr<VCFCache> vcfcache;
  Locus vcfcache_start = 0;
  std::deque<PHASER::LinkedSNPEvent> loadedEvents;
  std::deque<PhaseBlock> phaseBlocks;
  std::deque<std::deque<PhaseRegion>> blockRegions;
  PHASER::ReadVariantTracker readVariantTracker;
  PHASER::HeldReads heldReads;

 private:
  // Where the tracker may start after the step that loaded up to hi.
  Locus frontier(Locus hi) const;

  // Buffers of one window, kept from call to call.
  std::list<Read*> reads_;
  std::vector<char> ref_;
  std::vector<const VCFCache::Event*> records_;
  std::vector<PHASER::LinkedSNPEvent> region_;
  std::vector<PHASER::SNPEvent> regionEvents_;
  std::vector<Locus> windowEvents_;
  Locus loadedTo_ = 0;  // end of the last loaded window
};
