// TNfilter's options, inputs, filter set and report.
#include "algo/tnfilter/tn_filter_algo.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "algo/calling/variant_call_algo.h"
#include "algo/option_parser.h"
#include "algo/table_field.h"
#include "algo/tnfilter/tn_filter_registry.h"
#include "algo/tumor_normal.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "genome/fasta.h"
#include "io/iohandle_open.h"

namespace {

// A row added here needs its own branch in parseOptions. Without one it reaches the last else,
// which is meant for filter parameters and subtracts the number of these rows from the index; the
// unsigned result would wrap and index far outside declaredBy.
const OptionDef kOptions[] = {
    {"enable_filter", 1, 0, nullptr},
    {"disable_filter", 1, 0, nullptr},
    {"vcf", 1, 'v', "Input vcf file"},
    {"input_stats", 1, 0, nullptr},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"normal_sample", 1, 0, "Normal sample name. \nIf not set, normal artifact filter is disabled for tumor-only mode"},
    {"threshold_strategy", 1, 0,
     "Method to determine filtering threshold. \nOptions: f_score, precision, constant (default: f_score)"},
    {"f_score_beta", 1, 0, "Relative weight of recall to precision. \nFor 'f_score' strategy only (default: 1)"},
    {"max_fp_rate", 1, 0, "Maximum expected false positive rate. \nFor 'precision' strategy only (default: 0.05)"},
    {"threshold", 1, 0, "Threshold for 'constant' strategy only (default: 0.1)"},
    {"output_stats", 1, 0, nullptr},
    {"debug_prob", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr}};

// The ids a run starts with: every filter of the system, whether or not
// its builder is linked in; an id without a builder is never created.
const char* const kAllFilterIds[] = {
    "base_qual", "fragment", "map_qual", "low_allele_frac", "position", "multiallelic", "clustered_events",
    "contamination", "weak_evidence", "haplotype", "duplicate", "strict_strand", "slippage", "n_ratio",
    "normal_artifact", "germline", "orientation", "panel_of_normals", "strand_bias"};

// Empty pieces are kept: "a,,b" gives three pieces and an empty text gives one. The caller looks
// each piece up as a filter id, so a stray comma is not skipped.
std::vector<std::string> splitCommas(const char* text) {
  std::vector<std::string> out;
  std::string piece;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      out.push_back(piece);
      piece.clear();
      if (*p == 0) break;
    } else {
      piece += *p;
    }
  }
  return out;
}

}  // namespace

TNFilterAlgo::TNFilterAlgo(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  commandLine_ = quoted_command_line(ctx->commandLine, argc, argv);
  // The list must be ascending, because parseOptions, which edits it, and checkAnnotations both
  // search it by halving.
  enabled_.assign(std::begin(kAllFilterIds), std::end(kAllFilterIds));
  std::sort(enabled_.begin(), enabled_.end());
  // Also has to be ascending, for the searches in checkAnnotations and createFilters. Its indexes
  // are shared with params: params[i] belongs to the filter registeredIds_[i].
  for (const auto& [id, builder] : tn_filter_registry()) registeredIds_.push_back(id);
  // Help ends the constructor early: no argument is parsed, no file is opened, and the model, the
  // selector and the filters are not created. Methods that may run in this mode have to allow for
  // that, as report does.
  if (ctx->mode == kModeHelp) {
    modes |= 1u << kModeHelp;
    std::fprintf(stderr,
                 QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                        "         --algo %s -v input.vcf[.gz] [algo_options] output.vcf[.gz]\n\n"),
                 name.c_str(), name.c_str());
    OptionParser parser;
    parser.addOptions(kOptions);
    parser.printUsage(stderr, QM_FMT("Options for %s:\n"), name.c_str());
    std::fputs("\nAvailable filters:\n", stderr);
    print_tn_filter_list(stderr);
    return;
  }
  // The order of these steps is fixed. checkInputs needs the parsed paths and names, readCallable
  // needs the statistics path that checkInputs may fill in, the model needs the callable value,
  // and the filters need the model, the header and the contigs.
  std::vector<TNFilterParams> params(registeredIds_.size());
  parseOptions(argc, argv, params);
  checkInputs();
  readCallable();
  clustering = std::make_unique<SomaticClustering>(callable);
  selector = std::make_unique<ThresholdSelector>(strategy, fScoreBeta, maxFpRate, threshold);
  createFilters(params);
}

