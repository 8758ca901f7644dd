#pragma once
// DNAModelApply's shard engines and results. With a reference the driver
// cuts the genome into shards: each engine reads its shard's records from
// the indexed input, scores and rewrites them step by step into a piece,
// and the merge appends the pieces in genome order. Without traversal the
// whole input streams through one DNAModelApply::Streamer instead.
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_apply.h"
#include "vcf/vcf_writer.h"

class DNAModelApply::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string piecePath;
};

class DNAModelApply::Engine : public Algo::Engine, public DNAModelApply::Predictor {
 public:
  Engine(const AlgoContext* ctx, DNAModelApply& owner);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  DNAModelApply& owner_;
  std::unique_ptr<VCFCache> reader_;
  std::unique_ptr<VCFWriter> writer_;
  std::string piecePath_;
  std::vector<const VCFCache::Event*> records_;
  std::vector<Prediction> entries_;
};
