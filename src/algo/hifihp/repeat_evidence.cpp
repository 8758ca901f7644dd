#include "algo/hifihp/repeat_evidence.h"

#include <algorithm>
#include <iterator>

#include "algo/hifihp/repeat_key.h"
#include "reads/read.h"
#include "reads/read_letters.h"

namespace {

// The block walk's type of each CIGAR operation M I D N S H P = X (the walk
// gives a hard clip none); any other is OTHER.
constexpr uint32_t kWalkBlockType[] = {Read::SNP, Read::INS,   Read::DEL, Read::OTHER, Read::CLIP,
                                       0,         Read::OTHER, Read::SNP, Read::SNP};

constexpr uint32_t kRepeatWalkMask = Read::SNP | Read::INS | Read::DEL;

// Moves the cursor over every operation that a walk of the window from
// `from` on passes over without a block: one of another type, or one that
// ends before `from` (or at it, when it has reference bases). Such an
// operation is passed over by every later window too, since windows only
// move right.
void seek_cursor(const Read& read, RepeatReadCursor& cursor, Locus from) {
  const uint32_t n = uint32_t(std::max(read.n_cigar, 0));
  while (cursor.index < n) {
    const uint32_t w = read.cigar[cursor.index];
    const uint32_t op = bam_cigar_op(w), len = bam_cigar_oplen(w), t = bam_cigar_type(op);
    const uint32_t type = op < std::size(kWalkBlockType) ? kWalkBlockType[op] : uint32_t(Read::OTHER);
    const Locus end = cursor.ref + ((t & 2) ? len : 0);
    const bool hasRef = end > cursor.ref;
    if ((type & kRepeatWalkMask) && !(end < from || (hasRef && end == from))) return;
    cursor.ref = end;
    if (t & 1) cursor.query += len;
    cursor.prevType = type;
    ++cursor.index;
  }
}

}  // namespace

void find_anchor_repeats(const char* ref, Locus W, Locus E, Locus d, Locus e, bool windowCut,
                         const RepeatModelParam& param, std::vector<RepeatStat::RepeatSite>& slots) {
  slots.assign(e - d, RepeatStat::RepeatSite());
  if (E <= W) return;
  RepeatStat::Param scan;
  scan.max_repeat_unit_size = uint32_t(param.max_repeat_unit_size);
  scan.min_repeat_count = uint32_t(param.min_repeat_count);
  // A repeat of another unit may begin on the first base of the last copy
  // ("TTTTCTCTC": TC begins on the last T), so the scan goes on from there.
  scan.resume_at_last_copy = true;
  // The repeat that begins at p is anchored at p - 1: repeats beginning in
  // (d, e] belong to this step.
  find_repeat_sites(ref, W, E, d + 1, e + 1, scan, slots.data());
  for (size_t i = 0; i < slots.size(); ++i) {
    RepeatStat::RepeatSite& s = slots[i];
    if (!s.unitLength) continue;
    const uint64_t P = uint64_t(d) + i + 1;
    const bool mayGoOn = windowCut && P + uint64_t(s.unitLength) * (uint64_t(s.count) + 1) > E;
    if (s.count > kMaxKeyCount || mayGoOn) s = RepeatStat::RepeatSite();
  }
}

bool repeat_model_uses_read(const Read& read, const RepeatModelParam& param) {
  if (read.mapq < param.min_map_qual) return false;
  if (!param.phased) return true;
  const auto* bam = dynamic_cast<const BAMRead*>(&read);
  return bam && bam_aux_value_int(bam_aux_find(&bam->bam, "HP")) == 1;
}

void add_read_errors(Read& read, const char* ref, Locus W, Locus E, uint32_t* err) {
  const uint8_t* bases = read.getBases();
  Read::BlockIter it;
  read.initBlockIter(it, W, E, Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.type == Read::SNP) {
      for (Locus x = it.start; x < it.end; ++x)
        if (bases[it.qstart + (x - it.start)] != uint8_t(ref[x - W])) ++err[x - W];
    } else if (it.type == Read::INS) {
      if (it.start < E) ++err[it.start - W];
    } else {
      for (Locus x = it.start; x < it.end; ++x) ++err[x - W];
    }
  }
}

