#pragma once
// The variant model of TNModelApply: it scores and marks each record with
// one loaded TN model, shared read-only by the main object and all its
// clones, and counts the records the model did not reject.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/tn_model.h"
#include "algo/vmodel/variant_model.h"

class TNModelApply : public VariantModel {
 public:
  class Result : public VariantModel::Result {
   public:
    int64_t positives = 0;  // records without the rejection label
    int64_t total = 0;      // records applied
    // positives / total of the main object, set by merge; 0 until then.
    float rate = 0;
  };

  // Loads the TN model file at `path` against the input headers; its
  // errors pass through.
  TNModelApply(const std::vector<const VCFHeader*>* inputs, const std::string& path);
  // Uses a model loaded already.
  TNModelApply(const std::vector<const VCFHeader*>* inputs, std::shared_ptr<const TNModel> model);

  // Shares this object's model, which lives as long as any of them.
  std::unique_ptr<VariantModel> clone() const override;
  void learn(int input, const VCFEvent& line) override;
  // Rebuilds the record, scores it and marks it, and counts it.
  void apply(const VCFEvent& line, VCFRecord& record) override;
  void reset() override;
  std::unique_ptr<VariantModel::Result> newResult() override;
  // Adds a shard's counts (a null result is ignored) and sets the rate.
  void merge(const VariantModel::Result* result) override;
  // "Total predicted positive cases: P, out of total N records. The rate is R".
  std::string report() const override;

  const Result& stats() const { return stats_; }
  const TNModel& model() const { return *model_; }

 private:
  std::shared_ptr<const TNModel> model_;
  Result stats_;
};
