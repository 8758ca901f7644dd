/*
 * Marks duplicates by sorting compact records so that the survivor of each key comes last. markDup
 * ranks and counts the step's reads, pairs candidates by name, and completes reads with far mates
 * from step.mateInfo. Pairs are settled before fragments, because a fragment without a mapped mate
 * loses to any surviving pair end of its library at the same position and strand. Reads must
 * arrive sorted by start and on one contig. Counters and mate fixes go only to reads the step
 * owns, while `duplicates` may receive others too.
 */
#include "algo/dedup/mark_dup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>

#include "algo/dedup/dup_metrics.h"
#include "algo/dedup/mate_fix.h"
#include "base/timer.h"
#include "reads/read.h"

namespace {

// One pair as this step sees it: read1 goes with pos1 and read2 with pos2. One of them is null
// when the mate is not in the step's list, but never both.
struct DupPairRecord {
  int32_t library;
  int32_t mateContig;
  uint32_t pos1;
  uint32_t pos2;
  int32_t score;
  int32_t ordinal;
  const Read* read1;
  const Read* read2;
  // Bit 0 is read1's strand and bit 1 read2's, 1 for reverse: forward read1 with reverse read2
  // gives 2.
  uint8_t orientation;
  uint8_t duplicate;
  uint8_t missingMate;
};

struct DupFragmentRecord {
  int32_t library;
  uint32_t pos;
  int32_t score;
  int32_t ordinal;
  uint8_t reverse;
  uint8_t duplicate;
  uint8_t mateMapped;
  const Read* read;
};

const Read* firstRead(const DupPairRecord& r) { return r.read1 ? r.read1 : r.read2; }

// Whether a sorts before b; the greatest record of a key survives.
bool pairLess(const DupPairRecord& a, const DupPairRecord& b, bool byName) {
  if (a.library != b.library) return a.library < b.library;
  if (a.pos1 != b.pos1) return a.pos1 < b.pos1;
  if (a.orientation != b.orientation) return a.orientation < b.orientation;
  if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
  if (a.pos2 != b.pos2) return a.pos2 < b.pos2;
  if (a.score != b.score) return a.score < b.score;
  // Names sort in descending order, so the smallest name comes last and survives.
  if (byName) {
    int c = std::strcmp(firstRead(a)->name, firstRead(b)->name);
    if (c) return c > 0;
  }
  // When read1 is null its start comes from read2's mate position, so both steps that see a far
  // pair compare the same value. This must precede the ordinal, which ranks only reads sharing a
  // start.
  const uint32_t sa = a.read1 ? a.read1->pos : static_cast<uint32_t>(a.read2->mpos);
  const uint32_t sb = b.read1 ? b.read1->pos : static_cast<uint32_t>(b.read2->mpos);
  if (sa != sb) return sa > sb;
  if (a.ordinal != b.ordinal) return a.ordinal > b.ordinal;
  return std::strcmp(firstRead(a)->name, firstRead(b)->name) > 0;
}

bool fragmentLess(const DupFragmentRecord& a, const DupFragmentRecord& b, bool byName) {
  if (a.library != b.library) return a.library < b.library;
  if (a.pos != b.pos) return a.pos < b.pos;
  if (a.reverse != b.reverse) return a.reverse < b.reverse;
  // Fragments with a mapped mate sort last whatever their score: one scoring 100 beats one scoring
  // 900 without a mapped mate.
  if (a.mateMapped != b.mateMapped) return a.mateMapped < b.mateMapped;
  if (a.score != b.score) return a.score < b.score;
  if (byName) return std::strcmp(a.read->name, b.read->name) > 0;
  return a.ordinal > b.ordinal;
}

bool sameKey(const DupPairRecord& a, const DupPairRecord& b) {
  return a.library == b.library && a.mateContig == b.mateContig && a.pos1 == b.pos1 && a.pos2 == b.pos2 &&
         a.orientation == b.orientation;
}

// Optical duplicates of `count` records from `first` that share one key;
// counted only in the step that owns the first record's read1, so a set is
// counted once.
int32_t countOpticalDuplicates(const DupPairRecord* first, unsigned count, Locus lower, Locus begin, Locus end,
                               int32_t dist) {
  if (!first->read1 || !owned_read(*first->read1, lower, begin, end)) return 0;
  std::vector<const Read*> reads;
  reads.reserve(count);
  for (unsigned i = 0; i < count; ++i) reads.push_back(first[i].read1 ? first[i].read1 : first[i].read2);
  return count_optical_in_set(reads, dist);
}

uint8_t reverse(const Read* r) { return (r->flag & 0x10) ? 1 : 0; }
uint8_t mateReverse(const Read* r) { return (r->flag & 0x20) ? 1 : 0; }

}  // namespace

