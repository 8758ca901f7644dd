#include "algo/sv/tnsv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>

#include "algo/option_parser.h"
#include "algo/sv/sv_evidence.h"
#include "algo/tumor_normal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_sorter.h"

namespace {

// The stand-alone option table: every row takes a value. The map reader also
// knows syn_mode, max_isize and min_isize, which only the embedding caller
// sets. bam_tmp_output is taken and ignored, so it has no help line.
const OptionDef kOptions[] = {
    {"normal_sample", required_argument, 0, "Normal sample name. If not set, tumor-only mode is used"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"max_locus_gap", required_argument, 0,
     "Largest distance between a clip and the junction it joins (default: 0)"},
    {"min_read_support", required_argument, 0, "Reads a junction needs in syn mode (default: 3)"},
    {"max_seq_padding", required_argument, 0, "Sequence padding of the later stages; unused here (default: 150)"},
    {"min_mut_len", required_argument, 0, "Minimum clip length of a junction (default: 10)"},
    {"init_min_read_support", required_argument, 0,
     "A junction needs more supporting reads than this (default: 1)"},
    {"min_maq_sv", required_argument, 0, "Minimum mapping quality of an evidence read (default: 6)"},
    {"data_tmp_output", required_argument, 0, "Junction evidence file (default: output.data.vcf.gz)"},
    {"bam_tmp_output", required_argument, 0, nullptr},
    {"mate_tmp_output", required_argument, 0, "Abnormal pair evidence file (default: output.mat.vcf.gz)"},
    {"read_flag_mask", required_argument, 0,
     "Changes to the flags of reads left out (see driver --help read_flag_bits)"},
    {nullptr, 0, 0, nullptr},
};

// Reads the evidence lag behind each step and the reads fetched around it.
constexpr Locus kStepLag = 150;
// Sorter sizes: lines per temporary piece, contig groups.
constexpr int kSorterPieceLines = 1000000;
constexpr int kSorterGroups = 256;

Locus sat(Locus x) { return x > kStepLag ? x - kStepLag : 0; }

TemplateAlgoBuilder<TNsv> tnsv_builder("TNsv", false);

}  // namespace

Locus tnsv_window_end(Locus shardEnd, Locus contigLength) {
  return static_cast<Locus>(std::min<uint64_t>(contigLength, uint64_t(shardEnd) + kStepLag));
}

TNsvStepWindow tnsv_step_window(Locus S, Locus E, Locus L, Locus b, Locus c) {
  TNsvStepWindow w;
  w.coreStart = b == S ? b : sat(b);
  w.coreEnd = c == E ? c : sat(c);
  w.fetchStart = sat(w.coreStart);
  w.fetchEnd = c == E ? tnsv_window_end(E, L) : c;
  w.nextBegin = c > 2 * kStepLag ? c - 2 * kStepLag : 0;
  return w;
}

TNsv::TNsv(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]), standAlone_(true) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo %s --tumor_sample TUMOR [--normal_sample NORMAL] [algo_options] output\n\n"),
              kOptions);
    return;
  }
  OptionParser parser;
  parser.addOptions(kOptions);
  std::map<std::string, const char*> options;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // getopt_long has named the word it did not take.
    if (c != 0) throw InvalidArgument(name + ": unknown option ");
    options[parser.rows()[idx].name] = optarg;
  }
  applyOptions(options, argc - optind, argv + optind, false);
}

TNsv::TNsv(AlgoContext* ctx, const std::string& algoName, const OncoSVAlgoParam& p, const std::string names[5])
    : Algo(ctx, algoName), param(p) {
  modes = 1u << kModeTraversal;
  param.flagMask = OncoSVAlgoParam::kDefaultFlagMask;
  param.flagMaskFixed = OncoSVAlgoParam::kFixedFlagMask;
  normal_sample = names[0];
  tumor_sample = names[1];
  output = names[2];
  data_tmp_output = names[3];
  mate_tmp_output = names[4];
  validate();
}

