// Training of the two classifiers on the run's data files: per variant type
// the parameter strings, the data sets with their weights, the boosting
// loop with early stopping on the validation metrics, and at the end the
// model file with both model texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "algo/algo.h"
#include "algo/calling/model_file.h"
#include "algo/vmodel/dna_model_train.h"
#include "algo/vmodel/model_document.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "ml/gbt_training.h"

namespace {

using ParamMap = std::map<std::string, std::string>;

// A larger score (sign x value) is better.
const std::unordered_map<std::string, int> kMetricSign = {{"multi_error", -1}, {"multi_logloss", -1}};

// The text form of the row files that DNAModelTrain's writeRows makes: no header line, and the
// label in column 0 ahead of the features. A change to that row layout must be matched here.
const ParamMap& datasetBase() {
  static const ParamMap kMap = {{"header", "false"},     {"label_column", "0"},          {"verbosity", "-1"},
                                {"two_round", "true"},   {"subsample_for_bin", "300000"}};
  return kMap;
}

// Starting values for both variant types, which trainModels copies and then overrides. num_class 4
// fits the labels 0 to 3 that the row writer gives to 0/0, 0/1, 1/1 and 1/2. Each name under
// metric also needs an entry in kMetricSign, or checkEarlyStop fails at its first evaluation.
const ParamMap& boosterBase() {
  static const ParamMap kMap = {
      {"objective", "multiclass"},  {"num_class", "4"},         {"boosting", "gbdt"},
      {"metric", "multi_logloss,multi_error"},                  {"num_trees", "10000"},
      {"early_stopping_round", "1000"},                         {"learning_rate", "0.05"},
      {"num_leaves", "21"},         {"feature_fraction", "0.6"}, {"verbosity", "-1"},
      {"bagging_freq", "5"},        {"bagging_fraction", "0.8"}, {"min_data_in_leaf", "20"},
      {"max_depth", "-1"},          {"min_child_weight", "10"}, {"min_split_gain", "0"},
      {"reg_alpha", "0.5"},         {"reg_lambda", "0.07"},     {"seed", "2019"}};
  return kMap;
}

// Laid over boosterBase for type 1 only. None of these keys passes tunable(), so the run's
// hyperparameters cannot change them.
const ParamMap& indelOverrides() {
  static const ParamMap kMap = {
      {"max_depth", "7"}, {"min_child_weight", "1"}, {"reg_alpha", "1.3"}, {"reg_lambda", "3"}};
  return kMap;
}

// Keys outside this list are skipped without a message when trainModels merges the user's
// hyperparameters, which keeps settings tied to the data layout, such as num_class and
// label_column, out of their reach.
bool tunable(const std::string& key) {
  for (const char* name : {"early_stopping_round", "num_trees", "learning_rate", "num_leaves", "feature_fraction",
                           "bagging_freq", "bagging_fraction", "seed"}) {
    if (key == name) return true;
  }
  return false;
}

// Gives "key=value " pairs with a trailing space, in key order because the map is sorted, so equal
// settings always give equal text. An empty value still leaves its "key=" in the text.
std::string render(const ParamMap& map) {
  std::string out;
  for (const auto& [key, value] : map) out += key + "=" + value + " ";
  return out;
}

[[noreturn]] void fail(const std::string& message) { throw RuntimeError(message); }

// Runs one step of the trainer; any failure in it becomes the step's
// message, its cause going to standard error first.
template <class F>
auto step(const std::string& message, F&& f) -> decltype(f()) {
  // Only Exception is translated. Anything else, such as std::bad_alloc, passes through unchanged.
  try {
    return f();
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    fail(message);
  }
}

// Appends the weights of a file: one number a line up to the end or the
// first empty line; text that is no number counts as 0.
void loadWeights(const std::string& path, std::vector<float>& weights) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) fail(ERRTXT("Model Training: Error loading weights"));
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  // getline allocates and grows the buffer itself, so one buffer serves the whole loop and is
  // freed once after it.
  while ((len = getline(&line, &cap, f)) > 0) {
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) break;
    weights.push_back(static_cast<float>(std::strtod(line, nullptr)));
  }
  // getline returns -1 both at the end of the file and on a read error. The stream's error flag
  // tells them apart and has to be read before fclose.
  const bool bad = std::ferror(f);
  std::free(line);
  std::fclose(f);
  if (bad) fail(ERRTXT("Model Training: Error loading weights"));
}

