/*
 * Runs the contamination estimate as an algorithm of the driver, from its options to its report
 * and exit status. The constructor settles options, inputs, output claims and the list of
 * categories before traversal; start then opens the VCFs and the optional base report that the
 * engines and merge rely on. merge gathers the engines' results into accumulated_, whose record
 * lists are indexed like categories_. finish turns them into the report and remembers a status,
 * which report raises once the files are closed.
 */
#include "algo/contamination/contamination_assessment.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "algo/contamination/contamination_assessment_engine.h"
#include "algo/metrics/metrics_file.h"
#include "algo/option_parser.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/logger.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

const Logger logger("ContaminationAssessment");

// Names are compared as strings in parseOptions, so a new row needs a branch there: an option
// without one would be accepted and ignored. The null row ends the table.
const OptionDef kOptions[] = {
    {"type", required_argument, 0, "Estimate type SAMPLE,READGROUP or META (default: META)"},
    {"min_base_qual", required_argument, 0, "Min base qual (default: 20)"},
    {"min_map_qual", required_argument, 0, "Min mapping qual (default: 20)"},
    {"trim_frac", required_argument, 0, "Most fraction of sites should be trimmed (default: 0.01)"},
    {"beta_thresh", required_argument, 0, nullptr},
    {"trim_thresh", required_argument, 0, "Threshold for p(f>=0.5) to trim (default: 0.95)"},
    {"precision", required_argument, 0, "Estimation precision on percent (default: 0.1)"},
    {"min_basecount", required_argument, 0, "Minimal base count in a lane/sample (default: 500)"},
    {"population", required_argument, 0, "Select the population name (default: CEU)"},
    {"trim_interval", required_argument, 0, nullptr},
    {"min_depth", required_argument, 0, nullptr},
    {"min_genotype_depth", required_argument, 0, nullptr},
    {"min_genotype_ratio", required_argument, 0, nullptr},
    {"min_ug_likelihood", required_argument, 0, nullptr},
    {"pop_vcf", required_argument, 0, "Population vcf"},
    {"genotype_vcf", required_argument, 0, "Genotype vcf for input samples"},
    {"base_report", required_argument, 0, "Base report file name"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

TemplateAlgoBuilder<ContaminationAssessment> contamination_assessment_builder("ContaminationAssessment");

ContaminationAssessment::ContaminationAssessment(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  // Help returns before options and inputs are checked, so the usage prints without a reference or
  // reads. No grid or categories exist on this path.
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output.txt\n\n"),
              kOptions);
    return;
  }
  // The order matters: the grid needs the parsed precision, the claims need paths that checkInputs
  // found non-empty, and listCategories dereferences ctx->reads, which checkInputs has shown to be
  // non-null.
  parseOptions(argc, argv);
  checkInputs();
  grid_ = std::make_unique<contamination::ContaminationGrid>(precision_);
  claimInput(populationVcfPath_, "population VCF");
  claimInput(genotypeVcfPath_, "genotype VCF");
  claimOutput(outputPath_);
  if (!baseReportPath_.empty()) {
    claimOutput(baseReportPath_);
    claimParts(baseReportPath_, 0);
  }
  listCategories();
}

// The engines' reader copies are gone by now; the records go with the result.
ContaminationAssessment::~ContaminationAssessment() = default;

