#pragma once
// The per-thread counting of CoverageMetrics: per shard, the depth and base
// counts of every read group at every position, written as per-locus lines
// into a part file and gathered into the shard's histograms.
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "algo/metrics/coverage_metrics.h"
#include "reads/read.h"

class CoverageMetrics::Result : public Algo::Result {
 public:
  std::string partFile;  // empty when no per-locus lines are written
  CoverageStats stats;
};

class CoverageMetrics::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, CoverageMetrics& algo) : Algo::Engine(ctx, algo), owner_(algo) {}
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  // One read's walk over the step: its aligned and deletion blocks, with
  // the current block narrowed from `from` on.
  struct Walk {
    Read* read = nullptr;
    Read::BlockIter it{};
    bool has = false;
    Locus from = 0;
    uint32_t q = 0;  // query offset at `from`
    bool start(Read* r, Locus begin, Locus limit);
    bool next();
    void skipTo(Locus z);
  };

  bool passesMapQual(const Read& r) const;
  void countReads(const std::list<Read*>& reads, Locus begin, Locus limit);
  void countMatePairs(const std::list<Read*>& pairs, Locus begin, Locus limit);
  // Counts [from, to) of the walk's current block into its read group.
  void countBlock(const Walk& w, Locus from, Locus to);
  void countOverlap(const Walk& a, const Walk& b, Locus from, Locus to);
  void processPosition(Locus p, char refBase);
  void flushLines(bool all);

  CoverageMetrics& owner_;
  Locus begin_ = 0;  // first position of the step
  std::vector<std::vector<SiteCounts>> sites_;  // per read group, per step position
  std::vector<std::vector<SiteCounts>> groupSites_;  // per partition, per group (one position)
  std::vector<int32_t> rankDepths_;
  std::vector<char> ref_;
  std::list<Read*> reads_, pairs_;
  CoverageStats stats_;
  std::string partFile_;
  FILE* part_ = nullptr;
  std::string lines_;
};
