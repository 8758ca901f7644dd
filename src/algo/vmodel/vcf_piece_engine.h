#pragma once
// The shard side of an algo that rewrites an indexed VCF into one output:
// each engine reads its shard's records through its own copy of the input
// and writes them into a temporary piece through a clone of the output
// writer; the merge thread appends the pieces to the output in genome order
// with their index entries, and removes them.
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "vcf/vcf_cache.h"
#include "vcf/vcf_writer.h"

class VCFRecord;

// A shard's piece and its contig index.
class VcfPieceResult : public Algo::Result, public VCFWriter::Result {
 public:
  std::string piecePath;
};

class VcfPieceEngine : public Algo::Engine {
 public:
  // `input` and `output` are the algo's; `outputPath` names the pieces.
  // All three must outlive the engine.
  VcfPieceEngine(const AlgoContext* ctx, Algo& algo, const VCFCache& input, VCFWriter& output,
                 const std::string& outputPath);
  ~VcfPieceEngine() override;

  // Points the reader at the shard's contig and opens the shard's piece.
  void prepare() override;
  // Completes the piece into a VcfPieceResult.
  std::unique_ptr<Algo::Result> done() override;

 protected:
  // Moves the reader to [from, to) and replaces records_ by the records
  // overlapping it, in file order.
  void fetch(Locus from, Locus to);
  // Writes one record to the piece and indexes it.
  void write(const VCFRecord& record, const std::vector<std::string>& samples);
  // Ends the piece's contig into `r` and closes the piece.
  void finishPiece(VcfPieceResult& r);

  std::unique_ptr<VCFCache> reader_;
  std::unique_ptr<VCFWriter> writer_;
  std::vector<const VCFCache::Event*> records_;

 private:
  const std::string& outputPath_;
  std::string piecePath_;
};

// Writes a record to `writer` and registers it with the writer's index;
// a failed write throws naming `name` and the writer's file.
void write_indexed_record(VCFWriter& writer, const VCFRecord& record, const std::vector<std::string>& samples,
                          const std::string& name);

// The merge of one piece (a null result is ignored): appended to `output`,
// then removed.
void merge_vcf_piece(VCFWriter& output, VcfPieceResult* piece);
