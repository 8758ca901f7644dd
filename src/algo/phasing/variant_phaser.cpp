/*
 * Sets up and tears down a phasing run around the engines that do the work. The constructor parses
 * the options, claims the output paths, opens the input through the VCF cache and completes the
 * output header; start opens the writers with that header and lends them to the output object;
 * finish writes what is still held back and closes everything. That order is required, because
 * each step uses what the one before it built. In help mode the constructor stops after printing
 * the usage, so start and finish leave the outputs alone. The lookup tables at the top are
 * process-wide and filled during static initialization.
 */
#include "algo/phasing/variant_phaser.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/option_parser.h"
#include "algo/phasing/phasing_engine.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "genome/fasta.h"
#include "io/iohandle_open.h"
#include "reads/filters/read_flag_filter.h"

namespace PHASER {

namespace {

// The fill comes first and four entries are then overwritten, so 'N', lower case letters and any
// other byte share code 4.
std::array<uint8_t, 256> makeBaseCode() {
  std::array<uint8_t, 256> t;
  t.fill(4);
  t['A'] = 0;
  t['C'] = 1;
  t['G'] = 2;
  t['T'] = 3;
  return t;
}

std::array<double, 256> makeQualWeight() {
  std::array<double, 256> t;
  // The cap at 40 bounds what a single base can contribute: quality 20 weighs 100, quality 40
  // weighs 10000, and quality 60 also weighs 10000. The loop stops before 255, which gets its own
  // value below.
  for (int q = 0; q < 255; ++q) t[static_cast<size_t>(q)] = std::pow(10.0, std::min(q, 40) / 10.0);
  t[255] = 0;  // quality unknown
  return t;
}

}  // namespace

const std::array<uint8_t, 256> baseCode = makeBaseCode();
// Index 4 is the terminating NUL, so every value found in baseCode is a valid index here, though
// code 4 yields no letter.
const char baseLetters[5] = "ACGT";
const std::array<double, 256> qualWeight = makeQualWeight();
int32_t debugLevel = 0;

// An unset variable gives 0, a value without '#' gives 1, and "chr1#3" gives 3. A '#' with no
// number behind it gives 0, because strtol returns 0 when it finds no digits.
int32_t debugLevelFrom(const char* value) {
  if (!value) return 0;
  const char* hash = std::strchr(value, '#');
  if (!hash) return 1;
  return static_cast<int32_t>(std::strtol(hash + 1, nullptr, 10));
}

}  // namespace PHASER

namespace {

TemplateAlgoBuilder<VariantPhaser> variant_phaser_builder("VariantPhaser");

// Every option takes a value; only the input VCF is shown in the usage.
const OptionDef kOptions[] = {
    {"read_flag_mask", required_argument, 0, nullptr},
    {"var_type", required_argument, 0, nullptr},
    {"vcf", required_argument, 'v', "input vcf file"},
    {"ploidy", required_argument, 0, nullptr},
    {"call_conf", required_argument, 0, nullptr},
    {"max_region_size", required_argument, 0, nullptr},
    {"min_region_link", required_argument, 0, nullptr},
    {"trust_input_gt", required_argument, 0, nullptr},
    {"prune_factor", required_argument, 0, nullptr},
    {"prune_ratio", required_argument, 0, nullptr},
    {"min_phase_depth", required_argument, 0, nullptr},
    {"min_phase_depth_ratio", required_argument, 0, nullptr},
    {"min_phase_relative_ratio", required_argument, 0, nullptr},
    {"max_poor_depth_ratio", required_argument, 0, nullptr},
    {"ignore_del_len", required_argument, 0, nullptr},
    {"out_bed", required_argument, 0, nullptr},
    {"output_bed_tag", required_argument, 0, nullptr},
    {"out_ext", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Bound of the real-valued options: far above any useful value, and short in messages.
constexpr double kRealMax = 1e9;

}  // namespace

// Throws InvalidArgument on bad options or missing inputs. The checks on the reference and the
// reads come before any path is claimed or the VCF is opened, so a wrong call fails early and with
// a plain message.
VariantPhaser::VariantPhaser(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]), output(argv[0]) {
  modes = 1u << kModeTraversal;
  const std::string commandLine = algo_command_line(ctx->commandLine, argc, argv);
  OptionParser parser;
  parser.addOptions(kOptions);
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                        "         --algo %s [algo_options] output.vcf[.gz]\n\n"),
                 name.c_str(), name.c_str());
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    return;
  }
  parseOptions(argc, argv);

  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));

  // The merge reads the input again while it writes: no output may be the
  // input or its index.
  claimInput(inputVcf, "input VCF");
  claimVcfOutputWithIndex(outputVcf);
  if (!outputExt.empty()) claimVcfOutputWithIndex(outputExt);
  if (!param.out_bed.empty()) claimOutput(param.out_bed);

  vcfcache = std::make_unique<VCFCache>(inputVcf.c_str(), GenomeIndex::Param{});
  // Records are copied into the output: one the header does not describe
  // would make an output other tools cannot read.
  vcfcache->holdRecordsToHeader();
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  // Not strict: contigs the reference lacks get one warning, and their
  // records are not written.
  if (!vcfcache->checkContigs(contigs, ids, false))
    throw InvalidArgument(name + ": contigs in vcf " + inputVcf + " are not compatible with the reference");
  vcfcache->readHeader(header);
  // The records come in the reference's order, which the input's header
  // need not list its contigs in.
  header.orderContigs(contigs);
  // start takes the front of the sample list for the extension header, which is valid because of
  // this check.
  if (header.getSamples().size() != 1) throw InvalidArgument(name + ": only support single sample in vcf ");
  addCommandLineHeader(commandLine);
  // Must be in the header before start runs: start writes this header out, and copies the PS
  // definition from it into the extension header.
  header.addFormat("PS", "1", "Integer", "\"Phase set identifier\"");
  // The level is process-wide, so the object constructed last decides it for all of them.
  PHASER::debugLevel = PHASER::debugLevelFrom(std::getenv("dbgloc"));
}

