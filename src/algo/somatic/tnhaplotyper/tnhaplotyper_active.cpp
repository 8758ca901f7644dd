// The active-locus search of TNhaplotyper: a cheap pileup screen of each
// window. The tumour must show non-reference bases at a fraction and with a
// likelihood ratio above thresholds, and the normal must not show the same;
// each locus of the run's regions becomes active (1.0) or not (0.0) in the
// activity profile, and every locus's depth goes to the depth track. Every
// counted base is scored as if its quality were 30: this decides where to
// assemble, not what to call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/haplotyper/active_region.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "base/math/log_math.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"

namespace {

constexpr int kScoredQual = 30;
constexpr uint32_t kEventTypes = Read::INS | Read::DEL | Read::CLIP;
constexpr uint32_t kLevelShift = 1;
constexpr uint32_t kLevelMask = 0xFFFF;
constexpr int kLocusDebug = 0x40;
constexpr int kReadDebug = 0x80;

int base_index(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}

struct Row {
  double v[7];
};

const Row& scored_row() {
  static const Row row = [] {
    Row r;
    locus_qual_row(kScoredQual, r.v);
    return r;
  }();
  return row;
}

int level_of(uint32_t flags) { return static_cast<int>((flags >> kLevelShift) & kLevelMask); }

// What one base of a read says about its locus.
enum class Evidence { kNone, kRef, kNonRef };

// Walks the evidence of a read over [start, end): f(pos, evidence, base,
// qual) for every aligned or deleted position of the read's blocks cut to
// its fragment; base is 'D' and qual 30 for a deletion. Bases at or below
// minQual, and deletions when minQual is 30 or more, give kNone.
template <class F>
void walk_read(const Read& read, Locus start, Locus end, const char* ref, int minQual, F&& f) {
  Read::BlockIter it;
  read.initBlockIter(it, start, end, Read::SNP | Read::DEL);
  unsigned b = start, e = end;
  read.clipAdapterSpan(b, e);
  it.rstart = b;
  it.rend = e;
  if (b >= e) return;
  const uint8_t* bases = nullptr;
  const uint8_t* quals = read.quals;
  while (read.nextBlock(it)) {
    if (it.type == Read::DEL) {
      const Evidence ev = minQual < kScoredQual ? Evidence::kNonRef : Evidence::kNone;
      for (Locus p = it.start; p < it.end; ++p) f(p, ev, 'D', kScoredQual);
      continue;
    }
    if (it.type != Read::SNP) continue;
    if (!bases) bases = const_cast<Read&>(read).getBases();
    for (Locus p = it.start; p < it.end; ++p) {
      const uint32_t o = it.qstart + (p - it.start);
      const int q = quals[o];
      const char c = static_cast<char>(bases[o]);
      if (q <= minQual) {
        f(p, Evidence::kNone, c, q);
        continue;
      }
      const bool nextToEvent =
          (p == it.start && (it.prev_type & kEventTypes)) || (p + 1 == it.end && (it.next_type & kEventTypes));
      f(p, (c != ref[p - start] || nextToEvent) ? Evidence::kNonRef : Evidence::kRef, c, q);
    }
  }
}

bool is_sample(const Read* r, int32_t index) { return r->rg && r->rg->sampleIndex == index; }

}  // namespace

void locus_qual_row(int q, double row[7], bool exactSum) {
  const double e = std::pow(10.0, -q / 10.0);
  row[0] = std::log10(1 - e);
  const double halves[2] = {std::log10(1 - e) - std::log10(2.0), std::log10(e / 3) - std::log10(2.0)};
  row[1] = exactSum ? log10_sum_exp(halves, halves + 2) : log10_sum_log10(halves[0], halves[1]);
  row[2] = -q / 10.0 - std::log10(3.0);
  row[3] = 1 - e;
  row[4] = (1 - e) / 3;
  row[5] = e / 3;
  row[6] = std::log10(2 * (1 - e) / 3);
}

int TNhaplotyper::Engine::debugLevel(const Interval& iv) const { return tn.debug.match(iv) ? tn.debug.level : 0; }

void TNhaplotyper::Engine::cutByRunRegions(const Interval& range, unsigned maxSize, std::vector<Interval>& out) const {
  cut_by_run_regions(ctx->shard.region, runRegion(), range, maxSize, out);
}

