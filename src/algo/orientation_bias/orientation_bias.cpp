/*
 * Runs the learning of orientation priors from the driver's side: it checks the options, gathers
 * the shard results and turns them into the prior table. The constructor parses the options,
 * claims the output paths and sets up the read filters; start opens the alt table; merge adds a
 * shard's depth counts to the two histogram sets and appends its alt sites to the table; finish
 * closes the table, reads it back, pools the histograms, learns and writes. The steps must run in
 * that order, since they share the histogram sets and the table handle. In help mode the
 * constructor stops early and no table is opened.
 */
#include "algo/orientation_bias/orientation_bias.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/option_parser.h"
#include "algo/orientation/alt_table.h"
#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"
#include "algo/orientation/table_file.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "base/tempfile.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

// Each name needs its own branch in parseOptions; a row added here without one would be accepted
// and then ignored.
const OptionDef kOptions[] = {
    {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
    {"min_map_qual", required_argument, 0, nullptr},
    {"min_median_map_qual", required_argument, 0, "Minimum median mapping quality for model training (default: 50)"},
    {"max_depth", required_argument, 0, "Depth larger than this value will be under the same group (default: 200)"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"max_indel_ratio", optional_argument, 0, nullptr},
    {"f1r2_stats", required_argument, 0, nullptr},
    {"trim_itr_errors", required_argument, 0, nullptr},
    {"read_flag_mask", optional_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<OrientationBias> orientation_bias_builder("OrientationBias");

// Whether the output is written as a stream (standard output, a character
// device, a pipe), beside which nothing may be made.
bool is_stream_output(const std::string& path) {
  struct stat st;
  // A path that does not exist yet fails stat and so counts as an ordinary file.
  return path == "-" || (stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)));
}

}  // namespace

int orientation_context_index(const char* c) {
  int index = 0;
  for (int i = 0; i < 3; ++i) {
    const int b = orientation::base_index(c[i]);
    if (b > 3) return -1;
    // Reads the three bases as base-4 digits, first base highest: ACG is 0, 1, 2, which gives 0*16
    // + 1*4 + 2 = 6.
    index = index * 4 + b;
  }
  return index;
}

int orientation_alt_key_index(int contextIndex, char alt, bool f1r2) {
  // Per context six keys: the three other bases in A, C, G, T order, each
  // with its F1R2 key first.
  const int mid = contextIndex / 4 % 4;
  const int a = orientation::base_index(alt);
  // Bases after the middle one move down a place to close the gap it leaves. For ACG (index 6,
  // middle C) alt T becomes 2, so its keys are 36 + 4 = 40 for F1R2 and 41 for F2R1. The highest
  // key is 383, for TTT with alt G in F2R1.
  return contextIndex * 6 + (a > mid ? a - 1 : a) * 2 + (f1r2 ? 0 : 1);
}

OrientationBias::OrientationBias(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output_orientation_prior.tsv\n\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  // The bins depend on max_depth, so they can only be built after the options are parsed, and
  // before the histogram sets below are given a pointer to them.
  bins_ = std::make_unique<orientation::DepthBins>(maxDepth_);
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  output_ = argv[optind];
  if (output_.empty()) throw InvalidArgument(name + ": missing output file");
  checkInputs();
  // Every output is claimed before any is made; the files themselves are
  // made in start, once the run's temporary folder exists.
  claimOutput(output_);
  if (!f1r2Prefix_.empty()) {
    claimOutputPrefix(f1r2Prefix_);
    refHistogramPath_ = f1r2Prefix_ + ".ref_histogram";
    altHistogramPath_ = f1r2Prefix_ + ".alt_histogram";
    altTablePath_ = f1r2Prefix_ + ".alt_table";
    for (const std::string* path : {&refHistogramPath_, &altHistogramPath_, &altTablePath_}) claimOutput(*path);
  }
  // The names go in here in the same lists that merge indexes, so a shard's slot i and the name it
  // is added under stay in step.
  refSet_.init(orientation::all_contexts(), bins_.get());
  altSet_.init(orientation::all_alt_keys(), bins_.get());
  buildReadCache();
}

