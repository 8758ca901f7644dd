// The active-locus search of TNhaplotyper: a cheap pileup screen of each
// window. The tumour must show non-reference bases at a fraction and with a
// likelihood ratio above thresholds, and the normal must not show the same;
// each locus of the run's regions becomes active (1.0) or not (0.0) in the
// activity profile, and every locus's depth goes to the depth track. Every
// counted base is scored as if its quality were 30: this decides where to
// assemble, not what to call.
#include <algorithm>
#include <array>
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

const double* scored_row() {
  static const auto row = [] {
    std::array<double, 7> r;
    locus_qual_row(30, r.data());
    return r;
  }();
  return row.data();
}

}  // namespace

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
  resetLoci(L);
  markDebugLoci(tn.debug, ctx->shard.contig, start, stop);
  const Interval window{ctx->shard.contig, start, stop};
  window_probs_.assign(L, 0.0);
  window_extents_.assign(L, 0);
  window_depths_.assign(L, 0);
  if (!window_reads_.empty()) {
    {
      static TimerStat* timer = get_timer("calc");
      TimerScope scope(timer);
      LocusPassSettings settings;
      settings.row = scored_row();
      settings.tumor_index = tumor_index;
      settings.min_base_qual = param.min_base_qual;
      settings.min_map_qual = param.active_min_map_qual;
      settings.min_tumor_allele_frac = static_cast<double>(param.min_tumor_allele_frac);
      settings.min_init_tumor_lod = static_cast<double>(param.min_init_tumor_lod);
      settings.min_normal_lod = param.min_normalLOD_active;
      settings.max_normal_alt = param.max_normalAlt_active;
      settings.with_normal = !tn.normal_sample.empty();
      screen(start, stop, ref_buf.data(), window_reads_, settings, !param.on(kIgnoreNormalLodLoc));
    }
    cutByRunRegions(window, static_cast<unsigned>(L), pieces_);
    activity(start, pieces_, region_mask_, window_probs_, window_depths_);
    printLocusLines(stderr, ctx->shard.contig, start, region_mask_, false);
  }
  static TimerStat* timer = get_timer("tracker");
  TimerScope scope(timer);
  activity_profile.addRangeWithExtents(start, stop, window_probs_.data(), window_extents_.data());
  depth_track.set(start, stop, window_depths_.data());
}
