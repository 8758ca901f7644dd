// DNAModelTrain's training loop against a scripted booster: the parameter
// strings each model is trained with, early stopping, the test set, each
// failure's message, and the model file written only when both models
// exist. The real trainer runs once on data files with weights that do not
// match, and once to a model that loads.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/algo.h"
#include "algo/calling/model_file.h"
#include "algo/vmodel/dna_model_train.h"
#include "algo/vmodel/dna_model_train_fixture.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "ml/gbt_model.h"
#include "ml/gbt_training.h"

namespace {

using Params = std::map<std::string, std::string>;

// Returns an empty string when times is zero or negative.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Makes parameter strings comparable whatever the order of their keys. Words are split at white
// space, and a key given twice keeps its last value.
Params parseParams(const std::string& text) {
  Params out;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    const size_t eq = word.find('=');
    // Splits at the first equals sign, so a value may contain others. A word without one maps to
    // itself, because npos + 1 wraps round to 0.
    out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// What a scripted booster was asked, per model (SNP first).
struct Script {
  // Per model: the metric values of iteration i (validation set).
  std::function<std::vector<double>(int model, int iteration)> values = [](int, int i) {
    // Both metrics keep falling, 1, 0.5, 0.33 and so on, so by default early stopping never sets
    // in.
    return std::vector<double>{1.0 / (i + 1), 1.0 / (i + 1)};
  };
  std::vector<std::string> names{"multi_logloss", "multi_error"};
  int finishedAt = -1;          // update_one_iter answers finished at this iteration
  std::string failAt;           // the call that throws, e.g. "load_data 0"
  // Records.
  std::vector<std::string> boosterParams, datasetParams;
  // The vectors indexed by model grow by one entry with each ScriptedGbt built, so the model
  // numbers must follow the order of construction.
  std::vector<std::vector<std::string>> calls;  // per model
  std::vector<int> updates, evals, rollbacks;
};

// Stands in for the real trainer: it answers from the Script and records what it was asked. The
// records live in the Script, so they can be read after the algo has dropped its boosters.
class ScriptedGbt : public GbtTraining {
 public:
  ScriptedGbt(Script& s, int model) : s_(s), model_(model) {
    s_.calls.emplace_back();
    s_.updates.push_back(0);
    s_.evals.push_back(0);
    s_.rollbacks.push_back(0);
  }
  void load_data(int index, const std::string&, const std::string& params) override {
    // call comes first in each method, so a scripted failure throws before the parameters are
    // recorded or a counter moves.
    call("load_data " + std::to_string(index));
    s_.datasetParams.push_back(params);
  }
  void set_weights(int index, const std::vector<float>&) override { call("set_weights " + std::to_string(index)); }
  void create_booster(const std::string& params) override {
    call("create_booster");
    s_.boosterParams.push_back(params);
  }
  void add_valid(int index) override { call("add_valid " + std::to_string(index)); }
  // The comma operator runs call, which may throw, and then yields the answer. Four classes match
  // the labels 0 to 3 written by fillData.
  int num_classes() override { return call("num_classes"), 4; }
  std::vector<std::string> eval_names() override { return call("eval_names"), s_.names; }
  bool update_one_iter() override {
    call("update");
    // i is the number of this update counted from 0, so the default finishedAt of -1 never
    // matches. The finishing update is counted as well: finishedAt 5 leaves updates at 6.
    const int i = s_.updates[model_]++;
    return i == s_.finishedAt;
  }
  std::vector<double> eval(int index) override {
    call("eval " + std::to_string(index));
    // The iteration passed to values is the number of evaluations so far, over whatever data set.
    // It follows the updates only as long as each update is evaluated once.
    return s_.values(model_, s_.evals[model_]++);
  }
  void rollback_one_iter() override {
    call("rollback");
    ++s_.rollbacks[model_];
  }
  std::string model_string() override {
    call("model_string");
    // The number of iterations still in the model, which lets a test read from the written file
    // how many were kept: 14 updates less 3 rollbacks give 11.
    return "iterations=" + std::to_string(s_.updates[model_] - s_.rollbacks[model_]);
  }

 private:
  // The step shared by all methods: it throws if this is the call scripted to fail and otherwise
  // notes it. The prefix test has a space after eval, so eval_names is still listed while
  // evaluations are not.
  void call(const std::string& what) {
    if (what == s_.failAt) throw RuntimeError("scripted failure of " + what);
    // Repeated calls are counted, not listed.
    if (what != "update" && what != "rollback" && what.rfind("eval ", 0) != 0) s_.calls[model_].push_back(what);
  }
  Script& s_;
  int model_;
};

class TrainModels : public trainrun::TrainRun {
 protected:
  void SetUp() override {
    // The base class goes first, because the reference is opened from its directory and nothing in
    // this class writes that file.
    TrainRun::SetUp();
    reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = reference.get();
    ctx.tempDir = dir.path();
  }

  // A training algo writing `out` with its data files kept; before finish
  // the data files get `rows` rows each (weights 1), `testRows` in the
  // test files.
  std::unique_ptr<DNAModelTrain> makeAlgo(const std::string& out, const std::string& extra = "") {
    std::vector<std::string> words{"DNAModelTrain", "-m", dir.file("stencil.model"), "-h", dir.file("hyper.json"),
                                   "--out_mat", "2"};
    // extra is split at white space, so a single argument cannot contain a blank. The output path
    // is added last, as the positional argument.
    std::istringstream in(extra);
    for (std::string w; in >> w;) words.push_back(w);
    words.push_back(dir.file(out));
    ctx.outputFiles.clear();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Restarts getopt's global scan, since a test may build several algos in one process.
    optind = 0;
    auto algo = std::make_unique<DNAModelTrain>(&ctx, static_cast<int>(words.size()), argv.data());
    // start has already run when makeAlgo returns. The tests call fillData after it, and that
    // replaces whatever the data files held by then.
    algo->start();
    return algo;
  }

  void fillData(const std::string& out, int rows, int testRows, int features = 3) {
    const auto paths = DNAModelTrain::dataPaths(dir.file(out));
    for (int i = 0; i < DNAModelTrain::kDataFiles; ++i) {
      // The first six files are for SNP and the rest for INDEL. Within six, the pairs are
      // training, validation and test, with rows at even and weights at odd indices. File 9 gives
      // 9 % 6 = 3 and 3 / 2 = 1: the validation weights for INDEL.
      const int role = (i % 6) / 2;
      // With no test rows the files are still created, but empty.
      const int n = role == 2 ? testRows : rows;
      std::ofstream f(paths[static_cast<size_t>(i)]);
      for (int r = 0; r < n; ++r) {
        if (i % 2) {
          f << "1\n";
          continue;
        }
        // The label, one of four classes, is in column 0, and the feature values shift with it.
        // Row 5 has label 1, and its feature at c = 1 is (5 * 4 + 1) % 11 + 2 = 12.
        f << (r % 4);
        for (int c = 0; c < features; ++c) f << ',' << ((r * (c + 3) + c) % 11) + (r % 4) * 2;
        f << '\n';
      }
    }
  }

  // Runs finish with the scripted booster; the message of its failure, or "".
  std::string finishWith(DNAModelTrain& algo, Script& s) {
    int model = 0;
    // The factory refers to the local counter and to the caller's script, so it is good only for
    // the finish call below. It numbers the boosters in the order they are requested, SNP as 0 and
    // INDEL as 1.
    algo.newTraining = [&] { return std::make_unique<ScriptedGbt>(s, model++); };
    try {
      algo.finish();
    } catch (const Exception& e) {
      return e.what();
    }
    return "";
  }

  nlohmann::json payload(const std::string& out, std::string* header = nullptr) {
    std::string h, p;
    EXPECT_TRUE(read_model_file(dir.file(out).c_str(), h, p));
    // The header is handed out before the parse, which throws if the payload is not JSON.
    if (header) *header = h;
    return nlohmann::json::parse(p);
  }

  AlgoContext ctx;
  std::unique_ptr<FAHandle> reference;
};

TEST_F(TrainModels, ParameterStringsOfBothModels) {
  // Not every key gets through: min_data_in_leaf stays 20 and metric keeps its two fixed names,
  // while seed and num_trees apply to both models. The nested INDEL object changes only that
  // model, so num_leaves is 12 there and 21 for SNP.
  write_file(dir.file("hyper.json"),
             R"({"min_data_in_leaf": 5, "metric": "x", "seed": 7, "num_trees": 4, "INDEL": {"num_leaves": 12}})");
  auto algo = makeAlgo("out");
  fillData("out", 10, 0);
  Script s;
  ASSERT_EQ(finishWith(*algo, s), "");
  ASSERT_EQ(s.boosterParams.size(), 2u);
  const Params snp = parseParams(s.boosterParams[0]), indel = parseParams(s.boosterParams[1]);
  const Params snpWant = {{"objective", "multiclass"}, {"num_class", "4"}, {"boosting", "gbdt"},
                          {"metric", "multi_logloss,multi_error"}, {"num_trees", "4"},
                          {"early_stopping_round", "1000"}, {"learning_rate", "0.05"}, {"num_leaves", "21"},
                          {"feature_fraction", "0.6"}, {"verbosity", "-1"}, {"bagging_freq", "5"},
                          {"bagging_fraction", "0.8"}, {"min_data_in_leaf", "20"}, {"max_depth", "-1"},
                          {"min_child_weight", "10"}, {"min_split_gain", "0"}, {"reg_alpha", "0.5"},
                          {"reg_lambda", "0.07"}, {"seed", "7"}, {"num_threads", "1"}, {"header", "false"},
                          {"label_column", "0"}, {"two_round", "true"}, {"subsample_for_bin", "300000"},
                          {"categorical_feature", "11,12,13,14,69,70"}};
  // Comparing whole maps also catches a key that is missing or was added, which checking single
  // values would not.
  EXPECT_EQ(snp, snpWant);
  Params indelWant = snpWant;
  indelWant["max_depth"] = "7";
  indelWant["min_child_weight"] = "1";
  indelWant["reg_alpha"] = "1.3";
  indelWant["reg_lambda"] = "3";
  indelWant["num_leaves"] = "12";
  // Taken from the string under test, so this comparison requires the key to be present but does
  // not fix its value.
  indelWant["categorical_feature"] = indel.at("categorical_feature");
  EXPECT_EQ(indel, indelWant);
  // The data sets get the dataset keys alone.
  ASSERT_FALSE(s.datasetParams.empty());
  EXPECT_EQ(parseParams(s.datasetParams[0]),
            (Params{{"header", "false"}, {"label_column", "0"}, {"verbosity", "-1"}, {"two_round", "true"},
                    {"subsample_for_bin", "300000"}, {"categorical_feature", "11,12,13,14,69,70"}}));
  // Without a test row, no test set.
  EXPECT_EQ(s.calls[0], (std::vector<std::string>{"load_data 0", "set_weights 0", "load_data 1", "set_weights 1",
                                                  "create_booster", "add_valid 1", "num_classes", "eval_names",
                                                  "model_string"}));
}

TEST_F(TrainModels, EarlyStopping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::string hyper;
    std::function<std::vector<double>(int, int)> values;
    std::vector<std::string> names;
    int finishedAt;
    // The counts are those of the SNP model, while kept is the number of iterations that both
    // stored models must report.
    int updates, evals, rollbacks, kept;
    std::string error;
  };
  // Both metrics fall until iteration 10 and rise after it.
  auto vee = [](int, int i) { return std::vector<double>{std::fabs(i - 10.0), std::fabs(i - 10.0) + 1}; };
  auto falling = [](int, int i) { return std::vector<double>{1.0 / (i + 1), 1.0 / (i + 1)}; };
  // With vee the best iteration is 10. Iterations 11, 12 and 13 bring nothing better, so training
  // stops after 14 updates and rolls back 3, leaving 11. NaN neither improves nor triggers the
  // stop, so all 20 trees stay. A finishing update, the sixth, is not evaluated and not rolled
  // back. An unknown metric is noticed only after the first update and evaluation.
  const Case cases[] = {
      {"stops three after the best", R"({"early_stopping_round": 3, "num_trees": 100})", vee, {}, -1, 14, 14, 3, 11, ""},
      {"no rise runs every tree", R"({"early_stopping_round": 3, "num_trees": 20})", falling, {}, -1, 20, 20, 0, 20, ""},
      {"NaN never improves", R"({"early_stopping_round": 3, "num_trees": 20})",
       [=](int, int) { return std::vector<double>{nan, nan}; }, {}, -1, 20, 20, 0, 20, ""},
      {"finished ends without evaluating", R"({"early_stopping_round": 3, "num_trees": 20})", falling, {}, 5, 6, 5, 0, 6, ""},
      {"an unknown metric", R"({"num_trees": 20})", falling, {"multi_logloss", "auc"}, -1, 1, 1, 0, 0,
       "Error: Model Training: Evaluation metrics do not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("hyper.json"), c.hyper);
    auto algo = makeAlgo("out");
    fillData("out", 10, 0);
    Script s;
    s.values = c.values;
    s.finishedAt = c.finishedAt;
    // An empty list in a case means the script's default metric names.
    if (!c.names.empty()) s.names = c.names;
    EXPECT_EQ(finishWith(*algo, s), c.error);
    ASSERT_FALSE(s.updates.empty());
    EXPECT_EQ(s.updates[0], c.updates);
    EXPECT_EQ(s.evals[0], c.evals);
    EXPECT_EQ(s.rollbacks[0], c.rollbacks);
    if (!c.error.empty()) continue;
    const nlohmann::json doc = payload("out");
    // The stored string ends in a NUL character. It is built with a count because a plain literal
    // would end at that character.
    EXPECT_EQ(doc["SNP_model"].get<std::string>(), "iterations=" + std::to_string(c.kept) + std::string(1, '\0'));
    EXPECT_EQ(doc["INDEL_model"].get<std::string>(), "iterations=" + std::to_string(c.kept) + std::string(1, '\0'));
  }
}

TEST_F(TrainModels, TestSetOnlyWithTestRows) {
  auto algo = makeAlgo("out");
  fillData("out", 10, 4);
  Script s;
  write_file(dir.file("hyper.json"), "{}");
  s.values = [](int, int i) { return std::vector<double>{std::fabs(i - 2.0), 1.0}; };
  ASSERT_EQ(finishWith(*algo, s), "");
  // Index 2 is the test set. It is loaded and attached only after the validation set has been
  // added to the booster, and four test rows are enough to bring these three calls in.
  EXPECT_EQ(s.calls[0], (std::vector<std::string>{"load_data 0", "set_weights 0", "load_data 1", "set_weights 1",
                                                  "create_booster", "add_valid 1", "load_data 2", "set_weights 2",
                                                  "add_valid 2", "num_classes", "eval_names", "model_string"}));
}

TEST_F(TrainModels, EachFailureHasItsMessageAndNoModelFileIsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"load_data 0", "Error: Model Training: Import training data."},
      {"set_weights 0", "Error: Model Training: Setting weights for training"},
      {"load_data 1", "Error: Model Training: Import validation data."},
      {"set_weights 1", "Error: Model Training: Setting weights for validation data"},
      {"create_booster", "Error: Model Training: Model Initialization."},
      {"add_valid 1", "Error: Model Training: Add validation data."},
      {"load_data 2", "Error: Model Training: Import testing data."},
      {"set_weights 2", "Error: Model Training: Setting weights for testing"},
      {"add_valid 2", "Error: Model Training: Add testing data."},
      {"num_classes", "Error: Model Training: Get number of classes."},
      {"eval_names", "Error: Model Training: Get evaluation metrics."},
      {"update", "Error: Model Training: Error updating."},
      {"eval 1", "Error: Model Training: Get evaluation result for validation."},
      {"rollback", "Error: Model Training: Error rolling back."},
  };
  // The stopping round is short and the metric turns upward, so training stops early and the
  // rollback case is reached.
  write_file(dir.file("hyper.json"), R"({"early_stopping_round": 2, "num_trees": 50})");
  for (const auto& [call, message] : cases) {
    SCOPED_TRACE(call);
    auto algo = makeAlgo("out");
    // Test rows are needed here, since without them the three calls on data set 2 would never be
    // made and could not fail.
    fillData("out", 10, 3);
    Script s;
    s.values = [](int, int i) { return std::vector<double>{std::fabs(i - 3.0), 1.0}; };
    s.failAt = call;
    // The trainer's own exception text is replaced by a message naming the step that failed.
    EXPECT_EQ(finishWith(*algo, s), message);
    EXPECT_FALSE(exists("out"));
    // The data files stay for a second attempt.
    EXPECT_TRUE(exists("out.SNP.train"));
  }
  // The INDEL model failing leaves no model file either.
  auto algo = makeAlgo("out");
  fillData("out", 10, 0);
  Script s;
  s.values = [](int model, int i) {
    // The SNP model trains to the end and the third evaluation of the INDEL model throws. A file
    // saved after each model would already exist at that point.
    if (model == 1 && i == 2) throw RuntimeError("scripted");
    return std::vector<double>{1.0 / (i + 1), 1.0};
  };
  EXPECT_EQ(finishWith(*algo, s), "Error: Model Training: Get evaluation result for validation.");
  EXPECT_FALSE(exists("out"));
}

