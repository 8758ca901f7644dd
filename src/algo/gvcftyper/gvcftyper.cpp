/*
 * Sets up and steers joint genotyping of gVCF inputs. The constructor turns the command line into
 * settings and picks one of three paths: print help, merge partial files, or genotype the inputs.
 * For genotyping, start merges the input headers and, when io_threads is set, creates the
 * streamer; from then on that pointer decides which engine newEngine builds and where merge sends
 * each result. The streamer must exist before engines are made, and it is finished before the base
 * class closes the run.
 */
#include "algo/gvcftyper/gvcftyper.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iostream>
#include <string>

#include "algo/gvcftyper/streamer.h"
#include "algo/option_parser.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/string_split.h"
#include "io/iohandle_open.h"

namespace {

// The third field is what getopt returns. Rows with 0 there are told apart by their name in the
// constructor, so a new option needs both a row here and a branch there. The null row ends the
// table.
const OptionDef kGVCFtyperOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input gVCF file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, "Maximum number of alternate alleles (default: 100)"},
    {"merge", no_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"split_by_sample", required_argument, 0, nullptr},
    {"uniquify_samples", no_argument, 0, nullptr},
    {"io_threads", required_argument, 0, nullptr},
    {"io_qdepth", required_argument, 0, nullptr},
    {"io_winsize", required_argument, 0, nullptr},
    {"io_minskip", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Returns the place of text in the list, ignoring case, or -1. Callers store that place as the
// mode itself, so the order of their words must match the mode values: "confident" gives emit mode
// 1.
int word_index(const char* text, std::initializer_list<const char*> words) {
  int i = 0;
  for (const char* w : words) {
    if (!strcasecmp(text, w)) return i;
    ++i;
  }
  return -1;
}


// Paths from standard input, one a line, for input lists too long for a
// command line.
void read_paths(std::vector<std::string>& out) {
  char buf[1024];
  while (std::fgets(buf, sizeof buf, stdin)) {
    // Strips line ends of both kinds, so "a.g.vcf\r\n" gives "a.g.vcf"; a last line without a line
    // end is kept too.
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
    out.emplace_back(buf, n);
  }
}

}  // namespace

// A global object, so it is constructed during static initialization and no code here has to call
// it.
TemplateAlgoBuilder<GVCFtyper> gvcftyper_builder("GVCFtyper");

