#pragma once
// A table of training rows for gradient boosting: the label, the weights
// and every feature value put into one of at most 256 bins. A training set
// chooses the bins from its own values; a validation set takes the bins of
// its training set, so that a tree grown on the one scores the other.
//
// Numeric bins are ranges (upper bound inclusive) with a bin of its own for
// NaN when the training values hold any; a split's threshold is a bin's
// upper bound, so "value <= threshold" on the raw value and "bin <= split
// bin" on the binned value agree. Categorical bins are integer categories
// (most frequent first); bin 0 holds NaN, negative values and the
// categories the training set did not keep, which every split sends right.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "ml/gbt_params.h"

class thread_coop;

// A weight list refused for its count or a value.
class GbtWeightError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Rows as read from a text file, before binning.
struct GbtRows {
  std::vector<double> values;  // row after row, num_features a row
  std::vector<double> labels;
  std::size_t num_features = 0;
};

struct GbtBinMap {
  bool categorical = false;
  bool has_nan_bin = false;       // numeric: the last bin holds NaN
  std::vector<double> upper;      // numeric: per value bin, its inclusive upper bound (last +inf)
  std::vector<int> categories;    // categorical: the category of bin b + 1
  double min_value = 0, max_value = 0;  // numeric, for the model text
  int num_bins() const {
    return categorical ? static_cast<int>(categories.size()) + 1
                       : static_cast<int>(upper.size()) + (has_nan_bin ? 1 : 0);
  }
  uint8_t bin_of(double value) const;
  // Splitting is pointless: every value lands in one bin.
  bool trivial() const { return num_bins() < 2; }
};

class GbtDataset {
 public:
  // Rows from a text file of comma- or tab-separated numbers, one row a
  // line, the label in `label_column`. Training sets (no reference) choose
  // their bins; a set with a reference is binned like it and must have as
  // many features. `weights`, when given, holds one weight per row: any
  // other count is refused, never cut or padded; weights must be finite
  // and not negative. A training set leaves its rows of weight 0 out
  // altogether (they would change its bins and its leaf counts while
  // adding nothing to the gradients). Throws RuntimeError for an unreadable
  // or empty file, a row of another width, a field that is not a number, a
  // label that is not a class in [0, num_class) and refused weights.
  static std::unique_ptr<GbtDataset> from_file(const std::string& path, const GbtParams& params,
                                               const GbtDataset* reference, const std::vector<float>* weights);
  // Throws GbtWeightError unless `weights` holds `rows` finite weights of
  // at least 0.
  static void check_weights(const std::vector<float>& weights, std::size_t rows);
  // The reading half of from_file; with a pool, the file is parsed in
  // pieces on it (the rows and the errors are the same either way).
  static GbtRows read_file(const std::string& path, const GbtParams& params, thread_coop* pool = nullptr,
                           int jobs = 1);
  // The same from rows held in memory: `values` row after row,
  // `num_features` a row. With a pool, the binning runs as `jobs` jobs on
  // it (the bins are the same either way).
  static std::unique_ptr<GbtDataset> from_rows(std::vector<double> values, std::vector<double> labels,
                                               std::size_t num_features, const GbtParams& params,
                                               const GbtDataset* reference, const std::vector<float>* weights,
                                               thread_coop* pool = nullptr, int jobs = 1);

  std::size_t num_rows() const { return labels_.size(); }
  std::size_t num_features() const { return maps_.size(); }
  const std::vector<GbtBinMap>& maps() const { return maps_; }
  const std::vector<int>& labels() const { return labels_; }
  const std::vector<float>& weights() const { return weights_; }
  // Feature f's bins, one per row.
  const uint8_t* bins(std::size_t f) const { return bins_.data() + f * num_rows(); }

 private:
  GbtDataset() = default;
  void choose_bins(const std::vector<double>& values, const GbtParams& params, thread_coop* pool, int jobs);
  void choose_feature_bins(const std::vector<double>& values, const GbtParams& params,
                           const std::vector<std::size_t>& sample, std::size_t f);
  void fill_bins(const std::vector<double>& values, thread_coop* pool, int jobs);
  // job over [0, n) in `jobs` pieces on the pool, or whole on this thread.
  static void share(thread_coop* pool, int jobs, std::size_t n,
                    const std::function<void(std::size_t, std::size_t)>& job);

  std::vector<GbtBinMap> maps_;
  std::vector<int> labels_;
  std::vector<float> weights_;  // all 1 until set
  std::vector<uint8_t> bins_;   // feature-major
};
