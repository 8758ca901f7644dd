// DNAModelTrain's set-up: its options, the packing of a model file without a
// reference, and in a training run the parameter, hyper-parameter and
// stencil files and the checks of every input VCF, all before the first
// shard, so that an unusable input stops the run with one list of problems.
#include "algo/vmodel/dna_model_train.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "algo/option_parser.h"
#include "algo/vmodel/model_document.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "genome/fasta.h"

namespace {

// The rows with value 0 have no short letter, so getopt returns 0 for both "out_mat" and
// "holdout", and parseOptions tells them apart by row name. A further long-only option needs a
// branch there too, or it ends in the unknown-option error.
const OptionDef kOptions[] = {
    {"truth", required_argument, 't', "Truth File"},
    {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
    {"param", required_argument, 'p', nullptr},
    {"model", required_argument, 'm', "Model Stencil"},
    {"weight", required_argument, 'w', "Sample weights"},
    {"hyper_param", required_argument, 'h', "Model hyperparameters"},
    {"out_mat", required_argument, 0, nullptr},
    {"holdout", required_argument, 0, "The holdout chromosome for testing"},
    {nullptr, 0, 0, nullptr},
};

// Stencils older than this were written for a feature set that has changed.
constexpr uint64_t kOldestStencilVersion = vmodel::kModelVersion;

// One problem of the input checks: a line on standard error, flushed.
void problem(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// An empty path fails like an unreadable file, so callers need no test of their own for an option
// left out. An empty file does count as read; its empty text then fails in the caller's JSON
// parse.
bool readText(const std::string& path, std::string& out) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Integers with strtol's base 0 and reals with strtod, as the tuned keys
// take them: at least one character parsed; what follows is not examined.
bool integerIn(const std::string& text, long min) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtol sets errno only on failure, so an ERANGE left by an earlier call would otherwise refuse
  // a good value.
  errno = 0;
  const long v = std::strtol(s, &end, 0);
  // With min 1, 100 passes, 100.7 passes as 100, and 0 fails. A JSON string such as "100" fails as
  // well: its dumped text starts with the quote, so no digit is parsed. The INT_MAX bound matters
  // where long is wider than int.
  return end != s && errno != ERANGE && v >= min && v <= INT_MAX;
}

bool fractionIn(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  // The range excludes 0 and includes 1: 0.05 and 1 pass, 0 and 1.5 do not. Text without a leading
  // number, such as null or a quoted string, leaves end at s and fails.
  return end != s && v > 0 && v <= 1;
}

}  // namespace

const std::array<const char*, DNAModelTrain::kDataFiles>& DNAModelTrain::dataSuffixes() {
  // The position encodes the content: type * 6 + role * 2, plus 1 for weights. INDEL validation
  // weights are 6 + 2 + 1 = 9, ".INDEL.valid.weight". Reordering the entries changes which file
  // each index means in every array of kDataFiles entries.
  static const std::array<const char*, kDataFiles> kSuffixes = {
      ".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",   ".SNP.test",   ".SNP.test.weight",
      ".INDEL.train", ".INDEL.train.weight", ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test", ".INDEL.test.weight"};
  return kSuffixes;
}

std::array<std::string, DNAModelTrain::kDataFiles> DNAModelTrain::dataPaths(const std::string& prefix) {
  std::array<std::string, kDataFiles> out;
  for (int i = 0; i < kDataFiles; ++i) out[i] = prefix + dataSuffixes()[i];
  return out;
}

// Help and packing return early and leave the training members at their defaults; only the
// remaining path fills them. The steps of that path depend on each other, so their order matters.
DNAModelTrain::DNAModelTrain(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                     "         --algo %s [algo_options] output_model\n\n"),
              kOptions);
    return;
  }
  std::string paramPath, hyperPath, stencilPath;
  parseOptions(argc, argv, paramPath, hyperPath, stencilPath);
  if (ctx->mode == kModeNonTraversal) {
    pack(paramPath);
    return;
  }
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  checkHoldout();
  claimFiles(paramPath, hyperPath, stencilPath);
  // The feature lists must be set before loadStencil, which hands them to featureList as the
  // current lists and may replace them.
  loadFeatureLists(paramPath);
  loadHyperParams(hyperPath);
  // Each call throws after listing the bad entries of its own map. A bad key shared by both models
  // is therefore reported once, and faults found only under INDEL show up once the SNP map passes.
  checkHyperParams(snpHyperParams);
  checkHyperParams(indelHyperParams);
  std::string modelId;
  loadStencil(stencilPath, modelId);
  if (modelVersion < kOldestStencilVersion)
    throw RuntimeError(ERRFMT("%s: Model with version older than %lu is no longer supported", name.c_str(),
                              static_cast<unsigned long>(kOldestStencilVersion)));
  // This needs the final feature lists and parameters, so it follows loadStencil, and it precedes
  // checkInputs, which already extracts a record through data.
  data.setModel(modelVersion, params, snpFeatures, indelFeatures);
  // Without any weight option each VCF counts as 1.0. Once one weight is given, there must be one
  // for every VCF.
  if (weights.empty()) weights.assign(vcfPaths.size(), 1.0f);
  if (weights.size() != vcfPaths.size())
    throw InvalidArgument(
        ERRFMT("%s: Number of weights does not match number of training VCF files.", name.c_str()));
  if (!truthPaths.empty() && truthPaths.size() != vcfPaths.size())
    throw InvalidArgument(
        ERRFMT("%s: Number of truth VCF files does not match number of training VCF files.", name.c_str()));
  if (!checkInputs(modelId)) throw InvalidArgument(ERRFMT("%s: Invalid input files", name.c_str()));
  // One flag per input VCF, in the same order: 1 if its header declares INFO/DB. The headers are
  // filled by checkInputs, so this cannot move above it.
  for (const VCFHeader& header : vcfHeaders) {
    const char *number, *type, *description;
    dbFlags.push_back(header.getInfo("DB", &number, &type, &description) ? 1 : 0);
  }
}

