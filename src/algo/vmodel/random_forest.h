#pragma once
// A two-class random forest of the tumor-normal model, kept behind this
// small face so that only its own source sees the forest library (OpenCV's
// random trees). Its text is the library's file storage of the forest under
// the node "my_model", so that the library's own readers load it too.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How each tree grows, as the model parameter file names the settings.
struct ForestParams {
  int maxDepth = 15;            // deepest tree level
  int minSampleCount = 5;       // fewest rows in a node that is split
  float regressionAccuracy = 0;
  // Read and reported, but the library grows no surrogate splits (it
  // refuses to), so trees are always grown without them.
  bool useSurrogates = true;
  int maxCategories = 10;
  bool calcVarImportance = true;
  int nactiveVars = -1;  // features tried per split; 0 or less: ceil(sqrt(features))
  int maxTrees = 100;    // trees per forest
  float forestAccuracy = 0.0005f;
  int termCritType = 1;  // 1: stop by tree count
  // The training share of the rows: 1 is 80 % training and the rest for the
  // cutoff; above 1 every row serves both; below 1 that share trains and
  // the rest is halved between cutoff choice and a testing report.
  float trainingPercentage = 1.0f;
};

class RandomForest {
 public:
  RandomForest();
  ~RandomForest();
  // Copies share the trees: a forest is never changed in place, only
  // replaced whole by readText or train.
  RandomForest(const RandomForest& other);
  RandomForest& operator=(const RandomForest& other);
  RandomForest(RandomForest&&) noexcept;
  RandomForest& operator=(RandomForest&&) noexcept;

  // Replaces the forest by the one stored under "my_model" in a file-storage
  // text (YAML, XML or JSON). Throws RuntimeError with the library's reason
  // when the text cannot be read.
  void readText(const std::string& text);
  // The YAML text of the forest under "my_model".
  std::string writeText() const;

  // A missing feature value (NaN) reaches the library as this finite value
  // above every real feature value and below the library's own missing
  // marker (FLT_MAX, which it reads as 0 when predicting): the library's
  // split search cannot sort a NaN, and so a missing value falls right of
  // every split both in training and in prediction.
  static float missingStandIn();
  // Replaces every NaN of values[0, n) by missingStandIn().
  static void replaceMissing(float* values, size_t n);

  // Grows one tree on `rows` (row-major, `cols` values each, missing values
  // already replaced) labelled 0 or 1 in `labels`, trying `activeVars`
  // features per split, with the calling thread's generator set from `seed`
  // first (so the tree depends on its seed alone), and returns the YAML text
  // of that one-tree forest under "my_model". Throws RuntimeError "Failed to
  // train model" when the library refuses, and the library's text for any
  // error it raises.
  static std::string trainTreeText(const float* rows, int n, int cols, const float* labels,
                                   const ForestParams& params, int activeVars, uint32_t seed);

  // The first `count` 32-bit outputs of the forest library's generator
  // started from `state` (which it turns into its default state when 0):
  // the seeds of the trees a training grows.
  static std::vector<int32_t> drawSeeds(uint64_t state, size_t count);

  // Grows `trees` trees (at most `maxDepth` deep) on `rows` (row-major,
  // `cols` values each) labelled 0 or 1.
  void train(const std::vector<float>& rows, int cols, const std::vector<int>& labels, int trees, int maxDepth);

  bool empty() const;
  int treeCount() const;
  int variableCount() const;
  // The class labels a classifier votes for, in the library's order; empty
  // for a regression forest.
  std::vector<int> classLabels() const;
  // The fraction of the trees that vote for the class labelled 1, given
  // one row of variableCount() values (NaN for a missing one); only a forest of the classes 0 and 1
  // scores (RuntimeError otherwise). Safe to call from many threads.
  float positiveFraction(const float* row, int cols) const;
  // positiveFraction of each of `n` rows stored one after another, into
  // out[0, n): one call of the library for them all.
  void positiveFractions(const float* rows, int n, int cols, float* out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
