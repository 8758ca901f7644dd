/*
 * Turns the reads of a shard into counts per matrix row and sample column, kept in the engine's
 * own map until done() hands them over. prepare() clears that map and the target cursor for a new
 * shard. exec() needs the steps of a contig in ascending order, because the cursor never moves
 * back.
 */
#include "algo/cnv/cnv_engine.h"

#include <cstring>
#include <string>

#include "base/timer.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

// Steps whose nearest target begins further than this past their end fetch
// no reads.
constexpr int64_t kTargetLookahead = 1000;

}  // namespace

// Must run after CNV::start(), as it copies numSamples and reads sampleIndex. A read group without
// a sample, or with one not in the index, keeps -1, and its reads are not counted.
CNV::Engine::Engine(const AlgoContext* ctx, CNV& algo)
    : Algo::Engine(ctx, algo), owner_(algo), numSamples_(algo.numSamples) {
  if (!ctx->reads || !ctx->reads->header()) return;
  const ReadHeader& header = *ctx->reads->header();
  groupColumn_.assign(header.readGroups.size(), -1);
  for (size_t g = 0; g < header.readGroups.size(); ++g) {
    const char* sample = header.readGroups[g].sample;
    if (!sample) continue;
    auto it = algo.sampleIndex.find(sample);
    if (it != algo.sampleIndex.end()) groupColumn_[g] = it->second;
  }
}

void CNV::Engine::prepare() {
  Algo::Engine::prepare();
  shardCounts_.clear();
  targetCursor_ = 0;
  currentContig_ = nullptr;
}

int CNV::Engine::columnOf(const Read& read) const {
  if (!read.rg || read.rg->index < 0 || size_t(read.rg->index) >= groupColumn_.size()) return -1;
  return groupColumn_[read.rg->index];
}

void CNV::Engine::exec(Locus start, Locus end) {
  static TimerStat* locateTimer = get_timer("initial_location");
  static TimerStat* fetchTimer = get_timer("fetch_reads");
  static TimerStat* findTimer = get_timer("find_interval");
  begin = end;
  if (owner_.noReadInput || start >= end) return;
  const std::vector<NamedInterval>* found = owner_.targetsOf(ctx->shard.contig);
  if (!found || found->empty()) return;
  const std::vector<NamedInterval>& targets = *found;
  const std::vector<int>& rows = owner_.rowsOf(ctx->shard.contig);
  if (!currentContig_ || std::strcmp(currentContig_, ctx->shard.contig) != 0) {
    currentContig_ = ctx->shard.contig;
    targetCursor_ = 0;
  }
  {
    TimerScope scope(locateTimer, kStepTimerPeriod);
    while (targetCursor_ < targets.size() && targets[targetCursor_].end <= start) ++targetCursor_;
  }
  // Every target ends at or before the step: no read starting here reaches one.
  if (targetCursor_ == targets.size()) return;
  // Signed 64-bit arithmetic, because a target starting before the step's end gives a negative
  // difference. For a step ending at 5000, a next target at 6000 still leads to a fetch, one at
  // 6001 does not.
  if (int64_t(targets[targetCursor_].start) - int64_t(end) > kTargetLookahead) return;

  // A read is counted once, in the step holding its start; the first step
  // of a region also owns reads reaching into it from before (see
  // Shard::ownedFrom).
  const Locus owned = start == ctx->shard.start ? ctx->shard.ownedFrom() : start;
  reads_.clear();
  {
    TimerScope scope(fetchTimer, kStepTimerPeriod);
    ctx->reads->getReads(start, end, uint32_t(owner_.readFlagMask), reads_);
  }
  TimerScope scope(findTimer, kStepTimerPeriod);
  for (const Read* read : reads_) {
    if (read->len == 0 || read->end <= read->pos) continue;
    if (read->pos < owned || read->pos >= end) continue;
    const int column = columnOf(*read);
    if (column < 0) continue;
    // Only i moves, not the cursor, as the next read may overlap the same targets. The break
    // relies on the targets being sorted by start. A read spanning 100-200 counts for a target at
    // 50-101 but not for one at 200-300.
    for (size_t i = targetCursor_; i < targets.size(); ++i) {
      const NamedInterval& t = targets[i];
      if (t.start >= read->end) break;
      if (read->pos < t.end && rows[i] >= 0) {
        std::vector<int32_t>& counts = shardCounts_[rows[i]];
        // A row touched for the first time gets a zero for every sample, which merge() relies on.
        if (counts.empty()) counts.assign(numSamples_, 0);
        ++counts[column];
      }
    }
  }
  reads_.clear();
}

std::unique_ptr<Algo::Result> CNV::Engine::done() {
  auto result = std::make_unique<CNV::Result>();
  result->shardCounts.swap(shardCounts_);
  return result;
}
