// TNModelTrain: its options and parameter file, the row collection of each
// shard, and the training and model file at the end of the run.
#include "algo/vmodel/tn_model_train_algo.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "algo/calling/model_file.h"
#include "algo/option_parser.h"
#include "algo/vmodel/tn_model.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"

namespace {

using nlohmann::json;

const OptionDef kOptions[] = {
    {"param", required_argument, 'p', "Model Parameter File"},
    {"seed", required_argument, 's', "RandomTrees Seed"},
    {nullptr, 0, 0, nullptr},
};

bool hasKey(const json& doc, const char* key) { return doc.is_object() && doc.contains(key); }

// A number of the parameter file: the library would also take a boolean
// as one, so that case gets the library's own type error.
const json& numberAt(const json& doc, const char* key) {
  const json& v = doc.at(key);
  if (v.is_boolean()) throw json::type_error::create(302, "type must be number, but is boolean", &v);
  return v;
}

}  // namespace

TemplateAlgoBuilder<TNModelTrainAlgo> tn_model_train_builder("TNModelTrain", false);

TNModelTrainAlgo::VCFSource::VCFSource(std::unique_ptr<VCFCache> vcf, int32_t label)
    : cache(std::move(vcf)), label(label) {
  cache->readHeader(header);
}

TNModelTrainAlgo::TNModelTrainAlgo(AlgoContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
  modes = 1u << kModeTraversal;
  forests.resize(tnVariantTypes().size());
  if (ctx->mode == kModeHelp) {
    printHelp(QM_FMT("Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                     "        --algo %s [algo_options]  \\\n        --param/-p modelParam.json \n\n"),
              kOptions);
    return;
  }
  parseOptions(argc, argv);
  if (!ctx->reference) throw InvalidArgument(ERRFMT("%s: Missing reference", name.c_str()));
  if (param.paramFile.empty()) throw InvalidArgument(name + ": no param file available");
  readParamFile();
  model = std::make_unique<TNModelTrain>(&headers, param.snpFeatures, param.indelFeatures);
  if (param.tuningInfo) {
    FailureCleanup::Creating creating;
    tuningOut.open(param.tuningInfoFile, std::ios::out | std::ios::trunc);
    if (!tuningOut) throw RuntimeError("Failed to open the tuning info file to write.");
    // A failed run leaves no half-written report.
    FailureCleanup::process().addFile(param.tuningInfoFile);
  }
  // The library's generator from the seed (0 is its default state), so that
  // one seed always grows the same trees, whatever the thread count.
  const size_t perType = static_cast<size_t>(param.forest.maxTrees);
  treeSeeds = RandomForest::drawSeeds(static_cast<uint64_t>(static_cast<int64_t>(seed)),
                                      perType * tnVariantTypes().size());
}

// The sealing set-up touches nothing of this algo: it is never waited for here.
TNModelTrainAlgo::~TNModelTrainAlgo() = default;

void TNModelTrainAlgo::parseOptions(int argc, char** argv) {
  OptionParser parser;
  parser.addOptions(kOptions);
  int c, idx = 0;
  while ((c = parser.getopt(argc, argv, &idx)) != -1) {
    if (c == 'p') {
      param.paramFile = optarg;
    } else if (c == 's') {
      seed = option_int32(name, "seed", optarg);
    } else {
      throw InvalidArgument(name + ": unkown option");
    }
  }
  if (optind < argc) throw InvalidArgument(name + ": extra argument");
}

void TNModelTrainAlgo::readParamFile() {
  claimInput(param.paramFile, "param file");
  std::ifstream in(param.paramFile, std::ios::binary);
  if (!in)
    throw InvalidArgument(name + ": cannot open param file " + param.paramFile + ": " + std::strerror(errno));
  json doc;
  try {
    doc = json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    if (!hasKey(doc, "TruthVCF") || !hasKey(doc, "InputVCF"))
      throw InvalidArgument("Missing required inputs in Model Parameters File.");
    param.truthVcfs = splitCommaList(doc["TruthVCF"].get<std::string>());
    param.inputVcfs = splitCommaList(doc["InputVCF"].get<std::string>());
    if (param.truthVcfs.size() != param.inputVcfs.size())
      throw InvalidArgument(name + ": Number of thruth VCF files do not match number of training VCF files.");
    openPairs();
    if (!hasKey(doc, "Model_Params_File"))
      throw InvalidArgument(name + ": Please provide a path to output model file by adding Model_Params_File.");
    param.modelFile = doc["Model_Params_File"].get<std::string>();
    // Written at the end of the run: neither may be a file the run reads.
    claimOutput(param.modelFile);
    if (hasKey(doc, "Tuning_Info")) {
      param.tuningInfo = true;
      param.tuningInfoFile = doc["Tuning_Info"].get<std::string>();
      claimOutput(param.tuningInfoFile);
    }
    if (hasKey(doc, "Features")) {
      param.snpFeatures = param.indelFeatures = splitCommaList(doc["Features"].get<std::string>());
    } else {
      if (!hasKey(doc, "FeaturesINDEL") || !hasKey(doc, "FeaturesSNP"))
        throw InvalidArgument(name + ": Features should be specified in Model Parameters File.");
      param.indelFeatures = splitCommaList(doc["FeaturesINDEL"].get<std::string>());
      param.snpFeatures = splitCommaList(doc["FeaturesSNP"].get<std::string>());
    }
    // A forest needs at least one feature, and the model file a list to join.
    if (param.snpFeatures.empty() || param.indelFeatures.empty())
      throw InvalidArgument(name + ": Features should be specified in Model Parameters File.");
    if (hasKey(doc, "Preset_Params") && doc["Preset_Params"].is_object()) readPresetParams(doc["Preset_Params"]);
  } catch (const json::exception& e) {
    throw InvalidArgument(name + ": " + e.what());
  }
}

void TNModelTrainAlgo::openPairs() {
  for (size_t k = 0; k < param.truthVcfs.size(); ++k) {
    // Each file is opened (and its index loaded) once: the check reads the
    // one the run then reads.
    std::unique_ptr<VCFCache> opened[2];
    for (int i = 0; i < 2; ++i) {
      const std::string& path = i == 0 ? param.truthVcfs[k] : param.inputVcfs[k];
      opened[i] = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
      if (!checkVcfContigs(ctx->reference, *opened[i], true))
        throw InvalidArgument(name + ": Contigs in vcf " + path + " are not compatible with reference");
    }
    claimInput(param.truthVcfs[k], "truth VCF");
    claimInput(param.inputVcfs[k], "input VCF");
    sources.push_back(std::make_unique<VCFSource>(std::move(opened[0]), 1));
    sources.push_back(std::make_unique<VCFSource>(std::move(opened[1]), 0));
  }
  for (const auto& source : sources) headers.push_back(&source->header);
}

void TNModelTrainAlgo::readPresetParams(const json& preset) {
  ForestParams& f = param.forest;
  // Settings that cannot grow a forest are refused now, not after the run.
  auto refuse = [&](const char* key) { throw InvalidArgument(name + ": invalid " + key + " " + preset[key].dump()); };
  // Counts are whole JSON numbers (2.5 was cut to 2), each within its
  // range; reals are finite numbers a float holds.
  auto integer = [&](const char* key, int& out, int min) {
    if (!preset.contains(key)) return;
    const json& v = numberAt(preset, key);
    const double x = v.get<double>();  // text or null fails here, in the reader's words
    if (v.is_number_float() || x < min || x > INT32_MAX) refuse(key);
    const int64_t n = v.get<int64_t>();
    out = static_cast<int>(n);
  };
  auto real = [&](const char* key, float& out, double min) {
    if (!preset.contains(key)) return;
    const double x = numberAt(preset, key).get<double>();
    if (!(x >= min && x <= FLT_MAX)) refuse(key);
    out = static_cast<float>(x);
  };
  auto flag = [&](const char* key, bool& out) {
    if (preset.contains(key)) out = preset[key].get<bool>();
  };
  integer("max_depth", f.maxDepth, 1);
  integer("min_sample_count", f.minSampleCount, 1);
  real("regression_accuracy", f.regressionAccuracy, 0);
  flag("use_surrogates", f.useSurrogates);
  integer("max_categories", f.maxCategories, INT32_MIN);
  flag("cal_var_importance", f.calcVarImportance);
  // -1 (and 0) leave the number of features tried per split to the forest.
  integer("nactive_vars", f.nactiveVars, -1);
  integer("max_num_of_tree_in_the_forest", f.maxTrees, 1);
  real("forest_accuracy", f.forestAccuracy, 0);
  // A share of the rows; above 1 every row both trains and selects.
  real("Training_Percentage", f.trainingPercentage, 0);
  if (preset.contains("Training_Percentage") && !(f.trainingPercentage > 0)) refuse("Training_Percentage");
}

void TNModelTrainAlgo::start() {
  Algo::start();
  if (ctx->mode == kModeHelp) return;
  model->reset();
  newTrainer();
  if (ctx->pool && ctx->pool->thread_count() > 1 && !sealingReady.valid())
    sealingReady = ctx->pool->submit([] { prepare_model_sealing(); });
}

void TNModelTrainAlgo::newTrainer() {
  trainer = std::make_unique<ForestTrainer>(name, param.forest, treeSeeds, ctx->pool,
                                            param.tuningInfo ? &tuningOut : nullptr);
  snpRowsMerged = 0;
}

void TNModelTrainAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (!r || !r->rows) return;
  auto* rows = dynamic_cast<TNModelTrain::Result*>(r->rows.get());
  if (!rows) throw RuntimeError(ERRTXT("TNModelTrain: a shard result of another model cannot be merged"));
  const size_t snpRows = rows->rows.empty() ? 0 : rows->rows[0].size();
  model->absorb(*rows);
  snpRowsMerged += static_cast<int64_t>(snpRows);
  // The SNP model's shuffle depends on its row count alone: it is drawn
  // here, beside the walkers, rather than on the one thread of the finish.
  if (trainer && snpRows > 0 && snpRowsMerged <= INT32_MAX)
    trainer->shuffleFirstRowsAhead(static_cast<int32_t>(snpRowsMerged));
}

