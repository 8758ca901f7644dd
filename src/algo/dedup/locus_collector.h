#pragma once
// "LocusCollector", the first duplicate-marking pass: for each paired read
// whose mate lies beyond the marking pass's read window (another contig, or
// a start pair_start_dist_thr bases away or more), one score-info line filed
// at the mate's position. Engines keep their lines in sorted runs on disk;
// finish merges all runs once into the indexed output.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"

class Read;
class VcfLineRecordHelper;

class LocusCollector : public Algo {
 public:
  class Engine;
  class Result : public Algo::Result {};

  LocusCollector(AlgoContext* ctx, int argc, char** argv);
  ~LocusCollector() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  // Records the engine's runs once its walker is done with it.
  void deleteEngine(std::unique_ptr<Algo::Engine> engine) override;

  int32_t pairStartDistThr = 600;
  int32_t readbehind = 0;
  int32_t readahead = 0;
  int32_t scoreInfoReduce = 1;
  std::string function = "score_info";
  int32_t fixmateMode = 0;
  uint32_t readMask = 0x20B04;
  std::string output;

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> runFiles_;
};

class LocusCollector::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, LocusCollector& algo);
  ~Engine() override;

  void prepare() override;
  void exec(Locus a, Locus b) override;
  std::unique_ptr<Algo::Result> done() override;
  // Files the lines of the reads of `reads` whose start lies in [from, to).
  virtual void writeScoreInfo(Locus from, Locus to, std::list<Read*>& reads);

  std::unique_ptr<VcfLineRecordHelper> lines;

 private:
  struct Entry {
    Read* read;
    int32_t pos5;
    int32_t mateContig;
    int32_t orientation;
    int32_t ordinal;
    // The line's ordinal: the read's rank among the reads of the list that
    // start where it starts. Unlike its place in the list, it does not
    // depend on where the step's window begins, so the file is the same
    // whatever the shards and steps of the run.
    int32_t startRank;
  };
  LocusCollector& owner_;
  std::list<Read*> reads_;
  std::vector<Entry> entries_;
  std::string line_;
};