// Stores each value as its option is met, so the last of several wins. beta_thresh and trim_thresh
// set the same field, and the later of the two counts. Both number helpers read the global optarg,
// so they are valid only while the current option is being handled.
void ContaminationAssessment::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // Numbers are read whole: a word that is no number is refused, never run
  // as 0; a number outside its range (a negative count or quality, a
  // fraction or probability beyond [0, 1]) names the range.
  auto invalid = [&](const char* option) {
    return InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, optarg));
  };
  // Unless told otherwise, an integer must lie between 0 and INT_MAX. For min_base_qual, abc gives
  // the invalid message, while 300 gives the message naming the range 0 to 255.
  auto integer = [&](const char* option, int min = 0, int max = INT_MAX) {
    int v = 0;
    const int rc = parse_int_range(optarg, min, max, &v);
    if (rc == EINVAL) throw invalid(option);
    if (rc != 0)
      throw InvalidArgument(
          ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, optarg, range_error_text<int>(min, max).c_str()));
    return int32_t(v);
  };
  auto real = [&](const char* option, double min = -DBL_MAX, double max = DBL_MAX) {
    double v = 0;
    const int rc = parse_double_clamped(optarg, &min, &max, &v);
    if (rc == EINVAL) throw invalid(option);
    if (rc != 0)
      throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, optarg,
                                   min == -DBL_MAX ? "not a finite number" : range_error_text<double>(min, max).c_str()));
    return v;
  };
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // Each row of the table has value 0, so 0 means a long option was matched and idx points to
    // its row; another code is an argument the table does not know.
    if (c != 0) throw InvalidArgument(name + ": unknown option ");
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    if (opt == "type") {
      const std::string v = optarg;
      if (v == "SAMPLE") settings_.type = kSample;
      else if (v == "READGROUP") settings_.type = kReadGroup;
      else if (v == "META") settings_.type = kMeta;
      else throw InvalidArgument(name + ": invalid type (must be SAMPLE, READGROUP or META) " + v);
    } else if (opt == "min_base_qual") settings_.min_base_qual = integer(o, 0, 255);
    else if (opt == "min_map_qual") settings_.min_map_qual = integer(o, 0, 255);
    else if (opt == "trim_frac") trimFrac_ = real(o, 0, 1);
    else if (opt == "beta_thresh" || opt == "trim_thresh") trimThresh_ = real(o, 0, 1);
    else if (opt == "precision") {
      // Read without limits of its own, because validPrecision alone decides which steps the grid
      // accepts. The constructor builds the grid from this value later.
      precision_ = real(o);
      // No positive step gives no grid to estimate on.
      if (!contamination::ContaminationGrid::validPrecision(precision_)) throw invalid(o);
    } else if (opt == "min_basecount") minBaseCount_ = integer(o);
    else if (opt == "population") settings_.population = optarg;
    // Stored and unused: any number.
    else if (opt == "trim_interval") trimInterval_ = integer(o, INT_MIN, INT_MAX);
    else if (opt == "min_depth") settings_.min_depth = integer(o);
    else if (opt == "min_genotype_depth") minGenotypeDepth_ = integer(o, INT_MIN, INT_MAX);
    else if (opt == "min_genotype_ratio") minGenotypeRatio_ = real(o);
    else if (opt == "min_ug_likelihood") minUgLikelihood_ = real(o);
    else if (opt == "pop_vcf") populationVcfPath_ = optarg;
    else if (opt == "genotype_vcf") genotypeVcfPath_ = optarg;
    else if (opt == "base_report") baseReportPath_ = optarg;
    else if (opt == "read_flag_mask")
      settings_.read_flag_mask = apply_read_flag_mask(settings_.read_flag_mask, optarg, kFixedFlagBits);
  }
  // Parsing leaves optind at the first argument that is no option, and exactly one such argument,
  // the output path, must remain.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath_ = argv[optind];
}

void ContaminationAssessment::checkInputs() {
  // The reference is tested first, and the reads are looked at within that branch, so a run
  // lacking both gets one message that names both.
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  if (outputPath_.empty()) throw InvalidArgument(name + ": must provide valid output file name");
  if (populationVcfPath_.empty()) throw InvalidArgument(name + ": must provide population vcf name");
  if (genotypeVcfPath_.empty()) throw InvalidArgument(name + ": must provide genotype vcf name");
}