TNsv::TNsv(AlgoContext* ctx, const std::string& algoName, const std::map<std::string, const char*>& options, int argc,
           char** argv, bool strict)
    : Algo(ctx, algoName) {
  modes = 1u << kModeTraversal;
  applyOptions(options, argc, argv, strict);
}

TNsv::~TNsv() = default;

void TNsv::applyOptions(const std::map<std::string, const char*>& options, int argc, char** argv, bool strict) {
  param.flagMask = OncoSVAlgoParam::kDefaultFlagMask;
  param.flagMaskFixed = OncoSVAlgoParam::kFixedFlagMask;
  // Values are read whole and within range: a typo must end the run, not
  // run it with 0.
  auto number = [&](const std::string& opt, const char* text, int64_t lo, int64_t hi) {
    return option_integer(name, opt.c_str(), text, lo, hi);
  };
  for (const auto& [opt, text] : options) {
    if (opt == "normal_sample") normal_sample = text;
    else if (opt == "tumor_sample") tumor_sample = text;
    else if (opt == "max_locus_gap") param.max_locus_gap = int32_t(number(opt, text, 0, INT32_MAX));
    else if (opt == "min_read_support") param.clip_min_read_support = uint32_t(number(opt, text, 0, UINT32_MAX));
    else if (opt == "max_seq_padding") param.max_seq_padding = int32_t(number(opt, text, 0, INT32_MAX));
    else if (opt == "min_mut_len") param.min_mut_len = uint32_t(number(opt, text, 0, UINT32_MAX));
    else if (opt == "init_min_read_support") param.init_min_read_support = uint32_t(number(opt, text, 0, UINT32_MAX));
    else if (opt == "syn_mode") param.syn_mode = 1;
    else if (opt == "max_isize") param.MaxGap = int32_t(number(opt, text, INT32_MIN, INT32_MAX));
    else if (opt == "min_isize") param.MinGap = int32_t(number(opt, text, INT32_MIN, INT32_MAX));
    else if (opt == "min_maq_sv") param.min_mapQ = int32_t(number(opt, text, 0, 255));
    else if (opt == "data_tmp_output") data_tmp_output = text;
    else if (opt == "mate_tmp_output") mate_tmp_output = text;
    else if (opt == "read_flag_mask") param.flagMaskSpec = text;
    else if (opt == "bam_tmp_output") continue;  // taken for compatibility; nothing is written there
    else if (strict) throw InvalidArgument(name + ": unknown option");
  }
  if (argc < 1) throw InvalidArgument(name + ": missing output file");
  if (argc > 1) throw InvalidArgument(name + ": extra argument after output");
  output = argv[0];
  if (output.empty()) throw InvalidArgument(name + ": missing output file");
  validate();
}

void tnsv_find_samples(const std::string& algo, const std::vector<ReadGroupInfo>& groups, const std::string& tumor,
                       const std::string& normal, int32_t& tumorIndex, int32_t& normalIndex) {
  check_tumor_normal_differ(algo, tumor, normal);
  tumorIndex = normalIndex = -1;
  // The first group of neither sample. It is told after the named samples
  // were looked for: a misspelt name leaves its sample's groups over, and
  // the name is what the user must mend.
  const ReadGroupInfo* stray = nullptr;
  for (const ReadGroupInfo& rg : groups) {
    // A group without SM is told below, by its ID; an empty SM names no
    // sample either, and is told as the other tumour/normal callers do.
    if (rg.sample) check_read_group_named(algo, rg);
    const int32_t index = rg.sampleIndex;
    if ((tumorIndex != -1 && index == tumorIndex) || (normalIndex != -1 && index == normalIndex)) continue;
    const std::string sample = rg.sample ? rg.sample : "";
    if (sample == tumor) {
      if (tumorIndex != -1) throw InvalidArgument(algo + ": multiple tumor sample id");
      tumorIndex = index;
    } else if (!normal.empty() && sample == normal) {
      if (normalIndex != -1) throw InvalidArgument(algo + ": multiple normal sample id");
      normalIndex = index;
    } else if (!stray) {
      stray = &rg;
    }
  }
  check_samples_present(algo, tumor, tumorIndex, normal, normalIndex);
  if (!stray) return;
  const std::string held = stray->sample ? std::string("SM tag \"") + stray->sample + "\""
                                         : std::string("read group \"") + (stray->id ? stray->id : "") +
                                               "\" without an SM tag";
  throw InvalidArgument(algo + ": the input bam file has " + held + ", which is " +
                        (normal.empty() ? "not the tumor sample \"" + tumor + "\" (no normal sample is named)"
                                        : "neither the tumor sample \"" + tumor + "\" nor the normal sample \"" +
                                              normal + "\""));
}