std::unique_ptr<Algo::Engine> TNModelTrainAlgo::newEngine(const AlgoContext& threadCtx, int) {
  return std::make_unique<Engine>(&threadCtx, *this);
}

void TNModelTrainAlgo::finish() {
  if (ctx->mode == kModeHelp) return;
  if (!trainer) newTrainer();
  const std::vector<std::string>& types = tnVariantTypes();
  for (size_t i = 0; i < types.size(); ++i) {
    std::fprintf(stderr, "Start building %s Model.\n", types[i].c_str());
    std::fflush(stderr);
    // The shards' rows are read where they lie: joining them first would
    // copy every row once more on this thread alone.
    const int32_t nextRows = i + 1 < types.size() ? RowTable(model->parts(i + 1)).rows : -1;
    trainer->trainModel(static_cast<int>(i), model->parts(i), forests[i], nextRows);
  }
  // Its draws are spent: another finish starts from a fresh one.
  trainer.reset();
  if (param.tuningInfo) {
    errno = 0;
    tuningOut.flush();
    if (!tuningOut.good())
      throw RuntimeError(ERRFMT("%s: Failed to write file %s: %s\n", name.c_str(), param.tuningInfoFile.c_str(),
                                std::strerror(errno)));
  }
  // Its failure is nothing to report: writing shows any of its own.
  if (sealingReady.valid()) sealingReady.wait();
  writeModel();
  if (param.tuningInfo) {
    tuningOut.close();
    FailureCleanup::process().drop(param.tuningInfoFile);
  }
}

