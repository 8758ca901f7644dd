#pragma once
// A two-class random forest of the tumor-normal model, kept behind this
// small face so that only its own source sees the forest library (OpenCV's
// random trees). Its text is the library's file storage of the forest under
// the node "my_model", so that the library's own readers load it too.
#include <memory>
#include <string>
#include <vector>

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
  // one row of variableCount() values; only a forest of the classes 0 and 1
  // scores (RuntimeError otherwise). Safe to call from many threads.
  float positiveFraction(const float* row, int cols) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
