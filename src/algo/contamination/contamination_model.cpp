/*
 * Sets up a contamination run from the command line, gathers the base counts of the shards and
 * turns them into output tables. The constructor does the work that can fail early in a fixed
 * order: options, presence of inputs, sample lookup, output files, population VCF. Engines then
 * read the settings and copy the VCF cache, and merge appends their counts to one list per sample.
 * finish writes the pileup tables, filters by depth, fits, estimates and writes the results.
 */
#include "algo/contamination/contamination_model.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "algo/contamination/contamination_tables.h"
#include "algo/contamination/depth_filter.h"
#include "algo/contamination/contamination_model_engine.h"
#include "algo/option_parser.h"
#include "algo/tumor_normal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/parse_range.h"
#include "genome/fasta.h"
#include "reads/filters/read_flag_filter.h"
#include "reads/read_cache.h"
#include "sam/read_header.h"

namespace {

// parseOptions matches rows by name and has no final else, so a new row needs a branch there or
// its value is accepted and dropped.
const OptionDef kOptions[] = {
    {"min_base_qual", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 50)"},
    {"vcf", required_argument, 'v', "Common population variant VCF file"},
    {"min_af", required_argument, 0, "Minimum population allele frequency (default: 0.01)"},
    {"max_af", required_argument, 0, "Maximum population allele frequency (default: 0.2)"},
    {"tumor_sample", required_argument, 0, "Tumor sample name"},
    {"normal_sample", required_argument, 0, "Normal sample name. If not set, tumor-only mode is used"},
    {"min_depth", required_argument, 0, nullptr},
    {"tumor_pileup", required_argument, 0, nullptr},
    {"normal_pileup", required_argument, 0, nullptr},
    {"tumor_segments", required_argument, 0, "Output minor allele frequency segmentation file"},
    {"read_flag_mask", optional_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

TemplateAlgoBuilder<ContaminationModel> contamination_model_builder("ContaminationModel");

ContaminationModel::ContaminationModel(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  // Help mode returns before an option is checked or a file is opened, so the object then holds
  // only defaults.
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo "
                     "%s [algo_options] output_contamination.tsv\n\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  checkInputs();
  findSamples();
  // Opening with "w" empties a file at once, so options, inputs and sample names are checked
  // first: a mistyped sample name leaves earlier results in place.
  openOutputs();
  openPopulationVcf();
}

// A failed run leaves its outputs as the constructor made them: empty.
ContaminationModel::~ContaminationModel() = default;

void ContaminationModel::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // Integers as strtol reads them in base 0 (text after the digits is
  // ignored); reals within [0, 1].
  auto integer = [&](const char* option, int min, int max) {
    int v = 0;
    // optarg is getopt's global and holds the value of the option just returned, so both helpers
    // must run before the next getopt call. EINVAL stands for text that cannot be read as a
    // number, any other nonzero code for a value outside the limits.
    const int rc = parse_int_range(optarg, min, max, &v);
    if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, optarg));
    if (rc != 0)
      throw InvalidArgument(
          ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, optarg, range_error_text<int>(min, max).c_str()));
    return v;
  };
  auto fraction = [&](const char* option) {
    const double min = 0, max = 1;
    double v = 0;
    const int rc = parse_double_clamped(optarg, &min, &max, &v);
    if (rc == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, optarg));
    if (rc != 0)
      throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, optarg,
                                   range_error_text<double>(min, max).c_str()));
    return v;
  };
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'v') {
      populationVcfPath_ = optarg;
      continue;
    }
    // A long option whose third field is 0 comes back as 0 with its row in idx. Only "vcf" has a
    // letter there and is handled above.
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    const char* o = opt.c_str();
    // For most options a repeat replaces the earlier value. read_flag_mask instead starts from the
    // mask left by the previous use, so repeats build on each other.
    if (opt == "min_base_qual") settings_.min_base_qual = integer(o, 0, 255);
    else if (opt == "min_map_qual") settings_.min_map_qual = integer(o, 0, 255);
    else if (opt == "vcf") populationVcfPath_ = optarg;
    else if (opt == "min_af") settings_.min_af = fraction(o);
    else if (opt == "max_af") settings_.max_af = fraction(o);
    else if (opt == "tumor_sample") tumorSample_ = optarg;
    else if (opt == "normal_sample") normalSample_ = optarg;
    else if (opt == "min_depth") settings_.min_depth = integer(o, 0, INT_MAX);
    else if (opt == "tumor_pileup") tumorPileupPath_ = option_path(name, o, optarg);
    else if (opt == "normal_pileup") normalPileupPath_ = option_path(name, o, optarg);
    else if (opt == "tumor_segments") segmentsPath_ = option_path(name, o, optarg);
    else if (opt == "read_flag_mask")
      settings_.read_flag_mask = apply_read_flag_mask(settings_.read_flag_mask, optarg, kFixedFlagBits);
  }
  // Exactly one argument must remain after the options. With one left, optind + 1 equals argc and
  // both tests let it through.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name + ": extra argument after output");
  outputPath_ = option_path(name, "output", argv[optind]);
}

