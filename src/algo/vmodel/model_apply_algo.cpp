// DNAModelApply: a genotype model applied to a VCF, shard by shard from an
// indexed input with a reference, or streamed on every core without one.
#include "algo/vmodel/model_apply_algo.h"

#include <cstdio>

#include "algo/calling/variant_call_algo.h"
#include "algo/vmodel/model_apply_options.h"
#include "algo/vmodel/model_streamer.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

namespace {

constexpr Locus kMargin = 1000;

}  // namespace

TemplateAlgoBuilder<DNAModelApply> dna_model_apply_builder("DNAModelApply");

DNAModelApply::DNAModelApply(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  const char* usage = QM_FMT(
      "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
      "         --algo %s -m model -v input.vcf [algo_options] output.vcf\n\n");
  if (!read_model_apply_options(*this, usage, argc, argv, modelPath, inputPath)) return;
  commandLine = quoted_command_line(ctx->commandLine, argc, argv);
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (argc - optind > 1) throw InvalidArgument(name + ": extra argument after output");
  outputPath = argv[optind];
  const bool streaming = ctx->mode == kModeNonTraversal;
  if (inputPath.empty()) {
    if (!streaming) throw InvalidArgument(name + ": no vcf file for analysis");
    if (modelPath.empty()) throw InvalidArgument(name + ": no model file is provided");
  } else if (modelPath.empty()) {
    throw InvalidArgument(name + ": no model file is provided");
  } else if (!streaming && !ctx->reference) {
    throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  }
  // The input is read while the output is written: they must differ.
  if (!inputPath.empty()) claimInput(inputPath, "input VCF");
  claimInput(modelPath, "model file");
  claimVcfOutputWithIndex(outputPath);
  // The engines of a traversal write their pieces beside it, the shard number last.
  if (!streaming) claimParts(outputPath, 0);
}

DNAModelApply::~DNAModelApply() = default;

void DNAModelApply::start() {
  modes |= 1u << kModeNonTraversal;
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  if (ctx->mode == kModeNonTraversal) {
    {
      FailureCleanup::Creating creating;
      streamer = std::make_unique<Streamer>(inputPath, outputPath, modelPath, name, commandLine);
    }
    streamer->run(ctx->pool, 4 * std::max(1, ctx->pool->thread_count()));
    return;
  }
  reader = std::make_unique<VCFCache>(inputPath.c_str(), GenomeIndex::Param());
  // Records are copied into the output, as the stream copies them: both
  // hold them to the header.
  reader->holdRecordsToHeader();
  header = std::make_unique<VCFHeader>();
  std::vector<char> buf;
  const VCFCache::Event* first = reader->getFirstRecord(*header, buf);
  // The records are written in the reference's order, which the input's
  // header need not list its contigs in.
  order_contigs_as_reference(*header, *ctx->reference);
  model.load(modelPath, *header, name);
  if (first) model.ploidy = getPloidy(*first, *header, model.data, name);
  addHeaderLines(*header, model, name, commandLine);
  writer = std::make_unique<VCFWriter>(name, GenomeIndex::Param{"vcf", ctx->mode == kModeShardedTraversal, false});
  {
    FailureCleanup::Creating creating;
    writer->open(outputPath.c_str());
  }
  writer->writeHeader(*header);
}

void DNAModelApply::finish() {
  if (streamer) {
    streamer->close();
    streamer.reset();
  }
  if (writer) {
    writer->close();
    writer.reset();
  }
}

void DNAModelApply::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  merge_vcf_piece(*writer, dynamic_cast<VcfPieceResult*>(result.get()));
}

std::unique_ptr<Algo::Engine> DNAModelApply::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

DNAModelApply::Engine::Engine(const AlgoContext* ctx, DNAModelApply& owner)
    : VcfPieceEngine(ctx, owner, *owner.reader, *owner.writer, owner.outputPath),
      Predictor(&owner.name, owner.header.get(), &owner.model) {}

DNAModelApply::Engine::~Engine() = default;

void DNAModelApply::Engine::exec(Locus begin, Locus end) {
  this->begin = end;  // no reads are kept
  fetch(begin < kMargin ? 0 : begin - kMargin, end + kMargin);
  entries_.clear();
  predict(ctx->shard.contig, begin, end, records_, entries_);
  writeRecords(*writer_, records_, entries_);
}