TNFilterAlgo::~TNFilterAlgo() {
  // The filters refer to the model; the writer's clones and the cache's
  // copies are gone with the engines.
  filters.clear();
  writer.reset();
  inputCache.reset();
}

// Puts the algo's own options and the parameters of every registered filter into one parser, then
// sorts the values back into members and into params. Parameters of a disabled filter are accepted
// as well; they have no effect, as createFilters does not build that filter.
void TNFilterAlgo::parseOptions(int argc, char** argv, std::vector<TNFilterParams>& params) {
  OptionParser parser;
  parser.addOptions(kOptions);
  // Marks where the filters' rows begin. With 12 own rows, row 14 is the third filter parameter
  // and declaredBy[2] names its filter.
  const size_t ownRows = parser.rows().size();
  std::vector<size_t> declaredBy;  // per parameter row: its filter's index in registeredIds_
  for (size_t f = 0; f < registeredIds_.size(); ++f)
    for (const OptionDef* row = find_tn_filter_builder(registeredIds_[f])->params(); row->name; ++row) {
      OptionDef copy = *row;
      // Makes getopt return 0 for the parameter, so that it is told apart by its row. A letter
      // would end in the unknown option error below or, for 'v', be taken as the input VCF.
      copy.val = 0;
      parser.addOption(copy);
      declaredBy.push_back(f);
    }
  // Reads a value that has to lie in 0 to 1 and throws for anything else instead of clamping it
  // without a word: 1.5 is reported as out of range [0.000000, 1.000000].
  auto real01 = [&](const char* option, const char* value) {
    const double lo = 0, hi = 1;
    double v = 0;
    const int r = parse_double_clamped(value, &lo, &hi, &v);
    if (r == EINVAL) throw InvalidArgument(ERRFMT("%s: Invalid %s value %s.\n", name.c_str(), option, value));
    if (r == ERANGE) {
      char range[96];
      std::snprintf(range, sizeof range, "out of range [%f, %f]", lo, hi);
      throw InvalidArgument(ERRFMT("%s: %s value %s is %s.\n", name.c_str(), option, value, range));
    }
    return v;
  };
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    // The short form is settled before the row lookup, which serves the long options that return
    // 0.
    if (c == 'v') {
      inputVcf = optarg;
      continue;
    }
    if (c != 0) throw InvalidArgument(name + ": unknown option");
    const std::string opt = parser.rows()[idx].name;
    const char* value = optarg ? optarg : "";
    if (opt == "enable_filter" || opt == "disable_filter") {
      // The edits apply in command-line order, so for an id that is both disabled and enabled the
      // later option wins. An id of kAllFilterIds that has no builder is refused here, although
      // the default set may carry it.
      for (const std::string& id : splitCommas(value)) {
        if (!find_tn_filter_builder(id)) throw InvalidArgument(name + ": unknown filter " + id);
        // lower_bound gives both the place of a present id and the slot for a new one. Inserting
        // there keeps the list ascending, and the presence test keeps an id from being listed
        // twice.
        auto at = std::lower_bound(enabled_.begin(), enabled_.end(), id);
        const bool present = at != enabled_.end() && *at == id;
        if (opt == "enable_filter" && !present) enabled_.insert(at, id);
        if (opt == "disable_filter" && present) enabled_.erase(at);
      }
    } else if (opt == "vcf") {
      inputVcf = value;
    } else if (opt == "threshold_strategy") {
      std::string s = value;
      // The strategy name is matched without regard to case. The cast matters because tolower is
      // undefined for a negative char other than EOF.
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (s == "f_score") strategy = ThresholdSelector::kFScore;
      else if (s == "precision") strategy = ThresholdSelector::kPrecision;
      else if (s == "constant") strategy = ThresholdSelector::kConstant;
      else throw InvalidArgument(name + ": unknown threshold strategy (f_score, precision, or constant).");
    } else if (opt == "f_score_beta") {
      // NaN or infinity would make every F value NaN and fail every allele.
      fScoreBeta = option_real(name, opt.c_str(), value);
      if (fScoreBeta < 0) throw InvalidArgument(name + ": fscore_beta has to be non-negative.");
    } else if (opt == "max_fp_rate") {
      maxFpRate = real01(opt.c_str(), value);
    } else if (opt == "threshold") {
      threshold = real01(opt.c_str(), value);
    } else if (opt == "debug_prob") {
      // Any whole number other than 0 switches it on, a negative one included.
      debugProb = option_integer(name, opt.c_str(), value, INT64_MIN, INT64_MAX) != 0;
    } else if (opt == "input_stats") {
      inputStats = value;
    } else if (opt == "tumor_sample") {
      tumorSample = value;
    } else if (opt == "normal_sample") {
      normalSample = value;
    } else if (opt == "output_stats") {
      outputStats = value;
    } else {
      // The first value of a parameter given twice is kept.
      params[declaredBy[static_cast<size_t>(idx) - ownRows]].emplace(opt, value);
    }
  }
  // After the loop optind stands at the first argument that is not an option, which is the output.
  if (optind >= argc) throw InvalidArgument(name + ": missing output file");
  output = argv[optind];
  // A second plain argument is taken as the input VCF, but only when no option named one: "out.vcf
  // in.vcf" is accepted, "-v in.vcf out.vcf other.vcf" is refused, and so is a third argument.
  if (optind + 1 < argc) {
    if (!inputVcf.empty() || optind + 2 < argc) throw InvalidArgument(name + ": extra argument after output");
    inputVcf = argv[optind + 1];
  }
}

