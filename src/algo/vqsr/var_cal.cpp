/*
 * Runs the single-threaded side of the VarCal algo: options, inputs, gathering of the engines'
 * sites and preparation of their annotation values. The constructor parses and checks the options,
 * claims the files and seeds the generator; start then opens the VCF readers. merge keeps the
 * sites of each shard, and finish joins them, transforms the annotations and hands over to
 * recalibrate. Sites and values sit in two parallel arrays, with one value per annotation for each
 * site. The random draws follow site order, so that order affects the results for a given seed.
 */
#include "algo/vqsr/var_cal.h"

#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/option_parser.h"
#include "base/command_words.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "base/string_split.h"
#include "genome/fasta.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

namespace {

// Rows with 0 in the third column are told apart by name in parseOptions. That chain has no final
// else, so a row added here without a branch there would be accepted and ignored.
const OptionDef kOptions[] = {
    {"vcf", required_argument, 'v', "VCF file"},
    {"var_type", required_argument, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"resource", required_argument, 0, "Resource VCF file name"},
    {"resource_param", required_argument, 0, "Resource params, must be paired with --resource"},
    {"aggregate_data", required_argument, 0, "Aggregate VCF file"},
    {"annotation", required_argument, 0, "Annotation"},
    {"tranche", required_argument, 0, "truth sensitivity level (default: [90,99,99.9,100])"},
    {"all_poly", required_argument, 0, nullptr},
    {"ignore_input_filters", required_argument, 0, nullptr},
    {"max_gaussians", required_argument, 0, "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)"},
    {"max_neg_gaussians", required_argument, 0, "Maximum of gaussians for the negative model (default: 2)"},
    {"srand", required_argument, 0, "random seed"},
    {"consistent", no_argument, 0, nullptr},
    {"partsize", required_argument, 0, nullptr},
    {"shrinkage", required_argument, 0, nullptr},
    {"dirichlet", required_argument, 0, nullptr},
    {"prior_counts", required_argument, 0, nullptr},
    {"max_mq", required_argument, 0, "Maximum MQ"},
    {"kmeans_iter", required_argument, 0, nullptr},
    {"max_iter", required_argument, 0, "Maximum of VBEM iterations (default: 150)"},
    {"min_iter", required_argument, 0, nullptr},
    {"min_training_variants", required_argument, 0, nullptr},
    {"std_thresh", required_argument, 0, nullptr},
    {"prob_tol", required_argument, 0, nullptr},
    {"min_accept_lod", required_argument, 0, nullptr},
    {"bad_lod_thresh", required_argument, 0, nullptr},
    {"tranches_file", required_argument, 0, "Tranches output file"},
    {"plot_sample_size", required_argument, 0, nullptr},
    {"plot_simu_steps", required_argument, 0, nullptr},
    {"plot_file", required_argument, 0, "Plot data output file"},
    {"target_titv", required_argument, 0, nullptr},
    {"iter_for_marginal", required_argument, 0, nullptr},
    {"iter_for_marginal_mode", required_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Shared by the whole process, so the static runSeed can read it without an instance; it holds the
// default until a constructor has resolved its seed.
std::atomic<int64_t> g_runSeed{VarCal::kDefaultSeed};

// Annotations whose values cluster at zero get a little noise there, so that
// no mixture component collapses onto a single value.
const char* const kJitterNames[] = {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"};

// A double as an int for a message, clamped where the conversion is undefined.
int message_int(double v) {
  // The negated test also catches NaN, which becomes INT_MIN.
  if (!(v > INT_MIN)) return INT_MIN;
  if (v >= INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

// Written out because the unique_ptr member rules out a default copy: the new Resource gets its
// own VCFCache made from the source's, or none if the source has none.
VarCal::Resource::Resource(const Resource& src)
    : cache(src.cache ? std::make_unique<VCFCache>(*src.cache) : nullptr),
      known(src.known),
      training(src.training),
      bad(src.bad),
      truth(src.truth),
      consensus(src.consensus),
      prior(src.prior),
      name(src.name) {}

VarCal::Resource::~Resource() = default;

int64_t VarCal::runSeed() { return g_runSeed.load(); }

void VarCal::adviseHugePages(void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // Rounds the start up and the end down to 2 MiB, so that advice stays within the block. A block
  // of 6 MiB starting at 3 MiB is advised from 4 to 8 MiB; one that holds no whole huge page is
  // left alone. The result is ignored, as this is a hint and the memory works without it.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

VarCal::VarCal(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  // Must exist before parseOptions, which inserts into it.
  ignoreFilters = std::make_unique<FilterSet>();
  // Help leaves the remaining members unset, so start and finish test for the same mode and do
  // nothing.
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                     "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                     "         --resource resource.vcf --resource_param resource_params \\\n"
                     "         --annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n"
                     "         --tranches_file tranches_file [algo_options] recal.vcf\n\n"),
              kOptions);
    return;
  }
  commandLine = quoted_header_value(algo_command_line(ctx->commandLine, argc, argv));
  parseOptions(argc, argv);
  // Guarantees that exactly one positional argument is left, which makes the read of argv[optind]
  // below valid, and that there is a reference to take contigs from.
  checkRequired(argc, argv);
  outputPath = argv[optind];
  ctx->reference->getContigs(contigs, contigIndex);
  // Nothing is written before the run ends; the claims refuse an output
  // that is one of the run's inputs (ours included) now, before any work.
  claimInput(vcfPath, "input VCF");
  for (const auto& [path, text] : resourceArgs) claimInput(path, "resource VCF");
  for (const std::string& path : aggregatePaths) claimInput(path, "aggregate VCF");
  claimVcfOutputWithIndex(outputPath);
  claimOutput(tranchesFile);
  if (!plotFile.empty()) claimOutput(plotFile);
  // Comes after parsing, since it needs the value of --srand.
  seedGenerator();
}

VarCal::~VarCal() = default;

// Stores into out on success alone, so a refused value never reaches the parameter. EINVAL stands
// for text that is no integer, any other code for a value outside the bounds.
void VarCal::readInt(const char* option, const char* arg, int min, int max, int32_t& out) const {
  int v = 0;
  const int rc = parse_int_range(arg, min, max, &v);
  if (rc == 0) {
    out = v;
    return;
  }
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), option, arg));
  // With the full int range as bounds there is no narrower limit worth naming, so the message
  // leaves it out.
  if (min == INT_MIN && max == INT_MAX)
    throw InvalidArgument(ERRFMT("%s: %s val %s is out of range\n", name.c_str(), option, arg));
  throw InvalidArgument(
      ERRFMT("%s: %s val %s is %s\n", name.c_str(), option, arg, range_error_text<int>(min, max).c_str()));
}

void VarCal::readDouble(const char* option, const char* arg, double& out) const {
  const int rc = parse_double(arg, &out);
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), option, arg));
  if (rc != 0) throw InvalidArgument(ERRFMT("%s: %s val %s is out of range\n", name.c_str(), option, arg));
}