DNAModelTrain::~DNAModelTrain() = default;

// Truth files, VCFs and weights accumulate in command-line order over repeated options; for the
// other options the last one given wins.
void DNAModelTrain::parseOptions(int argc, char** argv, std::string& paramPath, std::string& hyperPath,
                                 std::string& stencilPath) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    const char* arg = optarg;
    if (c == 't') {
      truthPaths.emplace_back(arg);
    } else if (c == 'v') {
      vcfPaths.emplace_back(arg);
    } else if (c == 'p') {
      paramPath = arg;
    } else if (c == 'm') {
      stencilPath = arg;
    } else if (c == 'h') {
      hyperPath = arg;
    } else if (c == 'w') {
      // A weight is a positive number that a float holds: an infinite one
      // would swamp every other input.
      double w = 0;
      const char* shown = *arg ? arg : "''";
      const int rc = parse_double(arg, &w);
      if (rc == EINVAL)
        throw InvalidArgument(
            ERRFMT("%s: Invalid weights input %s, only numbers are allowed", name.c_str(), shown));
      // The test is written as !(w > 0) so that NaN is refused too, since every comparison with
      // NaN is false. The message depends on the side that failed: 1e39 gets "at most 3.4e38",
      // while -2 gets "positive".
      if (rc != 0 || !(w > 0) || w > FLT_MAX)
        throw InvalidArgument(ERRFMT("%s: Invalid weights input %s, weight must be %s", name.c_str(), shown,
                                     w > 1 ? "at most 3.4e38" : "positive"));
      weights.push_back(static_cast<float>(w));
    } else if (c == 0 && !std::strcmp(parser.rows()[idx].name, "out_mat")) {
      // The words are matched in any case and stand for 1 and 0; the value 2 can only be given as
      // a number.
      if (!strcasecmp(arg, "true")) {
        outMat = 1;
      } else if (!strcasecmp(arg, "false")) {
        outMat = 0;
      } else {
        int64_t v = 0;
        if (parse_integer(arg, 10, 0, 2, &v) != 0)
          throw InvalidArgument(ERRFMT("%s: Invalid %s value %s", name.c_str(), "out_mat", *arg ? arg : "''"));
        outMat = static_cast<int>(v);
      }
    } else if (c == 0 && !std::strcmp(parser.rows()[idx].name, "holdout")) {
      holdout = arg;
    } else {
      throw InvalidArgument(ERRFMT("%s: Unkown option", name.c_str()));
    }
  }
  // After the loop optind stands at the first argument that is no option, and exactly one must
  // remain: the output path.
  if (optind >= argc) throw InvalidArgument(ERRFMT("%s: Missing output file", name.c_str()));
  if (argc - optind > 1) throw InvalidArgument(ERRFMT("%s: Extra argument after output", name.c_str()));
  outputPath = option_path(name, "output", argv[optind]);
}

