#pragma once
// The per-record worker that a variant-model algo drives over the records
// of its VCF inputs: the applying algo hands it every record to score, the
// training algo every record to learn from. It has the algo framework's
// shape: a main object owned by the algo, one clone per worker thread that
// gathers per-shard state, a small result per shard that the merge thread
// folds back into the main object in genome order, and a closing report.
#include <memory>
#include <string>
#include <vector>

#include "vcf/vcf_event.h"

class VCFHeader;
class VCFRecord;

class VariantModel {
 public:
  // What one shard gathered, handed from a clone to the main object.
  class Result {
   public:
    virtual ~Result() = default;
    // Estimated memory held, in bytes.
    virtual long size() const { return 1024; }
  };

  // `inputs`: the headers of the algo's inputs, in input order; not owned,
  // and must outlive the model and its clones.
  explicit VariantModel(const std::vector<const VCFHeader*>* inputs) : inputs(inputs) {}
  virtual ~VariantModel() = default;
  VariantModel(const VariantModel&) = delete;
  VariantModel& operator=(const VariantModel&) = delete;

  // A model for one worker thread, over the same inputs, with its per-shard
  // state cleared.
  virtual std::unique_ptr<VariantModel> clone() const = 0;
  // Learns from one record of input `input`.
  virtual void learn(int input, const VCFEvent& line) = 0;
  // Scores one record into `record`, which it rebuilds from the line.
  virtual void apply(const VCFEvent& line, VCFRecord& record) = 0;
  // Clears the per-shard state.
  virtual void reset() {}
  // Hands over the state gathered since the last reset (a model may move it
  // out, leaving itself empty); null when the model keeps none.
  virtual std::unique_ptr<Result> newResult() { return nullptr; }
  // Folds one shard's result (null: none) into this object.
  virtual void merge(const Result* result) { (void)result; }
  // The closing summary, without a line end.
  virtual std::string report() const { return {}; }

  const std::vector<const VCFHeader*>* inputs;
};