void TNsv::validate() {
  if (!param.flagMaskSpec.empty())
    param.flagMask = static_cast<uint32_t>(apply_read_flag_mask(static_cast<int>(param.flagMask),
                                                                param.flagMaskSpec.c_str(),
                                                                static_cast<int>(param.flagMaskFixed)));
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  static const std::vector<ReadGroupInfo> kNoGroups;
  const ReadHeader* header = ctx->reads->header();
  tnsv_find_samples(name, header ? header->readGroups : kNoGroups, tumor_sample, normal_sample, tumorIndex,
                    normalIndex);
  if (header) check_inputs_cover_run(name, *header, ctx->intervals);
  if (standAlone_) {
    // The evidence files are the run's only outputs: beside the output
    // unless named, never in the temporary directory that goes at exit.
    if (data_tmp_output.empty() || mate_tmp_output.empty()) claimOutputPrefix(output);
    if (data_tmp_output.empty()) data_tmp_output = output + ".data.vcf.gz";
    if (mate_tmp_output.empty()) mate_tmp_output = output + ".mat.vcf.gz";
  }
  if (!data_tmp_output.empty()) claimVcfOutputWithIndex(data_tmp_output);
  if (!mate_tmp_output.empty()) claimVcfOutputWithIndex(mate_tmp_output);
  modes |= 1u << kModeShardedTraversal;
}

void TNsv::startSorter(std::unique_ptr<VcfSorter>& sorter, std::string& path, const char* suffix) {
  if (path.empty()) {
    // An evidence file of the run's own (Kelsomir's SV stage reads it):
    // a failing run leaves neither it nor its index, a killed run's goes
    // now with its pieces.
    claimTempFile(output + suffix, 7);
    FailureCleanup::Creating creating;
    path = Algo::tempfile(ctx->tempDir, output + suffix, 7);
    FailureCleanup::process().addFile(path);
    FailureCleanup::process().addFile(path + ".tbi");
  }
  // The engines write their pieces beside it, the shard number last; the
  // sorter its own.
  claimParts(path, 0);
  claimSortPieces(path);
  sorter = std::make_unique<VcfSorter>(name, &contigs_, path, kSorterPieceLines, kSorterGroups);
  VCFHeader header;
  header.setContigs(contigs_, nullptr);
  if (!commandLine.empty()) add_command_line_def(header, name, commandLine);
  sorter->setHeader(header);
  sorter->pool = ctx->pool;
  sorter->tempDir = ctx->tempDir;
}

void TNsv::start() {
  Algo::start();
  if (ctx->mode == kModeHelp || output.empty()) return;
  contigs_ = ctx->reads->header()->contigs;
  startSorter(dataSorter, data_tmp_output, ".data.vcf.gz");
  startSorter(mateSorter, mate_tmp_output, ".mat.vcf.gz");
}