VariantPhaser::~VariantPhaser() = default;

// Options are handled in the order given, and a repeated one overwrites its earlier value.
// read_flag_mask differs: each use is applied to the mask left by the use before it.
void VariantPhaser::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // Collects over the whole command line whether an option without influence on the phasing was
  // used, so that one warning after the loop covers them all. Once set it is not cleared by a
  // later option.
  bool noEffect = false;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // The vcf row is the only one in kOptions with a letter of its own. The other rows carry 0, so
    // for them the parser's return value says nothing and idx has to name the row.
    if (c == 'v') {
      inputVcf = optarg;
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    if (opt == "read_flag_mask") {
      param.read_flag_mask = apply_read_flag_mask(param.read_flag_mask, optarg, param.read_flag_fixed);
    } else if (opt == "var_type") {
      if (!strcasecmp(optarg, "SNP")) param.var_type = kVarSNP;
      else if (!strcasecmp(optarg, "INDEL")) param.var_type = kVarIndel;
      else if (!strcasecmp(optarg, "BOTH") || !strcasecmp(optarg, "ALL")) param.var_type = kVarBoth;
      else throw InvalidArgument(name + ": unknown variant type " + optarg);
      noEffect = noEffect || param.var_type != kVarSNP;
    } else if (opt == "ploidy") {
      // Values below 1 and other values than 2 fail with different messages; after a successful
      // parse the ploidy is therefore 2.
      param.ploidy = option_int32(name, o, optarg);
      if (param.ploidy < 1) throw InvalidArgument(name + ": invalid ploidy " + optarg);
      // The region phasing is diploid; any other ploidy would phase nothing.
      if (param.ploidy != 2)
        throw InvalidArgument(name + ": ploidy " + std::to_string(param.ploidy) + " is not supported, only 2");
    } else if (opt == "call_conf") {
      param.call_conf = option_real(name, o, optarg, 0, kRealMax);
    } else if (opt == "max_region_size") {
      // Regions are cut by span: below 2 bases no cut makes progress.
      param.max_region_size = option_int32(name, o, optarg, 2);
    } else if (opt == "min_region_link") {
      param.min_region_link = option_int32(name, o, optarg, 0);
    } else if (opt == "trust_input_gt") {
      // Any integer other than 0 switches the option on, negative numbers included.
      param.trust_input_gt = option_integer(name, o, optarg, INT64_MIN, INT64_MAX) != 0;
      noEffect = noEffect || param.trust_input_gt;
    } else if (opt == "prune_factor") {
      param.prune_factor = option_int32(name, o, optarg, 0);
    } else if (opt == "prune_ratio") {
      param.prune_ratio = option_real(name, o, optarg, 0, kRealMax);
    } else if (opt == "min_phase_depth") {
      param.min_phase_depth = option_int32(name, o, optarg, 0);
    } else if (opt == "min_phase_depth_ratio") {
      param.min_phase_depth_ratio = option_real(name, o, optarg, 0, kRealMax);
    } else if (opt == "min_phase_relative_ratio") {
      param.min_phase_relative_ratio = option_real(name, o, optarg, 0, kRealMax);
    } else if (opt == "max_poor_depth_ratio") {
      param.max_poor_depth_ratio = option_real(name, o, optarg, 0, kRealMax);
    } else if (opt == "ignore_del_len") {
      param.ignore_del_len = option_int32(name, o, optarg, 0);
    } else if (opt == "out_bed") {
      param.out_bed = option_path(name, o, optarg);
    } else if (opt == "output_bed_tag") {
      param.output_bed_tag = option_integer(name, o, optarg, INT64_MIN, INT64_MAX) != 0;
    } else if (opt == "out_ext") {
      outputExt = option_path(name, o, optarg);
    }
  }
  // After the loop optind stands at the first word that is not an option. Exactly one such word,
  // the output path, has to remain.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputVcf = option_path(name, "output", argv[optind]);
  // Can be tested only after the loop, since --vcf may stand anywhere among the options.
  if (inputVcf.empty()) throw InvalidArgument(name + ": missing input file");
  if (noEffect)
    std::fprintf(stderr,
                 QM_FMT("Warning: %s: --var_type and --trust_input_gt do not change the phasing: the input's "
                        "heterozygous SNPs are phased\n"),
                 name.c_str());
}

