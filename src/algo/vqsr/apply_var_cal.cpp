/*
 * Parses and checks the options of a VCF recalibration, claims its files, and gathers the shards'
 * pieces into one output. The constructor ends with either one model for each --vqsr_model option
 * or a single model built from the separate options, never a mix. Engines made by newEngine copy
 * the models and clone the writer; merge then appends each piece, and finish closes the output. In
 * help mode the constructor returns before the writer exists, and finish and report do nothing.
 */
#include "algo/vqsr/apply_var_cal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/string_split.h"
#include "genome/fasta.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_cache.h"

namespace {

// Only vcf has a letter; the other rows yield 0, so parseOptions tells them apart by their row
// index. The null row ends the table.
const OptionDef kOptions[] = {
    {"vcf", required_argument, 'v', "VCF file"},
    {"var_type", required_argument, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"recal", required_argument, 0, "Recalibration file, output from algo VarCal "},
    {"vqsr_model", required_argument, 0, nullptr},
    {"ignore_input_filters", required_argument, 0, nullptr},
    {"tranches_file", required_argument, 0, "Tranches file, output from algo VarCal"},
    {"sensitivity", required_argument, 0, "Truth sensitivity level"},
    {"vqslod_cutoff", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

ApplyVarCal::ApplyVarCal(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                     "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                     "         --recal recal.vcf --sensitivity 99 \\\n"
                     "         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n"),
              kOptions);
    return;
  }
  commandLine = algo_command_line(ctx->commandLine, argc, argv);
  ignoreFilters = std::make_unique<FilterSet>();
  // Receives the options that describe a lone model. Anything in it rules out --vqsr_model,
  // whichever came first on the command line, because the check waits until parsing is over.
  std::map<std::string, std::string> single;
  parseOptions(argc, argv, single);
  // Exactly one argument may follow the options: with argc 8, only optind 7 passes both tests.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (vcfPath.empty()) throw InvalidArgument(name + ": missing input vcf file");
  if (models.empty()) buildSingleModel(single);
  else if (!single.empty())
    throw InvalidArgument(ERRFMT("%s: --vqsr_model and other options in [var_type, recal, tranches_file, "
                                 "sensitivity, vqslod_cutoff] are exclusive\n",
                                 name.c_str()));
  output = argv[optind];
  ctx->reference->getContigs(contigs, contigIndex);
  claimInput(vcfPath, "input VCF");
  for (const std::unique_ptr<RecalModel>& m : models) {
    claimInput(m->recal, "recalibration VCF");
    if (!m->tranchesFile.empty()) claimInput(m->tranchesFile, "tranches file");
  }
  claimVcfOutputWithIndex(output);
  // The engines write their pieces beside it, the shard number last.
  claimParts(output, 0);
  writer = std::make_unique<VCFWriter>(name, GenomeIndex::Param{"vcf", ctx->mode == kModeShardedTraversal});
}

ApplyVarCal::~ApplyVarCal() = default;

void ApplyVarCal::parseOptions(int argc, char** argv, std::map<std::string, std::string>& single) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0 && c != 'v') throw InvalidArgument(name + ": unknown option");
    const std::string option = c == 'v' ? "vcf" : parser.rows()[idx].name;
    if (option == "vcf") {
      vcfPath = optarg;
      if (!checkVcfContigs(ctx->reference, optarg, true))
        throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
    } else if (option == "vqsr_model") {
      addVqsrModel(optarg);
    } else if (option == "ignore_input_filters") {
      // Every piece but "." counts, the empty one included (it matches nothing).
      for (const std::string& f : split_by_char(optarg, ','))
        if (f != ".") ignoreFilters->insert(f);
    } else {
      // A repeated option replaces its earlier value here, whereas each --vqsr_model adds another
      // model.
      single[option] = optarg;
    }
  }
}

void ApplyVarCal::addVqsrModel(const char* arg) {
  // Its messages speak of the option, and of its var_type once known, so
  // that each names the model it is about.
  auto model = std::make_unique<RecalModel>(name + ": --vqsr_model");
  model->keyPrefix.clear();
  std::map<std::string, std::string> values;
  // The argument is a comma-separated list of key=value pairs, such as var_type=SNP,recal=r.vcf.
  split_key_value_map(arg, ",", "=", values);
  if (!model->parseParams(values))
    throw InvalidArgument(ERRFMT("%s: Failed to parse recal model \"%s\"\n", name.c_str(), arg));
  const std::string type = model->params.at("var_type");
  model->name += " var_type=" + type;
  for (const std::unique_ptr<RecalModel>& other : models) {
    // varType is a bit mask. Equal masks would also pass the overlap test below, so they are
    // caught first to get their own message. Models must not share a bit, since an engine applies
    // each model whose mask matches the record's class and would recalibrate that record twice.
    if (other->varType == model->varType)
      throw InvalidArgument(ERRFMT("%s: Duplicated vqsr model for var_type %s\n", name.c_str(), type.c_str()));
    if (other->varType & model->varType)
      throw InvalidArgument(ERRFMT("%s: vqsr model for var_type %s is conflicting with some other vqsr model "
                                   "var_type %s\n",
                                   name.c_str(), type.c_str(), other->params.at("var_type").c_str()));
  }
  models.push_back(std::move(model));
}

void ApplyVarCal::buildSingleModel(const std::map<std::string, std::string>& single) {
  auto model = std::make_unique<RecalModel>(name);
  std::map<std::string, std::string> values = single;
  // emplace leaves an existing key alone, so SNP applies only when --var_type was not given.
  values.emplace("var_type", "SNP");
  if (!model->parseParams(values)) throw InvalidArgument(ERRFMT("%s: Failed to parse recal model\n", name.c_str()));
  models.push_back(std::move(model));
}

std::unique_ptr<Algo::Engine> ApplyVarCal::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  // The engine's constructor dereferences input and writer, so start must have created the input
  // before this is called.
  return std::make_unique<Engine>(&threadCtx, *this);
}

void ApplyVarCal::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  // A null result, or one of another type, is skipped. A shard's fault is thrown before its piece
  // is appended, so none of that shard's records reach the output.
  auto* r = dynamic_cast<Result*>(result.get());
  if (!r) return;
  if (!r->fault.empty()) throw RuntimeError(r->fault);
  writer->mergeTempFile(r, r->tempPath.c_str());
  unlink(r->tempPath.c_str());
  FailureCleanup::process().drop(r->tempPath);
}

void ApplyVarCal::finish() {
  // The writer is reset below, which makes a second call return here.
  if (ctx->mode == kModeHelp || !writer) return;
  input.reset();
  models.clear();
  writer->close();
  writer.reset();
  ignoreFilters.reset();
  // Engines add their counts in their destructors, so this total covers only the engines destroyed
  // by now.
  const uint64_t noAlt = noAltRecords.load();
  if (noAlt)
    std::fprintf(stderr,
                 QM_FMT("Warning: %s: %lu records without an alternate allele other than REF were written "
                        "unchanged\n"),
                 name.c_str(), static_cast<unsigned long>(noAlt));
}

void ApplyVarCal::report(std::map<std::string, std::vector<std::string>>& stats) {
  if (ctx->mode == kModeHelp) return;
  char size[32];
  // The size is read from the path, so it is final only after finish has closed the writer.
  std::snprintf(size, sizeof size, "%ld", static_cast<long>(iohandle_file_size(output.c_str())));
  stats["output file size"].push_back(size);
}

namespace {
TemplateAlgoBuilder<ApplyVarCal> g_applyVarCalBuilder("ApplyVarCal");
}  // namespace
