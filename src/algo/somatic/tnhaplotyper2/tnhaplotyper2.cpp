/*
 * Sets up, feeds and closes a TNhaplotyper2 run. The constructor reads the options into param,
 * claims the output and input paths, resolves the samples and builds the pair-HMM; start then
 * opens the read cache, the germline and panel VCFs, the header and the writer. Engines from
 * newEngine are given this object, and merge takes results back shard by shard, passing variants
 * to the base class and adding up callable_total, which finish writes to the statistics file. Help
 * mode stops after the usage text, and merge mode skips the samples, the pair-HMM and the read
 * cache.
 */
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "algo/algo_read_cache.h"
#include "algo/haplotyper/hap_bam_setup.h"
#include "algo/haplotyper/haplotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/option_parser.h"
#include "algo/somatic/somatic_header.h"
#include "algo/somatic/tnsnv.h"
#include "algo/tumor_normal.h"
#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_params.h"
#include "base/command_words.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/math/log_math.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

// The same table feeds the help text and the parser. A new row also needs a branch in applyOption,
// whose chain ends without an else: a name it does not know is accepted and ignored. A no_argument
// row comes with a null optarg, which readOptions turns into an empty string.
const OptionDef kOptions[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", required_argument, 0, nullptr},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph. 0 means adaptive \npruning (default: 0)"},
    {"assemble_mode", required_argument, 0, nullptr},
    {"resample_depth", required_argument, 0, nullptr},
    {"resample_read_len", required_argument, 0, nullptr},
    {"fg_min_base_qual", required_argument, 0, nullptr},
    {"fg_min_depth", required_argument, 0, nullptr},
    {"fg_min_indel_support", required_argument, 0, nullptr},
    {"fg_min_indel_ratio", required_argument, 0, nullptr},
    {"fg_min_snp_support", required_argument, 0, nullptr},
    {"fg_min_snp_ratio", required_argument, 0, nullptr},
    {"fg_min_scaffold_support", required_argument, 0, nullptr},
    {"fg_max_haplotype", required_argument, 0, nullptr},
    {"fg_extend_softclip", required_argument, 0, nullptr},
    {"fg_extend_softclip_thresh", required_argument, 0, nullptr},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"germline_vcf", required_argument, 0, "Germline VCF file contains allele frequency"},
    {"default_af", required_argument, 0,
     "Default allele frequency if allele is not found in germline vcf\n(default: 1e-6 for tumor-normal, 5e-8 for "
     "tumor-only)"},
    {"max_germline_af", required_argument, 0, "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"call_pon_sites", no_argument, 0, "Call candidates even in the PoN"},
    {"detect_pon", no_argument, 0, nullptr},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 2.0)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD to emit (default: 3.0)"},
    {"tumor_contamination_frac", required_argument, 0, nullptr},
    {"normal_contamination_frac", required_argument, 0, nullptr},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"output_original_names", no_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"max_mnp_distance", required_argument, 0, nullptr},
    {"independent_mates", required_argument, 0, nullptr},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {"prune_init_err", required_argument, 0, nullptr},
    {"prune_min_lod", required_argument, 0, nullptr},
    {"prune_min_seed_lod", required_argument, 0, nullptr},
    {"prune_max_variants", required_argument, 0, nullptr},
    {"callable_depth", required_argument, 0,
     "Minimum depth to be considered callable for output \nstatistics (default 10)"},
    {"trim_itr_errors", required_argument, 0, nullptr},
    {"given", required_argument, 0, "Call the variants given in a vcf file, in addition to others"},
    {"given_include_all", required_argument, 0, nullptr},
    {"call_germline_sites", no_argument, 0, "Call candidates even at germline sites"},
    {"min_read_len", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// MBQ, MFRL, MMQ and MPOS are added here for INFO and removed below for FORMAT, so they are
// requested per site and not per sample.
const char* const kInfoAdded[] = {"DP", "AS_SB_TABLE", "MBQ", "MFRL", "MMQ", "MPOS", "POPAF", "RPA", "RU", "STR"};
const char* const kInfoRemoved[] = {"AS_FS", "FS",  "AS_SOR", "SOR",          "AC",              "AF",
                                    "AN",    "MLEAC", "MLEAF", "MQ",          "MQ0",             "QD",
                                    "GERMQ", "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                    "InbreedingCoeff", "ExcessHet"};
const char* const kFormatAdded[] = {"AD", "DP", "F1R2", "F2R1", "SB"};
const char* const kFormatRemoved[] = {"SA_MAP_AF", "SA_POST_PROB", "MBQ", "MFRL", "MMQ", "MPOS"};

// VCF header descriptions stand in double quotes. A quote inside the text is not escaped, so the
// descriptions must not contain one.
std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

}  // namespace

TemplateAlgoBuilder<TNhaplotyper2> tnhaplotyper2_builder("TNhaplotyper2");

// Order matters: the options come before the steps that depend on them, and findSamples before
// setUpPairHMM, which needs normal_index. Help mode returns before a path is claimed, so start and
// finish have to cope with an object that is only partly set up.
TNhaplotyper2::TNhaplotyper2(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
  // The haplotype BAM's @PG record shows the words as given.
  std::string bamCommandLine = algo_command_line(ctx->commandLine, argc, argv);
  setCommandLine(argc, argv);
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output.vcf[.gz]\n\n"),
              kOptions);
    return;
  }
  setDefaultAnnotations();
  const bool mergeMode = readOptions(argc, argv);
  // The phaser writes PID, PGT and PS; without phasing they are not asked for.
  for (const char* id : {"PID", "PGT", "PS"}) {
    // Has to follow readOptions, since --phasing 0 takes the three IDs off the output.
    if (param.phasing)
      addFormatAnnotation(id);
    else
      removeFormatAnnotation(id);
  }
  if (mergeMode && !bam_output.empty())
    throw InvalidArgument(name + ": --bam_output cannot be used with --merge");
  // The callable count goes beside the output, also when partial files are
  // joined (with nothing counted).
  if (takeOutputAndInputs(mergeMode, argc, argv, optind)) {
    claimOutput(statsPath());
    return;
  }
  claimOutput(statsPath());
  if (!givenPath_.empty()) openGiven(givenPath_);
  // The option's text edits the mask already in param, with read_flag_fixed passed along, and
  // buildReadCache hands the result to the read cache. Without the text the default mask stays.
  if (!param.read_flag_mask_text.empty())
    param.read_flag_mask = static_cast<uint32_t>(apply_read_flag_mask(static_cast<int>(param.read_flag_mask),
                                                                       param.read_flag_mask_text.c_str(),
                                                                       static_cast<int>(param.read_flag_fixed)));
  if (const char* value = std::getenv("dbgloc")) debug.parse(value);
  findSamples();
  claimVcfOutput();
  if (!germline_vcf.empty()) claimInput(germline_vcf, "germline VCF file");
  for (const std::string& p : pon) claimInput(p, "panel-of-normals file");
  setUpPairHMM();
  emitMode = kEmitVariant;
  // Bit 3 of assemble_mode switches this on: 8 and 12 do, 7 does not. The distances below are
  // fixed, with no option to change them.
  trimmer.extendAroundIndels = (param.assemble_mode & 8) != 0;
  trimmer.nonSnpPadding = 75;
  trimmer.snpPadding = 20;
  trimmer.repeatPadding = 75;
  trimmer.maxExtension = 100;
  if (!bam_output.empty()) bam_writer = make_haplotype_bam_writer(*this, bam_output, bamCommandLine);
}