void ContaminationModel::checkInputs() {
  if (!ctx->reference) {
    if (ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
    throw InvalidArgument(ERRFMT("%s: Missing reference and bam input", name.c_str()));
  }
  if (!ctx->reads) throw InvalidArgument(ERRFMT("%s: Missing bam input", name.c_str()));
  if (tumorSample_.empty()) throw InvalidArgument(name + ": Missing tumor sample name");
  check_tumor_normal_differ(name, tumorSample_, normalSample_);
  if (populationVcfPath_.empty())
    throw InvalidArgument(name + ": Germline population vcf (--vcf or -v) is required.");
  // selectSites takes frequencies strictly between the two limits, so equal limits would select
  // nothing. Giving only min_af as 0.2 fails here too, because max_af is 0.2 by default.
  if (settings_.min_af >= settings_.max_af)
    throw InvalidArgument(ERRFMT("%s: max_af %g has to be larger than min_af %g\n", name.c_str(), settings_.max_af,
                                 settings_.min_af));
}

void ContaminationModel::findSamples() {
  const ReadHeader* header = ctx->reads->header();
  if (header)
    for (const ReadGroupInfo& rg : header->readGroups) {
      // A read group without a sample name gets the empty name. It cannot match the tumor, whose
      // name checkInputs requires, and the normal is compared only when a name was given.
      const std::string sample = rg.sample ? rg.sample : "";
      if (sample == tumorSample_) settings_.tumor_index = rg.sampleIndex;
      else if (!normalSample_.empty() && sample == normalSample_) settings_.normal_index = rg.sampleIndex;
    }
  // An index still at -1 means that no read group matched, or that there is no header at all.
  if (settings_.tumor_index < 0) throw InvalidArgument(name + ": Tumor sample name not found: " + tumorSample_ + ".");
  if (!normalSample_.empty() && settings_.normal_index < 0)
    throw InvalidArgument(name + ": Normal sample name not found: " + normalSample_ + ".");
  if (header) check_inputs_cover_run(name, *header, ctx->intervals);
}

ContaminationModel::File ContaminationModel::openOutput(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw InvalidArgument(name + ": cannot open file " + path + ", " + std::strerror(errno));
  // The File owns the handle from here on, so it is closed even when a later step of the
  // constructor throws.
  return File(f);
}

void ContaminationModel::openOutputs() {
  // All paths are claimed before the first one is opened, so whatever a claim rejects is still
  // untouched on disk.
  claimInput(populationVcfPath_, "population VCF");
  // Without a normal sample there is no normal table to write.
  if (tumorOnly()) normalPileupPath_.clear();
  for (const std::string* path : {&tumorPileupPath_, &normalPileupPath_, &segmentsPath_, &outputPath_})
    if (!path->empty()) claimOutput(*path);
  // A File left null marks a table that was not asked for.
  if (!tumorPileupPath_.empty()) tumorPileupFile_ = openOutput(tumorPileupPath_);
  if (!normalPileupPath_.empty()) normalPileupFile_ = openOutput(normalPileupPath_);
  if (!segmentsPath_.empty()) segmentsFile_ = openOutput(segmentsPath_);
  outputFile_ = openOutput(outputPath_);
}

void ContaminationModel::openPopulationVcf() {
  populationVcf_ = std::make_unique<VCFCache>(populationVcfPath_.c_str(), GenomeIndex::Param{});
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  if (!populationVcf_->checkContigs(contigs, ids, false))
    throw InvalidArgument(name + ": contigs in vcf " + populationVcfPath_ + " are not compatible with the reference");
  populationVcf_->readHeader(populationHeader_);
  // This looks only for the declaration in the header. Single records without an AF value are
  // skipped later by selectSites.
  size_t cursor = 0;
  if (!populationHeader_.getDef("INFO", "AF", cursor))
    throw InvalidArgument(name + ": Population VCF file  " + populationVcfPath_ + " does not contain AF INFO field.");
}

std::unique_ptr<Algo::Engine> ContaminationModel::newEngine(const AlgoContext& threadCtx, int) {
  // The engine copies the cache but keeps a reference to settings_, so this object must outlive
  // its engines.
  return std::make_unique<ContaminationModel::Engine>(&threadCtx, *this, *populationVcf_);
}

void ContaminationModel::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto& r = static_cast<ContaminationModel::Result&>(*result);
  // Records are appended in call order, and the segmentation needs them in genome order, so shards
  // have to be merged in that order. The copies still point at the shard's contig name, which must
  // outlive the engines.
  tumorPileups_.insert(tumorPileups_.end(), r.tumor.begin(), r.tumor.end());
  normalPileups_.insert(normalPileups_.end(), r.normal.begin(), r.normal.end());
}

