#pragma once
// TNModelApply: scores every record of a tumor-normal VCF with a trained TN
// model and writes it to a new VCF with its probability (INFO ML_PROB) and
// verdict (FILTER PASS, its own filters, or MLrejected beside them). Shards
// score the records that start in them into pieces that the merge appends
// in genome order; the end prints the output's name and how many records
// the model kept.
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/vmodel/tn_model_apply.h"
#include "algo/vmodel/vcf_piece_engine.h"
#include "vcf/vcf_record.h"

class VCFCache;
class VCFHeader;
class VCFWriter;

class TNModelApplyAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // --vcf/-v input.vcf --model/-m model.file output.vcf; opens the input
  // and loads the model.
  TNModelApplyAlgo(AlgoContext* ctx, int argc, char** argv);
  ~TNModelApplyAlgo() override;

  // Opens the output and writes its header.
  void start() override;
  // Closes the output with its index and prints the summary.
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  std::string vcfPath;
  std::string outputPath;
  std::string modelPath;
  std::string commandLine;  // quoted
  std::unique_ptr<VCFCache> input;
  std::unique_ptr<VCFHeader> inputHeader;
  // The model's view of the inputs: the one input header.
  std::vector<const VCFHeader*> inputHeaders;
  std::unique_ptr<TNModelApply> model;
  std::unique_ptr<VCFWriter> writer;

 private:
  // Records on contigs the reference lacks fall in no shard: each such
  // contig that holds records is named once, with its record count.
  void warnContigsOffReference();
};

class TNModelApplyAlgo::Result : public VcfPieceResult {
 public:
  std::unique_ptr<VariantModel::Result> modelResult;  // null when the model keeps none
};

// One per worker: its own input reader, writer clone and model clone.
class TNModelApplyAlgo::Engine : public VcfPieceEngine {
 public:
  Engine(const AlgoContext* ctx, TNModelApplyAlgo& owner);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  const VCFHeader& header_;  // its sample names order the FORMAT columns
  std::unique_ptr<VariantModel> model_;
  VCFRecord record_;
};
