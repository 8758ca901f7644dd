#pragma once
// The parameters of gradient-boosted training, read from a text of
// "key=value" words separated by blanks under LightGBM's names and aliases,
// so that parameter files written for LightGBM mean the same here. A key
// this trainer does not know is an error that names it; parameters a text
// does not set keep LightGBM's documented defaults.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct GbtParams {
  // Boosting.
  std::string objective = "multiclass";
  int num_class = 1;
  std::string boosting = "gbdt";
  std::vector<std::string> metric;  // in the order given
  int num_trees = 100;
  int early_stopping_round = 0;  // read for the caller's loop; the booster does not stop by itself
  double learning_rate = 0.1;
  // Tree shape.
  int num_leaves = 31;
  int max_depth = -1;  // <= 0: no bound
  int min_data_in_leaf = 20;
  double min_sum_hessian_in_leaf = 1e-3;  // min_child_weight
  double min_gain_to_split = 0;
  double lambda_l1 = 0;
  double lambda_l2 = 0;
  // Sampling.
  double feature_fraction = 1;
  double bagging_fraction = 1;
  int bagging_freq = 0;
  int64_t seed = 0;
  int num_threads = 0;  // <= 0: one thread
  int verbosity = 1;
  // Binning and categories.
  int max_bin = 255;
  int min_data_in_bin = 3;
  int max_cat_to_onehot = 4;
  int max_cat_threshold = 32;
  double cat_smooth = 10;
  double cat_l2 = 10;
  int min_data_per_group = 100;
  // Data files.
  bool header = false;
  int label_column = 0;
  bool two_round = false;  // files are read whole either way; accepted for compatibility
  int subsample_for_bin = 200000;
  std::vector<int> categorical_feature;  // feature positions, label column not counted

  // Reads `text` over the defaults; throws InvalidArgument naming the key
  // for an unknown name or a value that is not of its kind.
  static GbtParams parse(std::string_view text);
  // Throws InvalidArgument for values training cannot use (a class count
  // below 2, fractions outside (0, 1], ...); a booster checks its own.
  void check() const;
  // Sets one parameter by its name or alias.
  void set(const std::string& key, const std::string& value);
  // The values used, one "[name: value]" line each, as a model text's
  // parameters section lists them.
  std::string describe() const;
};