void ContaminationModel::finish() {
  // The tables are written before filterByDepth, so they also list the sites that the fit will not
  // see. release() gives up ownership, which leaves closing to the callee.
  contamination::writePileupTable(tumorPileupFile_.release(), tumorPileupPath_, tumorSample_, tumorPileups_);
  contamination::writePileupTable(normalPileupFile_.release(), normalPileupPath_, normalSample_, normalPileups_);
  contamination::filterByDepth(tumorPileups_, settings_.min_depth);
  contamination::filterByDepth(normalPileups_, settings_.min_depth);
  Contamination tumor(tumorPileups_);
  // A sample without records is not fitted, but estimate is still called below.
  if (!tumor.records.empty()) tumor.fit();
  // Tumor-normal: the genotypes come from the normal, the counts from the
  // tumor at the normal's homozygous sites.
  std::unique_ptr<Contamination> normal;
  if (!tumorOnly()) {
    normal = std::make_unique<Contamination>(normalPileups_);
    if (!normal->records.empty()) normal->fit();
    normal->estimate(tumor);
  } else {
    // Without a normal the same object supplies both the genotypes and the counts.
    tumor.estimate(tumor);
  }
  const Contamination& reported = normal ? *normal : tumor;
  contamination::writeContaminationTable(outputFile_.get(), tumorSample_, reported.contamination, reported.error);
  if (segmentsFile_) {
    // The segments describe the tumor in both modes, even when the contamination was estimated
    // through the normal.
    contamination::writeSegmentTable(tumor, segmentsFile_.get(), tumorSample_);
    contamination::closeTable(segmentsFile_.release(), segmentsPath_);
  }
  // The handle is released first so that the File's deleter does not close it a second time.
  contamination::closeTable(outputFile_.release(), outputPath_);
}