// Fixes the categories and their order. The position in this list is also the index of a
// category's records in each result, so it must not change after the engines start. Without a
// header, SAMPLE and READGROUP give an empty list.
void ContaminationAssessment::listCategories() {
  const ReadHeader* header = ctx->reads->header();
  if (settings_.type == kMeta) {
    categories_ = {"META"};
  } else if (header && settings_.type == kSample) {
    // A null name becomes an empty string instead of being skipped, which keeps the positions in
    // line with the header's samples.
    for (const char* sample : header->samples) categories_.emplace_back(sample ? sample : "");
  } else if (header) {
    for (const ReadGroupInfo& rg : header->readGroups) categories_.emplace_back(rg.id ? rg.id : "");
  }
}

// Creates what the engines and merge use, so it has to finish before the first call of newEngine.
void ContaminationAssessment::start() {
  Algo::start();
  // The level comes from the environment, not from an option. Text that does not begin with a
  // number gives 0, which is no debug output.
  if (const char* level = std::getenv("dbglevel")) settings_.debug_level = int32_t(std::strtol(level, nullptr, 10));
  populationVcf_ = std::make_unique<VCFCache>(populationVcfPath_.c_str(), GenomeIndex::Param{});
  genotypeVcf_ = std::make_unique<VCFCache>(genotypeVcfPath_.c_str(), GenomeIndex::Param{});
  accumulated_ = std::make_unique<Result>(categories_.size());
  if (baseReportPath_.empty()) return;
  baseReport_.reset(std::fopen(baseReportPath_.c_str(), "wt"));
  if (!baseReport_)
    throw RuntimeError(
        ERRFMT("%s: Failed to open file %s: %s\n", name.c_str(), baseReportPath_.c_str(), std::strerror(errno)));
  // Written once, ahead of the pieces that merge appends.
  std::fputs(contamination::kBaseReportHeader, baseReport_.get());
}

// The engines receive references to the two VCF caches, which therefore have to outlive them;
// finish releases the caches.
std::unique_ptr<Algo::Engine> ContaminationAssessment::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this, *populationVcf_, *genotypeVcf_);
}

// Appends the shard's base report piece to the common file and adds its counts and records to the
// totals. Pieces and records end up in the order of the calls. The cast relies on the results
// being those made by this class's own Engine.
void ContaminationAssessment::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto& r = static_cast<Result&>(*result);
  if (baseReport_ && !r.piecePath.empty()) {
    FILE* in = std::fopen(r.piecePath.c_str(), "r");
    if (!in) {
      std::perror(r.piecePath.c_str());
      throw RuntimeError(name + ": failed to open temp file");
    }
    char buf[16384];
    size_t n;
    // A short read ends the loop at the next call, when fread returns 0, so pieces of any length
    // are copied, and an empty one adds nothing.
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
      if (std::fwrite(buf, 1, n, baseReport_.get()) != n) {
        // Saved first, because fclose may overwrite errno before the message is built.
        const int err = errno;
        std::fclose(in);
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), baseReportPath_.c_str(),
                                  std::strerror(err)));
      }
    }
    std::fclose(in);
    ::unlink(r.piecePath.c_str());
    // Reached only after the piece was copied and unlinked, so an exception above leaves the path
    // registered for cleanup.
    FailureCleanup::process().drop(r.piecePath);
  }
  accumulated_->popSites += r.popSites;
  accumulated_->homSites += r.homSites;
  accumulated_->coveredSites += r.coveredSites;
  // The records are moved, not copied, into the list of the same category; the result keeps only
  // emptied entries. It must not have more categories than accumulated_.
  for (size_t i = 0; i < r.records.size(); ++i)
    for (auto& record : r.records[i]) accumulated_->records[i].push_back(std::move(record));
}

// release hands the stream to metrics_close, so the FilePtr does not close it a second time.
// Buffered output may fail to reach the disk only at this point, which is why the result is
// checked here and not left to a destructor.
void ContaminationAssessment::closeOutput(FilePtr& file, const std::string& path) {
  if (const int err = metrics_close(file.release()))
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", name.c_str(), path.c_str(), std::strerror(err)));
}