TNhaplotyper2::~TNhaplotyper2() = default;

// Works in two passes: the words are collected first, then the surviving values are applied. The
// map hands them over in alphabetical order, not command-line order, so no branch of applyOption
// may rely on another having run. An earlier value of a repeated option is dropped unchecked.
// Returns whether --merge was given.
bool TNhaplotyper2::readOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // A repeated option keeps its last value, except the panels of normals:
  // every panel given is used, in command-line order.
  std::map<std::string, std::string> values;
  // A return of 0 means a known long option, with its row in idx. After the loop optind marks
  // where the constructor starts looking for the output and input words.
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0) throw InvalidArgument(name + ": unknown option ");
    const std::string opt = parser.rows()[idx].name;
    if (opt == "pon") pon.emplace_back(option_path(name, "pon", optarg));
    else values[opt] = optarg ? optarg : "";
  }
  bool mergeMode = false;
  for (const auto& [opt, value] : values) {
    if (opt == "merge") mergeMode = true;
    else applyOption(opt, value.c_str());
  }
  return mergeMode;
}

// The lambdas parse v when called, so a branch using count() twice reads the same text twice with
// the same result. v is not null here; for a switch without a value it is empty. A refused value
// throws out of the constructor.
void TNhaplotyper2::applyOption(const std::string& opt, const char* v) {
  Param& p = param;
  const char* o = opt.c_str();
  // Every number is read whole: a typo ends the run instead of running it
  // with 0 or with the number the word starts with.
  auto integer = [&](int64_t min = INT32_MIN, int64_t max = INT32_MAX) {
    return option_int32(name, o, v, static_cast<int32_t>(min), static_cast<int32_t>(max));
  };
  // Counts fit an int32 (2147483648 and above wrapped where they meet
  // signed arithmetic); switches are 0 or 1, fractions lie in [0, 1].
  auto count = [&](int64_t min = 0) { return static_cast<uint32_t>(option_integer(name, o, v, min, INT32_MAX)); };
  auto real = [&]() { return option_real(name, o, v); };
  auto fraction = [&]() { return option_real(name, o, v, 0, 1); };
  auto nonNegative = [&]() { return option_real(name, o, v, 0, std::numeric_limits<double>::max()); };
  // The range is held to what a float can store, because converting a larger double to float is
  // undefined. The value is rounded too: 2.2 becomes about 2.20000005.
  auto single = [&]() { return static_cast<float>(option_real(name, o, v, -FLT_MAX, FLT_MAX)); };
  if (opt == "min_base_qual") {
    // 255 passes and 256 is refused. The accepted value sets the clipping threshold along with the
    // general one.
    if (count() > 255) throw InvalidArgument(name + ": invalid min_base_qual " + v);
    p.min_base_qual = p.clip_min_base_qual = count();
  } else if (opt == "pcr_indel_model") {
    // Goes through a signed local because param holds the level unsigned. If a model file results,
    // setUpPairHMM uses it and ignores the level.
    int32_t level = static_cast<int32_t>(p.pcr_indel_level);
    read_pcr_indel_model(*this, v, level, p.pcr_indel_model_file);
    p.pcr_indel_level = static_cast<uint32_t>(level);
  } else if (opt == "phasing") {
    p.phasing = integer(0, 1) != 0;
  } else if (opt == "phmm_chunk_size") {
    p.phmm_chunk_size = count();  // 0: the pair-HMM of a region in one call
  } else if (opt == "phmm_param") {
    p.phmm_param = v;
  } else if (opt == "prune_factor") {
    p.prune_factor = count();
    // 0 turns adaptive pruning on and a factor such as 3 turns it off, so the option leaves the
    // two fields in agreement.
    p.adaptive_pruning = p.prune_factor == 0;
  } else if (opt == "assemble_mode") {
    p.assemble_mode = count();
  } else if (opt == "resample_depth") {
    p.resample_depth = count();
  } else if (opt == "resample_read_len") {
    // The depth track averages over this many positions: 0 would divide by 0.
    if (count() == 0) throw InvalidArgument(name + ": invalid resample_read_len " + v);
    p.resample_read_len = count();
  } else if (opt == "fg_min_base_qual") {
    if (count() > 255) throw InvalidArgument(name + ": invalid fg_min_base_qual " + v);
    p.fg.minBaseQual = static_cast<int32_t>(count());
  } else if (opt == "fg_min_depth") {
    p.fg.minDepth = static_cast<int32_t>(count());
  } else if (opt == "fg_min_indel_support") {
    p.fg.minIndelSupport = static_cast<int32_t>(count());
  } else if (opt == "fg_min_indel_ratio") {
    p.fg.minIndelRatio = fraction();
  } else if (opt == "fg_min_snp_support") {
    p.fg.minSnpSupport = static_cast<int32_t>(count());
  } else if (opt == "fg_min_snp_ratio") {
    p.fg.minSnpRatio = fraction();
  } else if (opt == "fg_min_scaffold_support") {
    p.fg.minScaffoldSupport = static_cast<int32_t>(count());
  } else if (opt == "fg_max_haplotype") {
    p.fg.maxHaplotype = static_cast<int32_t>(count());
  } else if (opt == "fg_extend_softclip") {
    p.fg.extendSoftclip = integer(0, 1) == 1;
  } else if (opt == "fg_extend_softclip_thresh") {
    p.fg.softclipThresh = integer();
  } else if (opt == "normal_sample") {
    normal_sample = v;
  } else if (opt == "tumor_sample") {
    tumor_sample = v;
  } else if (opt == "germline_vcf") {
    germline_vcf = option_path(name, o, v);
    // Compared while options are read, so a VCF made for another reference stops the run before
    // outputs are claimed.
    if (!checkVcfContigs(ctx->reference, v, false))
      throw InvalidArgument(name + ": Contigs in vcf " + v + " are not compatible with reference");
  } else if (opt == "default_af") {
    p.default_af = p.default_af_tumor_only = fraction();
  } else if (opt == "max_germline_af") {
    p.max_germline_af = fraction();
  } else if (opt == "call_pon_sites") {
    p.call_pon_sites = true;
  } else if (opt == "detect_pon") {
    p.detect_pon = true;
  } else if (opt == "min_init_tumor_lod") {
    p.min_init_tumor_lod = single();
  } else if (opt == "min_normal_lod") {
    p.min_normal_lod = single();
  } else if (opt == "min_tumor_lod") {
    p.min_tumor_lod = real();
  } else if (opt == "tumor_contamination_frac") {
    p.tumor_contamination_frac = fraction();
  } else if (opt == "normal_contamination_frac") {
    p.normal_contamination_frac = fraction();
  } else if (opt == "contamination_downsample_mode") {
    p.contamination_downsample_mode = static_cast<uint32_t>(integer(0, 1));
  } else if (opt == "kmer_sizes") {
    // "+" alone adds nothing; an empty list or item would leave the
    // assemblers without a usable size.
    if (std::strcmp(v, "+") != 0 && !parse_kmer_sizes(v, p.kmer_sizes))
      throw InvalidArgument(name + ": kmer size list " + (*v == '+' ? v + 1 : v));
  } else if (opt == "min_map_qual") {
    // One option drives two thresholds: the one in fg and the one buildReadCache gives to
    // MapQualFilter. The first call checks the range, so count() afterwards sees 0 to 255.
    p.fg.minMapQual = static_cast<int32_t>(integer(0, 255));
    p.filter_min_map_qual = count();
  } else if (opt == "max_error_per_read") {
    p.max_error_per_read = nonNegative();
  } else if (opt == "max_mnp_distance") {
    // Negative distances are accepted and become 0: for -5 the bare cast would store a huge
    // unsigned value.
    p.max_mnp_distance = static_cast<uint32_t>(std::max(0, integer()));
  } else if (opt == "independent_mates") {
    p.independent_mates = integer(0, 1) != 0;
  } else if (opt == "read_flag_mask") {
    p.read_flag_mask_text = v;
  } else if (opt == "bam_output") {
    bam_output = option_path(name, o, v);
  } else if (opt == "trim_soft_clip") {
    p.trim_soft_clip |= 1;
  } else if (opt == "prune_init_err") {
    p.prune_init_err = fraction();
  } else if (opt == "prune_min_lod") {
    p.prune_min_lod = option_real(name, o, v, -20, 200);
  } else if (opt == "prune_min_seed_lod") {
    p.prune_min_seed_lod = option_real(name, o, v, -20, 200);
  } else if (opt == "prune_max_variants") {
    p.prune_max_vars = count();
  } else if (opt == "callable_depth") {
    p.callable_depth = count();
  } else if (opt == "trim_itr_errors") {
    trim_itr_errors = static_cast<uint32_t>(integer(0, 1));
  } else if (opt == "given") {
    // Opened with the output word, once the reference is known to be there.
    givenPath_ = option_path(name, o, v);
  } else if (opt == "given_include_all") {
    p.given_include_all = integer(0, 1) != 0;
  } else if (opt == "call_germline_sites") {
    p.call_germline_sites = true;
  } else if (opt == "min_read_len") {
    p.min_read_len = count();
  }
  // output_original_names and filter_t_alt_frac are accepted and change
  // nothing.
}

