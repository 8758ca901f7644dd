// The locus pass of the small-variant caller: which loci of a step show
// tumour evidence the normal does not explain. Each locus of the run's
// regions becomes active (1.0) or not (0.0) in the activity profile, every
// locus's depth goes to the depth window, and a passing given allele makes
// its position active whatever the reads say.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "base/timer.h"
#include "genome/fasta.h"

namespace {

// The screen's lines are printed for these bits of the debug level.
constexpr int kScreenDebug = SomaticLocusPass::kLocusDebug | SomaticLocusPass::kReadDebug;

}  // namespace

LocusPassSettings TNhaplotyperNovoBase::Engine::locusSettings() const {
  LocusPassSettings s;
  s.row = novo_base_qual_row(30).data();
  s.tumor_index = tumor_index;
  s.min_base_qual = param.min_base_qual;
  s.min_map_qual = param.active_min_map_qual;
  s.min_tumor_allele_frac = static_cast<double>(param.min_tumor_allele_frac);
  s.min_init_tumor_lod = static_cast<double>(param.min_init_tumor_lod);
  s.min_normal_lod = param.min_normalLOD_active;
  s.max_normal_alt = param.max_normalAlt_active;
  s.max_fisher_pv = param.max_fisher_pv_active;
  s.with_normal = !tn.normal_sample.empty();
  return s;
}

void TNhaplotyperNovoBase::Engine::lociCalc(Locus start, Locus end) {
  if (end <= start) return;
  int n;
  {
    static TimerStat* timer = get_timer("fetch_ref");
    TimerScope scope(timer);
    windowBases.resize(end - start);
    n = ctx->reference->fetch(ctx->shard.contig, start, end, windowBases.data());
  }
  if (n <= 0) return;
  const Locus stop = start + static_cast<Locus>(n);
  windowStart = start;
  windowEnd = stop;
  step_reads.clear();
  {
    static TimerStat* timer = get_timer("fetch");
    TimerScope scope(timer);
    if (reads) reads->fetch(start, stop, step_reads);
  }
  const size_t L = static_cast<size_t>(n);
  loci.resetLoci(L);
  step_probs.assign(L, 0.0);
  step_extents.assign(L, 0);
  step_depths.assign(L, 0);
  const DebugLocations& debug = novo_debug_locations();
  loci.markDebugLoci(debug, ctx->shard.contig, start, stop);
  if (!step_reads.empty()) {
    {
      static TimerStat* timer = get_timer("calc");
      TimerScope scope(timer);
      loci.screen(start, stop, windowBases.data(), step_reads, locusSettings(), !param.on(kIgnoreNormalLodLoc));
    }
    // Loci outside the run's regions never become active, even where the
    // window reaches past a region for the kernel's sake.
    cut_by_run_regions(ctx->shard.region, ctx->shard.source, Interval{ctx->shard.contig, start, stop},
                       static_cast<unsigned>(L), step_pieces);
    loci.activity(start, step_pieces, step_mask, step_probs, step_depths);
    // Written without the region lock: a step's lines may interleave with
    // another thread's region lines, never with its own.
    if (debug.level & kScreenDebug) loci.printLocusLines(stderr, ctx->shard.contig, start, step_mask, true);
  }
  if (given) {
    given->advance(begin, stop);
    given_records.clear();
    given->fetch(start, stop, given_records);
    for (const VCFCache::Event* e : given_records) {
      if (e->start < start || e->start >= stop || !usable_given_record(*e)) continue;
      step_probs[e->start - start] = 1.0;
      step_extents[e->start - start] = 0;
    }
  }
  static TimerStat* timer = get_timer("tracker");
  TimerScope scope(timer);
  activity_profile.addRangeWithExtents(start, stop, step_probs.data(), step_extents.data());
  depth_window.set(start, stop, step_depths.data());
}