// The lower bound is fixed at 0. Callers that just want to exclude negative values pass DBL_MAX as
// the upper one.
void VarCal::readBoundedDouble(const char* option, const char* arg, double max, double& out) const {
  const double min = 0;
  const int rc = parse_double_clamped(arg, &min, &max, &out);
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), option, arg));
  if (rc != 0)
    throw InvalidArgument(
        ERRFMT("%s: %s val %s is %s\n", name.c_str(), option, arg, range_error_text<double>(min, max).c_str()));
}

// Accepts any value of a long, negative ones included; 0 is valid too and has its own meaning in
// seedGenerator.
void VarCal::readSeed(const char* arg) {
  int64_t v = 0;
  const int rc = parse_integer(arg, 10, LONG_MIN, LONG_MAX, &v);
  if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), "srand", arg));
  if (rc != 0) throw InvalidArgument(ERRFMT("%s: %s val %s is out of range\n", name.c_str(), "srand", arg));
  seed = v;
}

void VarCal::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // Holds a --resource until its --resource_param arrives. A second resource before that, a
  // parameter without a resource, and a resource left over at the end are all refused with the
  // same message.
  const char* pendingResource = nullptr;
  // Keeps the text as typed for the check after the loop, which has to wait because --plot_file
  // may come later on the command line.
  const char* plotSampleSizeArg = nullptr;
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c != 0 && c != 'v') throw InvalidArgument(name + ": unknown option");
    // The short form has no row index to rely on, so it is mapped to the long name and both share
    // one branch.
    const std::string option = c == 'v' ? "vcf" : parser.rows()[idx].name;
    const char* opt = option.c_str();
    if (option == "vcf") {
      vcfPath = optarg;
      if (!checkVcfContigs(ctx->reference, optarg, true))
        throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
    } else if (option == "var_type") {
      varTypeText = optarg;
      if (!strcasecmp(optarg, "SNP")) varType = kVarCalSnp;
      else if (!strcasecmp(optarg, "INDEL")) varType = kVarCalIndel;
      else if (!strcasecmp(optarg, "BOTH")) varType = kVarCalBoth;
      else throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), opt, optarg));
    } else if (option == "resource") {
      if (pendingResource) throw InvalidArgument(name + ": --resource_param need follow --resource");
      if (!checkVcfContigs(ctx->reference, optarg, false))
        throw InvalidArgument(name + ": Contigs in vcf " + optarg + " are not compatible with reference");
      pendingResource = optarg;
    } else if (option == "resource_param") {
      if (!pendingResource) throw InvalidArgument(name + ": --resource_param need follow --resource");
      resourceArgs.emplace_back(pendingResource, optarg);
      pendingResource = nullptr;
    } else if (option == "aggregate_data") {
      aggregatePaths.push_back(optarg);
    } else if (option == "annotation") {
      for (const std::string& a : annotations)
        if (a == optarg) throw InvalidArgument(name + ": --annotation " + optarg + " duplicated");
      // The position in this list is the column of the annotation in each site's row of values, as
      // transformAnnotations uses it.
      annotations.push_back(optarg);
    } else if (option == "tranche") {
      double t = 0;
      readBoundedDouble(opt, optarg, 100.0, t);
      tranches.push_back(t);
    } else if (option == "all_poly") {
      if (parse_bool(optarg, &allPoly) != 0)
        throw InvalidArgument(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), opt, optarg));
    } else if (option == "ignore_input_filters") {
      // Every piece but "." counts, the empty one included.
      for (const std::string& f : split_by_char(optarg, ','))
        if (f != ".") ignoreFilters->insert(f);
    } else if (option == "max_gaussians") {
      // The minimum of 1 means that a negative max_gaussians can't come from the user, which lets
      // checkRequired read it as not given.
      readInt(opt, optarg, 1, INT_MAX, param.max_gaussians);
    } else if (option == "max_neg_gaussians") {
      readInt(opt, optarg, 1, INT_MAX, param.max_neg_gaussians);
    } else if (option == "srand") {
      readSeed(optarg);
    } else if (option == "consistent") {
      param.consistent = 1;
    } else if (option == "partsize") {
      readInt(opt, optarg, 1, INT_MAX, param.partsize);
    } else if (option == "shrinkage") {
      readDouble(opt, optarg, param.shrinkage);
    } else if (option == "dirichlet") {
      readDouble(opt, optarg, param.dirichlet);
    } else if (option == "prior_counts") {
      readDouble(opt, optarg, param.prior_counts);
    } else if (option == "max_mq") {
      readBoundedDouble(opt, optarg, DBL_MAX, param.max_mq);
    } else if (option == "kmeans_iter") {
      readInt(opt, optarg, INT_MIN, INT_MAX, param.kmeans_iter);
    } else if (option == "max_iter") {
      // The training loop needs one iteration to have a model at all.
      readInt(opt, optarg, 1, INT_MAX, param.max_iter);
    } else if (option == "min_iter") {
      readInt(opt, optarg, INT_MIN, INT_MAX, param.min_iter);
    } else if (option == "min_training_variants") {
      readInt(opt, optarg, INT_MIN, INT_MAX, param.min_training_variants);
    } else if (option == "std_thresh") {
      readBoundedDouble(opt, optarg, DBL_MAX, param.std_thresh);
    } else if (option == "prob_tol") {
      readBoundedDouble(opt, optarg, DBL_MAX, param.prob_tol);
    } else if (option == "min_accept_lod") {
      readDouble(opt, optarg, param.min_accept_lod);
    } else if (option == "bad_lod_thresh") {
      readDouble(opt, optarg, param.bad_lod_thresh);
    } else if (option == "tranches_file") {
      tranchesFile = optarg;
    } else if (option == "plot_sample_size") {
      readInt(opt, optarg, INT_MIN, INT_MAX, plotSampleSize);
      plotSampleSizeArg = optarg;
    } else if (option == "plot_simu_steps") {
      readInt(opt, optarg, INT_MIN, INT_MAX, plotSimuSteps);
    } else if (option == "plot_file") {
      plotFile = optarg;
    } else if (option == "target_titv") {
      readBoundedDouble(opt, optarg, DBL_MAX, targetTitv);
    } else if (option == "iter_for_marginal") {
      readInt(opt, optarg, INT_MIN, INT_MAX, param.iter_for_marginal);
    } else if (option == "iter_for_marginal_mode") {
      readInt(opt, optarg, INT_MIN, INT_MAX, param.iter_for_marginal_mode);
    } else if (option == "debug") {
      readInt(opt, optarg, INT_MIN, INT_MAX, param.debug);
    }
  }
  if (pendingResource) throw InvalidArgument(name + ": --resource_param need follow --resource");
  // A plot sample needs at least one site of each kind to draw from.
  if (!plotFile.empty() && plotSampleSize < 1)
    throw InvalidArgument(ERRFMT("%s: %s val %s is %s\n", name.c_str(), "plot_sample_size", plotSampleSizeArg,
                                 range_error_text<int>(1, INT_MAX).c_str()));
}

