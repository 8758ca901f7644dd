/*
 * Sets up a tumor-normal calling run: it reads the options, resolves the samples, claims the files
 * and prepares what the per-thread engines share. The constructor does the work that needs only
 * options and the read header, and start opens the known-site caches, fills the prior tables and
 * writes the VCF header. Order matters in both, because sample indexes feed the pair HMM and the
 * header lines must be complete before the writer opens. Help runs stop early in both steps, and a
 * run that only merges partial files leaves start to the base class.
 */
#include "algo/somatic/tnhaplotyper/tnhaplotyper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "algo/haplotyper/hap_bam_setup.h"
#include "algo/haplotyper/haplotyper.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/option_parser.h"
#include "algo/somatic/somatic_header.h"
#include "algo/somatic/tnsnv.h"
#include "algo/tumor_normal.h"
#include "align/pairhmm/pairhmm_params.h"
#include "base/command_words.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

// A row whose third field is 0 comes back from the parser as code 0 and is identified by its index
// in this table. A new option needs a row here and also a branch in applyOption, an entry in
// kSwitches or handling in readOptions; otherwise using it ends in the unknown option error.
const OptionDef kOptions[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", required_argument, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"},
    {"phasing", required_argument, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"phmm_chunk_size", required_argument, 0, nullptr},
    {"phmm_param", required_argument, 0, nullptr},
    {"prune_factor", required_argument, 0, "Pruning factor in the kmer graph (default: 2)"},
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
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"detect_pon", no_argument, 0, "Turn on PON VCF generation mode"},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
    {"min_init_normal_lod", required_argument, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumorLOD (default: 6.3)"},
    {"min_normal_lod", required_argument, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
    {"max_normal_alt_cnt", required_argument, 0, nullptr},
    {"max_normal_alt_qsum", required_argument, 0, nullptr},
    {"max_normal_alt_frac", required_argument, 0, nullptr},
    {"min_tumor_allele_frac", required_argument, 0, nullptr},
    {"tumor_contamination_frac", required_argument, 0, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", required_argument, 0, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", required_argument, 0, nullptr},
    {"kmer_sizes", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"no_mapq_cap", required_argument, 0, nullptr},
    {"ignore_normal_lod_loc", required_argument, 0, nullptr},
    {"filter_str_contraction", required_argument, 0, nullptr},
    {"filter_clustered_read_position", required_argument, 0,
     "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"},
    {"min_pir_median", required_argument, 0,
     "Threshold of median read position for clustered \nread position filter (default: 10.)"},
    {"min_pir_mad", required_argument, 0,
     "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"},
    {"filter_strand_bias", required_argument, 0, "Disable/enable strand bias filter: 0 or 1 (default: 0)"},
    {"min_strand_bias_lod", required_argument, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", required_argument, 0, "Minimum strand bias power (default: 0.9)"},
    {"output_original_names", no_argument, 0, nullptr},
    {"max_error_per_read", required_argument, 0, nullptr},
    {"clip_by_minbq", required_argument, 0, nullptr},
    {"filter_t_alt_frac", required_argument, 0, nullptr},
    {"min_normalLOD_active", required_argument, 0, nullptr},
    {"max_normalAlt_active", required_argument, 0, nullptr},
    {"area_info", required_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"bam_output", required_argument, 0, nullptr},
    {"trim_soft_clip", no_argument, 0, "Trim off soft-clipped bases"},
    {nullptr, 0, 0, nullptr},
};

// The filter switch each 0/1 option sets.
const std::map<std::string, TNhaplotyper::FilterSwitch> kSwitches = {
    {"no_mapq_cap", TNhaplotyper::kNoMapqCap},
    {"ignore_normal_lod_loc", TNhaplotyper::kIgnoreNormalLodLoc},
    {"filter_str_contraction", TNhaplotyper::kFilterStrContraction},
    {"filter_clustered_read_position", TNhaplotyper::kFilterClusteredReadPosition},
    {"filter_strand_bias", TNhaplotyper::kFilterStrandBias},
};

// Must equal the short code in the dbsnp row, since readOptions turns this letter back into the
// long name.
constexpr int kShortDbsnp = 'd';
// Upper bound for real options that are limited only from below.
constexpr double kMaxReal = std::numeric_limits<double>::max();

}  // namespace

TemplateAlgoBuilder<TNhaplotyper> tnhaplotyper_builder("TNhaplotyper");

// Fills priors with log10 probabilities of seeing k alternate alleles, k being the index, and
// returns the entry for 0. With three entries and heterozygosity 0.001, k = 1 gets log10(0.001) =
// -3, k = 2 gets log10(0.0005) = -3.301, and entry 0 gets log10(1 - 0.0015), about -0.00065. A
// given input replaces the heterozygosity / k rule.
double fill_heterozygosity_priors(std::vector<double>& priors, const std::vector<double>& input,
                                  double heterozygosity) {
  const size_t n = priors.size();
  if (n == 0) return 0.0;
  // With a single entry the count 0 is certain, and log10(1) is 0.
  if (n < 2) {
    priors[0] = 0.0;
    return priors[0];
  }
  double sum = 0.0;
  if (input.empty()) {
    for (size_t k = 1; k < n; ++k) {
      const double p = heterozygosity / static_cast<double>(k);
      priors[k] = std::log10(p);
      sum += p;
    }
  } else {
    // The input leaves out the count 0, whose prior is derived below, so it is one shorter than
    // the table.
    if (input.size() != n - 1) {
      std::fprintf(stderr, QM_FMT("Input priors length != #chromosomes\n"));
      throw RuntimeError(ERRTXT("Invalid input priors"));
    }
    for (size_t k = 1; k < n; ++k) {
      priors[k] = std::log10(input[k - 1]);
      sum += input[k - 1];
    }
  }
  // The remainder 1 - sum must not be negative, or its logarithm would be NaN. Under the
  // heterozygosity / k rule the sum grows in proportion to heterozygosity, so the quotient printed
  // is the value at which it reaches 1: 0.8 with three entries sums to 1.2 and prints 0.666667.
  if (sum > 1.0) {
    std::fprintf(stderr, QM_FMT("The heterozygosity value is set too high, please reduce it to below %g\n"),
                 heterozygosity / sum);
    throw RuntimeError(ERRTXT("Invalid sum of priors"));
  }
  priors[0] = std::log10(1.0 - sum);
  return priors[0];
}

TNhaplotyper::TNhaplotyper(AlgoContext* ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
  // The haplotype BAM's @PG record shows the words as given.
  std::string bamCommandLine = algo_command_line(ctx->commandLine, argc, argv);
  setCommandLine(argc, argv);
  // Nothing has been read or claimed at this point, so a help run leaves the object without
  // samples, pair HMM or outputs; start returns early for the same mode.
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output.vcf[.gz]\n\n"),
              kOptions);
    return;
  }
  // Has to come first: the steps below use param, and optind points past the options only once the
  // parser has walked argv.
  const bool mergeMode = readOptions(argc, argv);
  trimmer.extendAroundIndels = (param.assemble_mode & 8) != 0;
  // When this returns true the rest of the setup is skipped, so no samples are looked up and no
  // pair HMM is built.
  if (takeOutputAndInputs(mergeMode, argc, argv, optind)) return;
  if (!param.read_flag_mask_text.empty())
    param.read_flag_mask =
        apply_read_flag_mask(param.read_flag_mask, param.read_flag_mask_text.c_str(), param.read_flag_fixed);
  // Takes the strand bias threshold from the options, so it cannot move above readOptions.
  strand_power.init(param.max_depth, param.error_rate, 0.0, param.min_strand_bias_lod, 0.0);
  // Debug positions come from the environment variable dbgloc, not from an option.
  if (const char* value = std::getenv("dbgloc")) debug.parse(value);
  // Sets normal_index, which setUpPairHMM hands to the pair HMM further down.
  findSamples();
  claimVcfOutput();
  for (const std::string& p : cosmic) claimInput(p, "COSMIC file");
  for (const std::string& p : pon) claimInput(p, "panel-of-normals file");
  if (!area_info.empty()) openAreaInfo();
  setUpPairHMM();
  emitMode = kEmitVariant;
  remove_germline_info_annotations(*this);
  trimmer.snpPadding = 50;
  // The writer is only created here; start opens the file once the VCF writer is ready.
  if (!bam_output.empty()) {
    bam_writer = make_haplotype_bam_writer(*this, bam_output, bamCommandLine);
    // Only the shard that holds a region's start writes its records.
    bam_writer->keepEveryPart();
  }
}