void TNhaplotyper2::setDefaultAnnotations() {
  for (const char* id : kInfoAdded) addInfoAnnotation(id);
  for (const char* id : kInfoRemoved) removeInfoAnnotation(id);
  for (const char* id : kFormatAdded) addFormatAnnotation(id);
  for (const char* id : kFormatRemoved) removeFormatAnnotation(id);
}

void TNhaplotyper2::findSamples() {
  static const std::vector<ReadGroupInfo> kNoGroups;
  const ReadHeader* readHeader = ctx->reads->header();
  TNsnvSamples s = find_tnsnv_samples(name, readHeader ? readHeader->readGroups : kNoGroups, param.detect_pon,
                                      tumor_sample, normal_sample);
  if (readHeader) check_inputs_cover_run(name, *readHeader, ctx->intervals);
  // Only the tumor name is copied back here. addHeaderLines allows for a normal that has an index
  // but an empty name, and reads a negative normal_index as a run without a normal.
  tumor_sample = s.tumor;
  tumor_index = s.tumor_index;
  normal_index = s.normal_index;
}

// A model file takes precedence over the numeric level. The settings of --phmm_param are applied
// last, on top of the built-in one.
void TNhaplotyper2::setUpPairHMM() {
  if (param.pcr_indel_model_file.empty())
    pair_hmm = std::make_unique<PairHMM>(static_cast<int>(param.pcr_indel_level), normal_index);
  else
    pair_hmm = std::make_unique<PairHMM>(param.pcr_indel_model_file.c_str(), normal_index);
  (void)pair_hmm->setParams({{"useSymmetricalCap", 1.0}});
  apply_phmm_params(*pair_hmm, name, param.phmm_param);
}