void TNhaplotyper::Engine::calcActiveLoci(Locus start, Locus end) {
  if (end <= start) return;
  int n;
  {
    static TimerStat* timer = get_timer("fetch_ref");
    TimerScope scope(timer);
    ref_buf.resize(end - start);
    n = ctx->reference->fetch(ctx->shard.contig, start, end, ref_buf.data());
  }
  if (n <= 0) return;
  const Locus stop = start + static_cast<Locus>(n);
  ref_start = start;
  ref_end = stop;
  window_reads_.clear();
  {
    static TimerStat* timer = get_timer("fetch");
    TimerScope scope(timer);
    if (ctx->reads) ctx->reads->getReads(start, stop, static_cast<uint32_t>(param.read_flag_mask), window_reads_);
  }
  const size_t L = static_cast<size_t>(n);
  locus_stats.assign(L, LocusStats());
  locus_status.assign(L, 0);
  af_prefix.assign(L + 1, 0);
  lod_prefix.assign(L + 1, 0);
  af_candidates.clear();
  lod_candidates.clear();
  const Interval window{ctx->shard.contig, start, stop};
  if (debugLevel(window) & (kLocusDebug | kReadDebug)) {
    const uint32_t level = (static_cast<uint32_t>(tn.debug.level) & kLevelMask) << kLevelShift;
    for (const Interval& d : tn.debug.locations) {
      const bool all = !std::strcmp(d.contig, "*");
      if (!all && std::strcmp(d.contig, window.contig) != 0) continue;
      const Locus a = all ? start : std::max(d.start, start), b = all ? stop : std::min(d.end, stop);
      for (Locus p = a; p < b; ++p) locus_stats[p - start].flags |= level;
    }
  }
  window_probs_.assign(L, 0.0);
  window_extents_.assign(L, 0);
  window_depths_.assign(L, 0);
  if (!window_reads_.empty()) {
    {
      static TimerStat* timer = get_timer("calc");
      TimerScope scope(timer);
      lociCalcSingleRead1(start, stop, window_reads_);
      checkAlleleFraction(start, stop);
      lociCalcSingleRead2(start, stop, window_reads_, af_prefix, af_candidates);
      checkTumorLod(start, stop);
      if (!param.on(kIgnoreNormalLodLoc)) {
        lociCalcSingleRead3(start, stop, window_reads_, lod_prefix, lod_candidates);
        checkNormalLod(start);
      }
    }
    region_mask_.assign(L, 0);
    cutByRunRegions(window, static_cast<unsigned>(L), pieces_);
    for (const Interval& piece : pieces_)
      std::fill(region_mask_.begin() + (piece.start - start), region_mask_.begin() + (piece.end - start), 1);
    for (size_t i = 0; i < L; ++i) {
      if (region_mask_[i]) window_probs_[i] = locus_status[i] == 0 ? 1.0 : 0.0;
      window_depths_[i] = locus_stats[i].depth;
    }
    for (size_t i = 0; i < L; ++i) {
      const LocusStats& s = locus_stats[i];
      const int32_t st = locus_status[i];
      if (level_of(s.flags) < kLocusDebug || !region_mask_[i] ||
          (st & (kRefNotAcgt | kLowTumorFraction | kNoTumorEvidence)))
        continue;
      const char* c = ctx->shard.contig;
      const unsigned long p = static_cast<unsigned long>(start + i) + 1;
      std::fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n", c,
                   p, s.tumorRefCnt, s.tumorAltCnt, s.tumorf, s.tumorAltLik, s.tumorRefLik, s.tumorLOD);
      if (st & kLowTumorLod) continue;
      std::fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", c, p,
                   s.normalRefCnt, s.normalAltCnt, s.normalRefLik, s.normalHetLik, s.normalLOD);
      if (st & kNormalEvidence) continue;
      std::fprintf(stderr, (s.flags & kNormalCovered) ? "Locus %s:%lu is active after check normal.\n"
                                                      : "Locus %s:%lu is active without normal.\n",
                   c, p);
    }
  }
  static TimerStat* timer = get_timer("tracker");
  TimerScope scope(timer);
  activity_profile.addRangeWithExtents(start, stop, window_probs_.data(), window_extents_.data());
  depth_track.set(start, stop, window_depths_.data());
}

void TNhaplotyper::Engine::lociCalcSingleRead1(Locus start, Locus end, const std::list<Read*>& reads) {
  const char* ref = ref_buf.data();
  for (const Read* read : reads) {
    if (!is_sample(read, tumor_index) || read->mapq < param.active_min_map_qual) continue;
    walk_read(*read, start, end, ref, param.min_base_qual, [&](Locus p, Evidence ev, char base, int q) {
      LocusStats& s = locus_stats[p - start];
      ++s.depth;
      if (ev == Evidence::kNone) return;
      (ev == Evidence::kRef ? s.tumorRefCnt : s.tumorAltCnt) += 1;
      if (level_of(s.flags) & kReadDebug)
        std::fprintf(stderr, "lociCalcSingleRead1 %s %d %c %d %c\n", read->name, read->mapq, base, q,
                     ev == Evidence::kRef ? 'R' : 'N');
    });
  }
}

void TNhaplotyper::Engine::checkAlleleFraction(Locus start, Locus end) {
  const double minFrac = static_cast<double>(param.min_tumor_allele_frac);
  for (Locus p = start; p < end; ++p) {
    const size_t i = p - start;
    LocusStats& s = locus_stats[i];
    if (base_index(ref_buf[i]) >= 4) {
      locus_status[i] |= kRefNotAcgt;
      continue;
    }
    const int32_t n = s.tumorRefCnt + s.tumorAltCnt;
    if (n == 0) {
      locus_status[i] |= kNoTumorEvidence;
      continue;
    }
    s.tumorf = static_cast<double>(s.tumorAltCnt) / n;
    if (s.tumorf < minFrac)
      locus_status[i] |= kLowTumorFraction;
    else
      af_candidates.push_back(p);
  }
  af_candidates.push_back(end);
  for (size_t i = 0; i < locus_status.size(); ++i) af_prefix[i + 1] = af_prefix[i] + (locus_status[i] == 0);
}