// Text without leading digits and values outside int both give 0, while text after the digits is
// ignored: "50x" gives 50. For num_trees a 0 means that no iteration runs, for
// early_stopping_round that early stopping is off.
int toInt(const std::string& text) {
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(v);
}

}  // namespace

// One type's training: its data sets, the booster and the boosting loop.
class DNAModelTrain::Trainer {
 public:
  // Expects the paths as rows and weights in turn for training, validation and test. Data set 0 is
  // the training set, 1 the validation set that checkEarlyStop evaluates, and 2 the optional test
  // set.
  Trainer(GbtTraining& gbt, const ParamMap& booster, const ParamMap& dataset, const std::array<std::string, 6>& paths);
  void train();
  // Evaluates iteration i; true (after rolling the last iterations back)
  // when training must stop.
  bool checkEarlyStop(int i);
  // The model text with one NUL at its end, as the model document keeps it.
  std::string modelString();

 private:
  // Borrowed: the training object must outlive the trainer, which trainModels ensures by declaring
  // it first.
  GbtTraining& gbt_;
  int numTrees_ = 0;
  int earlyStop_ = 0;
  bool hasTest_ = false;
  int numClasses_ = 0;
  std::vector<std::string> names_;
  // Best score so far per metric, already multiplied by its sign so that larger is better. This
  // and the two vectors below run parallel to names_.
  std::vector<double> best_;
  std::vector<int> bestIteration_;
  std::vector<bool> hasBest_;
};

DNAModelTrain::Trainer::Trainer(GbtTraining& gbt, const ParamMap& booster, const ParamMap& dataset,
                                const std::array<std::string, 6>& paths)
    : gbt_(gbt) {
  const std::string boosterText = render(booster), datasetText = render(dataset);
  if (!booster.count("num_trees") || !booster.count("early_stopping_round"))
    fail(ERRTXT("Model Training: Hyperparameters are missing"));
  std::vector<float> trainWeights, validWeights, testWeights;
  loadWeights(paths[1], trainWeights);
  loadWeights(paths[3], validWeights);
  loadWeights(paths[5], testWeights);
  numTrees_ = toInt(booster.at("num_trees"));
  earlyStop_ = toInt(booster.at("early_stopping_round"));
  // The row writer adds one weight line for each row, so no test weights means no test rows, as in
  // a run without a holdout contig. The test set is then not loaded at all.
  hasTest_ = !testWeights.empty();
  step(ERRTXT("Model Training: Import training data."), [&] { gbt_.load_data(0, paths[0], datasetText); });
  step(ERRTXT("Model Training: Setting weights for training"), [&] { gbt_.set_weights(0, trainWeights); });
  step(ERRTXT("Model Training: Import validation data."), [&] { gbt_.load_data(1, paths[2], datasetText); });
  step(ERRTXT("Model Training: Setting weights for validation data"), [&] { gbt_.set_weights(1, validWeights); });
  step(ERRTXT("Model Training: Model Initialization."), [&] { gbt_.create_booster(boosterText); });
  step(ERRTXT("Model Training: Add validation data."), [&] { gbt_.add_valid(1); });
  if (hasTest_) {
    step(ERRTXT("Model Training: Import testing data."), [&] { gbt_.load_data(2, paths[4], datasetText); });
    step(ERRTXT("Model Training: Setting weights for testing"), [&] { gbt_.set_weights(2, testWeights); });
    step(ERRTXT("Model Training: Add testing data."), [&] { gbt_.add_valid(2); });
  }
  numClasses_ = step(ERRTXT("Model Training: Get number of classes."), [&] { return gbt_.num_classes(); });
  names_ = step(ERRTXT("Model Training: Get evaluation metrics."), [&] { return gbt_.eval_names(); });
  best_.assign(names_.size(), -std::numeric_limits<double>::infinity());
  bestIteration_.assign(names_.size(), 0);
  hasBest_.assign(names_.size(), false);
}