void VariantPhaser::addCommandLineHeader(const std::string& commandLine) {
  // Quoted, so that the blanks, commas, '=' and quotes of a command line
  // keep the header line readable by VCF parsers.
  add_command_line_def(header, name, quoted_header_value(commandLine));
}

void VariantPhaser::start() {
  Algo::start();
  // The constructor returned early in this mode, so there is no output path, and the header and
  // contigs were never filled.
  if (ctx->mode == kModeHelp) return;
  const GenomeIndex::Param indexParam{"vcf"};
  vcfWriter = std::make_unique<VCFWriter>(name, indexParam);
  vcfWriter->open(outputVcf.c_str());
  // The writers hold the records to the order they come in, the
  // reference's, also on contigs the header does not list.
  vcfWriter->setContigs(contigs);
  vcfWriter->writeHeader(header);
  if (!outputExt.empty()) {
    VCFHeader ext;
    ext.addSample(header.getSamples().front().c_str());
    // The extension header gets the same definitions as the main one, so both files describe these
    // fields alike. A field that the main header lacks is left out.
    for (const char* id : {"GT", "PS"}) {
      const char *number = nullptr, *type = nullptr, *description = nullptr;
      if (header.getFormat(id, &number, &type, &description)) ext.addFormat(id, number, type, description);
    }
    extWriter = std::make_unique<VCFWriter>(name, indexParam);
    extWriter->open(outputExt.c_str());
    extWriter->setContigs(contigs);
    const std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
    if (!groups.empty()) {
      // The map is ordered by assembly name, and only its first group is carried over. An empty
      // name sorts before all others and is passed on as a null pointer, meaning no assembly.
      const std::string& assembly = groups.begin()->first;
      ext.setContigs(groups.begin()->second, assembly.empty() ? nullptr : assembly.c_str());
    }
    extWriter->writeHeader(ext);
  }
  if (!param.out_bed.empty()) output.bedFile = std::make_unique<PhaseBedFile>(name, param.out_bed);
  // Borrowed pointers: the writers stay owned by this object. They are declared before output, so
  // they are destroyed after it. The extension pointer is null when no extension file was asked
  // for.
  output.vcfWriter = vcfWriter.get();
  output.extWriter = extWriter.get();
  output.outputBedTag = param.output_bed_tag;
  init_log10_tables(3);
}

std::unique_ptr<Algo::Engine> VariantPhaser::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Writes the held block first, then the remaining unphased stretches, and closes the files last.
// Both writing steps read records through vcfcache, so it must live until the loop is done.
void VariantPhaser::finish() {
  // vcfWriter is null when start never got as far as creating it; there is nothing to flush then.
  if (ctx->mode == kModeHelp || !vcfWriter) return;
  // This block was held back because a later shard could still have joined onto it. No shard
  // follows now, so it is final.
  if (currTailBlock) {
    output.setOutputContig(currTailBlock->chr);
    output.writeOutPhaseBlock(vcfWriter.get(), extWriter.get(), vcfcache.get(), *currTailBlock);
    currTailBlock.reset();
  }
  // The loop walks a copy while the shared deque is already empty, so nothing the write calls do
  // to that deque can invalidate the iteration.
  const std::deque<Interval> stretches = output.unphasedRegions;
  output.unphasedRegions.clear();
  for (const Interval& r : stretches)
    if (r.contig && r.start < r.end) output.writeOutUnphasedRange(vcfWriter.get(), vcfcache.get(), r.contig, r.start, r.end);
  vcfcache.reset();
  vcfWriter->close();
  if (extWriter) extWriter->close();
  if (output.bedFile) {
    // These regions were held because a later shard could still trim them. With output_bed_tag
    // every one gets a line, otherwise only those with status kRegionPhased.
    for (const PhaseRegion& r : pendingRegions)
      if (param.output_bed_tag || r.status == kRegionPhased) output.writeBedLine(r);
    pendingRegions.clear();
    output.bedFile->close();
  }
}

void VariantPhaser::report(std::map<std::string, std::vector<std::string>>& stats) {
  // The size is looked up by path, not asked of the writer, so it stands for the complete file
  // only after finish has closed it.
  stats["output file size"].push_back(std::to_string(static_cast<long>(iohandle_file_size(outputVcf.c_str()))));
}
