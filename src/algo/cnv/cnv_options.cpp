// CNV's options: the table, the usage of help mode and the checks that run
// before any input is read.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo/cnv/cnv.h"
#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "genome/fasta.h"
#include "genome/interval_list.h"
#include "reads/filters/read_flag_filter.h"

namespace {

// parseOptions finds an option by comparing its name as text, so a row added here needs a branch
// there; without one the option is accepted and has no effect. The row of nulls closes the table,
// as in getopt_long tables.
const OptionDef kOptions[] = {
    {"target", required_argument, 0, "Target file (Required)"},
    {"target_padding", required_argument, 0, "Target padding. Default 250 bps"},
    {"target_min_split", required_argument, 0,
     "Target minimum split size. Default 500 bps. Set to -1 to disable merge and split."},
    {"create_pon", no_argument, 0, "Create Panel of Normals from input BAMs"},
    {"create_coverage", no_argument, 0, nullptr},
    {"coverage", required_argument, 0, "Path to target coverage file."},
    {"pon", required_argument, 0, "Panel of Normals file"},
    {"min_median_target_percentile", required_argument, 0, nullptr},
    {"max_zero_sample_percentile", required_argument, 0, nullptr},
    {"max_zero_target_percentile", required_argument, 0, nullptr},
    {"outlier_median_sample_percentile", required_argument, 0, nullptr},
    {"truncate_percentile", required_argument, 0, nullptr},
    {"num_eigen_samples", required_argument, 0, nullptr},
    {"no_qc", no_argument, 0, nullptr},
    {"alpha", required_argument, 0, nullptr},
    {"nperm", required_argument, 0, nullptr},
    {"min_target_per_segment", required_argument, 0, nullptr},
    {"kmax", required_argument, 0, nullptr},
    {"nmin", required_argument, 0, nullptr},
    {"trim", required_argument, 0, nullptr},
    {"undo_splits", required_argument, 0, nullptr},
    {"undo_prune", required_argument, 0, nullptr},
    {"undo_SD", required_argument, 0, nullptr},
    {"outlier_cutoff", required_argument, 0, nullptr},
    {"neutral_threshold", required_argument, 0, nullptr},
    {"dump_pon", no_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char* true_false(bool v) { return v ? "True" : "False"; }

}  // namespace

// Help mode returns before any parsing, so a CNV built that way keeps its default members and has
// no output path. Otherwise the order is fixed: parseOptions fills the members and leaves optind
// at the first positional argument, checkOptions depends on both, and printSettings shows paths
// that checkOptions derives.
CNV::CNV(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r "
                     "reference.fasta -i BAM_file1 [-i BAM_file2] [driver_options] \\\n         --algo %s "
                     "[algo_options] --target target.bed \\\n         --create_pon output_PoN.h5\n  2. Call Copy "
                     "Number Variant:\n      driver -r reference.fasta -i BAM_file1 [-i BAM_file2] "
                     "[driver_options] \\\n         --algo %s [algo_options] --target target.bed \\\n         "
                     "--pon input_pon.h5 output_vcall\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  checkOptions(argc, argv);
  if (cnvDebugLevel) printSettings();
}

CNV::~CNV() = default;

// EINVAL means the text is not a number; any other non-zero code counts as out of range. With the
// full int32_t range as bounds the message leaves the limits out, since they come from the type
// and not from the option. `out` is written only after both tests, so a rejected value leaves the
// member as it was.
void CNV::readInteger(const char* option, const char* value, int32_t min, int32_t max, int32_t& out) const {
  int64_t v = 0;
  const int rc = parse_integer(value, 10, min, max, &v);
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, value));
  if (rc != 0) {
    if (min == INT32_MIN && max == INT32_MAX)
      throw InvalidArgument(ERRFMT("%s: %s value %s is out of range.\n", name.c_str(), option, value));
    throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, value,
                                 range_error_text<int>(min, max).c_str()));
  }
  // The cast loses nothing: min and max are themselves int32_t values, and a number outside them
  // has thrown above.
  out = int32_t(v);
}