// Iterations are taken back only in checkEarlyStop. A loop that ends at numTrees_, or because
// update_one_iter reports that it is finished, keeps the trees it has.
void DNAModelTrain::Trainer::train() {
  const std::string updateFailed = ERRTXT("Model Training: Error updating.");
  bool finished = false;
  for (int i = 0; i < numTrees_ && !finished; ++i) {
    finished = step(updateFailed, [&] { return gbt_.update_one_iter(); });
    if (!finished) finished = checkEarlyStop(i);
  }
}

// Stops as soon as one metric has gone earlyStop_ iterations without a strict improvement; an
// equal score does not restart the wait. With earlyStop_ 1000 and the best multi_logloss at
// iteration 40, iteration 1040 stops the training. The 1000 rollbacks then leave iterations 0 to
// 40, ending at the best one of the metric that caused the stop.
bool DNAModelTrain::Trainer::checkEarlyStop(int i) {
  if (earlyStop_ < 1) return false;
  const std::string evalFailed = ERRTXT("Model Training: Get evaluation result for validation.");
  const std::vector<double> values = step(evalFailed, [&] { return gbt_.eval(1); });
  if (values.size() != names_.size()) fail(evalFailed);
  bool stop = false;
  for (std::size_t k = 0; k < names_.size() && !stop; ++k) {
    const auto sign = kMetricSign.find(names_[k]);
    if (sign == kMetricSign.end()) fail(ERRTXT("Model Training: Evaluation metrics do not exist."));
    // A multi_logloss of 0.9 becomes -0.9, so a later 0.8 (-0.8) counts as an improvement.
    const double score = sign->second * values[k];
    if (score > best_[k]) {
      best_[k] = score;
      bestIteration_[k] = i;
      hasBest_[k] = true;
    } else if (hasBest_[k] && i - bestIteration_[k] >= earlyStop_) {
      stop = true;
    }
  }
  if (!stop) return false;
  const std::string rollbackFailed = ERRTXT("Model Training: Error rolling back.");
  for (int r = 0; r < earlyStop_; ++r) step(rollbackFailed, [&] { gbt_.rollback_one_iter(); });
  return true;
}

std::string DNAModelTrain::Trainer::modelString() {
  std::string text = step(ERRTXT("Model Training: Error saving the model."), [&] { return gbt_.model_string(); });
  text.push_back('\0');
  return text;
}