// The add lambda reads the shared args buffer, so each snprintf must come before its add call;
// otherwise a filter would get the arguments of the one before it. The palindrome transform goes
// in after the two filters, and only when trim_itr_errors is not 0.
void TNhaplotyper2::buildReadCache() {
  read_cache = std::make_unique<AlgoReadCache>(name, ctx, static_cast<int>(param.read_flag_mask));
  char args[256];
  auto add = [&](const char* filter) {
    if (!read_cache->add(filter, args))
      throw RuntimeError(name + ": failed to instantiate the \"" + filter + "\" read filter\n");
  };
  std::snprintf(args, sizeof args, "min_map_qual=%u", param.filter_min_map_qual);
  add("MapQualFilter");
  std::snprintf(args, sizeof args, "min_read_len=%u", param.min_read_len);
  add("ReadLengthFilter");
  if (trim_itr_errors == 0) return;
  std::snprintf(args, sizeof args, "min_palindrome_size=%d", 5);
  add("ClipPalindromeReadTransform");
}

void TNhaplotyper2::start() {
  if (ctx->mode == kModeHelp) return;
  if (ctx->mode == kModeNonTraversal) {
    // Merge mode: the base joins the partial files.
    VariantCallAlgo::start();
    return;
  }
  // modes is a bit set with one bit per mode number, and both bits go in before Algo::start runs.
  // That call goes past VariantCallAlgo::start, which the merge branch uses; on this route the
  // lines below set up the annotators, header and writer.
  modes |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  Algo::start();
  buildReadCache();
  init_log10_tables(5);
  if (!germline_vcf.empty()) germline_cache = std::make_unique<VCFCache>(germline_vcf.c_str(), GenomeIndex::Param{});
  for (const std::string& p : pon) pon_caches.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param{}));
  initAnnotators();
  // Must come before openOutputWriter, which writes the header out: a line added later would miss
  // the file.
  addHeaderLines();
  openOutputWriter();
  if (bam_writer) (void)bam_writer->open(bam_output);
}

