/*
 * Turns the TNsnv command line into a checked run setup, before any calling starts. The
 * constructor drives it and has three ways through: help prints the usage and stops, merge takes a
 * list of partial files and no reference or reads, and a calling run needs both. Parsing comes
 * first, because the positional words, the sample names and the cache settings depend on it. The
 * samples are then matched to the read groups, the paths claimed and the cache built last.
 * Unusable input ends the run with an InvalidArgument, and the destructor closes the files still
 * open.
 */
#include "algo/somatic/tnsnv.h"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/calling/variant_call_algo.h"
#include "algo/option_parser.h"
#include "algo/tumor_normal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

// Rows with 0 in the third column are told apart by their index, which parseOptions turns back
// into the name, so a new option needs both a row here and a branch there. The defaults quoted in
// the texts are only printed; changing one here does not change the setting. The null row ends the
// table.
const OptionDef kOptions[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"cosmic", required_argument, 0, "Cosmic file"},
    {"pon", required_argument, 0, "Panel-of-normal file"},
    {"call_stats_out", required_argument, 0, "Call stats output file"},
    {"stdcov_out", required_argument, 0, "Standard coverage output file"},
    {"q20cov_out", required_argument, 0, "Q20 coverage output file"},
    {"power_out", required_argument, 0, "Power output file"},
    {"tumor_depth_out", required_argument, 0, "Tumor read depth output file"},
    {"normal_depth_out", required_argument, 0, "Normal read depth output file"},
    {"detect_pon", no_argument, 0, "Turn on PON VCF generation mode"},
    {"pon_sample", required_argument, 0, nullptr},
    {"out_only_pass", no_argument, 0, nullptr},
    {"min_init_tumor_lod", required_argument, 0, "Minimum tumor LOD for candidate selection (default: 4.0)"},
    {"min_tumor_lod", required_argument, 0, "Minimum tumor LOD (default: 6.3)"},
    {"contamination_frac", required_argument, 0, "Estimated contamination fraction (default: 0.02)"},
    {"min_cell_mutation_frac", required_argument, 0, "Minimum fraction of mutated cells (default: 0)"},
    {"min_normal_lod", required_argument, 0, "Minimum normal LOD (default: 2.2)"},
    {"min_strand_bias_lod", required_argument, 0, "Minimum strand bias LOD (default: 2.0)"},
    {"min_strand_bias_power", required_argument, 0, "Minimum strand bias power (default: 0.9)"},
    {"min_dbsnp_normal_lod", required_argument, 0, "Minimum normal LOD at dbSNP locus (default: 5.5)"},
    {"min_normal_allele_frac", required_argument, 0, "Minimum normal allele fraction (default: 0)"},
    {"min_tumor_allele_frac", required_argument, 0, "Minimum tumor allele frac (default: 0.005)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 5)"},
    {"max_indel", required_argument, 0, "Maximum number of reads with nearby indel (default: 3)"},
    {"max_read_clip_frac", required_argument, 0, "Maximum ratio of softclip reads (default: 0.3)"},
    {"max_mapq0_frac", required_argument, 0, "Maximum ratio of mapqual 0 reads (default: 0.5)"},
    {"min_pir_median", required_argument, 0, "Minimum median of in-read-offset (default: 10.)"},
    {"min_pir_mad", required_argument, 0, "Minimum MAD of in-read-offset (default: 3.)"},
    {"max_alt_mapq", required_argument, 0, "Minimum tumor max mapqual of alt allele reads\n(default: 20)"},
    {"max_normal_alt_cnt", required_argument, 0, "Maximum number of normal alt allele reads (default: 2)"},
    {"max_normal_alt_qsum", required_argument, 0, "Maximum normal alt allele qual score sum (default: 20)"},
    {"max_normal_alt_frac", required_argument, 0, "Maximum normal alt allele fraction (default: 0.03)"},
    {"power_allele_frac", required_argument, 0, "Allele frac used in power calc (default: 0.3)"},
    {"out_all_locus", no_argument, 0, nullptr},
    {"out_all_allele", no_argument, 0, nullptr},
    {"verbose_wiggle_file", no_argument, 0, nullptr},
    {"more_info_in_vcf", no_argument, 0, nullptr},
    {"merge", no_argument, 0, nullptr},
    {"merge_vcf", no_argument, 0, nullptr},
    {"merge_txt", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The output option of each slot; the VCF slot is the positional word.
const char* const kSlotOptions[kNumTNsnvSlots] = {"call_stats_out",   "",          "stdcov_out",      "q20cov_out",
                                                  "power_out",        "tumor_depth_out", "normal_depth_out"};

}  // namespace