// A holdout contig the reference lacks would leave every test file empty
// and the model untested, without a word.
void DNAModelTrain::checkHoldout() const {
  if (holdout.empty()) return;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  ctx->reference->getContigs(contigs, ids);
  // The name must match exactly: "20" is refused when the reference calls the contig "chr20".
  if (!ids.count(holdout))
    throw InvalidArgument(
        ERRFMT("%s: invalid holdout %s: no such contig in the reference", name.c_str(), holdout.c_str()));
}

nlohmann::json DNAModelTrain::readParamFile(const std::string& path) const {
  std::string text;
  if (!readText(path, text)) throw RuntimeError(ERRFMT("%s: Missing parameter file %s", name.c_str(), path.c_str()));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(
        ERRFMT("%s: The parameter file %s is corrupted: %s", name.c_str(), path.c_str(), e.what()));
  }
}

void DNAModelTrain::pack(const std::string& paramPath) {
  claimInput(paramPath, "parameter file");
  claimOutput(outputPath);
  // The parameter file is read and parsed while the arguments are evaluated, so a missing or
  // corrupted one throws before packModel is entered. An omitted parameter option ends there as
  // well, as a missing file.
  vmodel::packModel(name, readParamFile(paramPath), paramPath, outputPath);
}

void DNAModelTrain::claimFiles(const std::string& paramPath, const std::string& hyperPath,
                               const std::string& stencilPath) {
  for (const std::string& path : vcfPaths) claimInput(path, "input VCF");
  for (const std::string& path : truthPaths) claimInput(path, "truth VCF");
  claimInput(paramPath, "parameter file");
  claimInput(hyperPath, "hyper parameter file");
  claimInput(stencilPath, "model stencil");
  // The two tests overlap on purpose: value 0 claims the model path alone, 1 the twelve data files
  // alone, and 2 both.
  if (outMat != 1) claimOutput(outputPath);
  if (outMat != 0) {
    claimOutputPrefix(outputPath);
    for (const std::string& path : dataPaths(outputPath)) claimOutput(path);
  }
  // The rows of the shards, and those of the run when they are no output,
  // are scratch files: a killed run's go now.
  claimScratchFiles(outputPath, 0, [](std::string_view rest) {
    const auto& suffixes = dataSuffixes();
    // The rest must equal a suffix in full, so a name ending in ".SNP.train.bak" is not matched.
    return std::find(suffixes.begin(), suffixes.end(), rest) != suffixes.end();
  });
}

void DNAModelTrain::loadFeatureLists(const std::string& paramPath) {
  // Only a run without a parameter file trains on the default lists: a
  // named file that cannot be read would otherwise pass unnoticed.
  if (paramPath.empty()) {
    snpFeatures = DNAModelData::defaultSnpFeatures();
    indelFeatures = DNAModelData::defaultIndelFeatures();
    return;
  }
  const nlohmann::json doc = readParamFile(paramPath);
  // Both keys are checked first because operator[] on a const JSON object must not be given a
  // missing key. A file with only one of the two lists is refused; the defaults do not fill the
  // gap.
  if (!doc.is_object() || !doc.contains("SNP_features") || !doc.contains("INDEL_features"))
    throw RuntimeError(ERRFMT("%s: The parameter file does not contain features information.", name.c_str()));
  snpFeatures = doc["SNP_features"].get<std::vector<std::string>>();
  indelFeatures = doc["INDEL_features"].get<std::vector<std::string>>();
}

