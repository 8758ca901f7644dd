// TNhaplotyper's region driver and region assembly: the active regions the
// profile can delimit are cut by the run's regions into pieces of at most
// 300 bases; each piece this shard owns gets its padded reference and
// reads, its clips, the haplotypes of the assemblers its mode and depth
// pick, trimmed to their variation, and is handed to region calculation.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/assembly_report.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "assembly/haplotype.h"
#include "assembly/local/hc_local_assembler.h"
#include "assembly/local/multi_kmer_assembler.h"
#include "base/errfmt.h"
#include "base/logger.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read_cache.h"

namespace {

constexpr unsigned kMinRegion = 50;
constexpr unsigned kMaxRegion = 300;
// A region's reads and reference reach this far either side, and the
// window's begin trails the pending region by as much.
constexpr Locus kPadding = 100;
constexpr int kReadListing = 2;
constexpr int kAssemblyDebug = 4;
constexpr int kTrimDebug = 0x20;

const Logger& logger() {
  static const Logger log("TNhaplotyper");
  return log;
}

}  // namespace

uint64_t TNhaplotyper::Engine::lookback() const {
  return activity_profile.shardLookback(kMaxRegion, kPadding, static_cast<unsigned>(param.resample_read_len));
}

void TNhaplotyper::Engine::processRegions() {
  static TimerStat* timer = get_timer("region");
  TimerScope scope(timer);
  unsigned s = 0, t = 0;
  std::vector<Interval> pieces;
  while (activity_profile.popRegion(s, t, kMinRegion, kMaxRegion)) {
    cutByRunRegions(Interval{ctx->shard.contig, s, t}, kMaxRegion, pieces);
    for (const Interval& piece : pieces) processRegion(piece);
  }
  begin = t < kPadding ? 0 : t - kPadding;
}

void TNhaplotyper::Engine::processRegion(const Interval& region) {
  const Locus S = ctx->shard.start, E = ctx->shard.end;
  if (!shard_owns_piece(region, S, E, last_region_start, last_region_end)) return;
  last_region_start = region.start;
  last_region_end = region.end;

  const Locus contigEnd = ctx->contig ? ctx->contig->end : region.end + kPadding;
  Interval padded{region.contig, region.start > kPadding ? region.start - kPadding : 0,
                  std::min(region.end + kPadding, contigEnd)};
  std::list<Read*> reads;
  fetchRegion(padded, reads);
  padded.end = std::max(padded.start, std::min(padded.end, ref_end));

  std::vector<ReadClip> clips;
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    make_read_clips(padded.start, padded.end, static_cast<uint8_t>(param.min_base_qual), reads, clips,
                    static_cast<unsigned>(param.clip_flags));
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [this](const ReadClip& c) { return c.read->mapq < param.min_map_qual; }),
                clips.end());
  }
  const int level = debugLevel(padded);
  std::unique_lock<std::mutex> lock;
  if (level >= 1) {
    lock = std::unique_lock<std::mutex>(region_debug_mutex());
    dumpRegionHeader(stderr, region, padded, level & kReadListing, reads, clips, normal_index);
  }
  const int depth = depth_track.minWindowMean(region.start, region.end);
  depth_track.dropBefore(region.end);

  Haplotype reference;
  set_reference_haplotype(reference, ref_buf.data(), padded);
  AssemblyResultSet set;
  VarMap vars;
  {
    static TimerStat* timer = get_timer("assemble_region");
    TimerScope scope(timer);
    assembleReads(padded, reference, clips, set, depth, vars);
  }
  Interval trimmed = region, extended = region;
  std::vector<const Haplotype*> haplotypes;
  HaplotypeListOwner owner{haplotypes};
  {
    static TimerStat* timer = get_timer("trim_region");
    TimerScope scope(timer);
    trimRegion(region, set, trimmed, extended, haplotypes);
  }
  if (haplotypes.empty()) return;
  if (level >= 1) std::fprintf(stderr, "#%s:%u-%u\n", trimmed.contig, trimmed.start + 1, trimmed.end);
  // Scoring and realigning the reads of a region is most of its cost; a
  // region that can neither call nor write a table row or BAM records (nor
  // print debug lines) leaves nothing to see, and is passed over.
  if (level == 0 && !writesRegionOutputs(trimmed) && !mayCall(trimmed, reference, haplotypes)) {
    advanceResources(extended);
    return;
  }
  static TimerStat* timer = get_timer("calc_region");
  TimerScope scope(timer);
  calcRegion(region, trimmed, extended, reference, haplotypes, reads, vars);
}

bool TNhaplotyper::Engine::writesRegionOutputs(const Interval& trimmed) const {
  const bool owner = trimmed.start >= ctx->shard.start && trimmed.start < ctx->shard.end;
  return owner && (pieces.area_info_file || bam_writer);
}

bool TNhaplotyper::Engine::mayCall(const Interval& trimmed, const Haplotype& reference,
                                   const std::vector<const Haplotype*>& haplotypes) const {
  // Calls are made only where some haplotype has an event (a superset of
  // the variants built from them), and written only by their own shard.
  std::vector<Event> events;
  for (const Haplotype* h : haplotypes) {
    events.clear();
    h->getEvents(reference, events, 0);
    for (const Event& e : events) {
      const Locus p = static_cast<Locus>(std::max(e.loc.start, 0));
      if (p >= trimmed.start && p < trimmed.end && writesRecordAt(e.loc.start)) return true;
    }
  }
  return false;
}

void TNhaplotyper::Engine::fetchRegion(const Interval& padded, std::list<Read*>& reads) {
  int n;
  {
    static TimerStat* timer = get_timer("fetch_ref");
    TimerScope scope(timer);
    n = fetch_window_bases(*ctx->reference, padded, ref_buf);
  }
  if (n <= 0) {
    ref_start = ref_end = padded.start;
    return;
  }
  ref_start = padded.start;
  ref_end = padded.start + static_cast<Locus>(n);
  static TimerStat* timer = get_timer("fetch_region");
  TimerScope scope(timer);
  if (ctx->reads) ctx->reads->getReads(ref_start, ref_end, static_cast<uint32_t>(param.read_flag_mask), reads);
}

void TNhaplotyper::Engine::trimRegion(const Interval& region, AssemblyResultSet& set, Interval& trimmed,
                                      Interval& extended, std::vector<const Haplotype*>& haplotypes) {
  FILE* dbg = (debugLevel(region) & kTrimDebug) ? stderr : nullptr;
  trim_assembled_region(tn.trimmer, region, set, dbg, trimmed, extended, haplotypes);
}

void TNhaplotyper::Engine::assembleReads(const Interval& region, const Haplotype& reference,
                                         std::vector<ReadClip>& clips, AssemblyResultSet& out, int32_t depth,
                                         VarMap&) {
  RegionAssembly how;
  how.log = &logger();
  how.mode = param.assemble_mode;
  how.resampleDepth = param.resample_depth;
  how.kmerSizes = &param.kmer_sizes;
  how.fg = &param.fg;
  how.debugFlags = (debugLevel(region) & kAssemblyDebug) ? kAssemblyDebug : 0;
  how.reportReadMatches = true;
  how.setUpReadThreading = [this](HCLocalAssembler& hc) {
    somatic_read_threading(hc, param.assembler_min_base_qual, param.prune_factor);
  };
  how.setUpMultiKmer = [this](MultiKmerAssembler& mk) {
    somatic_multi_kmer(mk, param.assembler_min_base_qual, param.prune_factor);
  };
  assemble_region(how, region, reference, clips, depth, out);
}