// The lower bound is 0 for every caller and only the upper one varies: 100, 50 or 49. A non-zero
// code still throws, so a value reported as out of range ends the run and is not quietly replaced
// by the nearest bound.
void CNV::readPercentage(const char* option, const char* value, double max, double& out) const {
  const double min = 0;
  const int rc = parse_double_clamped(value, &min, &max, &out);
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, value));
  if (rc != 0)
    throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, value,
                                 range_error_text<double>(min, max).c_str()));
}

// Takes no bounds from the caller, so a range error here can only come from parse_double itself.
void CNV::readReal(const char* option, const char* value, double& out) const {
  const int rc = parse_double(value, &out);
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, value));
  if (rc != 0) throw InvalidArgument(ERRFMT("%s: %s value %s is out of range.\n", name.c_str(), option, value));
}

// Stores each option as it comes and checks only what can be judged from that value alone. Rules
// that tie two options together wait for checkOptions, because options may come in any order.
// Repeating a plain numeric option overwrites the earlier value.
void CNV::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c = 0, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // A row of the table is reported as 0 with its index in idx; for any other code idx names no
    // row, so this test has to come before the lookups below.
    if (c != 0) throw InvalidArgument(name + ": invalid option");
    const std::string option = parser.rows()[idx].name;
    const char* opt = parser.rows()[idx].name;
    // Only options declared required_argument have a value here; the branches for flags do not
    // read it.
    const char* value = optarg;
    if (option == "target") {
      targetPath = option_path(name, opt, value);
      claimInput(targetPath, "target file");
      // ctx->reference can still be null at this point, because checkOptions refuses a missing
      // reference only after parsing. The loader then gets an empty ContigNames.
      targetIntervals = std::make_unique<IntervalList>();
      // The loader has printed what is wrong with the file.
      const ContigNames names = ctx->reference ? contig_names_of(ctx->reference->index().names()) : ContigNames();
      if (!targetIntervals->load(value, names))
        throw InvalidArgument(name + ": Failed to load target file " + targetPath);
      // Targets are known by their names: in the panel, in the tables and
      // in the segments.
      if (const int line = targetIntervals->firstUnnamedLine(); line > 0)
        throw InvalidArgument(ERRFMT("%s: Failed to load target file %s, line %d: field 4, the target's name, is "
                                     "missing; a BED file of targets needs a name column\n",
                                     name.c_str(), targetPath.c_str(), line));
    } else if (option == "target_padding") {
      readInteger(opt, value, 0, INT32_MAX, targetPadding);
    } else if (option == "target_min_split") {
      // The bounds admit -1, which turns merging and splitting off, but also 0 to 9, which
      // checkOptions refuses afterwards: 5 passes here and fails there, and 10 is the smallest
      // real split size.
      readInteger(opt, value, -1, INT32_MAX, targetMinSplit);
    } else if (option == "create_pon") {
      // The flag takes no value. In `--create_pon output_PoN.h5` the path is the positional
      // argument that checkOptions reads from argv[optind].
      createPon = true;
    } else if (option == "create_coverage") {
      createCoverage = true;
    } else if (option == "coverage") {
      coveragePath = option_path(name, opt, value);
      claimInput(coveragePath, "coverage file");
    } else if (option == "pon") {
      // An empty value claims nothing and leaves ponPath empty, which the later checks read as no
      // panel given.
      ponPath = value;
      if (!ponPath.empty()) claimInput(ponPath, "panel of normals");
    } else if (option == "min_median_target_percentile") {
      readPercentage(opt, value, 100, minMedianTargetPercentile);
    } else if (option == "max_zero_sample_percentile") {
      readPercentage(opt, value, 100, maxZeroSamplePercentile);
    } else if (option == "max_zero_target_percentile") {
      readPercentage(opt, value, 100, maxZeroTargetPercentile);
    } else if (option == "outlier_median_sample_percentile") {
      readPercentage(opt, value, 50, outlierMedianSamplePercentile);
    } else if (option == "truncate_percentile") {
      readPercentage(opt, value, 49, truncatePercentile);
    } else if (option == "num_eigen_samples") {
      // The whole int32_t range is accepted; createPanel hands the number to svd unchanged.
      readInteger(opt, value, INT32_MIN, INT32_MAX, numEigenSamples);
    } else if (option == "no_qc") {
      // Read in two places that must agree: createPanel skips qualityControlPass, and claimOutputs
      // leaves out the names of its files.
      noQc = true;
    } else if (option == "alpha") {
      readReal(opt, value, alpha);
    } else if (option == "nperm") {
      readInteger(opt, value, 100, INT32_MAX, nperm);
    } else if (option == "min_target_per_segment") {
      readInteger(opt, value, 2, 5, minTargetPerSegment);
    } else if (option == "kmax") {
      // kmax and nmin have no limits of their own here, since the rule is a joint one, tested once
      // both are known: with kmax 25, nmin must be at least 101.
      readInteger(opt, value, INT32_MIN, INT32_MAX, kmax);
    } else if (option == "nmin") {
      readInteger(opt, value, INT32_MIN, INT32_MAX, nmin);
    } else if (option == "trim") {
      readReal(opt, value, trim);
    } else if (option == "undo_splits") {
      undoSplits = value;
      if (undoSplits != "prune" && undoSplits != "sdundo")
        throw InvalidArgument(name + ": undoSplits option can only be 'prune' or 'sdundo'.");
    } else if (option == "undo_prune") {
      readReal(opt, value, undoPrune);
    } else if (option == "undo_SD") {
      readInteger(opt, value, 1, INT32_MAX, undoSD);
    } else if (option == "outlier_cutoff") {
      readReal(opt, value, outlierCutoff);
    } else if (option == "neutral_threshold") {
      readReal(opt, value, neutralThreshold);
    } else if (option == "dump_pon") {
      dumpPon = true;
    } else if (option == "debug") {
      // This sets a global, not a member, and it must be final before claimOutputs runs, because
      // the level decides which debug files are claimed.
      readInteger(opt, value, INT32_MIN, INT32_MAX, cnvDebugLevel);
    } else if (option == "read_flag_mask") {
      // The current mask goes in and the new one comes back, so a second read_flag_mask starts
      // from the result of the first and not from the default.
      readFlagMask = apply_read_flag_mask(readFlagMask, value, readFlagMaskFixed);
    }
  }
}

