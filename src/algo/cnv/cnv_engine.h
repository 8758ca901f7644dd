#pragma once
// The per-thread counter of the CNV algo: for each step of a shard, every
// read that starts in the step adds 1 per sample to every target its
// aligned span overlaps; the shard's sparse counts go to CNV::merge.
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "algo/cnv/cnv.h"

class Read;

class CNV::Result : public Algo::Result {
 public:
  // Matrix row -> one count per sample, for the rows the shard touched.
  std::map<int, std::vector<int32_t>> shardCounts;
};

class CNV::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, CNV& algo);

  void prepare() override;
  void exec(Locus start, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  // The matrix column of a read's sample, or -1.
  int columnOf(const Read& read) const;

  CNV& owner_;
  std::map<int, std::vector<int32_t>> shardCounts_;
  size_t numSamples_;
  // Index into the contig's targets of the first one that reads of the
  // coming steps may still overlap; only moves forward within a contig.
  size_t targetCursor_ = 0;
  const char* currentContig_ = nullptr;
  // Read group index -> matrix column, so a read costs no name lookup.
  std::vector<int> groupColumn_;
  std::list<Read*> reads_;
};
