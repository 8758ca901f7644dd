#include "algo/phasing/phasing_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/invariant.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"

namespace PHASER {

bool takeRegion(std::deque<LinkedSNPEvent>& loaded, const RegionLimits& limits, Locus trackerEnd, bool final,
                std::vector<LinkedSNPEvent>& region) {
  const size_t n = loaded.size();
  QM_REQUIRE(n > 0);
  const uint32_t limit = static_cast<uint32_t>(loaded[0].pos) + limits.maxSize;
  uint32_t last = static_cast<uint32_t>(loaded[0].pos) + 1;
  const size_t maxVars = static_cast<size_t>(std::max(limits.maxVars, 0));
  size_t k = 1, weakest = 0;
  int32_t weakestLinks = std::numeric_limits<int32_t>::max();
  bool linkCut = false;
  for (; k < n && last < limit && k < maxVars; ++k) {
    if (loaded[k].nlinks < limits.minLink) {
      linkCut = true;
      break;
    }
    last = static_cast<uint32_t>(loaded[k].pos) + 1;
    if (loaded[k].nlinks < weakestLinks) {
      weakestLinks = loaded[k].nlinks;
      weakest = k;
    }
  }
  size_t cut = k;
  // A stretch too long or too full is cut at its weakest link at once; a
  // region that ends at a missing link or at the last loaded event waits
  // until every read over its last event is in.
  if (!linkCut && (last >= limit || k >= maxVars)) {
    cut = weakest;
  } else if (!final && static_cast<Locus>(loaded[cut - 1].re) > trackerEnd) {
    return false;
  }
  // Sizes below 2 are refused with the options: the cut always keeps the
  // first event, or the queue would never shrink.
  QM_REQUIRE(cut > 0);
  region.assign(loaded.begin(), loaded.begin() + static_cast<std::ptrdiff_t>(cut));
  loaded.erase(loaded.begin(), loaded.begin() + static_cast<std::ptrdiff_t>(cut));
  return true;
}

}  // namespace PHASER

std::unique_ptr<VariantPhaser::Result> makeShardResult(const Shard& shard, std::deque<PhaseBlock>& blocks,
                                                       std::deque<std::deque<PhaseRegion>>& blockRegions) {
  QM_REQUIRE(blocks.size() == blockRegions.size());
  while (!blocks.empty() && blocks.front().e <= shard.start) {
    blocks.pop_front();
    blockRegions.pop_front();
  }
  while (!blocks.empty() && blocks.back().s >= shard.end) {
    blocks.pop_back();
    blockRegions.pop_back();
  }
  if (!blocks.empty()) {
    blocks.front().s = std::max(blocks.front().s, shard.start);
    blocks.back().e = std::min(blocks.back().e, shard.end);
  }
  for (size_t i = 0; i + 1 < blocks.size(); ++i)
    trimPhaseRegions(blocks[i], blocks[i + 1], blockRegions[i], blockRegions[i + 1]);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) VariantPhaser::fixPhaseBlockExt(blocks[i], blocks[i + 1]);

  auto result = std::make_unique<VariantPhaser::Result>();
  for (std::deque<PhaseRegion>& list : blockRegions)
    for (const PhaseRegion& r : list) result->regions.push_back(r);
  blockRegions.clear();
  auto takeOut = [&](PhaseBlock& pb) {
    QM_REQUIRE(std::strcmp(pb.chr, shard.contig) == 0);
    auto taken = std::make_unique<PhaseBlock>();
    taken->swap(pb);
    return taken;
  };
  // A shard that starts its contig has nothing before it to join.
  if (shard.start != 0 && !blocks.empty()) {
    result->headBlock = takeOut(blocks.front());
    blocks.pop_front();
  }
  if (!blocks.empty()) {
    result->tailBlock = takeOut(blocks.back());
    blocks.pop_back();
  }
  // Only the border blocks can be joined: the others need no read scores.
  for (PhaseBlock& pb : blocks) pb.readScores.clear();
  result->blocks.swap(blocks);
  return result;
}

VariantPhaser::Engine::Engine(const AlgoContext* ctx, VariantPhaser& owner)
    : Algo::Engine(ctx, owner), param(&owner.param) {
  if (owner.vcfcache) vcfcache = std::make_unique<VCFCache>(*owner.vcfcache);
}

VariantPhaser::Engine::~Engine() = default;

