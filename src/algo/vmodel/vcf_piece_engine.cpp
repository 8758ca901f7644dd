// Shard pieces of a rewritten VCF: opened per shard, written record by
// record, appended in genome order by the merge.
#include "algo/vmodel/vcf_piece_engine.h"

#include <unistd.h>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "io/iohandle.h"
#include "vcf/vcf_record.h"

VcfPieceEngine::VcfPieceEngine(const AlgoContext* ctx, Algo& algo, const VCFCache& input, VCFWriter& output,
                               const std::string& outputPath)
    : Algo::Engine(ctx, algo),
      reader_(std::make_unique<VCFCache>(input)),
      writer_(output.clone()),
      outputPath_(outputPath) {}

VcfPieceEngine::~VcfPieceEngine() = default;

void VcfPieceEngine::prepare() {
  Algo::Engine::prepare();
  reader_->setContig(ctx->shard.contig);
  {
    // The guard's scope spans both naming the piece and opening it; merge_vcf_piece drops the same
    // path from FailureCleanup once the piece is unlinked.
    FailureCleanup::Creating creating;
    piecePath_ = tempfile(outputPath_, 0);
    writer_->open(piecePath_.c_str());
  }
  writer_->beginContig(ctx->shard.contig);
}

void VcfPieceEngine::fetch(Locus from, Locus to) {
  static TimerStat* fetchTimer = get_timer("fetch");
  TimerScope timer(fetchTimer);
  // Cleared before the reader advances, so no pointer from the previous window is left in records_
  // after the move.
  records_.clear();
  reader_->advance(from, to);
  reader_->fetch(from, to, records_);
}

void VcfPieceEngine::write(const VCFRecord& record, const std::vector<std::string>& samples) {
  write_indexed_record(*writer_, record, samples, algo.name);
}

void VcfPieceEngine::finishPiece(VcfPieceResult& r) {
  // The contig's index goes into r while the writer is still open, and the path is copied so that
  // the merge can find the piece without this engine.
  writer_->endContig(&r);
  writer_->close();
  r.piecePath = piecePath_;
}

std::unique_ptr<Algo::Result> VcfPieceEngine::done() {
  auto r = std::make_unique<VcfPieceResult>();
  finishPiece(*r);
  return r;
}

void write_indexed_record(VCFWriter& writer, const VCFRecord& record, const std::vector<std::string>& samples,
                          const std::string& name) {
  IOHandle* out = writer.handle();
  record.write(out, samples);
  // The handle's error state is tested before the record is indexed, so a write it reports as
  // failed throws and adds no index entry.
  if (out->error())
    throw RuntimeError(ERRFMT("%s: failed to write to output file %s", name.c_str(), writer.path().c_str()));
  writer.asyncCache.add(static_cast<Locus>(record.pos), static_cast<Locus>(record.end));
}

void merge_vcf_piece(VCFWriter& output, VcfPieceResult* piece) {
  if (!piece) return;
  // Append, unlink, drop: the piece must exist until its content has been appended. If the append
  // throws, neither later step runs.
  output.mergeTempFile(piece, piece->piecePath.c_str());
  unlink(piece->piecePath.c_str());
  FailureCleanup::process().drop(piece->piecePath);
}
