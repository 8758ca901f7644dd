// The region driver: the active regions the profile has finished are cut
// by the run's regions into pieces of at most 300 bases; each piece this
// shard owns gets its padded reference and reads, its clips and given
// alleles, its haplotypes trimmed to their variation, and is handed to the
// region calculation.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/assembly_report.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/somatic/kelsomir/tnhaplotyper_novo.h"
#include "assembly/assembly_result_set.h"
#include "assembly/haplotype.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_clip.h"

namespace {

constexpr unsigned kMinRegion = 50;
constexpr unsigned kMaxRegion = 300;
// A region's reads and reference reach this far either side, and the
// window's begin trails the pending region by as much.
constexpr Locus kPadding = 100;
constexpr int kReadListing = 2;
constexpr int kTrimDebug = 0x20;

}  // namespace

int32_t TNhaplotyperNovoBase::Engine::debugLevel(const Interval& region) const {
  const DebugLocations& debug = novo_debug_locations();
  return debug.match(region) ? debug.level : 0;
}

uint64_t TNhaplotyperNovoBase::Engine::lookback() const {
  return activity_profile.shardLookback(kMaxRegion, kPadding, static_cast<unsigned>(param.resample_read_len));
}

void TNhaplotyperNovoBase::Engine::processActiveRegions() {
  static TimerStat* timer = get_timer("region");
  TimerScope scope(timer);
  unsigned s = 0, t = 0;
  std::vector<Interval> pieces;
  while (activity_profile.popRegion(s, t, kMinRegion, kMaxRegion)) {
    if (ctx->shard.region < 0) continue;
    cut_by_run_regions(ctx->shard.region, ctx->shard.source, Interval{ctx->shard.contig, s, t}, kMaxRegion, pieces);
    for (const Interval& piece : pieces) processRegion(piece);
  }
  begin = t < kPadding ? 0 : t - kPadding;
}

void TNhaplotyperNovoBase::Engine::fetchRegion(const Interval& window, std::list<Read*>& out) {
  int n;
  {
    static TimerStat* timer = get_timer("fetch_ref");
    TimerScope scope(timer);
    n = fetch_window_bases(*ctx->reference, window, windowBases);
  }
  if (n <= 0) {
    windowStart = windowEnd = window.start;
    return;
  }
  windowStart = window.start;
  windowEnd = window.start + static_cast<Locus>(n);
  static TimerStat* timer = get_timer("fetch_region");
  TimerScope scope(timer);
  if (reads) reads->fetch(windowStart, windowEnd, out);
}

void TNhaplotyperNovoBase::Engine::collectGivenAlleles(const Interval& region, Locus paddedEnd, VarMap& vars) {
  given->advance(begin, std::max(region.end, paddedEnd));
  given_records.clear();
  given->fetch(region.start, region.end, given_records);
  for (const VCFCache::Event* e : given_records) {
    if (e->start < region.start || e->start >= region.end || !usable_given_record(*e)) continue;
    add_given_record(*e, paddedEnd, false, vars, true);
  }
}

void TNhaplotyperNovoBase::Engine::processRegion(const Interval& region) {
  // The shard a piece starts in calls it and writes all its records: each
  // shard tells its pieces from its own bounds, whatever the shards before
  // it took. Both shards at a seam cut a piece across it alike (see
  // lookback); calling it on both sides would call its sites twice.
  if (region.start < ctx->shard.start || region.start >= ctx->shard.end) return;

  const Locus contigEnd = ctx->contig ? ctx->contig->end : region.end + kPadding;
  Interval padded{region.contig, region.start > kPadding ? region.start - kPadding : 0,
                  std::min(region.end + kPadding, contigEnd)};
  std::list<Read*> regionReads;
  fetchRegion(padded, regionReads);
  // A reference that ends early (or not at all) bounds the padded window.
  padded.end = std::max(padded.start, std::min(padded.end, windowEnd));

  std::vector<ReadClip> clips;
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    make_read_clips(padded.start, padded.end, static_cast<uint8_t>(param.min_base_qual), regionReads, clips,
                    static_cast<unsigned>(param.trim_flags));
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [this](const ReadClip& c) { return c.read->mapq < param.min_map_qual; }),
                clips.end());
  }
  VarMap vars;
  if (given) {
    collectGivenAlleles(region, padded.end, vars);
    // Only given sites are called: a region without one is done.
    if (vars.empty()) return;
  }

  const int level = debugLevel(region);
  struct PieceLevel {
    int32_t& slot;
    ~PieceLevel() { slot = -1; }
  } pieceLevel{piece_debug_level};
  piece_debug_level = level;
  std::unique_lock<std::mutex> lock;
  if (level > 0) {
    lock = std::unique_lock<std::mutex>(region_debug_mutex());
    dumpRegionHeader(stderr, region, padded, level & kReadListing, regionReads, clips, normal_index);
  }
  const int depth = depth_window.minMean(region.start, region.end);
  depth_window.trim(region.end);

  Haplotype reference;
  set_reference_haplotype(reference, windowBases.data(), padded);
  AssemblyResultSet set;
  {
    static TimerStat* timer = get_timer("assemble_region");
    TimerScope scope(timer);
    assembleActiveRegion(padded, reference, clips, set, depth, vars);
  }
  Interval trimmed = region, trimmedPadded = region;
  std::vector<const Haplotype*> haplotypes;
  HaplotypeListOwner owner{haplotypes};
  {
    static TimerStat* timer = get_timer("trim_region");
    TimerScope scope(timer);
    trimRegion(region, set, trimmed, trimmedPadded, haplotypes);
  }
  if (haplotypes.empty()) return;
  if (level > 0) std::fprintf(stderr, "#%s:%u-%u\n", trimmed.contig, trimmed.start + 1, trimmed.end);
  static TimerStat* timer = get_timer("calc_region");
  TimerScope scope(timer);
  calcRegion(region, trimmed, trimmedPadded, reference, haplotypes, regionReads, vars);
}

void TNhaplotyperNovoBase::Engine::trimRegion(const Interval& region, AssemblyResultSet& result, Interval& trimmed,
                                              Interval& trimmedPadded, std::vector<const Haplotype*>& haplotypes) {
  FILE* dbg = (debugLevel(region) & kTrimDebug) ? stderr : nullptr;
  trim_assembled_region(tn.trimmer, region, result, dbg, trimmed, trimmedPadded, haplotypes);
}