void markDup(const MarkDupStep& step, std::list<Read*>& reads, std::unordered_set<const Read*>& duplicates) {
  static TimerStat* markTimer = get_timer("markDup");
  static TimerStat* pairTimer = get_timer("find_pairEnds");
  if (reads.empty()) return;
  TimerScope timer(markTimer);
  const DedupParams& params = *step.params;
  const bool clip = params.clip != 0;
  const bool byName = params.output_dup_read_name != 0;
  const Locus lower = step.lower, begin = step.begin, end = step.end;
  std::vector<LibraryCounters>& counters = *step.counters;
  const int32_t ownContig = reads.front()->tid;
  auto contigOf = [&](int32_t tid) { return tid >= 0 && tid < step.ncontigs ? tid : -1; };
  auto lib = [&](const Read* r) { return step.libraries->of(*r); };

  // Fragments are decided within one step and break ties by their place in
  // the step's list. Pair ends may be decided in two steps, against the
  // ordinals their score-info lines carry, so they break ties by their rank
  // among the reads that start where they start, which every step and the
  // collecting pass see alike.
  std::unordered_map<const Read*, int32_t> ordinals, ranks;
  ordinals.reserve(reads.size() * 2);
  ranks.reserve(reads.size() * 2);
  int32_t head = 0;
  // Reads before begin get negative ordinals: with three of them the list runs -3, -2, -1, 0.
  // Stopping at the first read past begin relies on the start order.
  for (const Read* r : reads) {
    if (r->pos >= begin) break;
    ++head;
  }
  std::list<Read*> candidates;
  int32_t index = 0, rank = 0;
  Locus lastStart = 0;
  for (Read* r : reads) {
    // Starts 100, 100, 105 give ranks 1, 2, 1.
    rank = index > 0 && r->pos == lastStart ? rank + 1 : 1;
    lastStart = r->pos;
    ranks[r] = rank;
    if (owned_read(*r, lower, begin, end)) {
      LibraryCounters& c = counters[lib(r)];
      c[kReads] += 1;
      if (read_chimeric(*r)) c[kChimericPaired] += 1;
      // The classes are exclusive and the first match wins, so flag 0x204 counts as a QC failure,
      // not as unmapped.
      if (r->flag & 0x200) {
        c[kQcfail] += 1;
      } else if (r->flag & 0x900) {
        c[kSecondarySupplementary] += 1;
      } else if (r->flag & 0x4) {
        c[kUnmapped] += 1;
      } else if (flag_paired_mate_mapped(r->flag)) {
        c[kPaired] += 1;
      } else {
        c[kUnpaired] += 1;
      }
    }
    if (!(r->flagWord() & step.candidateMask)) candidates.push_back(r);
    ordinals[r] = index++ - head;
  }

  std::list<Read*> pairs;
  {
    TimerScope t(pairTimer);
    // With fixing on, the mate-unmapped bit may itself be wrong, so it does not prevent pairing.
    // Otherwise reads with 0x8 stay in candidates and become fragments.
    extract_mate_pairs(candidates, pairs, step.fixMap ? 0 : 0x8);
  }

  std::vector<DupPairRecord> records;
  for (auto it = pairs.begin(); it != pairs.end(); std::advance(it, 2)) {
    Read* a = *it;
    Read* b = *std::next(it);
    if (step.fixMap) {
      fixMatePair(*step.fixMap, a, b, lower, begin, end);
      const bool ua = a->flag & 0x4, ub = b->flag & 0x4;
      if (ua && ub) continue;
      if (ua || ub) {
        candidates.push_back(ua ? b : a);
        continue;
      }
    }
    // An end before the contig start, say -3, becomes 4294967293 and sorts last; ends of far mates
    // are cast the same way.
    const uint32_t pa = static_cast<uint32_t>(read_unclipped_5p(*a, clip));
    const uint32_t pb = static_cast<uint32_t>(read_unclipped_5p(*b, clip));
    const bool bFirst = pb < pa;
    const Read* r1 = bFirst ? b : a;
    const Read* r2 = bFirst ? a : b;
    DupPairRecord rec{};
    rec.library = lib(a);
    rec.mateContig = contigOf(r1->mtid);
    rec.pos1 = bFirst ? pb : pa;
    rec.pos2 = bFirst ? pa : pb;
    rec.score = read_dup_score(*a) + read_dup_score(*b);
    rec.ordinal = ranks[r1];
    rec.read1 = r1;
    rec.read2 = r2;
    rec.orientation = static_cast<uint8_t>(reverse(r1) | reverse(r2) << 1);
    records.push_back(rec);
  }

  std::vector<const Read*> fragments;
  for (Read* r : candidates) {
    if (!(r->flag & 0x1) || (!step.fixMap && (r->flag & 0x8))) {
      fragments.push_back(r);
      continue;
    }
    // Pairing by name found no mate, and one this near has no score-info line. With a threshold of
    // 600, a distance of 599 ends here and 600 goes on to the lookup.
    if (!read_chimeric(*r) && std::llabs(static_cast<long long>(r->pos) - r->mpos) < params.pair_start_dist_thr) {
      fragments.push_back(r);
      continue;
    }
    const MateInfoValues* m = step.mateInfo->find(*r);
    if (step.fixMap) {
      if (m) fixMateSingle(*step.fixMap, r, m, lower, begin, end);
      if (r->flag & 0x4) continue;
      // With fixing on, a missing line or an unmapped mate makes the read a fragment; with it off,
      // a missing line leads to a missingMate record below.
      if (!m || (m->flags & 0x4)) {
        fragments.push_back(r);
        continue;
      }
    }
    DupPairRecord rec{};
    rec.library = lib(r);
    rec.read1 = r;
    rec.read2 = nullptr;
    rec.mateContig = contigOf(r->mtid);
    rec.pos1 = static_cast<uint32_t>(read_unclipped_5p(*r, clip));
    rec.orientation = static_cast<uint8_t>(reverse(r) | mateReverse(r) << 1);
    rec.ordinal = ranks[r];
    rec.score = read_dup_score(*r);
    if (m) {
      // The line's pos5 includes soft clips, so with clipping off the mate's end is rebuilt from
      // its alignment alone.
      rec.pos2 = clip ? static_cast<uint32_t>(m->pos5)
                      : static_cast<uint32_t>((r->flag & 0x20) ? m->end - 1 : r->mpos);
      rec.score += m->score;
      // Puts the end on the lower contig, or at the lower position of one contig, first. Both
      // steps that see the pair thus order its ends alike and take the ordinal of the same read.
      // From contig 5 with a mate on contig 2, the mate becomes the null read1.
      if (rec.mateContig < ownContig || (rec.mateContig == ownContig && rec.pos1 > rec.pos2)) {
        std::swap(rec.pos1, rec.pos2);
        std::swap(rec.read1, rec.read2);
        rec.orientation = static_cast<uint8_t>(mateReverse(r) | reverse(r) << 1);
        rec.ordinal = m->ordinal;
      }
    } else {
      // The mate's end is unknown, so this record neither loses to nor defeats another, but its
      // own end still enters pairEnds.
      rec.missingMate = 1;
      rec.pos2 = 0;
      if (rec.mateContig < ownContig) {
        std::swap(rec.pos1, rec.pos2);
        std::swap(rec.read1, rec.read2);
        rec.orientation = static_cast<uint8_t>(mateReverse(r) | reverse(r) << 1);
        rec.ordinal = 0;
      }
    }
    records.push_back(rec);
  }

  std::sort(records.begin(), records.end(),
            [byName](const DupPairRecord& a, const DupPairRecord& b) { return pairLess(a, b, byName); });
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    // Equal keys are adjacent and ascend by score, so 500, 700, 900 leaves only 900 unmarked.
    if (sameKey(records[i], records[i + 1]) && !records[i].missingMate && !records[i + 1].missingMate)
      records[i].duplicate = 1;
  }
  const size_t nlib = counters.size();
  std::vector<std::set<std::pair<uint32_t, int32_t>>> pairEnds(nlib);
  std::vector<int32_t> optical(nlib, 0);
  unsigned run = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const DupPairRecord& rec = records[i];
    if (rec.duplicate) {
      ++run;
    } else {
      // Record i is the survivor of the duplicates just before it, so the set is run + 1 records
      // from i - run. The last record is never a duplicate, so no run stays open.
      if (run > 0 && step.opticalDistance > 0) {
        const int32_t n =
            countOpticalDuplicates(&records[i - run], run + 1, lower, begin, end, step.opticalDistance);
        optical[rec.library] += n;
        if (n > 0) (*step.histograms)[rec.library].add(n);
      }
      run = 0;
    }
    // Ends of duplicates need not enter pairEnds, because the survivor of their key has the same
    // ones.
    if (rec.read1) {
      if (rec.duplicate) duplicates.insert(rec.read1);
      else pairEnds[rec.library].emplace(rec.pos1, rec.orientation & 1);
    }
    if (rec.read2) {
      if (rec.duplicate) duplicates.insert(rec.read2);
      else pairEnds[rec.library].emplace(rec.pos2, (rec.orientation >> 1) & 1);
    }
  }
  for (size_t l = 0; l < nlib; ++l) counters[l][kOpticalDup] += static_cast<uint64_t>(optical[l]);

  std::vector<DupFragmentRecord> frags;
  for (const Read* f : fragments) {
    DupFragmentRecord rec{};
    rec.library = lib(f);
    rec.pos = static_cast<uint32_t>(read_unclipped_5p(*f, clip));
    rec.reverse = reverse(f);
    rec.mateMapped = contigOf(f->mtid) >= 0 && !(f->flag & 0x8);
    // A surviving pair end beats such a fragment outright, without comparing scores.
    if (!rec.mateMapped && pairEnds[rec.library].count({rec.pos, rec.reverse})) {
      duplicates.insert(f);
      continue;
    }
    rec.score = read_dup_score(*f);
    rec.ordinal = ordinals[f];
    rec.read = f;
    frags.push_back(rec);
  }
  std::sort(frags.begin(), frags.end(),
            [byName](const DupFragmentRecord& a, const DupFragmentRecord& b) { return fragmentLess(a, b, byName); });
  for (size_t i = 0; i + 1 < frags.size(); ++i) {
    const DupFragmentRecord &a = frags[i], &b = frags[i + 1];
    // mateMapped is left out of the comparison, so a fragment without a mapped mate also loses to
    // one that has it.
    if (a.library == b.library && a.pos == b.pos && a.reverse == b.reverse && !a.mateMapped)
      duplicates.insert(a.read);
  }
}