void VarCal::checkRequired(int argc, char** argv) {
  (void)argv;
  // Settled after parsing because --var_type may follow on the command line. INDEL gets 4; SNP and
  // BOTH get 8.
  if (param.max_gaussians < 0) param.max_gaussians = varType == kVarCalIndel ? 4 : 8;
  std::fprintf(stderr, QM_FMT("maxGaussians = %d\n"), param.max_gaussians);
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (vcfPath.empty()) throw InvalidArgument(name + ": missing input vcf file");
  if (resourceArgs.empty()) throw InvalidArgument(name + ": missing options --resource and --resource_param");
  if (tranchesFile.empty()) throw InvalidArgument(name + ": missing option --tranches_file");
  if (annotations.empty()) throw InvalidArgument(name + ": missing option --annotation");
  // The count must be strictly smaller: 20 annotations fail with prior_counts 20 and pass with
  // 20.5. The negated form refuses NaN as well.
  if (!(static_cast<double>(annotations.size()) < param.prior_counts))
    throw InvalidArgument(ERRFMT(
        "%s: prior_counts %d must be bigger than number of annotations %d. Please increase prior_counts.\n",
        name.c_str(), message_int(param.prior_counts), static_cast<int>(annotations.size())));
}

void VarCal::seedGenerator() {
  if (seed == 0) {
    // A seed of 0 asks for an unrepeatable run.
    unsigned char bytes[4] = {0, 0, 0, 0};
    size_t got = 0;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A read may return fewer bytes than asked for, so it repeats until four have arrived, and
    // stops at an error or end of file. If the open failed, the loop is not entered.
    while (fd >= 0 && got < sizeof bytes) {
      const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Reported before close can change errno. The run goes on, with the bytes that were not read
    // left at zero.
    if (got < sizeof bytes) std::perror("/dev/urandom");
    if (fd >= 0) close(fd);
    int32_t v = 0;
    std::memcpy(&v, bytes, sizeof v);
    seed = v;
  }
  // Stored after a seed of 0 has been replaced, so runSeed gives the number that was drawn.
  g_runSeed.store(seed);
  rng = std::make_unique<JavaUtil::Random>(seed);
  // Discards the first kSeedAdvance draws. Changing that count, or drawing elsewhere before
  // finish, would change the noise of transformAnnotations for the same seed.
  for (int i = 0; i < kSeedAdvance; ++i) (void)rng->next(32);
}

// The text is a name followed by key=value items, such as setA,training=true,prior=12, which gives
// the name setA, one flag and a prior. It is parsed when start runs, so a bad value surfaces there
// and not in the constructor.
std::unique_ptr<VarCal::Resource> VarCal::makeResource(const std::string& path, const std::string& text) const {
  const size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw RuntimeError(ERRFMT("%s: Failed to parse training data source %s\n", "ValCal", text.c_str()));
  auto r = std::make_unique<Resource>();
  r->name = text.substr(0, comma);
  std::map<std::string, std::string> pairs;
  split_key_value_map(text.c_str() + comma + 1, ",", "=", pairs);
  for (const auto& [key, value] : pairs) {
    // Points at the flag the key names, or is null for prior and for unknown keys. An unknown key
    // leaves rc at 0 and is passed over without a message.
    bool* flag = key == "known"      ? &r->known
                 : key == "training" ? &r->training
                 : key == "bad"      ? &r->bad
                 : key == "truth"    ? &r->truth
                 : key == "consensus" ? &r->consensus
                                      : nullptr;
    int rc = 0;
    if (flag) rc = parse_bool(value.c_str(), flag);
    else if (key == "prior") rc = parse_double(value.c_str(), &r->prior);
    if (rc != 0)
      throw RuntimeError(ERRFMT("%s: Invalid %s value %s\n", "resource_param", key.c_str(), value.c_str()));
  }
  // Opened last, so a bad parameter is reported before any work on the file.
  r->cache = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
  return r;
}

void VarCal::start() {
  if (ctx->mode == kModeHelp) return;
  Algo::start();
  for (const std::string& path : aggregatePaths)
    aggregateCaches.push_back(std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param()));
  // Resources keep the order of the command line.
  for (const auto& [path, text] : resourceArgs) resources.push_back(makeResource(path, text));
  inputCache = std::make_unique<VCFCache>(vcfPath.c_str(), GenomeIndex::Param());
}