TemplateAlgoBuilder<TNsnv> tnsnv_builder("TNsnv");

// Finds the tumor and normal sample indices by walking the read groups; -1 means not found yet.
// Several read groups may share a sample, but two different indices for the same role are an
// error.
TNsnvSamples find_tnsnv_samples(const std::string& algo, const std::vector<ReadGroupInfo>& groups, bool detect_pon,
                                const std::string& tumor, const std::string& normal) {
  check_tumor_normal_differ(algo, tumor, normal);
  TNsnvSamples s;
  s.tumor = tumor;
  s.normal = normal;
  // Only noted during the loop, so that a doubled or absent sample is reported ahead of an unused
  // one.
  bool unused = false;
  for (const ReadGroupInfo& rg : groups) {
    check_read_group_named(algo, rg);
    // A group whose index is already taken is another read group of a known sample and needs no
    // second look.
    const int32_t index = rg.sampleIndex;
    if ((s.tumor_index != -1 && index == s.tumor_index) || (s.normal_index != -1 && index == s.normal_index))
      continue;
    const std::string sample = rg.sample ? rg.sample : "";
    // In panel-of-normals mode names are not compared: every group counts as the tumor sample, so
    // a second sample index throws below.
    if (!detect_pon && sample != s.tumor) {
      if (sample != s.normal) {
        unused = true;
      } else {
        if (s.normal_index != -1) throw InvalidArgument(algo + ": multiple normal sample id");
        s.normal_index = index;
      }
      continue;
    }
    if (s.tumor_index != -1) throw InvalidArgument(algo + ": multiple tumor sample id");
    s.tumor_index = index;
    // Without a name on the command line the sample takes the one in the read group, so that later
    // steps have a name to use.
    if (s.tumor.empty()) s.tumor = sample;
  }
  check_samples_present(algo, s.tumor, s.tumor_index, s.normal, s.normal_index);
  if (unused) throw InvalidArgument(algo + ": the input bam file has SM tags that are not being used");
  return s;
}

// Each return leaves the object set up for its mode only: after help or merge there is no cache
// and the sample indices have not been looked up.
TNsnv::TNsnv(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  // modes is a bit set with one bit per run mode; the merge and calling paths below each add the
  // further mode they support.
  modes = 1u << kModeTraversal;
  addCommandLineHeader(argc, argv);
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output.vcf[.gz]\n\n"),
              kOptions);
    return;
  }
  // Parsing leaves optind at the first word that is not an option, which is the output path.
  parseOptions(argc, argv, mergeMode_, mergeText_);
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  // Words after the output are allowed only in merge mode, where they are the partial files: with
  // --merge out.vcf a.part b.part, optind is at out.vcf and the loop below takes the other two.
  if (optind + 1 < argc && !mergeMode_) throw InvalidArgument(name + ": extra argument after output");
  outputs[kVcfSlot] = option_path(name, "output", argv[optind]);
  if (mergeMode_) {
    modes |= 1u << kModeNonTraversal;
    if (ctx->mode != kModeNonTraversal)
      throw InvalidArgument(name + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw InvalidArgument(name + ": no partial files for merge");
    for (int i = optind + 1; i < argc; ++i) {
      claimInput(argv[i], "partial file");
      partials_.emplace_back(argv[i]);
    }
    // Merged text is claimed as a plain file; a merged VCF is claimed together with its index.
    if (mergeText_) claimOutput(outputs[kVcfSlot]);
    else claimVcfOutputWithIndex(outputs[kVcfSlot]);
    return;
  }
  // The nested test only picks the message, so a user who gave neither input hears about both at
  // once.
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  modes |= 1u << kModeShardedTraversal;
  // Stands in when the reads have no header, so the sample check still runs and sees no groups.
  // Being static, it is built once and outlives the reference to it.
  static const std::vector<ReadGroupInfo> kNoGroups;
  const ReadHeader* readHeader = ctx->reads->header();
  // The parsed names go in and the completed record comes back, so this must follow parseOptions
  // and must come before anything that uses the indices.
  samples = find_tnsnv_samples(name, readHeader ? readHeader->readGroups : kNoGroups, settings.detect_pon,
                               samples.tumor, samples.normal);
  if (readHeader) check_inputs_cover_run(name, *readHeader, ctx->intervals);
  claimFiles();
  static TimerStat* cacheTimer = get_timer("algo_cache_init");
  TimerScope timer(cacheTimer);
  // The cache is made from settings.cache, so all options have to be parsed by now.
  cache = std::make_unique<TNsnvCache>(settings.cache);
  // Stopped here so that reading the debug locations is not counted as cache time.
  timer.stop();
  if (const char* value = std::getenv("dbgloc")) debug.parse(value);
}