// Closes a table that is still open, without checking the result. close_text_table sets the handle
// it is given to null, so a table closed that way is not closed a second time.
TNhaplotyper::~TNhaplotyper() {
  if (area_info_file) std::fclose(area_info_file);
}

// Works in two passes: the command line is first collected by option name, then each name is
// applied once with its last value. Returns whether merge was given, which is not passed to
// applyOption.
bool TNhaplotyper::readOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // A repeated option keeps its last value, except the resource files:
  // every COSMIC and panel file given is used.
  std::map<std::string, std::string> values;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    std::string opt;
    // dbsnp is the one option with a letter, so the short and long spellings end up under the same
    // name.
    if (c == kShortDbsnp) opt = "dbsnp";
    else if (c == 0) opt = parser.rows()[idx].name;
    else throw InvalidArgument(name + ": unknown option ");
    // Resource files are appended as they are met and keep their command line order; they never
    // enter the map, which would hold just one of them.
    if (opt == "cosmic") cosmic.emplace_back(option_path(name, "cosmic", optarg));
    else if (opt == "pon") pon.emplace_back(option_path(name, "pon", optarg));
    else values[opt] = optarg ? optarg : "";
  }
  bool mergeMode = false;
  // The map yields names in alphabetical order, not in the order given, so no option may rely on
  // another having been applied before it. Of a repeated option only the last value is parsed.
  for (const auto& [opt, value] : values) {
    if (opt == "merge") mergeMode = true;
    else applyOption(opt, value.c_str());
  }
  return mergeMode;
}