std::unique_ptr<Algo::Engine> VarCal::newEngine(const AlgoContext& threadCtx, int algoIndex) {
  (void)algoIndex;
  return std::make_unique<Engine>(&threadCtx, *this);
}

// Takes over a result that has sites and lets the others be destroyed. The order of these calls
// becomes the order of sites in gatherSites, and so decides which site gets which random draw.
void VarCal::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
  (void)shard;
  if (!result) return;
  // The cast throws on a result of another type, so it has to come before release, while the
  // unique_ptr still owns the object.
  auto& r = dynamic_cast<Result&>(*result);
  if (r.sites.empty()) return;
  result.release();
  shardSites_.emplace_back(&r);
}

void VarCal::gatherSites() {
  // Sizes are summed first so that each array is allocated once; growing step by step would copy
  // the sites again and hold two blocks at a time.
  size_t total = data.size();
  for (const std::unique_ptr<Result>& s : shardSites_) total += s->sites.size();
  if (total > data.capacity()) {
    data.reserve(total);
    // Advised right after the reservation, before the inserts below first touch the new pages.
    adviseHugePages(data.data(), data.capacity() * sizeof(VariantDatum));
  }
  // Each site owns a run of annotations.size() doubles: with 3 annotations, the site at index 4
  // has values 12 to 14. Both arrays must therefore be appended in the same shard order.
  const size_t totalValues = total * annotations.size();
  if (totalValues > values.capacity()) {
    values.reserve(totalValues);
    adviseHugePages(values.data(), values.capacity() * sizeof(double));
  }
  for (std::unique_ptr<Result>& s : shardSites_) {
    data.insert(data.end(), s->sites.begin(), s->sites.end());
    values.insert(values.end(), s->values.begin(), s->values.end());
    // Freed before the next shard is copied, so the data held twice is at most one shard.
    s.reset();
    // The shard's blocks came from a worker's heap, where freed memory stays
    // resident: handing it back now keeps the gathered copy from doubling
    // what the sites take.
    (void)malloc_trim(0);
  }
  shardSites_.clear();
}