// Tests the options against each other, then derives outputPath, noReadInput and
// targetWeightsPath. Claiming the outputs comes last because the claimed names are built from
// those paths.
void CNV::checkOptions(int argc, char** argv) {
  // 4 * kmax in 64 bits: a large kmax must not wrap into a small product.
  if (!(4 * int64_t(kmax) < nmin)) throw InvalidArgument(name + ": nmin should be larger than 4 * kmax.");
  if (targetMinSplit != -1 && targetMinSplit <= 9)
    throw InvalidArgument(name + ": Split size is too small to be feasible for CNV.");
  // The targets have a single source. A coverage file excludes a target file, and so does a panel,
  // whose own list loadPanel takes over when there is none yet; with neither of them the target
  // file is mandatory. Coverage file and panel may be given together.
  const bool haveTarget = !targetPath.empty();
  if (!coveragePath.empty()) {
    if (haveTarget) throw InvalidArgument(name + ": No need to specify --target when coverage file is specified.");
  } else if (!ponPath.empty()) {
    if (haveTarget)
      throw InvalidArgument(name + ": No need to specify --target when Panel of Normal (PoN) file is specified.");
  } else if (!haveTarget) {
    throw InvalidArgument(name + ": missing target file.");
  }
  // Exactly one positional argument may remain. With argc 10, optind 9 is right, 10 means that
  // there is no output, and 8 means that one argument is left over.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath = option_path(name, "output", argv[optind]);
  if (!ctx->reference) throw InvalidArgument(name + ": missing reference");
  noReadInput = ctx->reads == nullptr;
  // Building a panel and reading one exclude each other. A calling run must have a panel, while a
  // run with create_coverage can do without.
  if (createPon) {
    if (!ponPath.empty())
      throw InvalidArgument(name + ": You should not define input Panel of Normals(PoN) file to create PoN.");
  } else if (!createCoverage && ponPath.empty()) {
    throw InvalidArgument(name +
                          ": You need to define the file of Panel of Normals to run CNV, or use --create_pon option "
                          "to create Panel of Normals.");
  }
  // With create_coverage the table is the product and takes the output path itself; otherwise it
  // lies beside the output, so `calls.vcf` gives `calls.vcf.targetWeights`.
  targetWeightsPath = createCoverage ? outputPath : outputPath + ".targetWeights";
  if (noReadInput && coveragePath.empty())
    throw InvalidArgument(name +
                          ": You need to specify either the input BAM file(s) or input target weight file (use "
                          "--coverage algo option).");
  claimOutputs();
}

