// TNModelApply: a tumor-normal VCF scored shard by shard with a TN model.
#include "algo/vmodel/tn_model_apply_algo.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "algo/calling/variant_call_algo.h"
#include "algo/vmodel/model_apply_options.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "genome/fasta.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_writer.h"

namespace {

// The records of one contig that start in it, read window by window so that
// a large contig is never held whole.
uint64_t countRecords(VCFCache& reader, const char* contig) {
  constexpr uint64_t kWindow = 1u << 24;
  reader.setContig(contig);
  std::vector<const VCFCache::Event*> events;
  uint64_t count = 0;
  for (uint64_t from = 0; from < kLocusMax; from += kWindow) {
    const Locus begin = static_cast<Locus>(from);
    const Locus end = static_cast<Locus>(std::min<uint64_t>(from + kWindow, kLocusMax));
    reader.advance(begin, end);
    events.clear();
    reader.fetch(begin, end, events);
    for (const VCFCache::Event* ev : events) count += ev->start >= begin;
  }
  reader.setContig(nullptr);
  return count;
}

}  // namespace

TemplateAlgoBuilder<TNModelApplyAlgo> tn_model_apply_builder("TNModelApply");

TNModelApplyAlgo::TNModelApplyAlgo(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  const char* usage = QM_FMT(
      "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
      "        --algo %s [algo_options] --vcf/v input.vcf \\\n"
      "        --model/-m model.file output.vcf \n\n");
  // Help opens nothing and loads no model.
  if (!read_model_apply_options(*this, usage, argc, argv, modelPath, vcfPath)) return;
  commandLine = quoted_command_line(ctx->commandLine, argc, argv);
  if (optind >= argc) throw InvalidArgument(name + ":missing output file");
  if (argc - optind > 1) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  outputPath = argv[optind];
  if (vcfPath.empty()) throw InvalidArgument(name + ": no vcf file for analysis");
  if (modelPath.empty()) throw InvalidArgument(name + ": no model file is provided");
  // The input is read while the output is written: they must differ.
  claimInput(vcfPath, "input VCF");
  claimInput(modelPath, "model file");
  claimVcfOutputWithIndex(outputPath);
  // The engines write their pieces beside it, the shard number last.
  claimParts(outputPath, 0);

  input = std::make_unique<VCFCache>(vcfPath.c_str(), GenomeIndex::Param());
  // Records are copied into the output: one the header does not describe
  // would make an output other tools cannot read.
  input->holdRecordsToHeader();
  inputHeader = std::make_unique<VCFHeader>();
  input->readHeader(*inputHeader);
  inputHeaders.push_back(inputHeader.get());
  model = std::make_unique<TNModelApply>(&inputHeaders, modelPath);
  warnContigsOffReference();
}

TNModelApplyAlgo::~TNModelApplyAlgo() = default;

void TNModelApplyAlgo::warnContigsOffReference() {
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  std::vector<std::string> off;
  for (const Contig& c : input->getContigs())
    if (!ids.count(c.name)) off.emplace_back(c.name);
  if (off.empty()) return;
  VCFCache reader(*input);
  for (const std::string& contig : off) {
    const uint64_t n = countRecords(reader, contig.c_str());
    if (n == 0) continue;
    std::fprintf(stderr,
                 QM_FMT("Warning: %s: %" PRIu64 " records on contig %s of %s, which the reference lacks, are not "
                        "scored and not written\n"),
                 name.c_str(), n, contig.c_str(), vcfPath.c_str());
  }
}

void TNModelApplyAlgo::start() {
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  VCFHeader header;
  input->readHeader(header);
  // The records are written in the reference's order, which the input's
  // header need not list its contigs in.
  order_contigs_as_reference(header, *ctx->reference);
  header.addDef("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
  header.addInfo("ML_PROB", "1", "Float", "\"Machine learning probability\"");
  add_command_line_def(header, name, commandLine);
  writer = std::make_unique<VCFWriter>(name, GenomeIndex::Param{"vcf", ctx->mode == kModeShardedTraversal, false});
  {
    FailureCleanup::Creating creating;
    writer->open(outputPath.c_str());
  }
  writer->writeHeader(header);
  model->reset();
}

void TNModelApplyAlgo::finish() {
  if (ctx->mode == kModeHelp) return;
  if (writer) {
    writer->close();
    writer.reset();
  }
  std::printf("Output File %s is produced\n", outputPath.c_str());
  std::fflush(stdout);
  std::printf("%s\n", model->report().c_str());
  std::fflush(stdout);
}

void TNModelApplyAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (!r) return;
  merge_vcf_piece(*writer, r);
  model->merge(r->modelResult.get());
}

std::unique_ptr<Algo::Engine> TNModelApplyAlgo::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

TNModelApplyAlgo::Engine::Engine(const AlgoContext* ctx, TNModelApplyAlgo& owner)
    : VcfPieceEngine(ctx, owner, *owner.input, *owner.writer, owner.outputPath),
      header_(*owner.inputHeaders.front()),
      model_(owner.model->clone()) {}

TNModelApplyAlgo::Engine::~Engine() = default;

void TNModelApplyAlgo::Engine::prepare() {
  VcfPieceEngine::prepare();
  model_->reset();
}

void TNModelApplyAlgo::Engine::exec(Locus begin, Locus end) {
  this->begin = end;  // no reads are kept
  fetch(begin, end);
  for (const VCFCache::Event* ev : records_) {
    // A record reaching in from an earlier step was written there.
    if (ev->start < begin) continue;
    model_->apply(*ev, record_);
    write(record_, header_.getSamples());
  }
}

std::unique_ptr<Algo::Result> TNModelApplyAlgo::Engine::done() {
  auto r = std::make_unique<Result>();
  finishPiece(*r);
  r->modelResult = model_->newResult();
  return r;
}
