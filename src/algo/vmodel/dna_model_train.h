#pragma once
// DNAModelTrain turns labelled variant calls into a genotype model. Its
// engines write, per shard, one labelled feature row per usable record into
// twelve files (SNP or INDEL, training, validation or test, rows or their
// weights); the merge appends them in genome order to twelve run-wide files,
// which finish trains on. Without a reference the algo packs a model file
// from a parameter document instead and reads no VCF.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/algo.h"
#include "algo/vmodel/dna_model_data.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_header.h"

class GbtTraining;

class DNAModelTrain : public Algo {
 public:
  class Engine;
  class Result;
  class Trainer;

  // The twelve data files of a prefix, in the order training takes them:
  // type (SNP, INDEL), then role (train, valid, test), rows before weights.
  static constexpr int kDataFiles = 12;
  static const std::array<const char*, kDataFiles>& dataSuffixes();
  static std::array<std::string, kDataFiles> dataPaths(const std::string& prefix);

  using HyperParams = std::unordered_map<std::string, std::string>;

  // Rows counted by variant type (SNP, INDEL), role (train, valid, test)
  // and class: the four genotype classes 0/0, 0/1, 1/1 and 1/2, then every
  // other label together.
  static constexpr int kClasses = 4;
  using RowCounts = std::array<uint64_t, 2 * 3 * (kClasses + 1)>;
  static size_t rowCountIndex(int type, int role, int label) {
    const int cls = label >= 0 && label < kClasses ? label : kClasses;
    return static_cast<size_t>((type * 3 + role) * (kClasses + 1) + cls);
  }

  DNAModelTrain(AlgoContext* ctx, int argc, char** argv);
  ~DNAModelTrain() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // Fills both hyper-parameter maps from a JSON file: top-level keys apply
  // to both models, those under "SNP" and "INDEL" to one, each value kept
  // as its JSON text.
  void loadHyperParams(const std::string& path);
  // The range check of the tuned hyper-parameters: every bad entry is one
  // line on standard error, then one InvalidArgument.
  void checkHyperParams(const HyperParams& params) const;
  // Seeds the model document from a model file; may replace the feature
  // lists; returns the stencil's model ID in `modelId`.
  void loadStencil(const std::string& path, std::string& modelId);
  // Trains both classifiers on the closed run-wide files and writes the model.
  void trainModels();
  // The rows of each type and class on standard error, and a warning for
  // each class with fewer training rows than a leaf of the trees needs: a
  // model learns little or nothing of such a class.
  void reportRowCounts() const;
  // Writes the model document with both model texts to the output path.
  void saveModel();
  // Makes the trainer of each model; unset, the gradient-boosted trainer
  // on the run's pool. Tests put a scripted one here.
  std::function<std::unique_ptr<GbtTraining>()> newTraining;

  // Set-up the constructor leaves for start, the engines and training.
  std::vector<std::string> truthPaths;
  std::vector<std::string> vcfPaths;
  std::vector<float> weights;
  HyperParams snpHyperParams;
  HyperParams indelHyperParams;
  std::string holdout;
  std::string outputPath;
  int outMat = 0;
  std::vector<std::unique_ptr<VCFCache>> truthReaders;
  std::vector<VCFHeader> truthHeaders;
  std::vector<std::unique_ptr<VCFCache>> vcfReaders;  // null for an input that failed its checks
  std::vector<VCFHeader> vcfHeaders;
  std::vector<int> dbFlags;
  DNAModelData data;
  std::map<std::string, std::string> params;
  std::vector<std::string> snpFeatures;
  std::vector<std::string> indelFeatures;
  uint64_t modelVersion = 0;
  nlohmann::json modelDoc = nlohmann::json::object();

 private:
  void parseOptions(int argc, char** argv, std::string& paramPath, std::string& hyperPath,
                    std::string& stencilPath);
  void pack(const std::string& paramPath);
  nlohmann::json readParamFile(const std::string& path) const;
  void loadFeatureLists(const std::string& paramPath);
  // Every problem of the training inputs, one line each; false when any.
  bool checkInputs(const std::string& modelId);
  bool checkInput(size_t i, int& commonPloidy);
  void claimFiles(const std::string& paramPath, const std::string& hyperPath, const std::string& stencilPath);
  void checkHoldout() const;
  void closeRunFiles();

  std::string prefix_;
  std::array<std::string, kDataFiles> runPaths_;
  std::array<FILE*, kDataFiles> runFiles_{};
  RowCounts rowCounts_{};
};

// One shard's data files as the merge takes them.
class DNAModelTrain::Result : public Algo::Result {
 public:
  std::string prefix;
  std::array<std::string, kDataFiles> paths;
  RowCounts counts{};
};

// Labels the records of each step and writes their rows to the shard files.
class DNAModelTrain::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, DNAModelTrain& owner);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

  // Writes the rows of the records that start in [begin, end) and carry a
  // label, each with `weight` in the matching weight file.
  void writeRows(std::vector<DNAModelData::Record>& batch, Locus begin, Locus end, float weight);

 private:
  // A shard file written through a buffer of its own; every write and the
  // close are checked.
  struct ShardFile {
    std::string path;
    FILE* file = nullptr;
    std::string buffer;
  };
  using Tagged = std::pair<int, const VCFCache::Event*>;

  void collectLabelled(size_t input, Locus lo, Locus hi);
  void collectAgainstTruth(size_t input, Locus lo, Locus hi);
  // The label of input line `line` against the truth lines of its start;
  // mirrored copies follow the record they come from.
  void labelAgainst(size_t input, const VCFCache::Event& line, const std::vector<const VCFCache::Event*>& truth);
  long labelValue(size_t input, const VCFCache::Event& line) const;
  void countGt(const VCFCache::Event& line, int sample, std::vector<int>& counts, const std::string& path) const;
  void flushFile(ShardFile& f);
  void closeFiles();

  DNAModelTrain& owner_;
  std::vector<std::unique_ptr<VCFCache>> truth_;
  std::vector<std::unique_ptr<VCFCache>> inputs_;
  std::string prefix_;
  std::array<ShardFile, kDataFiles> files_;
  RowCounts counts_{};
  // Per-step buffers, reused.
  std::vector<DNAModelData::Record> batch_;
  std::vector<const VCFCache::Event*> lines_;
  std::vector<Tagged> tagged_;
  std::vector<const VCFCache::Event*> pending_;
  std::vector<double> row_;
  std::vector<int> inCounts_, truthCounts_;
  std::string gt_;
};
