// The TNhaplotyper2 engine: the read window widened for the activity kernel
// and the regions' padding, the active-locus scan trailing the walker step
// by step, and the shard's callable count.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/active_region.h"
#include "algo/haplotyper/haplotyper_engine.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/read.h"

namespace {

// The scan runs this far behind each step, and a region is padded by as
// much: the window reaches at least this far beyond the shard.
constexpr Locus kTrail = 100;
// Beyond the shard's end the window also takes in two regions of at most
// 300 bases, so that a region the shard starts is called whole here.
constexpr Locus kRegionReach = 600;
constexpr unsigned kMinRegion = 50;
constexpr unsigned kMaxRegion = 300;
// How far behind the settled end of the profile reads and depths are kept:
// the greatest region and twice a region's padding.
constexpr Locus kKeepBehind = kMaxRegion + 2 * kTrail + 100;

}  // namespace

TNhaplotyper2::Engine::Engine(const AlgoContext* ctx, TNhaplotyper2& algo)
    : VariantCallAlgo::Engine(ctx, algo),
      tn(algo),
      param(algo.param),
      depth_track(static_cast<int>(algo.param.resample_read_len)),
      pair_hmm(algo.pair_hmm.get()),
      reads(algo.read_cache ? algo.read_cache->clone(*ctx) : nullptr) {
  if (algo.germline_cache) germline_cache = std::make_unique<VCFCache>(*algo.germline_cache);
  for (const auto& c : algo.pon_caches) pon_caches.push_back(std::make_unique<VCFCache>(*c));
  if (algo.bam_writer) bam_writer = std::make_unique<HapBamWriter>(*algo.bam_writer);
}

TNhaplotyper2::Engine::~Engine() = default;

void TNhaplotyper2::Engine::prepare() {
  VariantCallAlgo::Engine::prepare();
  if (reads) reads->clear();
  const Contig* region = ctx->shard.source;
  activity_profile.reset(region ? region->start : 0);
  const Locus m = std::max<Locus>(kTrail, activity_profile.maxPropagationDistance());
  const Locus contigEnd = ctx->contig ? ctx->contig->end : end;
  // A region's padding is kTrail.
  const uint64_t lookback = activity_profile.shardLookback(kMaxRegion, kTrail, param.resample_read_len);
  begin = begin > lookback ? static_cast<Locus>(begin - lookback) : 0;
  end = static_cast<Locus>(std::min<uint64_t>(uint64_t(end) + m + kRegionReach, contigEnd));
  last_region_start = last_region_end = ctx->shard.start;
  depth_track.reset(begin, static_cast<int>(param.resample_read_len));
  if (germline_cache) germline_cache->setContig(ctx->shard.contig);
  for (auto& c : pon_caches) c->setContig(ctx->shard.contig);
  if (bam_writer) {
    FailureCleanup::Creating creating;
    bam_piece = tempfile(tn.bam_output, 0);
    (void)bam_writer->open(bam_piece);
  }
  callable_count = 0;
}

Locus TNhaplotyper2::Engine::keepFrom() const {
  // A region still to come starts less than its greatest size before the
  // settled end of the profile; with its padding it reads no further back.
  const Locus settled = activity_profile.stableEnd();
  return std::max(begin, settled > kKeepBehind ? settled - kKeepBehind : 0);
}

void TNhaplotyper2::Engine::exec(Locus stepBegin, Locus stepEnd) {
  // Reads behind every region still to come are released, so that a shard
  // holds about a step's reads whatever its length.
  if (reads) reads->advance(keepFrom());
  const Locus d = stepBegin < kTrail ? 0 : stepBegin - kTrail;
  const Locus e = stepEnd < kTrail ? 0 : stepEnd - kTrail;
  if (stepBegin == ctx->shard.start && begin < d) processStep(begin, d);
  processStep(d, e);
  if (stepEnd == ctx->shard.end && e < end) processStep(e, end);
  popRegions();
}

bool TNhaplotyper2::Engine::inRunRegion(Locus p) const {
  const Contig* region = ctx->shard.source;
  return !region || (region->start <= p && p < region->end);
}

