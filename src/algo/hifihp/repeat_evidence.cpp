#include "algo/hifihp/repeat_evidence.h"

#include <algorithm>

#include "algo/hifihp/repeat_key.h"
#include "reads/read.h"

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

RepeatReadVerdict measure_repeat_read(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P,
                                      const char* unit, uint32_t v, uint32_t S, RepeatReadSpan& span) {
  const Locus R = P + S;
  const uint8_t* bases = read.getBases();
  span = RepeatReadSpan();
  span.qfirst = read.len;
  bool seen = false;
  auto cover = [&](const Read::BlockIter& it) {
    seen = true;
    span.qfirst = std::min(span.qfirst, int32_t(it.qstart));
    span.qend = std::max(span.qend, int32_t(it.qend));
  };
  Read::BlockIter it;
  read.initBlockIter(it, P, R, Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.type == Read::SNP) {
      cover(it);
      for (Locus x = it.start; x < it.end; ++x)
        if (bases[it.qstart + (x - it.start)] != uint8_t(ref[x - W]) && err[x - W] > 1)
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
          if (bases[it.qstart + j] != uint8_t(unit[j % v])) return RepeatReadVerdict::kRejected;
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

int64_t observed_repeat_count(Read& read, const char* ref, Locus W, const uint32_t* err, Locus P, const char* unit,
                              uint32_t v, uint32_t c) {
  const int64_t S = int64_t(v) * c;
  RepeatReadSpan span;
  // A read that skips the whole repeat has shown no change of it.
  if (measure_repeat_read(read, ref, W, err, P, unit, v, uint32_t(S), span) == RepeatReadVerdict::kRejected)
    return -1;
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