namespace {

// Calls f(pos) for each candidate of [b, e) that read's blocks reach, the
// read skipped when the prefix counts show no candidate in its span.
template <class F>
void for_read_candidates(const Read& read, Locus start, Locus end, const std::vector<int32_t>& prefix, F&& f) {
  const Locus x = std::max(read.pos, start), y = std::min(end, read.end);
  if (x >= y || prefix[x - start] == prefix[y - start]) return;
  f(x, y);
}

}  // namespace

void TNhaplotyper::Engine::lociCalcSingleRead2(Locus start, Locus end, const std::list<Read*>& reads,
                                               const std::vector<int32_t>& prefix,
                                               const std::vector<Locus>& candidates) {
  const double* R = scored_row().v;
  const char* ref = ref_buf.data();
  for (const Read* read : reads) {
    if (!is_sample(read, tumor_index) || read->mapq < param.active_min_map_qual) continue;
    for_read_candidates(*read, start, end, prefix, [&](Locus x, Locus y) {
      auto cursor = std::lower_bound(candidates.begin(), candidates.end(), x);
      walk_read(*read, x, y, ref + (x - start), param.min_base_qual, [&](Locus p, Evidence ev, char base, int q) {
        while (*cursor < p) ++cursor;
        if (*cursor != p || ev == Evidence::kNone) return;
        LocusStats& s = locus_stats[p - start];
        const double f = s.tumorf;
        if (ev == Evidence::kRef) {
          s.tumorAltLik += std::log10((1 - f) * R[3] + f * R[5]);
          s.tumorRefLik += R[0];
          return;
        }
        s.tumorAltLik += std::log10((1 - f) * R[4] + f * R[3]);
        s.tumorRefLik += R[2];
        if (level_of(s.flags) & kReadDebug)
          std::fprintf(stderr, "lociCalcSingleRead2 %s %d %c %d N\n", read->name, read->mapq, base, q);
      });
    });
  }
}

void TNhaplotyper::Engine::checkTumorLod(Locus start, Locus end) {
  const double minLod = static_cast<double>(param.min_init_tumor_lod);
  for (Locus p : af_candidates) {
    if (p >= end) break;
    const size_t i = p - start;
    if (locus_status[i] != 0) continue;
    LocusStats& s = locus_stats[i];
    s.tumorLOD = s.tumorAltLik - s.tumorRefLik;
    if (!(s.tumorLOD > minLod))
      locus_status[i] = kLowTumorLod;
    else
      lod_candidates.push_back(p);
  }
  lod_candidates.push_back(end);
  for (size_t i = 0; i < locus_status.size(); ++i) lod_prefix[i + 1] = lod_prefix[i] + (locus_status[i] == 0);
}

void TNhaplotyper::Engine::lociCalcSingleRead3(Locus start, Locus end, const std::list<Read*>& reads,
                                               const std::vector<int32_t>& prefix,
                                               const std::vector<Locus>& candidates) {
  const double* R = scored_row().v;
  const char* ref = ref_buf.data();
  for (const Read* read : reads) {
    if (is_sample(read, tumor_index)) continue;
    for_read_candidates(*read, start, end, prefix, [&](Locus x, Locus y) {
      auto cursor = std::lower_bound(candidates.begin(), candidates.end(), x);
      walk_read(*read, x, y, ref + (x - start), param.min_base_qual, [&](Locus p, Evidence ev, char base, int q) {
        while (*cursor < p) ++cursor;
        if (*cursor != p) return;
        LocusStats& s = locus_stats[p - start];
        ++s.depth;
        s.flags |= kNormalCovered;
        if (ev == Evidence::kNone) return;
        if (ev == Evidence::kRef) {
          s.normalHetLik += R[1];
          s.normalRefLik += R[0];
          ++s.normalRefCnt;
          return;
        }
        s.normalHetLik += R[6];
        s.normalRefLik += R[2];
        ++s.normalAltCnt;
        if (level_of(s.flags) & kReadDebug)
          std::fprintf(stderr, "lociCalcSingleRead3 %s %d %c %d N\n", read->name, read->mapq, base, q);
      });
    });
  }
}

void TNhaplotyper::Engine::checkNormalLod(Locus start) {
  const bool withNormal = !tn.normal_sample.empty();
  for (Locus p : lod_candidates) {
    const size_t i = p - start;
    if (i >= locus_status.size()) break;
    if (locus_status[i] != 0) continue;
    LocusStats& s = locus_stats[i];
    s.normalLOD = s.normalRefLik - s.normalHetLik;
    if ((s.normalLOD <= param.min_normalLOD_active || s.normalAltCnt >= param.max_normalAlt_active) && withNormal &&
        (s.flags & kNormalCovered))
      locus_status[i] |= kNormalEvidence;
  }
}