// Must follow the last merge. The report is opened and given its header before the counts are
// examined, so a run without an estimate still leaves a file with the header alone.
void ContaminationAssessment::finish() {
  // Every piece is in: the base report is complete.
  if (baseReport_) closeOutput(baseReport_, baseReportPath_);
  FilePtr report(std::fopen(outputPath_.c_str(), "wt"));
  if (!report)
    throw RuntimeError(
        ERRFMT("%s: Failed to open file %s: %s\n", name.c_str(), outputPath_.c_str(), std::strerror(errno)));
  std::fputs(contamination::kReportHeader, report.get());
  // The tests follow the order in which sites are narrowed down, so the status names the first
  // stage that came out empty. With 1000 population sites and no homozygous ones, the status is 2,
  // even though no site is covered either.
  if (accumulated_->popSites == 0) {
    logger.logf(Logger::WARN, "no valid site having variant for population %s", settings_.population.c_str());
    exitStatus_ = 1;
  } else if (accumulated_->homSites == 0) {
    logger.warn("no valid hom variant site from genotype vcf");
    exitStatus_ = 2;
  } else if (accumulated_->coveredSites == 0) {
    logger.warn("no valid site with enough read coverage");
    exitStatus_ = 3;
  } else if (!reportCategories(report.get())) {
    // Sites were found, but every category was either without records or below the minimal base
    // count.
    exitStatus_ = 4;
  }
  closeOutput(report, outputPath_);
  accumulated_.reset();
  genotypeVcf_.reset();
  populationVcf_.reset();
}

// Writes one line for each category that has enough data and returns whether there was at least
// one. A category that falls short is logged and skipped, so it does not stop the others.
bool ContaminationAssessment::reportCategories(FILE* report) {
  contamination::EstimateSettings estimate;
  estimate.trimFraction = trimFrac_;
  estimate.trimThreshold = trimThresh_;
  estimate.debugLevel = settings_.debug_level;
  bool any = false;
  for (size_t i = 0; i < categories_.size(); ++i) {
    contamination::Records& records = accumulated_->records[i];
    const char* category = categories_[i].c_str();
    if (records.empty()) {
      logger.logf(Logger::WARN, "no valid sites for category %s", category);
      continue;
    }
    // 64 bits: deep coverage over many sites passes 2^31 bases.
    uint64_t bases = 0;
    for (const auto& r : records) bases += r->basesMatching + r->basesMismatching;
    // A minimum of 0 turns the check off, and testing it first keeps the conversion to unsigned
    // from seeing a negative value. With the minimum at 500, 499 bases are skipped and 500 are
    // kept.
    if (minBaseCount_ > 0 && bases < uint64_t(minBaseCount_)) {
      logger.logf(Logger::WARN, "cnt of total valid bases (%lu) is smaller than %d for category %s",
                  static_cast<unsigned long>(bases), minBaseCount_, category);
      records.clear();
      continue;
    }
    const contamination::ContaminationEstimate e = estimateContamination(*grid_, records, estimate);
    const std::string line = contamination::reportLine(categories_[i], settings_.population, e);
    std::fputs(line.c_str(), report);
    // Tests a single bit, so levels 2 and 3 copy the line to stderr while 1 and 4 do not.
    if (settings_.debug_level & 2) std::fputs(line.c_str(), stderr);
    // Frees the records of a finished category before the next one is estimated, which limits the
    // memory held; the list cannot be used again afterwards.
    records.clear();
    any = true;
  }
  return any;
}

// Raises the status as an exception only here, after finish has closed the files, so the report is
// complete even when the run ends with a non-zero status. With status 0 it does nothing.
void ContaminationAssessment::report(std::map<std::string, std::vector<std::string>>&) {
  // The warning that goes with the status was logged by finish.
  if (exitStatus_ != 0) throw ExitStatus(exitStatus_);
}