void add_read_errors(Read& read, const char* ref, Locus W, Locus E, const LocusSpans& spans, uint32_t* err) {
  // An insertion at the read's end still counts at the base after it.
  if (spans.empty() || read.end < spans.front().first || read.pos >= spans.back().second) return;
  // The first span that can hold a position of the read.
  size_t j = size_t(std::partition_point(spans.begin(), spans.end(),
                                         [&](const std::pair<Locus, Locus>& s) { return s.second <= read.pos; }) -
                    spans.begin());
  ReadLetters bases(read);
  Read::BlockIter it;
  read.initBlockIter(it, std::max(W, spans[j].first), E, Read::SNP | Read::INS | Read::DEL);
  while (j < spans.size() && read.nextBlock(it)) {
    const Locus from = it.start, to = it.end;
    if (it.type == Read::INS) {
      // Placed before `from`; the span holding `from` counts it.
      while (j < spans.size() && spans[j].second <= from) ++j;
      if (j < spans.size() && spans[j].first <= from && from < E) ++err[from - W];
      continue;
    }
    while (j < spans.size() && spans[j].second <= from) ++j;
    // Spans that reach past `to` may meet the next block too: j stays.
    for (size_t k = j; k < spans.size() && spans[k].first < to; ++k) {
      const Locus a = std::max(from, spans[k].first), b = std::min(to, spans[k].second);
      if (it.type == Read::SNP) {
        for (Locus x = a; x < b; ++x)
          if (bases[it.qstart + (x - from)] != uint8_t(ref[x - W])) ++err[x - W];
      } else {
        for (Locus x = a; x < b; ++x) ++err[x - W];
      }
    }
  }
}

void repeat_spans(const std::vector<RepeatStat::RepeatSite>& slots, Locus d, LocusSpans& spans) {
  spans.clear();
  for (size_t i = 0; i < slots.size(); ++i) {
    const RepeatStat::RepeatSite& s = slots[i];
    if (!s.unitLength) continue;
    const Locus P = d + Locus(i) + 1, R = P + Locus(s.unitLength * s.count);
    // Repeats come in order of their first base and may overlap by a copy.
    if (!spans.empty() && P <= spans.back().second)
      spans.back().second = std::max(spans.back().second, R);
    else
      spans.emplace_back(P, R);
  }
}

void RepeatReadCursor::reset(const Read& read) {
  index = 0;
  ref = read.pos;
  query = 0;
  prevType = 0;
}

namespace {

// What the blocks of `it`, a walk over [P, P + S), show of the repeat.
RepeatReadVerdict measure_blocks(Read& read, Read::BlockIter& it, const char* ref, Locus W, const uint32_t* err,
                                 Locus P, const char* unit, uint32_t v, uint32_t S, RepeatReadSpan& span) {
  const Locus R = P + S;
  ReadLetters base(read);
  span = RepeatReadSpan();
  span.qfirst = read.len;
  bool seen = false;
  auto cover = [&](const Read::BlockIter& it) {
    seen = true;
    span.qfirst = std::min(span.qfirst, int32_t(it.qstart));
    span.qend = std::max(span.qend, int32_t(it.qend));
  };
  while (read.nextBlock(it)) {
    if (it.type == Read::SNP) {
      cover(it);
      // Only a disagreement that another read shares rejects: the count
      // is cheaper to look at than the base.
      for (Locus x = it.start; x < it.end; ++x)
        if (err[x - W] > 1 && base[it.qstart + (x - it.start)] != uint8_t(ref[x - W]))
          return RepeatReadVerdict::kRejected;
    } else if (it.type == Read::INS) {
      const Locus x = it.start;
      const uint32_t len = it.qend - it.qstart;
      if (x == R) continue;
      cover(it);
      if (x == P) {
        // Whole units, spelled from the unit's first base as a left-aligned
        // insertion at the repeat's start shows them.
        if (len % v) return RepeatReadVerdict::kRejected;
        for (uint32_t j = 0; j < len; ++j)
          if (base[it.qstart + j] != uint8_t(unit[j % v])) return RepeatReadVerdict::kRejected;
      } else if (len >= v || err[x - W] > 1) {
        return RepeatReadVerdict::kRejected;
      }
      span.delta += len;
    } else {
      cover(it);
      const Locus a = it.start, b = it.end;
      // A deletion that runs on past either end shows only part of its
      // length here.
      const bool runsOn = b == R && it.next_type == Read::DEL;
      if (a == P) {
        if (it.prev_type == Read::DEL || runsOn) return RepeatReadVerdict::kRejected;
      } else {
        if (runsOn || b - a >= v) return RepeatReadVerdict::kRejected;
        for (Locus x = a; x < b; ++x)
          if (err[x - W] > 1) return RepeatReadVerdict::kRejected;
      }
      span.delta -= int64_t(b - a);
    }
  }
  return seen ? RepeatReadVerdict::kAccepted : RepeatReadVerdict::kNoBases;
}

}  // namespace

