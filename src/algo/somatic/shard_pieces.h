#pragma once
// The pieces a somatic caller's engine writes per shard beside its VCF
// piece: rows of the area-information table and haplotype BAM records.
// prepare opens those the algo asks for, done closes them and hands their
// paths to the shard's result, and the merge thread appends them in order.
#include <cstdio>
#include <memory>
#include <string>

#include "algo/algo.h"

class HapBamWriter;

struct ShardPieces {
  std::string area_info_piece;
  FILE* area_info_file = nullptr;
  std::string bam_piece;

  ShardPieces() = default;
  ShardPieces(const ShardPieces&) = delete;
  ShardPieces& operator=(const ShardPieces&) = delete;
  ~ShardPieces();

  // The area-information piece when areaInfo is set (RuntimeError "<algo>:
  // Failed to open areainfo file" when it cannot be made) and the BAM piece
  // when bam is given, both named from their outputs for engine's shard.
  void open(const Algo::Engine& engine, const std::string& algo, const std::string& areaInfo, HapBamWriter* bam,
            const std::string& bamOutput);
  // Closes both (a table piece that did not close whole throws) and moves
  // their paths to areaInfoOut and bamOut.
  void close(const std::string& algo, HapBamWriter* bam, std::string& areaInfoOut, std::string& bamOut);
};

// A shard's VCF result with the pieces written beside it; the merge appends
// each and removes it.
class SomaticShardResult : public Algo::Result {
 public:
  long size() const override { return vcf_result ? vcf_result->size() : 1024; }
  int parts() const override {
    return (vcf_result ? vcf_result->parts() : 0) + !area_info_piece.empty() + !bam_piece.empty();
  }

  std::string area_info_piece;  // empty without an area-information table
  std::unique_ptr<Algo::Result> vcf_result;
  std::string bam_piece;  // empty without a haplotype BAM
};