TEST_F(TrainModels, WeightFilesTheTrainerRefuses) {
  struct Case {
    const char* name;
    // Damages the data files after they are filled. Index 0 holds the SNP training rows, 1 their
    // weights and 3 the validation weights.
    std::function<void(const std::array<std::string, 12>&)> spoil;
    std::string error;
  };
  // fillData writes 10 rows, so 2 weights are too few and 11 too many. The factory is not replaced
  // in this test, so the real trainer does the refusing.
  const Case cases[] = {
      {"a missing weight file", [](const auto& p) { ::unlink(p[3].c_str()); }, "Error: Model Training: Error loading weights"},
      {"a weight too few", [](const auto& p) { std::ofstream(p[1]) << "1\n1\n"; },
       "Error: Model Training: Setting weights for training"},
      {"a weight too many", [](const auto& p) { std::ofstream(p[3]) << repeat("1\n", 11); },
       "Error: Model Training: Setting weights for validation data"},
      {"no training rows", [](const auto& p) { std::ofstream(p[0]).flush(); std::ofstream(p[1]).flush(); },
       "Error: Model Training: Import training data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto algo = makeAlgo("out");
    fillData("out", 10, 0);
    c.spoil(DNAModelTrain::dataPaths(dir.file("out")));
    try {
      algo->finish();
      // Reached only if finish did not throw, which is a failure for each of these cases.
      ADD_FAILURE() << "trained";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(exists("out"));
  }
}

TEST_F(TrainModels, TheRealTrainerWritesAModelThatLoads) {
  write_file(dir.file("hyper.json"), R"({"num_trees": 5, "early_stopping_round": 2})");
  // Rows of the model's own width: the default SNP feature list.
  const size_t snpWidth = DNAModelData::defaultSnpFeatures().size();
  const size_t indelWidth = DNAModelData::defaultIndelFeatures().size();
  auto algo = makeAlgo("out");
  fillData("out", 0, 0);
  const auto paths = DNAModelTrain::dataPaths(dir.file("out"));
  // Goes through the files in pairs, rows at i and weights at i + 1. The streams close at the end
  // of each pass, so everything is on disk before finish reads it.
  for (int i = 0; i < 12; i += 2) {
    const size_t width = i < 6 ? snpWidth : indelWidth;
    std::ofstream rows(paths[static_cast<size_t>(i)]), weights(paths[static_cast<size_t>(i + 1)]);
    // Files 4 and 10 are the test rows and stay empty, so the real trainer runs without a test
    // set. The others get 120 rows, 30 of each class.
    for (int r = 0; r < (i % 6 == 4 ? 0 : 120); ++r) {
      rows << r % 4;
      // Each class has its own band of values: 0 to 2 for class 0, 3 to 5 for class 1, and so on
      // up to 11, so a few trees can tell them apart.
      for (size_t c = 0; c < width; ++c) rows << ',' << (r % 4) * 3 + static_cast<int>((r * 7 + c) % 3);
      rows << '\n';
      weights << "1\n";
    }
  }
  algo->finish();
  std::string header;
  const nlohmann::json doc = payload("out", &header);
  EXPECT_TRUE(std::regex_match(header, std::regex("##Created on \\d{4}-\\d{2}-\\d{2} by Quillmar Inc\n"))) << header;
  for (const auto& [key, width] : {std::pair<const char*, size_t>{"SNP_model", snpWidth}, {"INDEL_model", indelWidth}}) {
    SCOPED_TRACE(key);
    const std::string text = doc[key].get<std::string>();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    // The only NUL is the last character, so the model text itself contains none, and the loader
    // below is given the string with it still attached.
    EXPECT_EQ(text.find('\0'), text.size() - 1);
    const GbtModel model = GbtModel::load(text);
    // Four classes for the labels 0 to 3, and as many features as the data rows had columns after
    // the label.
    model.require_shape(4, width);
  }
  for (const char* key : {"model_ID", "algo_name", "SNP_features", "INDEL_features", "model_version"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }
}

TEST_F(TrainModels, AnUnwritableOutputFailsTheSave) {
  auto algo = makeAlgo("out");
  fillData("out", 10, 0);
  // Changed only after construction and filling, so both models train as usual and the missing
  // directory is met when the file is saved.
  algo->outputPath = dir.file("no/such/dir/model");
  Script s;
  EXPECT_EQ(finishWith(*algo, s), "Error: DNAModelTrain: Failed to save the model to file.");
}

}  // namespace