// Edits the gathered values in place, before recalibrate sees them. For each site the draws go to
// the jitter columns first, in the order of kJitterNames, and then to MQ; a different order would
// give other results for the same seed.
void VarCal::transformAnnotations() {
  std::vector<size_t> jitter;
  for (const char* n : kJitterNames)
    for (size_t k = 0; k < annotations.size(); ++k)
      if (!strcasecmp(annotations[k].c_str(), n)) jitter.push_back(k);
  // Stays at -1 when MQ is not among the annotations, and the MQ step is then skipped for every
  // site.
  long mq = -1;
  for (size_t k = 0; k < annotations.size(); ++k)
    if (!strcasecmp(annotations[k].c_str(), "MQ")) mq = static_cast<long>(k);
  const double maxMQ = param.max_mq;
  // The MQ ceiling on the logit scale.
  const double ceiling = maxMQ > 0 ? std::log((maxMQ + 0.01) / 0.01) : 0;
  double mqSeen = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    double* x = row(i);
    for (size_t k : jitter) {
      double& v = x[k];
      // A draw is spent just on values that need it, so the number of draws depends on the data.
      // NaN is left as it is.
      if (!std::isnan(v) && std::fabs(v) < 0.01) v += 0.01 * rng->nextGaussian();
    }
    if (mq < 0) continue;
    double& v = x[static_cast<size_t>(mq)];
    if (std::isnan(v)) continue;
    // A max_mq of 0 turns off both the ceiling and the logit; values near zero then get noise in
    // the last branch.
    if (maxMQ > 0) {
      mqSeen = std::max(mqSeen, v);
      // Values above the ceiling become NaN, with a small tolerance for rounding. This also keeps
      // the denominator of the logit below positive.
      if (v >= maxMQ + 1e-6) {
        v = std::nan("");
        continue;
      }
      // Spreads the range from 0 to max_mq evenly around zero: with a maximum of 60, an MQ of 30
      // becomes 0, one of 0 about -8.70 and one of 60 about 8.70. The added 0.01 keeps both ends
      // finite.
      v = std::log((0.01 + v) / (maxMQ + 0.01 - v));
      // Many reads share the top MQ, so values at the ceiling get noise to spread them. With a
      // maximum of 60, an MQ of 59.9 maps to about 6.30 and is left alone.
      if (std::fabs(v - ceiling) <= 0.01) v += 0.05 * rng->nextGaussian();
    } else if (std::fabs(v) < 0.01) {
      v += 0.05 * rng->nextGaussian();
    }
  }
  // Reported once with the largest value seen, not per site; that value was recorded before it was
  // replaced by NaN.
  if (maxMQ > 0 && mqSeen >= maxMQ + 1e-6)
    std::fprintf(stderr, QM_FMT("maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n"), mqSeen,
                 maxMQ);
}

// The steps depend on each other: the transform needs the gathered arrays, and recalibrate the
// transformed values. The generator, filters and readers are released once recalibrate has
// returned.
void VarCal::finish() {
  if (ctx->mode == kModeHelp) return;
  gatherSites();
  std::fprintf(stderr, QM_FMT("data size = %lu\n"), static_cast<unsigned long>(data.size()));
  transformAnnotations();
  recalibrate();
  rng.reset();
  ignoreFilters.reset();
  aggregateCaches.clear();
  resources.clear();
  inputCache.reset();
}

namespace {
// A namespace-scope object, so its constructor runs as the program loads and ties the name VarCal
// to this class without a call from elsewhere.
TemplateAlgoBuilder<VarCal> g_varCalBuilder("VarCal");
}  // namespace