void TNhaplotyper2::openOutputWriter() {
  // A plain VCF, no reference blocks; the index takes the first group of
  // contig lines.
  const GenomeIndex::Param index{"vcf", ctx->mode == kModeShardedTraversal, false, false};
  writer = createWriter(name, outputPath, splitGroups, header, index);
  auto groups = header.getContigMap();
  if (!groups.empty()) writer->setContigs(groups.begin()->second);
  // A pool with one thread, or no pool, keeps the writing synchronous. The choice is made before
  // the header goes out.
  if (ctx->pool && ctx->pool->thread_count() >= 2) writer->setAsync(ctx->pool);
  writer->writeHeader(header);
}

// Registers header lines and lays out the sample columns: sampleIndex maps a sample's id to its
// column, with -1 for none, and sampleIds maps back. Tumor T1 with id 0 and normal N1 with id 1
// give the columns N1, T1, so sampleIds is {1, 0} and sampleIndex starts with 1, 0.
void TNhaplotyper2::addHeaderLines() {
  // Number A asks for one value per ALT, so a site with two ALTs has two AF values. Number 0, used
  // for PON, means a flag without a value.
  header.addFormat("AF", "A", "Float", quoted("Allele fractions of alternate alleles in the tumor").c_str());
  header.addFormat("GT", "1", "String", quoted("Genotype").c_str());
  header.addFormat("PS", "1", "Integer",
                   quoted("Phasing set (typically the position of the first variant in the set)").c_str());
  header.addInfo("ECNT", "1", "Integer", quoted("Number of events in this haplotype").c_str());
  header.addInfo("NALOD", "A", "Float",
                 quoted("Negative log 10 odds of artifact in normal with same allele fraction as tumor").c_str());
  header.addInfo("NLOD", "A", "Float",
                 quoted("Normal log 10 likelihood ratio of diploid het or hom alt genotypes").c_str());
  header.addInfo("PON", "0", "Flag", quoted("site found in panel of normals").c_str());
  header.addInfo("POPAF", "A", "Float", quoted("negative log 10 population allele frequencies of alt alleles").c_str());
  header.addInfo("TLOD", "A", "Float",
                 quoted("Log 10 likelihood ratio score of variant existing versus not existing").c_str());
  sampleNames.clear();
  sampleIds.clear();
  std::fill(sampleIndex.begin(), sampleIndex.end(), -1);
  auto column = [&](const std::string& sample, int32_t id) {
    if (static_cast<size_t>(id) >= sampleIndex.size()) sampleIndex.resize(id + 1, -1);
    sampleIndex[id] = static_cast<int>(sampleNames.size());
    sampleNames.push_back(sample);
    sampleIds.push_back(id);
  };
  // The fallback name also takes part in the comparison below, which goes by byte value: NORMAL
  // comes before TUMOR but after A1. Equal names put the tumor first.
  const std::string normalName = normal_sample.empty() ? "NORMAL" : normal_sample;
  if (normal_index < 0) {
    column(tumor_sample, tumor_index);
  } else if (normalName < tumor_sample) {
    column(normalName, normal_index);
    column(tumor_sample, tumor_index);
  } else {
    column(tumor_sample, tumor_index);
    column(normalName, normal_index);
  }
  // The column order depends on the names, so these entries tell a reader of the VCF which column
  // is the tumor and which the normal.
  header.addItem("tumor_sample", tumor_sample.c_str());
  if (normal_index >= 0) header.addItem("normal_sample", normalName.c_str());
  for (const std::string& s : sampleNames) header.addSample(s.c_str());
}