void TNsv::mergeFile(VcfSorter* sorter, const std::string& path) {
  if (path.empty() || !sorter) return;
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in)
    throw InvalidArgument(name + ": cannot open file " + path + ", " + std::strerror(errno));
  try {
    sorter->addFile(in);
  } catch (...) {
    std::fclose(in);
    throw;
  }
  std::fclose(in);
  unlink(path.c_str());
  FailureCleanup::process().drop(path);
}

void TNsv::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (!r) return;
  mergeFile(dataSorter.get(), r->dataPath);
  mergeFile(mateSorter.get(), r->matePath);
}

void TNsv::finish() {
  for (std::unique_ptr<VcfSorter>* sorter : {&dataSorter, &mateSorter}) {
    if (!*sorter) continue;
    (*sorter)->finish();
    sorter->reset();
  }
}

std::unique_ptr<Algo::Engine> TNsv::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

TNsv::Engine::~Engine() {
  if (dataFile) std::fclose(dataFile);
  if (mateFile) std::fclose(mateFile);
}

void TNsv::Engine::openPiece(std::string& path, FILE*& file, const std::string& base) {
  FailureCleanup::Creating creating;
  path = tempfile(base, 0);
  file = std::fopen(path.c_str(), "w");
  if (!file) throw InvalidArgument(owner.name + ": cannot open file " + path + ", " + std::strerror(errno));
}

void TNsv::Engine::prepare() {
  Algo::Engine::prepare();
  const Locus length = ctx->contig ? ctx->contig->end : end;
  begin = sat(ctx->shard.start);
  end = tnsv_window_end(ctx->shard.end, length);
  openPiece(dataPath, dataFile, owner.data_tmp_output);
  openPiece(matePath, mateFile, owner.mate_tmp_output);
}

void TNsv::Engine::exec(Locus b, Locus c) {
  static TimerStat* travTimer = get_timer("SVTrav");
  static TimerStat* fetchTimer = get_timer("fetch");
  static TimerStat* detTimer = get_timer("SCDet");
  TimerScope trav(travTimer);
  const Locus length = ctx->contig ? ctx->contig->end : ctx->shard.end;
  const TNsvStepWindow w = tnsv_step_window(ctx->shard.start, ctx->shard.end, length, b, c);
  begin = w.nextBegin;
  if (w.coreStart >= w.coreEnd || !ctx->reads) return;
  std::list<Read*> reads;
  {
    TimerScope t(fetchTimer);
    ctx->reads->getReads(w.fetchStart, w.fetchEnd, owner.param.flagMask, reads);
  }
  if (reads.empty()) return;
  TimerScope t(detTimer);
  SvStep step;
  step.contig = ctx->shard.contig;
  step.contigEnd = length;
  step.coreStart = w.coreStart;
  step.coreEnd = w.coreEnd;
  step.fetchStart = w.fetchStart;
  step.fetchEnd = w.fetchEnd;
  step.param = &owner.param;
  step.tumorIndex = owner.tumorIndex;
  step.pool = ctx->pool;
  step.reference = ctx->reference;
  collect_sv_evidence(step, reads, dataFile, mateFile);
}

void tnsv_close_piece(const std::string& algo, const std::string& path, FILE* f) {
  // A write that failed earlier leaves only the stream's error flag; a
  // close may not see it, and the shard's evidence would be lost quietly.
  const bool failed = std::ferror(f) != 0;
  const int closed = std::fclose(f);
  const int err = closed != 0 ? errno : EIO;
  if (closed != 0 || failed)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(), std::strerror(err)));
}

void TNsv::Engine::closePiece(std::string& path, FILE*& file) {
  if (!file) return;
  FILE* f = file;
  file = nullptr;
  tnsv_close_piece(owner.name, path, f);
}

std::unique_ptr<Algo::Result> TNsv::Engine::done() {
  closePiece(dataPath, dataFile);
  closePiece(matePath, mateFile);
  auto r = std::make_unique<Result>();
  r->dataPath = dataPath;
  r->matePath = matePath;
  return r;
}