TNsnv::~TNsnv() {
  // Taken by reference so that the stored pointer itself is cleared once the file is closed. Slots
  // that were never opened are null and skipped.
  for (FILE*& f : files)
    if (f) {
      std::fclose(f);
      f = nullptr;
    }
}

void TNsnv::addCommandLineHeader(int argc, char** argv) {
  add_command_line_def(header, name, quoted_command_line(ctx->commandLine, argc, argv));
}

// Reads every option into settings, samples and paths, and hands the two merge choices back to the
// constructor. When an option is repeated the last value wins, except for cosmic and pon, which
// collect every path given, and read_flag_mask, where each use works on the mask the one before
// left. Names that fit no branch are passed over without effect.
void TNsnv::parseOptions(int argc, char** argv, bool& mergeMode, bool& mergeText) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // Options stored through cs are those the cache is built with; the rest go straight into
  // settings.
  TNsnvCacheSettings& cs = settings.cache;
  // Values are read whole: a typo must end the run, not run it with 0 or
  // with the number it starts with. Single-precision settings keep the
  // float the value rounds to.
  auto real = [&](const char* opt) { return option_real(name, opt, optarg); };
  // The bounds refuse a value such as 1e39, which would otherwise turn into infinity as a float.
  auto single = [&](const char* opt) { return static_cast<float>(option_real(name, opt, optarg, -FLT_MAX, FLT_MAX)); };
  // Rounds to float and then stores a double, so 0.1 is kept as about 0.1000000015. Dropping the
  // detour would shift thresholds slightly and could flip a value that lies right on one.
  auto widened = [&](const char* opt) { return static_cast<double>(single(opt)); };
  // Fractions lie in [0, 1] and counts are not negative: a value outside
  // is a typo, never a setting.
  auto fraction = [&](const char* opt) { return option_real(name, opt, optarg, 0, 1); };
  // The range is checked on the double, before rounding: 1.00000001 is refused although it would
  // round to exactly 1 as a float.
  auto narrowFraction = [&](const char* opt) { return static_cast<float>(fraction(opt)); };
  auto widenedFraction = [&](const char* opt) { return static_cast<double>(narrowFraction(opt)); };
  auto count = [&](const char* opt) { return option_int32(name, opt, optarg, 0); };
  // Zero is accepted, and the upper bound keeps infinity out.
  auto nonNegative = [&](const char* opt) { return option_real(name, opt, optarg, 0, DBL_MAX); };
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'd') {
      dbsnp = option_path(name, "dbsnp", optarg);
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option ");
    // For a result of 0, idx is the only thing that tells which row was matched.
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    bool isOutput = false;
    // The VCF slot is left out because its path is the positional word, which the constructor
    // stores after parsing.
    for (int slot = 0; slot < kNumTNsnvSlots; ++slot)
      if (slot != kVcfSlot && opt == kSlotOptions[slot]) {
        outputs[slot] = option_path(name, o, optarg);
        isOutput = true;
      }
    // An output option is finished here and must not run on into the chain of settings below.
    if (isOutput) continue;
    if (opt == "dbsnp") dbsnp = option_path(name, o, optarg);
    else if (opt == "normal_sample") samples.normal = optarg;
    else if (opt == "tumor_sample" || opt == "pon_sample") samples.tumor = optarg;
    else if (opt == "cosmic") cosmic.emplace_back(option_path(name, o, optarg));
    else if (opt == "pon") pon.emplace_back(option_path(name, o, optarg));
    else if (opt == "detect_pon") settings.detect_pon = true;
    else if (opt == "out_only_pass") settings.out_only_pass = true;
    else if (opt == "min_init_tumor_lod") settings.min_init_tumor_lod = widened(o);
    else if (opt == "min_tumor_lod") cs.min_tumor_lod = single(o);
    else if (opt == "contamination_frac") cs.contamination_frac = narrowFraction(o);
    else if (opt == "min_cell_mutation_frac") cs.min_cell_mutation_frac = narrowFraction(o);
    else if (opt == "min_normal_lod") cs.min_normal_lod = real(o);
    else if (opt == "min_strand_bias_lod") cs.min_strand_bias_lod = single(o);
    else if (opt == "min_strand_bias_power") settings.min_strand_bias_power = widenedFraction(o);
    else if (opt == "min_dbsnp_normal_lod") cs.min_dbsnp_normal_lod = single(o);
    else if (opt == "min_normal_allele_frac") settings.min_normal_allele_frac = widenedFraction(o);
    else if (opt == "min_tumor_allele_frac") settings.min_tumor_allele_frac = widenedFraction(o);
    else if (opt == "min_base_qual") cs.min_base_qual = option_int32(name, o, optarg, 0, 255);
    else if (opt == "max_indel") settings.max_indel = count(o);
    else if (opt == "max_read_clip_frac") settings.max_read_clip_frac = widenedFraction(o);
    else if (opt == "max_mapq0_frac") settings.max_mapq0_frac = widenedFraction(o);
    else if (opt == "min_pir_median") settings.min_pir_median = nonNegative(o);
    else if (opt == "min_pir_mad") settings.min_pir_mad = nonNegative(o);
    else if (opt == "max_alt_mapq") settings.max_alt_mapq = static_cast<uint8_t>(option_int32(name, o, optarg, 0, 255));
    else if (opt == "max_normal_alt_cnt") settings.max_normal_alt_cnt = count(o);
    else if (opt == "max_normal_alt_qsum") settings.max_normal_alt_qsum = count(o);
    else if (opt == "max_normal_alt_frac") settings.max_normal_alt_frac = fraction(o);
    else if (opt == "power_allele_frac") cs.power_allele_frac = fraction(o);
    else if (opt == "out_all_locus") settings.out_all_locus = true;
    else if (opt == "out_all_allele") settings.out_all_allele = true;
    else if (opt == "verbose_wiggle_file") settings.verbose_wiggle_file = true;
    else if (opt == "more_info_in_vcf") settings.more_info_in_vcf = true;
    else if (opt == "merge") mergeMode = true;
    else if (opt == "merge_vcf") mergeText = false;
    else if (opt == "merge_txt") mergeText = true;
    else if (opt == "read_flag_mask")
      settings.read_flag_mask = apply_read_flag_mask(settings.read_flag_mask, optarg, TNsnvSettings::kReadFlagFixed);
  }
}

// Registers the paths of a calling run, inputs before outputs; merge mode makes its own claims in
// the constructor. Optional outputs that were not asked for have an empty path and are passed
// over.
void TNsnv::claimFiles() {
  if (!dbsnp.empty()) claimInput(dbsnp, "dbSNP file");
  for (const std::string& p : cosmic) claimInput(p, "COSMIC file");
  for (const std::string& p : pon) claimInput(p, "panel-of-normals file");
  for (int slot = 0; slot < kNumTNsnvSlots; ++slot) {
    const std::string& path = outputs[slot];
    if (path.empty()) continue;
    // The VCF is claimed along with its index, the other outputs as single files.
    if (slot == kVcfSlot) claimVcfOutputWithIndex(path);
    else claimOutput(path);
  }
  // Every output's pieces are named after the VCF, the shard number last.
  if (outputs[kVcfSlot] != "-") claimParts(outputs[kVcfSlot], 0);
}