RepeatReadVerdict measure_repeat_read(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P,
                                      const char* unit, uint32_t v, uint32_t S, RepeatReadSpan& span) {
  Read::BlockIter it;
  read.initBlockIter(it, P, P + S, kRepeatWalkMask);
  return measure_blocks(read, it, ref, W, err, P, unit, v, S, span);
}

RepeatReadVerdict measure_repeat_read(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P,
                                      const char* unit, uint32_t v, uint32_t S, RepeatReadSpan& span,
                                      RepeatReadCursor& cursor) {
  Read::BlockIter it;
  read.initBlockIter(it, P, P + S, kRepeatWalkMask);
  seek_cursor(read, cursor, it.rstart);
  it.start = it.end = cursor.ref;
  it.qstart = it.qend = cursor.query;
  it.index = cursor.index;
  it.type = cursor.prevType;
  return measure_blocks(read, it, ref, W, err, P, unit, v, S, span);
}

int64_t observed_repeat_count(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P, const char* unit,
                              uint32_t v, uint32_t c, RepeatReadCursor* cursor) {
  const int64_t S = int64_t(v) * c;
  RepeatReadSpan span;
  const RepeatReadVerdict verdict =
      cursor ? measure_repeat_read(read, ref, W, err, P, unit, v, uint32_t(S), span, *cursor)
             : measure_repeat_read(read, ref, W, err, P, unit, v, uint32_t(S), span);
  // A read that skips the whole repeat has shown no change of it.
  if (verdict == RepeatReadVerdict::kRejected) return -1;
  return (S + span.delta) / v;
}

void AnchorEvidence::add(uint32_t count) {
  ++accepted;
  auto at = std::lower_bound(counts.begin(), counts.end(), std::make_pair(count, 0u));
  if (at != counts.end() && at->first == count)
    ++at->second;
  else
    counts.insert(at, {count, 1u});
}

bool accept_anchor(const AnchorEvidence& ev, uint32_t c, const RepeatModelParam& param) {
  if (ev.counts.empty()) return false;
  if (uint64_t(ev.accepted) < 2 * uint64_t(ev.rejected)) return false;
  if (!param.phased && uint64_t(ev.accepted) < 10 * uint64_t(ev.rejected)) return false;
  if (ev.counts.size() == 1) return ev.counts[0].first == c;
  // Ties keep the smaller count: only a strictly larger number replaces.
  std::pair<uint32_t, uint32_t> top{0, 0}, second{0, 0};
  for (const auto& kv : ev.counts) {
    if (kv.second > top.second) {
      second = top;
      top = kv;
    } else if (kv.second > second.second) {
      second = kv;
    }
  }
  const int64_t apart = int64_t(top.first) - int64_t(second.first);
  return top.first == c && apart >= -1 && apart <= 1 && double(top.second) >= double(second.second) * param.min_decay;
}

void add_anchor_counts(RepeatModelStats& stats, uint32_t key, uint32_t v, uint32_t c, const AnchorEvidence& ev) {
  std::vector<uint32_t>& counters = stats[key];
  if (counters.empty()) counters.assign(size_t(3) * v * c, 0);
  for (const auto& [k, n] : ev.counts)
    if (k < counters.size()) counters[k] += n;
}

void merge_repeat_model_stats(RepeatModelStats& to, RepeatModelStats&& from) {
  for (auto& [key, counters] : from) {
    std::vector<uint32_t>& mine = to[key];
    if (mine.empty()) {
      mine = std::move(counters);
      continue;
    }
    // One key, one length: the length follows from the key.
    for (size_t k = 0; k < counters.size() && k < mine.size(); ++k) mine[k] += counters[k];
  }
}