void DNAModelTrain::loadHyperParams(const std::string& path) {
  std::string text;
  if (!readText(path, text))
    throw RuntimeError(ERRFMT("%s: Hyper parameter file %s is not readable", name.c_str(), path.c_str()));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(
        ERRFMT("%s: Failed to parse hyper parameter file %s: %s", name.c_str(), path.c_str(), e.what()));
  }
  // First pass: shared keys go into both maps. The second pass must come later so that a model's
  // own value wins: num_trees 100 at the top and 50 under "INDEL" gives SNP 100 and INDEL 50.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "SNP" || it.key() == "INDEL") continue;
    snpHyperParams[it.key()] = it.value().dump();
    indelHyperParams[it.key()] = it.value().dump();
  }
  for (const auto& [key, map] : {std::pair<const char*, HyperParams*>{"SNP", &snpHyperParams},
                                 std::pair<const char*, HyperParams*>{"INDEL", &indelHyperParams}}) {
    if (!doc.contains(key)) continue;
    // A value that is no object fails in the library's words at key().
    const nlohmann::json& own = doc[key];
    for (auto it = own.begin(); it != own.end(); ++it) (*map)[it.key()] = it.value().dump();
  }
}

void DNAModelTrain::checkHyperParams(const HyperParams& map) const {
  bool bad = false;
  // Keys not named in the branches below pass unchecked. The loop goes on after a bad entry so
  // that one run lists them all.
  for (const auto& [key, value] : map) {
    bool ok = true;
    if (key == "num_trees" || key == "num_leaves" || key == "early_stopping_round") {
      ok = integerIn(value, 1);
    } else if (key == "bagging_freq") {
      ok = integerIn(value, 0);
    } else if (key == "learning_rate" || key == "feature_fraction" || key == "bagging_fraction") {
      ok = fractionIn(value);
    }
    if (ok) continue;
    bad = true;
    problem(name + ": Invalid " + key + " value " + value);
  }
  if (bad)
    throw InvalidArgument(
        ERRFMT("%s: Please double check the hyperparameters defined in json file", name.c_str()));
}

void DNAModelTrain::loadStencil(const std::string& path, std::string& modelId) {
  const nlohmann::json doc =
      vmodel::readModelDocument(name, path, vmodel::ModelReader::kStencil, {"model_ID", "algo_name", "algo_param"});
  modelId = doc["model_ID"].get<std::string>();
  for (const char* key : {"model_ID", "algo_name", "algo_param"}) modelDoc[key] = doc[key];
  for (const auto& [key, value] : vmodel::modelParams(doc)) params[key] = value;
  modelDoc["model_params"] = nlohmann::json::object();
  // The document receives the whole of params, not just the stencil's entries, so that it agrees
  // with what setModel is given.
  for (const auto& [key, value] : params) modelDoc["model_params"][key] = value;
  modelVersion = vmodel::modelVersion(doc);
  vmodel::checkModelVersion(name, path, modelVersion);
  modelDoc["model_version"] = modelVersion;
  snpFeatures = vmodel::featureList(doc, "SNP_features", snpFeatures);
  indelFeatures = vmodel::featureList(doc, "INDEL_features", indelFeatures);
  // Stored after featureList has settled them, so the document names the same features that data
  // is set up with.
  modelDoc["SNP_features"] = snpFeatures;
  modelDoc["INDEL_features"] = indelFeatures;
}