void TNhaplotyper2::Engine::processStep(Locus s, Locus t) {
  if (t <= s) return;
  Locus h;
  {
    static TimerStat* timer = get_timer("fetch_ref");
    TimerScope scope(timer);
    ref_.resize(t - s);
    const int n = ctx->reference->fetch(ctx->shard.contig, s, t, ref_.data());
    if (n <= 0) return;
    h = s + static_cast<Locus>(n);
  }
  stepReads_.clear();
  {
    static TimerStat* timer = get_timer("fetch");
    TimerScope scope(timer);
    if (reads) reads->fetch(s, h, stepReads_);
  }
  for (auto& c : pon_caches) c->advance(begin, h);
  if (germline_cache) germline_cache->advance(begin, h);
  const int n = static_cast<int>(h - s);
  activity_.assign(n, 0.0);
  extents_.assign(n, 0);
  depths_.assign(n, 0);
  const bool withReads = !stepReads_.empty();
  if (withReads) {
    scan.reset(s, n);
    const int pileupAt = scan.markDebugLoci(&tn.debug, ctx->shard.contig);
    if (pileupAt >= 0 && (scan.flags[pileupAt] & kDebugPileupMark)) dumpPileup(s, h, s + pileupAt);
    static TimerStat* timer = get_timer("calc");
    TimerScope scope(timer);
    scan.addReads(stepReads_, tn.tumor_index, ref_.data());
    scan.summarise();
    std::vector<VCFCache*> pons;
    for (auto& c : pon_caches) pons.push_back(c.get());
    const LocusScanRules rules{param.min_init_tumor_lod, tn.normal_index >= 0, param.call_germline_sites,
                               param.call_pon_sites, param.max_germline_af};
    scan.checkActive(rules, germline_cache.get(), pons, &tn.debug, ctx->shard.contig);
    for (int i = 0; i < n; ++i) {
      if (inRunRegion(s + i) && scan.active(i)) activity_[i] = 1.0;
      depths_[i] = scan.tumor[i].depth + scan.normal[i].depth;
    }
  }
  if (given) markGiven(s, h);
  {
    static TimerStat* timer = get_timer("tracker");
    TimerScope scope(timer);
    activity_profile.addRangeWithExtents(s, h, activity_.data(), extents_.data());
    depth_track.set(s, h, depths_.data());
  }
  // A step without reads counts nothing, given sites included.
  if (!withReads) return;
  const Locus from = std::max(s, ctx->shard.start), to = std::min(h, ctx->shard.end);
  for (Locus p = from; p < to; ++p) {
    const size_t i = p - s;
    if (activity_[i] != 0.0 || depths_[i] >= static_cast<int64_t>(param.callable_depth)) ++callable_count;
  }
}

void TNhaplotyper2::Engine::dumpPileup(Locus s, Locus h, Locus locus) const {
  std::fprintf(stderr, "S Tumor pileup :\n");
  for (const Read* r : stepReads_)
    if (r->rg && r->rg->sampleIndex == tn.tumor_index) dump_pileup_for_read(stderr, ref_.data(), s, h, *r, locus);
  std::fprintf(stderr, "S Normal pileup :\n");
  for (const Read* r : stepReads_)
    if (!(r->rg && r->rg->sampleIndex == tn.tumor_index)) dump_pileup_for_read(stderr, ref_.data(), s, h, *r, locus);
}

void TNhaplotyper2::Engine::markGiven(Locus s, Locus h) {
  given->advance(begin, h);
  events_.clear();
  given->fetch(s, h, events_);
  for (const VCFCache::Event* e : events_) {
    if (!param.given_include_all && !usable_given_record(*e)) continue;
    // A symbolic REF stands for one base.
    const char* refText = e->column(1);
    const uint32_t refLength = e->columnLength(1);
    const bool symbolic = refLength > 2 && refText[0] == '<' && refText[refLength - 1] == '>';
    const Locus spanEnd = e->start + (symbolic ? 1 : std::max<uint32_t>(refLength, 1));
    for (Locus p = std::max(e->start, s); p < std::min(spanEnd, h); ++p) {
      activity_[p - s] = 1.0;
      extents_[p - s] = 0;
    }
  }
}

void TNhaplotyper2::Engine::popRegions() {
  static TimerStat* timer = get_timer("region");
  TimerScope scope(timer);
  unsigned rs = 0, re = 0;
  while (activity_profile.popRegion(rs, re, kMinRegion, kMaxRegion)) {
    cut_by_run_regions(ctx->shard.region, ctx->shard.source, Interval{ctx->shard.contig, rs, re}, kMaxRegion,
                       pieces_);
    for (const Interval& piece : pieces_) processRegion(piece);
  }
  // The window trails the settled profile: the walker's reads behind it go,
  // and fetches no longer walk over the whole shard's reads so far.
  begin = keepFrom();
  depth_track.dropBefore(begin);
}

std::unique_ptr<Algo::Result> TNhaplotyper2::Engine::done() {
  const Contig* region = ctx->shard.source;
  activity_profile.finalize(region ? region->end : (ctx->contig ? ctx->contig->end : end));
  popRegions();
  auto result = std::make_unique<TNhaplotyper2::Result>();
  if (bam_writer) {
    (void)bam_writer->close();
    result->bam_piece = std::move(bam_piece);
    bam_piece.clear();
  }
  if (reads) reads->advance(std::numeric_limits<Locus>::max());
  result->vcf_result = VariantCallAlgo::Engine::done();
  result->callable_count = callable_count;
  return result;
}