// Every file the run will write, its debug files included, so that none of
// them is a file the run reads or another of its outputs.
void CNV::claimOutputs() {
  // The names below repeat those that the writing code builds, among them createPanel,
  // qualityControlPass and loadPanel. A file added or renamed there needs the same change here, or
  // it is written without having been claimed.
  const bool debug = cnvDebugLevel != 0;
  auto claimAll = [this](const std::vector<std::string>& paths) {
    for (const std::string& path : paths) claimOutput(path);
  };
  // The tangent table, with debug its coefficients and input beside it.
  auto claimTangent = [&](const std::string& prefix) {
    claimOutput(prefix + ".tn.tsv");
    if (debug) claimAll({prefix + ".betaHats.txt", prefix + ".preTangent.txt"});
  };
  // With create_coverage and create_pon the panel replaces the table at the
  // same path.
  claimOutput(targetWeightsPath);
  if (debug) claimOutput("processed.bed");
  // The prefix has to be the one that loadPanel passes to dump.
  if (dumpPon && !ponPath.empty()) claimAll(PanelOfNormals::dumpFiles(outputPath + ".pon"));
  if (createPon) {
    // With create_coverage, targetWeightsPath equals outputPath and is claimed already; a second
    // claim would make the path collide with itself.
    if (!createCoverage) claimOutput(outputPath);
    // Without debug the panel is the only further file of a create_pon run, since createPanel's
    // dump and tangent files depend on the debug level.
    if (!debug) return;
    if (!noQc) {
      const std::string qc = outputPath + ".QC";
      claimAll({qc + ".logNorm.txt", qc + ".norm.txt"});
      claimTangent(qc);
      claimAll(PanelOfNormals::dumpFiles(qc));
    }
    claimAll(PanelOfNormals::dumpFiles(outputPath));
    claimTangent(outputPath);
  } else if (!createCoverage) {
    // A calling run claims its tangent table even without debug. A run with create_coverage alone
    // gets here with nothing left to claim but what stands above.
    claimOutput(outputPath);
    claimTangent(outputPath);
    // No dot separates the parts: the output `calls` gives `callsfnt.txt`.
    if (debug) claimOutput(outputPath + "fnt.txt");
  }
}

// Several labels differ from the option names, so a search of the log has to use these: `padding`
// is target_padding and `split size` is target_min_split.
void CNV::printSettings() const {
  std::fprintf(stderr, QM_FMT("cmdline = %s.\n"), ctx->commandLine.c_str());
  std::fprintf(stderr, QM_FMT("target = %s.\n"), targetPath.c_str());
  std::fprintf(stderr, QM_FMT("padding = %d.\n"), targetPadding);
  std::fprintf(stderr, QM_FMT("split size = %d.\n"), targetMinSplit);
  std::fprintf(stderr, QM_FMT("createPON = %s.\n"), true_false(createPon));
  std::fprintf(stderr, QM_FMT("pon = %s.\n"), ponPath.c_str());
  std::fprintf(stderr, QM_FMT("minTargetMedianPercentile = %g.\n"), minMedianTargetPercentile);
  std::fprintf(stderr, QM_FMT("max_zero_percentile_by_sample = %g.\n"), maxZeroSamplePercentile);
  std::fprintf(stderr, QM_FMT("max_Zero_percentile_by_target = %g.\n"), maxZeroTargetPercentile);
  std::fprintf(stderr, QM_FMT("outlier_sample_median_percentile = %g.\n"), outlierMedianSamplePercentile);
  std::fprintf(stderr, QM_FMT("truncate_percentile = %g.\n"), truncatePercentile);
  std::fprintf(stderr, QM_FMT("numEigenSamples = %d.\n"), numEigenSamples);
  std::fprintf(stderr, QM_FMT("output file = %s.\n"), outputPath.c_str());
  std::fprintf(stderr, QM_FMT("targetWeights = %s.\n"), targetWeightsPath.c_str());
}