bool DNAModelTrain::checkInput(size_t i, int& commonPloidy) {
  const std::string& path = vcfPaths[i];
  if (!checkVcfContigs(ctx->reference, path.c_str(), true)) {
    problem(name + ": Contigs in vcf " + path + " are not compatible with reference");
    // Returning here leaves vcfReaders[i] null, which makes checkInputs skip the model ID test for
    // this file. The failures further down keep the reader, so their headers are still tested.
    return false;
  }
  vcfReaders[i] = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
  std::vector<char> buf;
  const VCFCache::Event* first = vcfReaders[i]->getFirstRecord(vcfHeaders[i], buf);
  // A VCF without records is accepted and has no say in the common ploidy.
  if (!first) return true;
  DNAModelData::Record record;
  data.extractRecord(*first, vcfHeaders[i], record);
  const int p = record.ploidy;
  if (p == 0) {
    problem(name + ": missing GT annotation in vcf " + path);
    return false;
  }
  if (p > 2) {
    problem(name + ": unsupported ploidy " + std::to_string(p) + " in vcf " + path);
    return false;
  }
  // The first VCF with a usable ploidy sets the common value, which later ones must match: after
  // 2, an input with 1 is reported and the value stays 2. Only the first record of each file is
  // looked at.
  if (commonPloidy == 0) {
    commonPloidy = p;
  } else if (p != commonPloidy) {
    problem(name + ": inconsistent ploidy " + std::to_string(p) + " in vcf " + path);
    return false;
  }
  const char *number, *type, *description;
  // At this point p is 1 or 2, so this concerns haploid input. It needs its labels in the VCF
  // because checkInputs refuses truth files for that ploidy.
  if (p != 2 && !vcfHeaders[i].getInfo("LABEL", &number, &type, &description)) {
    problem(name + ": annotation INFO/LABEL is required for vcf " + path + " with ploidy " + std::to_string(p));
    return false;
  }
  return true;
}

bool DNAModelTrain::checkInputs(const std::string& modelId) {
  bool ok = true;
  int ploidy = 0;
  vcfReaders.resize(vcfPaths.size());
  vcfHeaders.resize(vcfPaths.size());
  // checkInput stands left of && so that it runs for each file even after a failure; the other way
  // round, the first bad file would hide the problems of the rest.
  for (size_t i = 0; i < vcfPaths.size(); ++i) ok = checkInput(i, ploidy) && ok;
  if (ploidy != 0 && ploidy != 2 && !truthPaths.empty()) {
    problem(name + ": truth files not supported for ploidy " + std::to_string(ploidy));
    ok = false;
    // Emptying the list skips the loop below, so files that are refused anyway add no further
    // problem lines.
    truthPaths.clear();
  }
  truthHeaders.resize(truthPaths.size());
  for (size_t i = 0; i < truthPaths.size(); ++i) {
    const std::string& path = truthPaths[i];
    if (!checkVcfContigs(ctx->reference, path.c_str(), true)) {
      problem(name + ": Contigs in vcf " + path + " are not compatible with reference");
      ok = false;
      // The null entry keeps truthReaders in step with truthPaths and truthHeaders, which share
      // the index i.
      truthReaders.emplace_back();
      continue;
    }
    truthReaders.push_back(std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param()));
    truthReaders.back()->readHeader(truthHeaders[i]);
    if (truthHeaders[i].getSamples().size() != 2) {
      problem(name + ": Truth vcf " + path + " has other than 2 samples");
      ok = false;
    }
  }
  // A stencil with an empty model ID turns off the comparison for all inputs.
  if (modelId.empty()) return ok;
  for (size_t i = 0; i < vcfPaths.size(); ++i) {
    if (!vcfReaders[i]) continue;
    size_t cursor = 0;
    const char* id = vcfHeaders[i].getItem("QuillmarModelID", cursor);
    if (!id) {
      problem(name + ": The Ferrovan output VCF " + vcfPaths[i] +
              " does not contain a model ID. Please include the model file when running Ferrovan.");
      ok = false;
    } else if (modelId != id) {
      problem(name + ": The Model ID does not match. Please check your VCF input. " + vcfPaths[i]);
      ok = false;
    }
  }
  return ok;
}

namespace {
TemplateAlgoBuilder<DNAModelTrain> g_dnaModelTrainBuilder("DNAModelTrain", false);
}  // namespace
