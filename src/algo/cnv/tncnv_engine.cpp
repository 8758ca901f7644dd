/*
 * Counts alleles at the target positions of one window at a time and keeps those where the normal
 * is heterozygous. exec() fetches the reference, marks target positions in a mask, sorts reads
 * into a tumor or a normal table by sample, and passes each position's counts to the owner's
 * alleleCounts. A cursor into the contig's sorted targets persists between windows, so windows on
 * a contig must come in ascending order unless prepare() resets it. done() hands over the sites
 * gathered so far.
 */
#include "algo/cnv/tncnv_engine.h"

#include <algorithm>

#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"
#include "reads/read_cache.h"

TNcnv::Engine::Engine(const AlgoContext* ctx, TNcnv& algo) : Algo::Engine(ctx, algo), owner_(algo) {}

void TNcnv::Engine::prepare() {
  Algo::Engine::prepare();
  targetCursor_ = 0;
  currentContig_.clear();
}

bool TNcnv::Engine::markTargets(const std::vector<NamedInterval>& targets, Locus begin, Locus windowEnd) {
  // One byte per position, cleared for every window; index 0 stands for begin.
  targetMask_.assign(windowEnd - begin, 0);
  bool any = false;
  // Targets come sorted by start but may nest: the cursor stays at the
  // first one still reaching this step, so a long target that began
  // before a shorter one keeps counting after the shorter one ends.
  bool cursorSet = false;
  size_t i = targetCursor_;
  for (; i < targets.size(); ++i) {
    const NamedInterval& t = targets[i];
    // Sorted starts mean that no later target can reach this window either.
    if (t.start >= windowEnd) break;
    if (t.end <= begin) continue;
    if (!cursorSet) {
      // For targets 100-500 and 150-200 and a window from 300 to 400, the cursor stays on the
      // first, although the second has already ended.
      targetCursor_ = i;
      cursorSet = true;
    }
    const Locus from = std::max(t.start, begin), to = std::min(t.end, windowEnd);
    for (Locus p = from; p < to; ++p) targetMask_[p - begin] = 1;
    any = true;
  }
  // Every target before i ends at or before begin, so later windows can skip them all.
  if (!cursorSet) targetCursor_ = i;
  return any;
}

void TNcnv::Engine::countRead(Read& read, std::vector<Counts>& table, Locus begin, Locus windowEnd) const {
  const uint8_t* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  Read::BlockIter it;
  read.initBlockIter(it, begin, windowEnd, Read::SNP);
  while (read.nextBlock(it)) {
    for (Locus p = it.start; p < it.end; ++p) {
      if (!targetMask_[p - begin]) continue;
      // Distance into the block plus the block's offset in the read: for a block at 1000 with
      // qstart 5, position 1003 is read base 8.
      const uint32_t offset = it.qstart + (p - it.start);
      if (quals[offset] < owner_.minBaseQual) continue;
      ++table[p - begin][baseSlotTable[bases[offset]]];
    }
  }
}

void TNcnv::Engine::exec(Locus begin, Locus end) {
  static TimerStat* fetchTimer = get_timer("fetch_ref");
  static TimerStat* locateTimer = get_timer("initial_location");
  static TimerStat* findTimer = get_timer("find_interval");
  if (owner_.noReads || begin >= end) return;
  int fetched;
  {
    TimerScope scope(fetchTimer, kStepTimerPeriod);
    refBases_.resize(end - begin);
    fetched = ctx->reference->fetch(ctx->shard.contig, begin, end, refBases_.data());
  }
  if (fetched < 1) return;
  // The fetch may return fewer bases than asked for; the window then shrinks, so that no position
  // lacks its reference base.
  const Locus windowEnd = begin + Locus(fetched);
  auto found = owner_.targetsByContig.find(ctx->shard.contig);
  if (found == owner_.targetsByContig.end()) return;
  if (currentContig_ != ctx->shard.contig) {
    currentContig_ = ctx->shard.contig;
    // The cursor is an index into one contig's list and means nothing in another's.
    targetCursor_ = 0;
  }
  {
    TimerScope scope(locateTimer, kStepTimerPeriod);
    if (!markTargets(found->second, begin, windowEnd)) return;
  }
  reads_.clear();
  ctx->reads->getReads(begin, windowEnd, uint32_t(owner_.readFlagMask), reads_);
  const size_t width = windowEnd - begin;
  tumorCounts_.assign(width, Counts{});
  normalCounts_.assign(width, Counts{});
  {
    TimerScope scope(findTimer, kStepTimerPeriod);
    for (Read* read : reads_) {
      if (read->len == 0 || read->end == read->pos) continue;
      // Without a read group there is no sample to assign, and the lines below read through rg.
      if (!read->rg) continue;
      std::vector<Counts>* table = nullptr;
      // The normal is tested first, so when both indexes are equal every read lands in the
      // normal's table.
      if (read->rg->sampleIndex == owner_.normalIndex)
        table = &normalCounts_;
      else if (read->rg->sampleIndex == owner_.tumorIndex)
        table = &tumorCounts_;
      else
        continue;
      if (read->mapq < owner_.minMapQual) continue;
      countRead(*read, *table, begin, windowEnd);
    }
  }
  reads_.clear();
  for (size_t k = 0; k < width; ++k) {
    if (!targetMask_[k]) continue;
    // No het site where the reference has no base to count against.
    const uint8_t ref = uint8_t(refBases_[k]);
    if (baseSlotTable[ref] == 4) continue;
    int32_t refCount = 0, altCount = 0;
    owner_.alleleCounts(normalCounts_[k], ref, refCount, altCount, true);
    // Both counts zero means not kept. The normal decides first, so the tumor is looked at only
    // where the normal is heterozygous.
    if (refCount == 0 && altCount == 0) continue;
    normalSites_.push_back({currentContig_, Locus(begin + k), refCount, altCount});
    owner_.alleleCounts(tumorCounts_[k], ref, refCount, altCount, false);
    // alleleCounts resets both counts before anything else, so the normal's numbers cannot remain
    // here. A tumor below the depth limit adds nothing, and the two lists may differ in length.
    if (refCount != 0 || altCount != 0) tumorSites_.push_back({currentContig_, Locus(begin + k), refCount, altCount});
  }
}

std::unique_ptr<Algo::Result> TNcnv::Engine::done() {
  auto result = std::make_unique<TNcnv::Result>();
  // Swapping with the empty new result also clears the engine's lists, so no site is handed over
  // twice.
  result->tumorSites.swap(tumorSites_);
  result->normalSites.swap(normalSites_);
  return result;
}