void VariantPhaser::Engine::prepare() {
  Algo::Engine::prepare();
  if (vcfcache) {
    vcfcache->setContig(ctx->shard.contig);
    vcfcache_start = 0;
  }
  phaseBlocks.clear();
  blockRegions.clear();
  loadedEvents.clear();
  heldReads.clear();
  const Locus m = static_cast<Locus>(param->window_margin);
  begin = begin < m ? 0 : begin - m;
  const Locus contigEnd = ctx->contig ? ctx->contig->end : std::numeric_limits<Locus>::max();
  end = end > contigEnd - std::min(contigEnd, m) ? contigEnd : end + m;
  readVariantTracker.reset(begin);
  loadedTo_ = begin;
}

void VariantPhaser::Engine::exec(Locus stepBegin, Locus stepEnd) {
  static TimerStat* timer = get_timer("execLoci");
  const Locus m = static_cast<Locus>(param->window_margin);
  const Locus lo = stepBegin < m ? 0 : stepBegin - m;
  const Locus hi = stepEnd < m ? 0 : stepEnd - m;
  {
    TimerScope scope(timer);
    execLoci(lo, hi);
    // The last step loads the rest of the widened window too.
    if (stepEnd == ctx->shard.end && hi < end) execLoci(hi, end);
  }
  phaseReadyRegions(false);
  QM_REQUIRE(vcfcache_start <= readVariantTracker.getStart());
  readVariantTracker.moveTo(frontier(hi));
  // The next window starts at hi: the walker may release the reads that end
  // by then.
  begin = hi;
}

Locus VariantPhaser::Engine::frontier(Locus hi) const {
  if (!loadedEvents.empty()) return static_cast<Locus>(loadedEvents.front().rs);
  for (const PHASER::ReadSpan& r : readVariantTracker.reads) {
    if (static_cast<Locus>(r.end) <= hi) continue;
    if (static_cast<Locus>(r.start) > hi) break;
    return static_cast<Locus>(r.start);
  }
  return hi;
}

void VariantPhaser::Engine::execLoci(Locus b, Locus d) {
  if (b >= d) return;
  reads_.clear();
  if (ctx->reads) ctx->reads->getReads(b, d, static_cast<uint32_t>(param->read_flag_mask), reads_);
  ref_.assign(d - b, 0);
  // A failed or short fetch leaves zeros: no read base matches them.
  if (ctx->reference) (void)ctx->reference->fetch(ctx->shard.contig, b, d, ref_.data());
  records_.clear();
  if (vcfcache) {
    const Locus from = std::min(readVariantTracker.getStart(), b);
    vcfcache->advance(from, d);
    vcfcache_start = from;
    vcfcache->fetch(b, d, records_);
  }
  const PHASER::LoadWindow w{ctx->shard.contig, b, d, ctx->shard.start, ctx->shard.end};
  const size_t held = readVariantTracker.events.size();
  PHASER::loadWindow(w, reads_, ref_.data(), records_, readVariantTracker, loadedEvents);
  windowEvents_.clear();
  for (size_t i = held; i < readVariantTracker.events.size(); ++i)
    windowEvents_.push_back(static_cast<Locus>(readVariantTracker.events[i].pos));
  heldReads.addWindow(b, reads_, windowEvents_, readVariantTracker.firstEvent + held);
  loadedTo_ = d;
  reads_.clear();
}

void VariantPhaser::Engine::phaseReadyRegions(bool final) {
  const PHASER::RegionLimits limits{static_cast<uint32_t>(param->max_region_size), param->max_region_vars,
                                    param->min_region_link};
  while (!loadedEvents.empty()) {
    if (!PHASER::takeRegion(loadedEvents, limits, readVariantTracker.getEnd(), final, region_)) return;
    regionEvents_.assign(region_.begin(), region_.end());
    execRegion(regionEvents_, static_cast<Locus>(region_.front().rs), static_cast<Locus>(region_.back().re));
    region_.clear();
    regionEvents_.clear();
  }
  // Later regions start at the first waiting event, or in a later window.
  heldReads.dropBefore(loadedEvents.empty() ? loadedTo_ : static_cast<Locus>(loadedEvents.front().pos));
}

std::unique_ptr<Algo::Result> VariantPhaser::Engine::done() {
  phaseReadyRegions(true);
  for (const PhaseBlock& pb : phaseBlocks) pb.check();
  return makeShardResult(ctx->shard, phaseBlocks, blockRegions);
}