// Stores one option's text in param or in a member, after a range check where the option has one.
// Values that depend on several options are worked out later in the constructor, when all of them
// are known.
void TNhaplotyper::applyOption(const std::string& opt, const char* v) {
  Param& p = param;
  const char* o = opt.c_str();
  // Every number is read whole: a typo ends the run instead of running it
  // with 0 or with the number the word starts with.
  // Switches are 0 or 1, fractions lie in [0, 1], counts and qualities are
  // not negative: a value outside is a typo, never a setting.
  auto integer = [&](int32_t min = INT32_MIN, int32_t max = INT32_MAX) { return option_int32(name, o, v, min, max); };
  auto real = [&]() { return option_real(name, o, v); };
  auto fraction = [&]() { return option_real(name, o, v, 0, 1); };
  // The range is checked as a double before narrowing, because converting a value that float
  // cannot represent is undefined behaviour.
  auto single = [&]() { return static_cast<float>(option_real(name, o, v, -FLT_MAX, FLT_MAX)); };
  auto sw = kSwitches.find(opt);
  if (sw != kSwitches.end()) {
    // 1 sets the switch's bit and 0 clears it, so 0 also turns off a switch that is on by default;
    // the other bits stay as they are.
    if (integer(0, 1)) p.filter_switches |= sw->second;
    else p.filter_switches &= static_cast<uint8_t>(~sw->second);
  } else if (opt == "min_base_qual") {
    // One value serves both the caller and its assembler; fg_min_base_qual sets a separate
    // threshold.
    p.min_base_qual = p.assembler_min_base_qual = integer(0, 255);
  } else if (opt == "pcr_indel_model") {
    // Fills either the level or the file name; setUpPairHMM prefers the file when there is one.
    read_pcr_indel_model(*this, v, p.pcr_indel_model, p.pcr_indel_model_file);
  } else if (opt == "phasing") {
    p.phasing = integer(0, 1) != 0;
  } else if (opt == "phmm_chunk_size") {
    p.phmm_chunk_size = integer(1);
  } else if (opt == "phmm_param") {
    p.phmm_param = v;
  } else if (opt == "prune_factor") {
    p.prune_factor = integer(0);
  } else if (opt == "assemble_mode") {
    p.assemble_mode = integer(0);
  } else if (opt == "resample_depth") {
    p.resample_depth = integer(0);
  } else if (opt == "resample_read_len") {
    // The depth track averages over this many positions: 0 would divide by 0.
    p.resample_read_len = integer(1);
  } else if (opt == "fg_min_base_qual") {
    p.fg.minBaseQual = integer(0, 255);
  } else if (opt == "fg_min_depth") {
    p.fg.minDepth = integer(0);
  } else if (opt == "fg_min_indel_support") {
    p.fg.minIndelSupport = integer(0);
  } else if (opt == "fg_min_indel_ratio") {
    p.fg.minIndelRatio = fraction();
  } else if (opt == "fg_min_snp_support") {
    p.fg.minSnpSupport = integer(0);
  } else if (opt == "fg_min_snp_ratio") {
    p.fg.minSnpRatio = fraction();
  } else if (opt == "fg_min_scaffold_support") {
    p.fg.minScaffoldSupport = integer(0);
  } else if (opt == "fg_max_haplotype") {
    p.fg.maxHaplotype = integer(0);
  } else if (opt == "fg_extend_softclip") {
    p.fg.extendSoftclip = integer(0, 1) == 1;
  } else if (opt == "fg_extend_softclip_thresh") {
    // The one integer option here without limits, so negative values are accepted.
    p.fg.softclipThresh = integer();
  } else if (opt == "normal_sample") {
    normal_sample = v;
  } else if (opt == "tumor_sample") {
    tumor_sample = v;
  } else if (opt == "dbsnp") {
    dbsnpPath = option_path(name, o, v);
    // Contigs are compared while options are being read, so a dbSNP file that does not fit the
    // reference ends the run before any calling.
    if (!checkVcfContigs(ctx->reference, v, false))
      throw InvalidArgument(name + ": Contigs in vcf " + v + " are not compatible with reference");
  } else if (opt == "detect_pon") {
    p.detect_pon = true;
  } else if (opt == "min_init_tumor_lod") {
    p.min_init_tumor_lod = single();
  } else if (opt == "min_init_normal_lod") {
    p.min_init_normal_lod = real();
  } else if (opt == "min_tumor_lod") {
    p.min_tumor_lod = single();
  } else if (opt == "min_normal_lod") {
    p.min_normal_lod = real();
  } else if (opt == "min_dbsnp_normal_lod") {
    p.min_dbsnp_normal_lod = single();
  } else if (opt == "max_normal_alt_cnt") {
    p.max_normal_alt_cnt = integer(0);
  } else if (opt == "max_normal_alt_qsum") {
    p.max_normal_alt_qsum = integer(0);
  } else if (opt == "max_normal_alt_frac") {
    p.max_normal_alt_frac = fraction();
  } else if (opt == "min_tumor_allele_frac") {
    p.min_tumor_allele_frac = static_cast<float>(fraction());
  } else if (opt == "tumor_contamination_frac") {
    p.tumor_contamination_frac = fraction();
  } else if (opt == "normal_contamination_frac") {
    p.normal_contamination_frac = fraction();
  } else if (opt == "contamination_downsample_mode") {
    p.contamination_downsample_mode = integer(0, 1);
  } else if (opt == "kmer_sizes") {
    // "+" alone adds nothing; an empty list would leave the assemblers
    // without a smallest size.
    if (std::strcmp(v, "+") != 0 && !parse_kmer_sizes(v, p.kmer_sizes))
      throw InvalidArgument(name + ": kmer size list " + (*v == '+' ? v + 1 : v));
  } else if (opt == "min_map_qual") {
    // Three thresholds move together here: the one in fg, the caller's own and the one for active
    // regions.
    p.fg.minMapQual = p.min_map_qual = p.active_min_map_qual = integer(0, 255);
  } else if (opt == "min_pir_median") {
    p.min_pir_median = option_real(name, o, v, 0, kMaxReal);
  } else if (opt == "min_pir_mad") {
    p.min_pir_mad = option_real(name, o, v, 0, kMaxReal);
  } else if (opt == "min_strand_bias_lod") {
    p.min_strand_bias_lod = single();
  } else if (opt == "min_strand_bias_power") {
    p.min_strand_bias_power = static_cast<float>(fraction());
  } else if (opt == "max_error_per_read") {
    p.max_error_per_read = option_real(name, o, v, 0, kMaxReal);
  } else if (opt == "clip_by_minbq") {
    p.clip_by_minbq = integer(0, 1) != 0;
  } else if (opt == "filter_t_alt_frac") {
    p.filter_t_alt_frac = fraction();
  } else if (opt == "min_normalLOD_active") {
    p.min_normalLOD_active = real();
  } else if (opt == "max_normalAlt_active") {
    p.max_normalAlt_active = integer(0);
  } else if (opt == "area_info") {
    area_info = option_path(name, o, v);
  } else if (opt == "read_flag_mask") {
    // Only the text is kept; the constructor applies it to the default mask, together with the
    // fixed flags, after all options are in.
    p.read_flag_mask_text = v;
  } else if (opt == "bam_output") {
    bam_output = option_path(name, o, v);
  } else if (opt == "trim_soft_clip") {
    // Sets the lowest bit and leaves the other clip flags alone.
    p.clip_flags |= 1;
  } else {
    // In the table but not applied (output_original_names).
    std::fprintf(stderr, "%s\n", o);
    throw InvalidArgument(name + ": unknown option");
  }
}