// Options may come in any order, so checks that involve two of them wait until the loop is done.
// Failures are thrown as InvalidArgument. In genotyping and merge mode the first argument after
// the options is the output file; what follows it depends on the mode.
GVCFtyper::GVCFtyper(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
  setCommandLine(argc, argv);
  OptionParser parser;
  parser.addOptions(kGVCFtyperOptions);
  // Returns before any argument is checked, so help needs neither an output file nor a reference.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -v "
                        "input.g.vcf[.gz] [algo_options] output.vcf[.gz]\n"),
                 name.c_str(), name.c_str());
    std::fputs(QM_FMT("Or,\n"), stderr);
    std::fprintf(stderr,
                 QM_FMT("  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
                        "output.vcf[.gz] input.g.vcf[.gz] ...\n\n"),
                 name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  bool mergeMode = false;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'd') {
      dbsnpPath = option_path(name, "dbsnp", optarg);
      continue;
    }
    if (c == 'v') {
      inputs.emplace_back(option_path(name, "input", optarg));
      continue;
    }
    // Only rows with value 0 get past this point, which is what makes idx usable as the row of the
    // option.
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    if (opt == "annotation") {
      // Repeated options add to the list, so "--annotation A,B --annotation C" gives three
      // entries. They are applied only after the input headers are merged.
      for (std::string& a : split_by_char(optarg, ',')) annotationList.push_back(std::move(a));
    } else if (opt == "call_conf") {
      callConf = option_real(name, "call_conf", optarg, 0, std::numeric_limits<double>::max());
    } else if (opt == "emit_conf") {
      emitConf = option_real(name, "emit_conf", optarg, 0, std::numeric_limits<double>::max());
    } else if (opt == "emit_mode") {
      int w = word_index(optarg, {"variant", "confident", "all"});
      if (w < 0) throw InvalidArgument(name + ": unknown emit mode " + optarg);
      emitMode = w;
    } else if (opt == "genotype_model") {
      int w = word_index(optarg, {"coalescent", "multinomial"});
      if (w < 0) throw InvalidArgument(name + ": unknown genotype model " + optarg);
      genotypeModel = w;
    } else if (opt == "indel_heterozygosity") {
      indelHeterozygosity = option_real(name, "indel_heterozygosity", optarg, 0, 1);
    } else if (opt == "snp_heterozygosity") {
      snpHeterozygosity = option_real(name, "snp_heterozygosity", optarg, 0, 1);
    } else if (opt == "max_alt_alleles") {
      param.max_alt_alleles = option_int32(name, "max_alt_alleles", optarg, 0);
    } else if (opt == "merge") {
      mergeMode = true;
    } else if (opt == "split_by_sample") {
      claimInput(optarg, "sample split file");
      loadSplitConfig(option_path(name, "split_by_sample", optarg));
    } else if (opt == "uniquify_samples") {
      param.uniquify_samples = true;
    } else if (opt == "io_threads") {
      param.io_threads = option_int32(name, "io_threads", optarg, 0, kMaxPoolThreads);
    } else if (opt == "io_qdepth") {
      param.io_qdepth = option_int32(name, "io_qdepth", optarg, 0);
    } else if (opt == "io_winsize") {
      param.io_winsize = option_int32(name, "io_winsize", optarg, 0);
    } else if (opt == "io_minskip") {
      param.io_minskip = option_int32(name, "io_minskip", optarg, 0);
    }
  }
  // After the loop optind points at the first argument that is no option, the output path.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  outputPath = option_path(name, "output", argv[optind]);

  // Merging partial files needs neither gVCF inputs nor a reference, so this branch returns before
  // those checks.
  if (mergeMode) {
    modes |= 1u << kModeNonTraversal;
    if (ctx->mode != kModeNonTraversal)
      throw InvalidArgument(name + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw InvalidArgument(name + ": no partial files for merge");
    // The partial files are written out before any shard would run: there is
    // no window stream to feed.
    if (param.io_threads > 0) throw InvalidArgument(name + ": option --merge and --io_threads are mutually exclusive");
    // In this mode the arguments after the output are partial files, not gVCFs, and at least one
    // is required.
    for (int i = optind + 1; i < argc; ++i) claimInput(argv[i], "partial file");
    claimVcfOutput();
    mergeCommandLine = quoted_command_line(ctx->commandLine, argc, argv);
    int count = argc - optind - 1;
    char** files = argv + optind + 1;
    // The merge runs later, when the action is called. The lambda keeps a pointer into argv, not a
    // copy of the paths, so argv must still be alive then.
    nonTraversalAction = [this, count, files] { mergeFiles(count, files); };
    return;
  }
  // Inputs after the output path are placed behind those given with --vcf. The order counts, as
  // the output's sample columns follow it.
  for (int i = optind + 1; i < argc; ++i) inputs.emplace_back(argv[i]);
  // A dash is special only as the last input: it is removed, and the paths from standard input
  // take its place behind the inputs already listed.
  if (!inputs.empty() && inputs.back() == "-") {
    inputs.pop_back();
    read_paths(inputs);
  }
  // Checked after standard input is read, so an empty list there fails as well.
  if (inputs.empty()) throw InvalidArgument(name + ": missing input vcf files");
  for (const std::string& p : inputs) claimInput(p, "input gVCF");
  // A path given twice only draws a warning here; duplicate sample names are judged later, when
  // the headers are merged.
  std::map<std::string, int> seen;
  for (const std::string& p : inputs) ++seen[p];
  for (const auto& [path, n] : seen)
    if (n > 1)
      std::fprintf(stderr, QM_FMT("Warning: %s: input file %s specified more than once\n"), name.c_str(),
                   path.c_str());
  if (param.io_threads > 0 && !splitGroups.empty())
    throw InvalidArgument(name + ": option --split_by_sample and --io_threads are mutually exclusive");
  // A run limited by --shard writes a partial file for a later merge, which
  // only the shard path writes; the stream would also run on past the last
  // shard to the contig's end.
  if (param.io_threads > 0 && ctx->mode == kModeShardedTraversal)
    throw InvalidArgument(name + ": option --shard and --io_threads are mutually exclusive");
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  // Without traversal no shard would run and nothing would be genotyped:
  // only a merge of partial files works that way.
  if (ctx->mode == kModeNonTraversal) throw InvalidArgument(name + ": a run without traversal needs --merge");
  // The output is claimed last, after all inputs are claimed and the settings have passed their
  // checks.
  claimVcfOutput();
}

GVCFtyper::~GVCFtyper() {
  // A run that failed before finish still stops the stream's pools first.
  streamer.reset();
  // Engines' copies are gone by now; the readers own the shared indexes.
  readers.clear();
}

// Headers are merged only for runs that genotype; help and partial-file merges have no input gVCFs
// to open. The streamer comes last, so it is built on an algorithm whose readers and sample names
// are ready.
void GVCFtyper::start() {
  if (ctx->mode != kModeNonTraversal && ctx->mode != kModeHelp) mergeVCFHeaders();
  VariantCallAlgo::start();
  if (param.io_threads >= 1 && ctx->mode != kModeNonTraversal && ctx->mode != kModeHelp)
    streamer = std::make_unique<Streamer>(ctx, *this);
}

// The streamer is finished and released before the base class finishes, so its remaining work is
// done while the base class can still take it.
void GVCFtyper::finish() {
  if (streamer) {
    streamer->finish();
    streamer.reset();
  }
  VariantCallAlgo::finish();
}

// Without a streamer, results take the base class's way. With one, only the steps of a
// StreamResult are handed on, together with their shard; the result itself is freed when this
// returns.
void GVCFtyper::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (!streamer) {
    VariantCallAlgo::merge(shard, std::move(result));
    return;
  }
  if (auto* r = dynamic_cast<StreamResult*>(result.get())) streamer->submit(shard, r->steps);
}

// Must be called after start, because the streamer is what selects the engine: before that, even a
// run with io_threads would get the shard engine.
std::unique_ptr<Algo::Engine> GVCFtyper::newEngine(const AlgoContext& threadCtx, int) {
  if (streamer) return std::make_unique<StreamEngine>(&threadCtx, *this, streamer.get());
  return std::make_unique<ShardEngine>(&threadCtx, *this);
}

// Adds one size per input in input order, so a path given twice is listed twice, and then lets the
// base class add its own figures.
void GVCFtyper::report(std::map<std::string, std::vector<std::string>>& stats) {
  std::vector<std::string>& sizes = stats["input file size"];
  for (const std::string& p : inputs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(iohandle_file_size(p.c_str())));
    sizes.push_back(buf);
  }
  VariantCallAlgo::report(stats);
}
