// The TNhaplotyper engine's shard frame: the read window widened for the
// activity kernel and the regions' padding, the active-locus search trailing
// the walker, and the shard's three outputs with their merge in genome order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/somatic_header.h"
#include "algo/somatic/text_piece.h"
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"

namespace {

// The active-locus search runs this far behind each step, and a region is
// padded by as much: the window reaches at least this far beyond the shard.
constexpr Locus kTrail = 100;
// Beyond the shard's end the window also takes in two regions of at most
// 300 bases, so that a region the shard starts is called whole here.
constexpr Locus kRegionReach = 600;

}  // namespace

TNhaplotyper::Engine::Engine(const AlgoContext* ctx, TNhaplotyper& algo)
    : VariantCallAlgo::Engine(ctx, algo),
      tn(algo),
      param(algo.param),
      priors{&algo.snp_priors, &algo.indel_priors},
      depth_track(algo.param.resample_read_len),
      pair_hmm(algo.pair_hmm.get()),
      tumor_index(algo.tumor_index),
      normal_index(algo.normal_index) {
  for (const auto& c : algo.cosmic_caches) cosmic_caches.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& c : algo.pon_caches) pon_caches.push_back(std::make_unique<VCFCache>(*c));
  if (algo.bam_writer) bam_writer = std::make_unique<HapBamWriter>(*algo.bam_writer);
}

TNhaplotyper::Engine::~Engine() = default;

Locus TNhaplotyper::Engine::windowMargin() const {
  return std::max<Locus>(kTrail, activity_profile.maxPropagationDistance());
}

void TNhaplotyper::Engine::prepare() {
  VariantCallAlgo::Engine::prepare();
  const Contig* region = runRegion();
  activity_profile.reset(region ? region->start : 0);
  const Locus m = windowMargin();
  const Locus contigEnd = ctx->contig ? ctx->contig->end : end;
  const uint64_t back = lookback();
  begin = begin > back ? static_cast<Locus>(begin - back) : 0;
  end = static_cast<Locus>(std::min<uint64_t>(uint64_t(end) + m + kRegionReach, contigEnd));
  last_region_start = last_region_end = ctx->shard.start;
  depth_track.reset(begin, param.resample_read_len);
  for (auto& c : cosmic_caches) c->setContig(ctx->shard.contig);
  for (auto& c : pon_caches) c->setContig(ctx->shard.contig);
  pieces.open(*this, tn.name, tn.area_info, bam_writer.get(), tn.bam_output);
}

void TNhaplotyper::Engine::exec(Locus stepBegin, Locus stepEnd) {
  const Locus d = stepBegin < kTrail ? 0 : stepBegin - kTrail;
  const Locus e = stepEnd < kTrail ? 0 : stepEnd - kTrail;
  if (stepBegin == ctx->shard.start && begin < d) calcActiveLoci(begin, d);
  calcActiveLoci(d, e);
  if (stepEnd == ctx->shard.end && end > e) calcActiveLoci(e, end);
  processRegions();
}

std::unique_ptr<Algo::Result> TNhaplotyper::Engine::done() {
  const Contig* region = runRegion();
  activity_profile.finalize(region ? region->end : (ctx->contig ? ctx->contig->end : end));
  processRegions();
  auto result = std::make_unique<TNhaplotyper::Result>();
  pieces.close(tn.name, bam_writer.get(), result->area_info_piece, result->bam_piece);
  result->vcf_result = VariantCallAlgo::Engine::done();
  return result;
}

void TNhaplotyper::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (!result) return;
  auto* r = dynamic_cast<TNhaplotyper::Result*>(result.get());
  QM_REQUIRE(r != nullptr);
  VariantCallAlgo::merge(shard, std::move(r->vcf_result));
  if (bam_writer && !r->bam_piece.empty()) bam_writer->merge(r->bam_piece);
  if (area_info_file && !r->area_info_piece.empty()) {
    const std::string& piece = r->area_info_piece;
    append_text_piece(name, area_info_file, area_info, piece);
    unlink(piece.c_str());
    FailureCleanup::process().drop(piece);
  }
}

void TNhaplotyper::finish() {
  VariantCallAlgo::finish();
  if (bam_writer) (void)bam_writer->close();
  // A full disk shows only when the buffered rows go out: a table that did
  // not close whole must fail the run.
  close_text_table(name, area_info, area_info_file);
}