// Replaces the sample names from the options with the resolved ones and records their indexes.
// Without a read header the lookup gets an empty list of read groups, and the check of the inputs
// against the intervals is skipped.
void TNhaplotyper::findSamples() {
  static const std::vector<ReadGroupInfo> kNoGroups;
  const ReadHeader* readHeader = ctx->reads->header();
  TNsnvSamples s = find_tnsnv_samples(name, readHeader ? readHeader->readGroups : kNoGroups, param.detect_pon,
                                      tumor_sample, normal_sample);
  if (readHeader) check_inputs_cover_run(name, *readHeader, ctx->intervals);
  tumor_sample = s.tumor;
  tumor_index = s.tumor_index;
  normal_index = s.normal_index;
}

void TNhaplotyper::openAreaInfo() {
  // The claim comes before the table is created, so a path the claim refuses is not overwritten.
  claimOutput(area_info);
  // The engines write their pieces beside it, the shard number last.
  claimParts(area_info, 0);
  area_info_file = open_area_info_table(name, area_info);
}

// Needs findSamples to have run, since both constructors take normal_index. A model file takes
// precedence over the level.
void TNhaplotyper::setUpPairHMM() {
  if (param.pcr_indel_model_file.empty()) {
    pair_hmm = std::make_unique<PairHMM>(param.pcr_indel_model, normal_index);
  } else {
    pair_hmm = std::make_unique<PairHMM>(param.pcr_indel_model_file.c_str(), normal_index);
  }
  if (param.on(kNoMapqCap)) (void)pair_hmm->setParams({{"tumor:mapQualCap", 60.0}});
  // Applied last, after the cap that no_mapq_cap sets, so the user's own parameter text is handled
  // on top of the settings made here.
  apply_phmm_params(*pair_hmm, name, param.phmm_param);
}


