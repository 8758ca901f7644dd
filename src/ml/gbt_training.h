#pragma once
// The steps of one training run as a caller drives it: data sets from text
// files with their weights, a booster on the first, the others added as
// validation sets, iterations, metrics, rollback and the model text. The
// interface lets a caller's loop be tested against a scripted booster;
// create() gives the real one. Every failure throws; a rejected weight
// list throws GbtWeightError, so that the caller can tell it from rows
// that cannot be loaded.
#include <memory>
#include <string>
#include <vector>

#include "ml/gbt_dataset.h"

class thread_coop;

class GbtTraining {
 public:
  virtual ~GbtTraining() = default;

  // The real trainer, running its parallel work on `pool` (may be null).
  static std::unique_ptr<GbtTraining> create(thread_coop* pool);

  // Reads the rows of data set `index` (0 training, then validation sets in
  // order) from `path` under the dataset parameters.
  virtual void load_data(int index, const std::string& path, const std::string& params) = 0;
  // One weight per row of data set `index`.
  virtual void set_weights(int index, const std::vector<float>& weights) = 0;
  // The booster on data set 0 under the booster parameters.
  virtual void create_booster(const std::string& params) = 0;
  // Adds data set `index` (>= 1) as a validation set, binned like set 0.
  virtual void add_valid(int index) = 0;
  virtual int num_classes() = 0;
  virtual std::vector<std::string> eval_names() = 0;
  // One iteration; true when no further tree could grow.
  virtual bool update_one_iter() = 0;
  virtual std::vector<double> eval(int index) = 0;
  virtual void rollback_one_iter() = 0;
  // The model text of every iteration kept.
  virtual std::string model_string() = 0;
};
