// TNcnv's options: the table, the usage of help mode and the checks that
// run before any input beyond the tangent table and the reads' headers is
// read, so that each ends the run with status 1 before any output is made.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>

#include "algo/cnv/tncnv.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/filters/read_flag_filter.h"

namespace {

// Static object built before main runs, which ties the class to the name TNcnv.
TemplateAlgoBuilder<TNcnv> g_tncnvBuilder("TNcnv", false);

// A chain's first draw is its starting point and is never kept: a chain
// keeps the draws after it and after its burn-in, and needs one at least.
constexpr int32_t kMinChainLength = 2;

// Each name here must have its branch in parseOptions: the chain there ends without an else, so a
// row without a branch would be accepted and its value silently dropped. The null row ends the
// table.
const OptionDef kOptions[] = {
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0, "Normal sample name"},
    {"debug", required_argument, 0, nullptr},
    {"tan_normal", required_argument, 0, "Input tangent normal file for the tumor sample."},
    {"cnv", required_argument, 0, "Input CNV variant call result file for the tumor sample."},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 30)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"min_raw_reads", required_argument, 0, "Minimum number of reads at a locus (default: 15)"},
    {"pThresh", required_argument, 0,
     "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: 0.05)"},
    {"no_merge_neutral", no_argument, 0, "Whether to merge neutral segments from the CNV result."},
    {"max_snp_iter", required_argument, 0, "Maximum number of iteration for SNP segmentation."},
    {"min_snp_width", required_argument, 0, "Mininum SNP segment width."},
    {"tumor_het", required_argument, 0, "Tumor pileup file."},
    {"num_copyratio_samples", required_argument, 0, "Number of copy ratio MCMC sampling iterations."},
    {"num_allelefraction_samples", required_argument, 0, "Number of allele fraction MCMC sampling iterations."},
    {"num_copyratio_burnin", required_argument, 0, "Number of copy ratio burn-ins to discard."},
    {"num_allelefraction_burnin", required_argument, 0, "Number of allele fraction burn-ins to discard."},
    {"copyratio_thresh", required_argument, 0,
     "Number of 95% credible interval widths to use for copy\nratio segment merging."},
    {"allelefraction_thresh", required_argument, 0,
     "Number of 95% credible interval widths to use for allele\nfraction segment merging."},
    {"segment_merging_iter", required_argument, 0, "Maximum number of similar segment merging iterations."},
    {"resample_after_iterations", required_argument, 0,
     "Number of iterations after which MCMC sampling is\nupdated."},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Help mode returns before parsing, so usage can be asked for without inputs and the settings keep
// their defaults. In the other case the order is fixed: checkSettings works on the values
// parseOptions stored and on the optind it leaves at the first argument that is no option.
TNcnv::TNcnv(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n         "
                     "--algo %s [algo_options] output.tsv\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  checkSettings(argc, argv);
}

TNcnv::~TNcnv() = default;

// Walks the command line once and stores each value as it is met, so a repeated option overwrites
// the earlier one. Only rules about a single value are enforced here; those that need several
// options or the context wait for the end of the loop or for checkSettings.
void TNcnv::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c = 0, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // Each row of the table has value 0, so 0 means a long option was matched and idx names its
    // row. Another code means the argument matched no row.
    if (c != 0) throw InvalidArgument(name + ": invalid option");
    const char* opt = parser.rows()[idx].name;
    const std::string option = opt;
    // Null for no_merge_neutral, the one option without an argument; its branch must not read
    // value.
    const char* value = optarg;
    if (option == "tumor_sample") {
      tumorSample = value;
    } else if (option == "normal_sample") {
      normalSample = value;
    } else if (option == "debug") {
      tncnvDebugLevel = option_int32(name, opt, value);
    } else if (option == "tan_normal") {
      // The table is loaded while parsing, so a bad file ends the run here, even if a later
      // argument is wrong too.
      const std::string path = option_path(name, opt, value);
      claimInput(path, "tangent normal file");
      // A later tan_normal replaces an earlier one.
      tangent = TargetWeightMatrix::load(path.c_str(), true);
      if (!tangent) throw InvalidArgument("Failed to load tangent normal input file.");
    } else if (option == "cnv") {
      cnvPath = option_path(name, opt, value);
      claimInput(cnvPath, "CNV variant call file");
    } else if (option == "min_map_qual") {
      minMapQual = option_int32(name, opt, value, 0, 255);
    } else if (option == "min_base_qual") {
      minBaseQual = option_int32(name, opt, value, 0, 255);
    } else if (option == "min_raw_reads") {
      minRawReads = option_int32(name, opt, value, 0);
    } else if (option == "pThresh") {
      pThresh = option_real(name, opt, value, 0, 1);
    } else if (option == "no_merge_neutral") {
      noMergeNeutral = true;
    } else if (option == "max_snp_iter") {
      maxSnpIter = option_int32(name, opt, value, 1);
    } else if (option == "min_snp_width") {
      minSnpWidth = option_int32(name, opt, value, 2, 5);
    } else if (option == "tumor_het") {
      tumorHetPath = option_path(name, opt, value);
      claimInput(tumorHetPath, "tumor het-site file");
    } else if (option == "num_copyratio_samples") {
      // The lower limit of 2 leaves one draw after the starting point; whether it also outlasts
      // the burn-in is checked after the loop.
      numCopyRatioSamples = option_int32(name, opt, value, kMinChainLength);
    } else if (option == "num_allelefraction_samples") {
      numAlleleFractionSamples = option_int32(name, opt, value, kMinChainLength);
    } else if (option == "num_copyratio_burnin") {
      numCopyRatioBurnin = option_int32(name, opt, value, 0);
    } else if (option == "num_allelefraction_burnin") {
      numAlleleFractionBurnin = option_int32(name, opt, value, 0);
    } else if (option == "copyratio_thresh") {
      copyRatioThresh = option_real(name, opt, value, 0, DBL_MAX);
    } else if (option == "allelefraction_thresh") {
      alleleFractionThresh = option_real(name, opt, value, 0, DBL_MAX);
    } else if (option == "segment_merging_iter") {
      segmentMergingIter = option_int32(name, opt, value, 0);
    } else if (option == "resample_after_iterations") {
      resampleAfterIterations = option_int32(name, opt, value, 0);
    } else if (option == "read_flag_mask") {
      // The current mask goes in and the result replaces it, so a second read_flag_mask works on
      // what the first one left.
      readFlagMask = apply_read_flag_mask(readFlagMask, value, readFlagMaskFixed);
    }
  }
  // Checked once every option is known, as the two may come in any order:
  // a chain without a draw past its burn-in has no posterior to report,
  // which would only show after the whole traversal.
  auto keepsDraws = [&](const char* samples, int32_t n, const char* burnin, int32_t b) {
    // The max with 1 accounts for the starting draw, which is dropped even without burn-in. With a
    // burn-in of 100, 100 samples are refused and 101 keep one draw; with a burn-in of 0, 2
    // samples are enough.
    if (n <= std::max(b, 1))
      throw InvalidArgument(ERRFMT("%s: %s %d keeps no draw after %s %d: it must be larger than the burn-in",
                                   name.c_str(), samples, n, burnin, b));
  };
  // Defaults are checked as well: lowering the number of samples alone can fail against the
  // default burn-in.
  keepsDraws("num_copyratio_samples", numCopyRatioSamples, "num_copyratio_burnin", numCopyRatioBurnin);
  keepsDraws("num_allelefraction_samples", numAlleleFractionSamples, "num_allelefraction_burnin",
             numAlleleFractionBurnin);
}