void TNFilterAlgo::checkInputs() {
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (tumorSample.empty()) throw InvalidArgument(name + ": Missing tumor sample name");
  check_tumor_normal_differ(name, tumorSample, normalSample);
  if (inputVcf.empty()) throw InvalidArgument(name + ": Missing input VCF");
  // The suffix is added to the whole name, so in.vcf.gz gives in.vcf.gz.stats. Both defaults have
  // to be filled in before the claims below, so that derived paths are checked against the others
  // as well.
  if (inputStats.empty()) inputStats = inputVcf + ".stats";
  if (outputStats.empty()) outputStats = output + ".stats";
  // Nothing is opened for writing before every output is known to be none
  // of the inputs.
  claimInput(inputVcf, "input VCF");
  claimInput(inputStats, "input statistics file");
  claimVcfOutputWithIndex(output);
  claimOutput(outputStats);
  // The engines write their pieces beside it, the shard number last.
  claimParts(output, 0);

  inputCache = std::make_unique<VCFCache>(inputVcf.c_str(), GenomeIndex::Param{});
  inputCache->readHeader(header);
  ctx->reference->getContigs(contigs, contigIndex);
  for (const Contig& c : contigs) contigNames_.push_back(c.name);
  // Every record must be read: one on a contig the reference lacks is an error.
  if (!inputCache->checkContigs(contigs, contigIndex, true, true))
    throw InvalidArgument("contigs in input vcf " + inputVcf + " are not compatible with the reference");
  // The records are written in the reference's order, which the input's
  // header need not list its contigs in.
  header.orderContigs(contigs);
  // The names are compared exactly as the header spells them, since the filters later fetch FORMAT
  // values by these names. Catching a misspelled one here matters because a filter takes an absent
  // sample as no opinion.
  const std::vector<std::string>& samples = header.getSamples();
  if (std::find(samples.begin(), samples.end(), tumorSample) == samples.end())
    throw InvalidArgument("Tumor sample " + tumorSample + " does not exist in the input vcf " + inputVcf);
  if (!normalSample.empty() && std::find(samples.begin(), samples.end(), normalSample) == samples.end())
    throw InvalidArgument("Normal sample " + normalSample + " does not exist in the input vcf " + inputVcf);
  add_command_line_def(header, name, commandLine_);
}

