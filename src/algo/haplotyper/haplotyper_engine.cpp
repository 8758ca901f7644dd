// The Haplotyper engine's shard life: the read window widened for the
// activity kernel and the regions' padding, the activity tracking trailing
// the walker by the region extension, and the shard's result.
#include "algo/haplotyper/haplotyper_engine.h"

#include <algorithm>

#include "algo/haplotyper/region_genotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "base/coop/thread_coop.h"
#include "base/failure_cleanup.h"

Haplotyper::Engine::Engine(const AlgoContext* ctx, Haplotyper& algo)
    : VariantCallAlgo::Engine(ctx, algo),
      hap_(algo),
      param_(algo.param),
      pairhmm_(algo.pairhmm.get()),
      table_(algo.qualTable.get()),
      depthWindow_(algo.param.resample_read_len),
      G_(std::max(algo.param.ploidy, 2) + 1),
      samples_(static_cast<int>(algo.sampleNames.size())) {
  sampleGls_.resize(samples_);
  if (param_.assemble_qlen >= 0) {
    maxPending_ = static_cast<size_t>(param_.assemble_qlen);
  } else {
    maxPending_ = ctx->pool ? 2 * static_cast<size_t>(ctx->pool->thread_count()) : 0;
  }
  if (param_.active_thresh > 0) profile_.threshold = param_.active_thresh;
  if (algo.bamWriter) bamWriter_ = std::make_unique<HapBamWriter>(*algo.bamWriter);
  genotyper_ = makeRegionGenotyper();
}

void Haplotyper::Engine::prepare() {
  VariantCallAlgo::Engine::prepare();
  holding_ = false;
  held_.clear();
  blocksBefore_.clear();
  heldBlockCount_ = 0;
  const Contig* region = currentRegion();
  profile_.reset(region ? region->start : 0);
  const Locus extension = static_cast<Locus>(std::max(param_.region_extension, 0));
  const Locus trail = std::max<Locus>(profile_.maxPropagationDistance(), extension);
  const uint64_t lookback = profile_.shardLookback(static_cast<unsigned>(std::max(param_.max_region_size, 0)),
                                                   extension,
                                                   static_cast<unsigned>(std::max(param_.resample_read_len, 0)));
  const Locus contigEnd = ctx->contig ? ctx->contig->end : end;
  begin = begin > lookback ? static_cast<Locus>(begin - lookback) : 0;
  end = static_cast<Locus>(std::min<uint64_t>(uint64_t(end) + 2 * uint64_t(param_.max_region_size) + trail,
                                              contigEnd));
  lastRegionStart_ = lastRegionEnd_ = ctx->shard.start;
  depthWindow_.reset(begin, param_.resample_read_len);
  activityWindow_.reset(begin);
  histograms_ = qm::AssemblyHistograms();
  if (bamWriter_) {
    FailureCleanup::Creating creating;
    bamPart_ = tempfile(hap_.bamOutput, 0);
    bamWriter_->open(bamPart_);
  }
}

void Haplotyper::Engine::exec(Locus stepBegin, Locus stepEnd) {
  const Locus d = static_cast<Locus>(std::max(param_.region_extension, 0));
  const Locus from = stepBegin < d ? 0 : stepBegin - d;
  const Locus to = stepEnd < d ? 0 : stepEnd - d;
  if (stepBegin == ctx->shard.start && begin < from) updateActivity(begin, from);
  updateActivity(from, to);
  if (stepEnd == ctx->shard.end && to < end) updateActivity(to, end);
  processRegions(false);
}

std::unique_ptr<Algo::Result> Haplotyper::Engine::done() {
  const Contig* region = currentRegion();
  profile_.finalize(region ? region->end : (ctx->contig ? ctx->contig->end : end));
  processRegions(true);
  auto result = std::make_unique<Haplotyper::Result>();
  result->vcf = VariantCallAlgo::Engine::done();
  if (bamWriter_) {
    bamWriter_->close();
    result->bamPart = bamPart_;
  }
  result->histograms = std::move(histograms_);
  histograms_ = qm::AssemblyHistograms();
  return result;
}

void Haplotyper::Engine::emit(VCFRecord& record) {
  // A region across a shard seam is genotyped by the shards on both sides
  // (each sees it whole): each writes the records that start on its side,
  // so no record is written twice and the merged output stays in order.
  if (!writesRecordAt(record.pos)) {
    // The phaser of a held region finds its sites among the held records:
    // a dropped one stays there and is dropped again when they go out.
    if (holding_) hold(record);
    return;
  }
  holdOrEmit(record);
}

void Haplotyper::Engine::emitGQBlock(GQBlock& block) {
  // As emit and holdOrEmit decide for a block's record. A dropped one held
  // would only be dropped again: the phaser looks at records of sites.
  if (!writesRecordAt(block.start)) return;
  if (!holding_ || held_.empty()) {
    writeGQBlockLine(block);
    return;
  }
  // The copy keeps the buffers of the block held here last time; its base
  // is the window's, as a held record's would be.
  if (heldBlockCount_ == heldBlocks_.size()) heldBlocks_.emplace_back();
  GQBlock& copy = heldBlocks_[heldBlockCount_++];
  copy = block;
  const Locus pos = static_cast<Locus>(block.start);
  copy.ref.assign(1, pos >= windowStart && pos - windowStart < windowBases.size() ? windowBases[pos - windowStart]
                                                                                   : 'N');
}

bool Haplotyper::Engine::writesRecordAt(int32_t pos) const {
  const Locus p = static_cast<Locus>(std::max(pos, 0));
  return p >= ctx->shard.start && p < ctx->shard.end;
}