// Checks what depends on several options or on the driver's context. The order matters: tangent
// must be known to be non-null before its sample names are searched, and the sample names must be
// set before findSamples runs.
void TNcnv::checkSettings(int argc, char** argv) {
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  // The single positional argument is a prefix, not a file: with the prefix out, the names claimed
  // below include out_normal.het and out.seg.
  outputPrefix = option_path(name, "output", argv[optind]);
  claimOutputPrefix(outputPrefix);
  // Decides where the het sites come from: the reads when there are any, else the file of
  // tumor_het. The two .het outputs are claimed only in the first case.
  noReads = ctx->reads == nullptr;
  if (!noReads) {
    claimOutput(outputPrefix + "_normal.het");
    claimOutput(outputPrefix + "_tumor.het");
  }
  for (const char* suffix : {".seg", ".af.param", ".cr.param"}) claimOutput(outputPrefix + suffix);
  if (!ctx->reference) throw InvalidArgument(name + ": missing reference");
  // Printed ahead of the checks on the sample names, so an empty name is still visible in the
  // debug output before the run ends.
  if (tncnvDebugLevel) {
    std::fprintf(stderr, QM_FMT("cmdline = %s.\n"), ctx->commandLine.c_str());
    std::fprintf(stderr, QM_FMT("tumor_sample = %s.\n"), tumorSample.c_str());
    std::fprintf(stderr, QM_FMT("normal_sample = %s.\n"), normalSample.c_str());
  }
  intervals = ctx->intervals;
  if (!intervals) throw InvalidArgument(name + ": missing interval list or bed file.");
  if (tumorSample.empty() || normalSample.empty())
    throw InvalidArgument(name + ": required to specify tumor and normal sample name.");
  if (!tangent) throw InvalidArgument(name + ": missing tangent normal input file");
  if (cnvPath.empty()) throw InvalidArgument(name + ": missing CNV variant call input file");
  // Without reads the het-site file is the only source of allele counts, so it becomes mandatory;
  // with reads it merely draws the warning below.
  if (noReads && tumorHetPath.empty())
    throw InvalidArgument(name + ": missing tumor het-site file (--tumor_het), needed without tumor/normal BAM "
                                 "input files");
  if (!noReads && !tumorHetPath.empty())
    std::fprintf(stderr, QM_FMT("Warning: %s: the tumor het-site file %s is ignored: the het sites come from the "
                                "reads.\n"),
                 name.c_str(), tumorHetPath.c_str());
  // The loop does not stop at a match, so with a repeated name the last column wins: for the names
  // A, T, T and tumor sample T the column is 2.
  for (size_t j = 0; j < tangent->sampleNames.size(); ++j)
    if (tumorSample == tangent->sampleNames[j]) tangentColumn = int(j);
  // A column still negative after the search means that no name matched; the comparison is exact,
  // including case.
  if (tangentColumn < 0)
    throw InvalidArgument(name + ": Tumor sample " + tumorSample + " is not found in the tangent norm input file.");
  if (!noReads) findSamples();
}
