#pragma once
// The variant model of TNModelTrain: it turns the records of pairs of VCFs
// (a truth VCF and an input VCF of calls to learn from) into labelled
// feature rows, one row per input record, kept per variant type. An input
// record is labelled 1 when a truth record of its own pair handed over just
// before it (the last truth start and end seen, every truth line of that
// span) overlaps it with the same REF and ALT text; 0 otherwise. The caller
// hands each step's records over sorted by start, end and then source, so a
// truth line of the same span as an input line always comes first.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/forest_training.h"
#include "algo/vmodel/variant_expression.h"
#include "algo/vmodel/variant_model.h"

class TNModelTrain : public VariantModel {
 public:
  // The rows of one shard, one TrainingRows per variant type (SNP, INDEL).
  class Result : public VariantModel::Result {
   public:
    Result();
    std::vector<TrainingRows> rows;
  };

  // `inputs`: the headers of the sources, truth 0, input 0, truth 1, input
  // 1, ...: source 2k is the truth VCF of pair k, 2k+1 its input VCF. The
  // feature lists are compiled against every input VCF's header; a list that
  // does not compile throws RuntimeError with the expression's error and a
  // hint at the VCF it expects.
  TNModelTrain(const std::vector<const VCFHeader*>* inputs, const std::vector<std::string>& snpFeatures,
               const std::vector<std::string>& indelFeatures);

  // A model on the same sources sharing the compiled expressions, with no
  // rows and no truth remembered.
  std::unique_ptr<VariantModel> clone() const override;
  // Takes one record of source `input`: a truth record is remembered, an
  // input record gives one row of its type.
  void learn(int input, const VCFEvent& line) override;
  void apply(const VCFEvent& line, VCFRecord& record) override;
  // Empties the rows and forgets the truth records: the memory holds no
  // contig, so it must not outlive a shard.
  void reset() override;
  // Moves the rows into the result; the model is left without rows.
  std::unique_ptr<VariantModel::Result> newResult() override;
  // Appends a shard's rows (a null result is ignored).
  void merge(const VariantModel::Result* result) override;
  // The same, moving the rows out of `result`.
  void absorb(Result& result);

  // 0 (SNP) when REF and the whole ALT column are one character each, else
  // 1 (INDEL): a line of two single-base alleles is an INDEL line.
  static int variantType(const VCFEvent& line);

  // Every row taken so far, one flat table per type in the order taken.
  // Merged shards are only queued (the merge thread copies nothing); they
  // are joined here, into tables of their final size, on first use.
  const std::vector<TrainingRows>& rows();
  // The rows of variant type `type` as they lie, without joining them: the
  // rows held, then each merged shard's in merge order. Concatenated, they
  // are rows()[type]. Valid until the model next changes.
  std::vector<const TrainingRows*> parts(size_t type) const;
  int pairs() const { return static_cast<int>(memory_.size()); }

 private:
  // The truth lines of one pair that share the last start and end handed over.
  struct TruthMemory {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<std::pair<std::string, std::string>> alleles;  // REF, ALT
  };
  using Expressions = std::vector<std::unique_ptr<VariantExpression>>;

  TNModelTrain(const std::vector<const VCFHeader*>* inputs, std::shared_ptr<const Expressions> expressions);

  // Two per pair: the SNP and then the INDEL features of its input VCF.
  std::shared_ptr<const Expressions> expressions_;
  std::vector<TruthMemory> memory_;
  Result rows_;
  std::vector<std::vector<TrainingRows>> pending_;  // merged shards not yet joined
  std::vector<double> values_;
};