OrientationBias::~OrientationBias() {
  // A run that failed before finish leaves no temporary alt table behind.
  if (altTable_ && altTableIsTemp_) {
    // finish moves the handle away before closing it, so one still held here marks a run that
    // never got that far.
    altTable_.reset();
    unlink(altTablePath_.c_str());
  }
}

// Writes to out only when the value is accepted, so a refused one leaves the default as it was.
// EINVAL is reported as an invalid value, any other failure as a breach of the range, with its
// bounds.
void OrientationBias::readInt(const char* option, const char* arg, int min, int max, int32_t& out) const {
  int v = 0;
  const int rc = parse_int_range(arg, min, max, &v);
  if (rc == 0) {
    out = v;
    return;
  }
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, arg));
  throw InvalidArgument(
      ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, arg, range_error_text<int>(min, max).c_str()));
}

void OrientationBias::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    // idx counts the parser's own rows, so the name is looked up there and not in kOptions.
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    // The two optional-value options take their value only as --name=VALUE;
    // without one there is nothing to read, which is refused, not read as 0.
    const char* arg = optarg ? optarg : "";
    if (opt == "min_base_qual") readInt(o, arg, 0, 255, settings_.minBaseQual);
    else if (opt == "min_map_qual") readInt(o, arg, 0, 255, minMapQual_);
    else if (opt == "min_median_map_qual") readInt(o, arg, 0, 255, settings_.minMedianMapQual);
    else if (opt == "max_depth") readInt(o, arg, 1, INT_MAX, maxDepth_);
    else if (opt == "trim_itr_errors") readInt(o, arg, 0, 1, trimItrErrors_);
    else if (opt == "tumor_sample") settings_.tumorSample = arg;
    else if (opt == "f1r2_stats") f1r2Prefix_ = arg;
    else if (opt == "max_indel_ratio") {
      // A negative ratio would drop every site and train on nothing.
      const double min = 0, max = DBL_MAX;
      double v = 0;
      const int rc = parse_double_clamped(arg, &min, &max, &v);
      if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), o, arg));
      if (rc != 0)
        throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), o, arg,
                                     range_error_text<double>(min, max).c_str()));
      // The range was checked on the double; only the accepted value is narrowed to float.
      settings_.maxIndelRatio = static_cast<float>(v);
    } else if (opt == "read_flag_mask") {
      if (!optarg) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), o, arg));
      // The mask so far is passed in as the starting point, so the default applies until an option
      // changes it.
      readFlagMask_ = apply_read_flag_mask(readFlagMask_, arg, kFixedFlagBits);
    }
  }
}

void OrientationBias::checkInputs() const {
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  if (settings_.tumorSample.empty()) throw InvalidArgument(name + ": Missing tumor sample name");
  const ReadHeader* header = ctx->reads->header();
  // Success is the return inside this loop. A null header, or read groups that name no sample or
  // only other ones, fall through to the error below.
  if (header)
    for (const ReadGroupInfo& rg : header->readGroups)
      if (rg.sample && settings_.tumorSample == rg.sample) return;
  throw InvalidArgument(name + ": sample name not found: " + settings_.tumorSample + ".");
}

void OrientationBias::buildReadCache() {
  // Takes the flag mask by now parsed, which is why the constructor calls this after parseOptions.
  reads_ = std::make_unique<AlgoReadCache>(name, ctx, readFlagMask_);
  char args[256];
  std::snprintf(args, sizeof args, "min_map_qual=%d", minMapQual_);
  if (!reads_->add("MapQualFilter", args))
    throw RuntimeError(name + ": failed to instantiate the \"MapQualFilter\" read filter\n");
  std::snprintf(args, sizeof args, "min_read_len=%d", 30);
  if (!reads_->add("ReadLengthFilter", args))
    throw RuntimeError(name + ": failed to instantiate the \"ReadLengthFilter\" read filter\n");
  // With trim_itr_errors=0 the two filters above still apply; only the palindrome clipping is left
  // out.
  if (trimItrErrors_ == 0) return;
  std::snprintf(args, sizeof args, "min_palindrome_size=%d", 5);
  if (!reads_->add("ClipPalindromeReadTransform", args))
    throw RuntimeError(name + ": failed to instantiate the \"ClipPalindromeReadTransform\" read filter\n");
}