// Keeps the whole table in inputStatsValues but insists only on callable. The value is stored for
// the clustering model, so a file without it ends the run before the model is built.
void TNFilterAlgo::readCallable() {
  std::map<std::string, size_t> lines;
  inputStatsValues = readInputStats(name, inputStats, &lines);
  auto it = inputStatsValues.find("callable");
  if (it == inputStatsValues.end())
    throw InvalidArgument(name + ": Callable statistic is not found in Mutect2 stats file " + inputStats);
  callable = table_field_real(name, inputStats, lines.at("callable"), "callable", it->second, 0, DBL_MAX);
}

void TNFilterAlgo::checkAnnotations(const std::vector<TNFilterParams>& params) const {
  auto enabled = [&](const char* id) { return std::binary_search(enabled_.begin(), enabled_.end(), id); };
  // True when the command line gave the filter that parameter. A filter that is not registered
  // counts as not given.
  auto givenTo = [&](const char* id, const char* param) {
    auto at = std::lower_bound(registeredIds_.begin(), registeredIds_.end(), id);
    return at != registeredIds_.end() && *at == id &&
           params[static_cast<size_t>(at - registeredIds_.begin())].count(param) > 0;
  };
  // The filters take a record without one of these values as one they have
  // no opinion on; a whole file without them would pass calls the run
  // meant to judge, so the file must at least define them. A record that
  // lacks one is judged by what it has.
  struct Need {
    const char* key;
    bool needed;
    const char* reader;
  };
  // POPAF is listed once per filter that reads it, so that the message can name the one that
  // caused the error. The contamination filter needs it only when its contamination parameter is
  // given, and a tumour-only run does without NLOD. The first unmet row ends the run.
  const Need needs[] = {
      {"TLOD", true, "the somatic clustering model and the weak_evidence filter"},
      {"POPAF", enabled("germline"), "the germline filter"},
      {"POPAF", enabled("contamination") && givenTo("contamination", "contamination"), "the contamination filter"},
      {"NLOD", enabled("germline") && !normalSample.empty(), "the germline filter with a normal sample"},
  };
  for (const Need& n : needs) {
    const char *number, *type, *description;
    if (n.needed && !header.getInfo(n.key, &number, &type, &description))
      throw InvalidArgument(name + ": input vcf " + inputVcf + " does not define INFO/" + n.key + ", needed by " +
                            n.reader);
  }
}

void TNFilterAlgo::createFilters(const std::vector<TNFilterParams>& params) {
  checkAnnotations(params);
  // The filters get pointers to the model and to the contigs member, not copies. Both must
  // therefore be in place by now and outlive the filters, which is why the destructor clears the
  // filters first.
  const TNFilterContext context{tumorSample, normalSample, clustering.get(), &contigs};
  // Walks the ids in ascending order, so the order of `filters` does not depend on the order of
  // options on the command line.
  for (const std::string& id : enabled_) {
    auto at = std::lower_bound(registeredIds_.begin(), registeredIds_.end(), id);
    if (at == registeredIds_.end() || *at != id) continue;  // an id whose filter is not built in
    filters.push_back(find_tn_filter_builder(id)->create(params[static_cast<size_t>(at - registeredIds_.begin())],
                                                         context, id));
  }
  // From here on `filters` alone says which filters take part.
  enabled_.clear();
}

void TNFilterAlgo::report(std::map<std::string, std::vector<std::string>>& runStats) {
  // In help mode the constructor returned before any path was set, so there is no file to measure.
  if (ctx->mode == kModeHelp) return;
  runStats["input file size"].push_back(std::to_string(static_cast<long>(iohandle_file_size(inputVcf.c_str()))));
  runStats["output file size"].push_back(std::to_string(static_cast<long>(iohandle_file_size(output.c_str()))));
}

namespace {

// A static object as well, carrying the name under which the driver is to find this algo.
TemplateAlgoBuilder<TNFilterAlgo> tnfilter_builder("TNfilter");

}  // namespace
