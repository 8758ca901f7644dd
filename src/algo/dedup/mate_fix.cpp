/*
 * Pairs reads by name within a step and collects corrected flags and template lengths in a FixMap.
 * fixMate handles the pairs first and then looks up the remaining far reads in the score-info
 * store, while markDup calls the two fix functions itself. The reads stay unchanged;
 * apply_mate_fix writes the stored values to the record.
 */
#include "algo/dedup/mate_fix.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "base/timer.h"
#include "reads/read.h"
#include "sam/bam_record.h"

void extract_mate_pairs(std::list<Read*>& reads, std::list<Read*>& pairs, uint32_t mask) {
  std::unordered_map<std::string_view, std::list<Read*>::iterator> waiting;
  for (auto it = reads.begin(); it != reads.end();) {
    Read* r = *it;
    if (!(r->flag & 0x1) || (r->flagWord() & mask)) {
      ++it;
      continue;
    }
    auto [w, inserted] = waiting.try_emplace(std::string_view(r->name), it);
    // The first read of a name waits here. Erasing other list elements leaves its iterator valid,
    // and a third read of the name starts waiting anew.
    if (inserted) {
      ++it;
      continue;
    }
    pairs.push_back(*w->second);
    pairs.push_back(r);
    reads.erase(w->second);
    waiting.erase(w);
    it = reads.erase(it);
  }
}

void fixMatePair(FixMap& fixMap, const Read* a, const Read* b, Locus lower, Locus begin, Locus end) {
  // x is b when b is READ1, else a. x gets template length t and y gets -t, so the two always
  // cancel out.
  const Read* x = (b->flag & 0x40) ? b : a;
  const Read* y = x == a ? b : a;
  uint32_t fx = x->flag, fy = y->flag;
  bam_flags_sync_mates(&fx, &fy);
  const int t = calc_template_length(x->tid, x->flag, x->pos, x->end, y->tid, y->flag, y->pos, y->end);
  if (owned_read(*x, lower, begin, end) && (fx != x->flag || t != x->isize)) fixMap[x] = {int32_t(fx), t};
  if (owned_read(*y, lower, begin, end) && (fy != y->flag || -t != y->isize)) fixMap[y] = {int32_t(fy), -t};
}

void fixMateSingle(FixMap& fixMap, const Read* r, const MateInfoValues* m, Locus lower, Locus begin, Locus end) {
  if (!owned_read(*r, lower, begin, end)) return;
  // The line carries the whole flag word, of which the low 16 bits are the SAM flags. The synced
  // fm is dropped, since only r is fixed here.
  uint32_t fr = r->flag, fm = static_cast<uint32_t>(m->flags) & 0xFFFF;
  bam_flags_sync_mates(&fr, &fm);
  const int t = calc_template_length(r->tid, r->flag, r->pos, r->end, r->mtid, m->flags, r->mpos, m->end);
  if (fr != r->flag || t != r->isize) fixMap[r] = {int32_t(fr), t};
}

void fixMate(const DedupParams& params, const MateInfoBase& mateInfo, Locus lower, Locus begin, Locus end,
             std::list<Read*>& reads, uint32_t candidateMask, FixMap& fixMap) {
  static TimerStat* fixTimer = get_timer("fixMate");
  static TimerStat* pairTimer = get_timer("find_pairEnds");
  if (reads.empty()) return;
  TimerScope t(fixTimer);
  std::list<Read*> candidates, pairs;
  for (Read* r : reads)
    if (!(r->flag & candidateMask)) candidates.push_back(r);
  {
    TimerScope tp(pairTimer);
    extract_mate_pairs(candidates, pairs, 0);
  }
  for (auto it = pairs.begin(); it != pairs.end(); std::advance(it, 2)) {
    const Read* a = *it;
    const Read* b = *std::next(it);
    fixMatePair(fixMap, a, b, lower, begin, end);
  }
  for (const Read* r : candidates) {
    if (!owned_read(*r, lower, begin, end)) continue;
    // The collecting pass files no line for a mate this near, so there is nothing to look up.
    if (!read_chimeric(*r) && std::llabs(static_cast<long long>(r->pos) - r->mpos) < params.pair_start_dist_thr)
      continue;
    if (const MateInfoValues* m = mateInfo.find(*r)) fixMateSingle(fixMap, r, m, lower, begin, end);
  }
}

void apply_mate_fix(const MateFix& fix, bam1_t* record, bool fixIsize, LibraryCounters& counters) {
  const int old = record->core.flag;
  if (fix.flags != old) {
    record->core.flag = static_cast<uint16_t>(fix.flags);
    // XOR leaves the changed bits: going from 0x61 to 0x41 gives 0x20 and adds one to kRErrors.
    if ((fix.flags ^ old) & 0x8) counters[kUErrors] += 1;
    if ((fix.flags ^ old) & 0x20) counters[kRErrors] += 1;
  }
  if (fixIsize && fix.isize != record->core.isize) {
    record->core.isize = fix.isize;
    counters[kIsizeErrors] += 1;
  }
}