// The engine gets the context by address, so threadCtx has to live as long as the engine uses it.
// The int argument is ignored.
std::unique_ptr<Algo::Engine> TNhaplotyper2::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// A null result is skipped, and a result of another class fails the check. vcf_result is moved out
// to the base class, but r stays valid to the end, since result still owns the object it points
// to; the BAM piece and the count can therefore be read afterwards.
void TNhaplotyper2::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  if (!result) return;
  auto* r = dynamic_cast<TNhaplotyper2::Result*>(result.get());
  QM_REQUIRE(r != nullptr);
  VariantCallAlgo::merge(shard, std::move(r->vcf_result));
  if (bam_writer && !r->bam_piece.empty()) bam_writer->merge(r->bam_piece);
  callable_total += r->callable_count;
}

// callable_total has to be complete by now, so the merge calls must be over. bam_writer and
// read_cache are null where merge or help mode left them unmade, hence the checks.
void TNhaplotyper2::finish() {
  VariantCallAlgo::finish();
  if (ctx->mode != kModeHelp) writeStats();
  if (bam_writer) (void)bam_writer->close();
  if (read_cache) read_cache->finish();
}

void TNhaplotyper2::writeStats() const {
  // The somatic filter reads its callable row: a file that is not whole
  // must fail the run, not leave a count it would trust.
  const std::string path = statsPath();
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s", name.c_str(), path.c_str(), std::strerror(errno)));
  // A callable_total of 1500 gives a second line of callable, a tab and 1500. The cast matches
  // %llu whatever the width of the field.
  const int written =
      std::fprintf(f, "statistic\tvalue\ncallable\t%llu\n", static_cast<unsigned long long>(callable_total));
  // stdio buffers the text, so a full disk may not show in fprintf; the flush brings the error out
  // while its cause can still be recorded.
  const int flushed = std::fflush(f);
  // Saved at once because fclose may overwrite errno.
  const int err = errno;
  // fclose stands first in the condition so that the file is closed even when the write or flush
  // failed. Its own errno is reported only when those two succeeded.
  if (std::fclose(f) != 0 || written < 0 || flushed != 0)
    throw RuntimeError(ERRFMT("%s: Failed to write file %s: %s", name.c_str(), path.c_str(),
                              std::strerror(flushed != 0 || written < 0 ? err : errno)));
}