// Opens and fills everything the engines read, so it must finish before they run. The constructor
// has only claimed the resource paths; loading waits until here, which spares help and merge runs
// the cost.
void TNhaplotyper::start() {
  if (ctx->mode == kModeHelp) return;
  if (ctx->mode == kModeNonTraversal) {
    // Merge mode: the base joins the partial files.
    VariantCallAlgo::start();
    return;
  }
  // Shifts bind tighter than the bitwise or, so this adds two separate mode bits. They are set
  // before Algo::start is called.
  modes |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  // Calls Algo directly and bypasses VariantCallAlgo::start, which this class uses only for
  // merging; header, annotators and writer are set up below instead.
  Algo::start();
  init_log10_tables(5);
  if (!dbsnpPath.empty()) dbsnp = std::make_unique<VCFCache>(dbsnpPath.c_str(), GenomeIndex::Param{});
  for (const std::string& p : cosmic) cosmic_caches.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param{}));
  for (const std::string& p : pon) pon_caches.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param{}));
  // Table i - 1 covers 2 * i chromosomes plus the count 0, giving 3 and 5 entries. The 5-entry SNP
  // table holds the logs of 0.001, 0.0005, 0.000333 and 0.00025 after entry 0, which gets log10(1
  // - 0.002083). Indel priors start from a value eight times smaller.
  snp_priors.assign(2, {});
  indel_priors.assign(2, {});
  for (size_t i = 1; i <= 2; ++i) {
    snp_priors[i - 1].assign(2 * i + 1, 0.0);
    indel_priors[i - 1].assign(2 * i + 1, 0.0);
    fill_heterozygosity_priors(snp_priors[i - 1], {}, 0.001);
    fill_heterozygosity_priors(indel_priors[i - 1], {}, 0.000125);
  }
  // Must precede openOutputWriter, which writes the header out; a line added after that would not
  // reach the file.
  addHeaderLines();
  initAnnotators();
  openOutputWriter();
  if (bam_writer) (void)bam_writer->open(bam_output);
}

void TNhaplotyper::openOutputWriter() { open_somatic_vcf_writer(*this); }

void TNhaplotyper::addHeaderLines() {
  // VCF requires the Description of a header line to stand in double quotes, and these calls pass
  // the text already quoted.
  auto quoted = [](const char* description) {
    std::string text = "\"";
    text += description;
    text += '"';
    return text;
  };
  add_somatic_filter_lines(header);
  header.addFormat("AF", "1", "Float", quoted("Allele fraction of the event in the tumor").c_str());
  header.addFormat("DP", "1", "Integer",
                   quoted("Approximate read depth (reads with MQ=255 or with bad mates are filtered)").c_str());
  for (const char* id : {"GQ", "GT", "PL"}) header.addStdFormat(id);
  add_somatic_site_info_lines(header);
  request_somatic_annotations(*this, param.phasing);
  // The optional filters are declared only when their switch is on, so the header does not list a
  // filter that this run does not apply.
  if (param.on(kFilterClusteredReadPosition)) add_clustered_read_position_filter(header);
  if (param.on(kFilterStrandBias)) add_strand_bias_lines(header);
  // The tumour is always the first column, whatever the header order.
  set_tumor_normal_columns(*this, tumor_sample, tumor_index, normal_sample, normal_index);
}

// Each engine is given this object itself, so the options, caches and prior tables are shared
// between threads instead of being loaded per engine. The integer argument is not used.
std::unique_ptr<Algo::Engine> TNhaplotyper::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}