void TNModelTrainAlgo::writeModel() const {
  const std::vector<std::string>& types = tnVariantTypes();
  std::vector<TNModel::TypeModel> models(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    models[i].forest = forests[i].forest;
    models[i].cutoff = forests[i].cutoff;
    models[i].modelType = forests[i].modelType;
    models[i].features = i == 0 ? param.snpFeatures : param.indelFeatures;
  }
  writeTNModelFile(param.modelFile, models);
}

TNModelTrainAlgo::Engine::Engine(const AlgoContext* ctx, TNModelTrainAlgo& owner)
    : Algo::Engine(ctx, owner), model_(owner.model->clone()) {
  for (size_t s = 0; s < owner.sources.size(); ++s)
    (s % 2 ? inputs_ : truth_).push_back(std::make_unique<VCFCache>(*owner.sources[s]->cache));
}

TNModelTrainAlgo::Engine::~Engine() = default;

void TNModelTrainAlgo::Engine::prepare() {
  Algo::Engine::prepare();
  for (auto& reader : inputs_) reader->setContig(ctx->shard.contig);
  for (auto& reader : truth_) reader->setContig(ctx->shard.contig);
  // The truth memory holds no contig: it starts afresh with every shard. A
  // truth record that reaches into the shard is fetched again by its steps.
  model_->reset();
}

void TNModelTrainAlgo::Engine::exec(Locus b, Locus e) {
  begin = e;  // no reads are kept
  for (size_t k = 0; k < inputs_.size(); ++k) {
    list_.clear();
    fetched_.clear();
    truth_[k]->advance(b, e);
    truth_[k]->fetch(b, e, fetched_);
    for (const VCFCache::Event* ev : fetched_) list_.emplace_back(static_cast<int>(2 * k), ev);
    fetched_.clear();
    inputs_[k]->advance(b, e);
    inputs_[k]->fetch(b, e, fetched_);
    // An input record gives its one row in the step that holds its start.
    for (const VCFCache::Event* ev : fetched_)
      if (ev->start >= b) list_.emplace_back(static_cast<int>(2 * k + 1), ev);
    std::stable_sort(list_.begin(), list_.end(), [](const auto& x, const auto& y) {
      if (x.second->start != y.second->start) return x.second->start < y.second->start;
      if (x.second->end != y.second->end) return x.second->end < y.second->end;
      return x.first < y.first;
    });
    for (const auto& [source, ev] : list_) model_->learn(source, *ev);
  }
  list_.clear();
  fetched_.clear();
}

std::unique_ptr<Algo::Result> TNModelTrainAlgo::Engine::done() {
  auto r = std::make_unique<Result>();
  r->rows = model_->newResult();
  return r;
}
