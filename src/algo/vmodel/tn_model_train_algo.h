#pragma once
// TNModelTrain (not listed in the help): trains the TN model that
// TNModelApply applies. A JSON model parameter file names pairs of truth
// and input VCFs, the feature expressions and the forest settings; every
// shard turns the input records that start in it into labelled rows (see
// TNModelTrain), the merge gathers them in genome order, and finish grows
// one forest per variant type, chooses its cutoff and writes the sealed
// model file (and, when asked, a tuning report).
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/algo.h"
#include "algo/vmodel/forest_training.h"
#include "algo/vmodel/random_forest.h"
#include "algo/vmodel/tn_model_train.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

class TNModelTrainAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // One opened VCF of the training with its header; truth sources label
  // their matches 1, input sources are labelled.
  struct VCFSource {
    // Takes over an opened VCF and reads its header.
    VCFSource(std::unique_ptr<VCFCache> vcf, int32_t label);
    std::unique_ptr<VCFCache> cache;
    VCFHeader header;
    int32_t label;
  };

  struct Param {
    std::string paramFile;
    std::vector<std::string> truthVcfs;
    std::vector<std::string> inputVcfs;
    std::string modelFile;
    std::string tuningInfoFile;
    bool tuningInfo = false;
    std::vector<std::string> snpFeatures;
    std::vector<std::string> indelFeatures;
    ForestParams forest;
  };

  // --param/-p modelParam.json [--seed/-s N]: reads the parameter file,
  // opens every VCF, compiles the features and draws the tree seeds.
  TNModelTrainAlgo(AlgoContext* ctx, int argc, char** argv);
  ~TNModelTrainAlgo() override;

  void start() override;
  // Trains both forests, checks the tuning report and writes the model file.
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // Writes the model file of the trained forests; throws RuntimeError
  // "Failed to open the model file to write." when it cannot.
  void writeModel() const;

  Param param;
  int32_t seed = 2046;
  // Sources in the order truth 0, input 0, truth 1, input 1, ...
  std::vector<std::unique_ptr<VCFSource>> sources;
  std::vector<const VCFHeader*> headers;  // the sources' headers, same order
  std::unique_ptr<TNModelTrain> model;
  std::vector<ForestModel> forests;  // one per variant type
  std::vector<int32_t> treeSeeds;    // maxTrees per variant type, SNP first
  // Made at start: the merge shuffles the SNP rows for it as they come in.
  std::unique_ptr<ForestTrainer> trainer;
  int64_t snpRowsMerged = 0;
  std::ofstream tuningOut;
  // The crypto library's set-up for the model file, run on the pool while
  // the rows are collected rather than on the one thread of the finish.
  std::future<void> sealingReady;

 private:
  void parseOptions(int argc, char** argv);
  void readParamFile();
  void openPairs();
  void readPresetParams(const nlohmann::json& preset);
  void newTrainer();
};

class TNModelTrainAlgo::Result : public Algo::Result {
 public:
  std::unique_ptr<VariantModel::Result> rows;
};

// One per worker: its own readers of every VCF and its own model clone.
class TNModelTrainAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, TNModelTrainAlgo& owner);
  ~Engine() override;

  void prepare() override;
  // Hands the model every truth record that overlaps the step and every
  // input record that starts in it, pair by pair, each pair's sorted by
  // start, end and source (file order at ties).
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  std::vector<std::unique_ptr<VCFCache>> truth_;
  std::vector<std::unique_ptr<VCFCache>> inputs_;
  std::unique_ptr<VariantModel> model_;
  std::vector<const VCFCache::Event*> fetched_;
  std::vector<std::pair<int, const VCFCache::Event*>> list_;
};
