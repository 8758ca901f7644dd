#pragma once
// DNAModelApply's shard engines. With a reference the driver
// cuts the genome into shards: each engine reads its shard's records from
// the indexed input, scores and rewrites them step by step into a piece,
// and the merge appends the pieces in genome order. Without traversal the
// whole input streams through one DNAModelApply::Streamer instead.
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/vcf_piece_engine.h"

class DNAModelApply::Engine : public VcfPieceEngine, public DNAModelApply::Predictor {
 public:
  Engine(const AlgoContext* ctx, DNAModelApply& owner);
  ~Engine() override;

  void exec(Locus begin, Locus end) override;

 private:
  std::vector<Prediction> entries_;
};