// Later settings win: base values, thread count, data set keys, INDEL overrides, then the tunable
// user values. For INDEL, max_depth goes from -1 to 7 and stays there, while a user's num_leaves
// of 31 replaces 21.
void DNAModelTrain::trainModels() {
  const int threads = ctx->pool ? ctx->pool->thread_count() : 1;
  ParamMap dataset = datasetBase();
  for (int type = 0; type < 2; ++type) {
    std::string categorical;
    const std::vector<DNAModelData::FeatureColumn>& columns = type == 0 ? data.snpColumns : data.indelColumns;
    // Positions count feature columns only, without the label in front of them. Categorical
    // features at 2 and 5 give "2,5" once the last comma is removed.
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (columns[k].categorical) categorical += std::to_string(k) + ",";
    }
    if (!categorical.empty()) categorical.pop_back();
    // The map is shared by both passes, so this must be set even when empty, or INDEL would
    // inherit the SNP columns.
    dataset["categorical_feature"] = categorical;
    ParamMap booster = boosterBase();
    booster["num_threads"] = std::to_string(threads);
    for (const auto& [key, value] : dataset) booster[key] = value;
    if (type == 1) {
      for (const auto& [key, value] : indelOverrides()) booster[key] = value;
    }
    for (const auto& [key, value] : type == 0 ? snpHyperParams : indelHyperParams) {
      if (tunable(key)) booster[key] = value;
    }
    std::array<std::string, 6> paths;
    // Same numbering as the slots in writeRows: the INDEL validation weights are 1 * 6 + 3 = 9.
    for (int i = 0; i < 6; ++i) paths[static_cast<std::size_t>(i)] = runPaths_[static_cast<std::size_t>(type * 6 + i)];
    std::unique_ptr<GbtTraining> gbt = newTraining ? newTraining() : GbtTraining::create(ctx->pool);
    Trainer trainer(*gbt, booster, dataset, paths);
    trainer.train();
    modelDoc[type == 0 ? "SNP_model" : "INDEL_model"] = trainer.modelString();
  }
  // Reached only after both types have trained, so a failure in either one throws before a model
  // file is written.
  saveModel();
}

// finish calls this before any training, so the counts are reported even when only the data files
// are wanted or training fails later.
void DNAModelTrain::reportRowCounts() const {
  static const char* const kTypes[] = {"SNP", "INDEL"};
  static const char* const kClassNames[kClasses] = {"0/0", "0/1", "1/1", "1/2"};
  // Taken from the base map because neither the INDEL overrides nor the user can change this key,
  // so one limit holds for both types.
  const int minLeaf = toInt(boosterBase().at("min_data_in_leaf"));
  auto counts = [&](int type, int label) {
    // Three 64-bit counts of up to 20 digits, two slashes and the NUL need at most 63 bytes.
    char text[96];
    std::snprintf(text, sizeof text, "%llu/%llu/%llu",
                  static_cast<unsigned long long>(rowCounts_[rowCountIndex(type, 0, label)]),
                  static_cast<unsigned long long>(rowCounts_[rowCountIndex(type, 1, label)]),
                  static_cast<unsigned long long>(rowCounts_[rowCountIndex(type, 2, label)]));
    return std::string(text);
  };
  for (int type = 0; type < 2; ++type) {
    std::string line = name + ": " + kTypes[type] + " rows by class (training/validation/test):";
    for (int label = 0; label < kClasses; ++label)
      line += std::string(label ? ", " : " ") + kClassNames[label] + " " + counts(type, label);
    // The index after the last class collects rows with labels beyond the four classes, and is
    // printed only when one of its three counts is not zero.
    if (counts(type, kClasses) != "0/0/0") line += ", other labels " + counts(type, kClasses);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  for (int type = 0; type < 2; ++type)
    for (int label = 0; label < kClasses; ++label) {
      // Only role 0, the training rows, matters here: 19 rows bring a warning, 20 do not. The
      // warning does not stop the run.
      const uint64_t rows = rowCounts_[rowCountIndex(type, 0, label)];
      if (rows >= static_cast<uint64_t>(minLeaf)) continue;
      std::fprintf(stderr,
                   QM_FMT("Warning: %s: %s class %s has %llu training rows, fewer than min_data_in_leaf (%d): the "
                          "model learns little or nothing of it and will seldom predict it\n"),
                   name.c_str(), kTypes[type], kClassNames[label], static_cast<unsigned long long>(rows), minLeaf);
    }
  std::fflush(stderr);
}

// A failure here leaves trainModels as an exception, so finish keeps the training data files and
// names them.
void DNAModelTrain::saveModel() {
  if (!write_model_file(outputPath.c_str(), vmodel::modelFileHeader(), modelDoc.dump()))
    throw RuntimeError(ERRFMT("%s: Failed to save the model to file.", name.c_str()));
}