void OrientationBias::start() {
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  // The table goes in the temp dir, else beside the output, under a name
  // of its own (never over a file of the plain name): a killed run's goes
  // now. Beside a stream (standard output, a device) nothing may be made:
  // then it goes to the system's temporary folder, where no run claims it.
  const std::string table = output_ + ".alt_table";
  const bool stream = ctx->tempDir.empty() && is_stream_output(output_);
  if (f1r2Prefix_.empty() && !stream) claimScratchFiles(table, 0);
  // Lives until start returns, so it spans both the making of the scratch file and its
  // registration for cleanup below.
  FailureCleanup::Creating creating;
  if (f1r2Prefix_.empty()) {
    if (stream) {
      const char* tmp = std::getenv("TMPDIR");
      // An empty TMPDIR counts as unset.
      altTablePath_ = Algo::tempfile(tmp && *tmp ? tmp : "/tmp", table, 0);
    } else {
      altTablePath_ = make_scratch_file(ctx->tempDir, table, 0);
    }
    altTableIsTemp_ = true;
    FailureCleanup::process().addFile(altTablePath_);
  }
  altTable_ = orientation::open_table_for_writing(altTablePath_, name);
  orientation::write_alt_table_head(altTable_.get(), settings_.tumorSample);
}

// The engine holds a reference to this object's settings, so the algo must outlive its engines.
std::unique_ptr<Algo::Engine> OrientationBias::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Adds to the shared histogram sets and the open table without a lock, so calls must not overlap.
// Rows reach the table in the order in which shards are merged.
void OrientationBias::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto* r = dynamic_cast<Result*>(result.get());
  // A missing result, or one of another type, adds nothing.
  if (!r) return;
  const std::vector<std::string>& contexts = orientation::all_contexts();
  const std::vector<std::string>& altKeys = orientation::all_alt_keys();
  for (int i = 0; i < kOrientationContexts; ++i)
    for (const auto& [depth, n] : r->refCounts[i]) refSet_.add(contexts[i], depth, n);
  for (int i = 0; i < kOrientationAltKeys; ++i)
    for (const auto& [depth, n] : r->altCounts[i]) altSet_.add(altKeys[i], depth, n);
  for (const orientation::SiteCounts& s : r->altSites) orientation::write_alt_site(altTable_.get(), s);
}

void OrientationBias::finish() {
  // In help mode neither the table nor reads_ exists, so this test has to come before reads_ is
  // used.
  if (!altTable_) return;
  reads_->finish();
  // Closing flushes the buffered rows; reading the table before that could miss the last of them.
  orientation::close_written_table(std::move(altTable_), altTablePath_);
  orientation::AltSiteMap altSites = orientation::read_alt_table(altTablePath_, name);
  if (altTableIsTemp_) {
    // Removed from disk first and from the cleanup list second, so a run stopped between the two
    // still has the path listed. The sites are already in memory.
    unlink(altTablePath_.c_str());
    FailureCleanup::process().drop(altTablePath_);
  } else {
    // Written before the pooling below, so the files hold the counts as they were merged, context
    // by context.
    orientation::write_histogram_file(refHistogramPath_, settings_.tumorSample, refSet_, name);
    orientation::write_histogram_file(altHistogramPath_, settings_.tumorSample, altSet_, name);
  }
  // Pooling must come before learn, which works over the canonical contexts.
  orientation::pool_ref_histograms(refSet_);
  orientation::pool_alt_histograms(altSet_);
  orientation::OrientationModel model;
  model.initLearning();
  model.learn(refSet_, altSet_, altSites);
  // The prior table is opened only here, so an exception while reading back or learning comes
  // before anything is written to it.
  model.writePriors(output_, settings_.tumorSample, name);
}
