#pragma once
// The shard scheduler: cuts the run's regions into shards, deals them to one
// queue per walker in groups of neighbouring shards, lets idle walkers steal,
// keeps finished results until the merge thread can take them in (region,
// seq) order, and holds walkers back when too many results wait.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/algo.h"

struct DriverArgs;

// The default bound on finished parts waiting for the merge: enough for
// every walker to run well ahead of a slow shard at the output frontier,
// few enough that tiny shards never pile up thousands of files.
constexpr int kPartsPerThread = 16;
constexpr int kMinPartCapacity = 64;

// Whether a shard or region is the pseudo-contig of reads without coordinates.
bool is_no_coor(const char* contig);

// Owns the per-walker queues, the lock and the dealing and stealing rules.
class ShardScheduler {
 public:
  enum InterPolicy { kStealLeast = 0, kStealMost = 1, kStealRandomQueue = 2 };
  enum IntraPolicy { kStealFirst = 0, kStealLast = 1, kStealRandomShard = 2 };

  ShardScheduler(int threads, int groupLen, int groupGap, int interPolicy, int intraPolicy);
  virtual ~ShardScheduler() = default;
  ShardScheduler(const ShardScheduler&) = delete;
  ShardScheduler& operator=(const ShardScheduler&) = delete;

  // The next shard for the walker of queue `threadIndex`; with -1, the queue
  // whose first shard has the lowest seq. False when none is left anywhere.
  virtual bool getNext(Shard& out, int threadIndex);

 protected:
  // Cuts the next shard (mutex held).
  virtual bool nextShard(Shard& out) = 0;
  // Replaces `queue` by the next group of neighbouring shards (mutex held).
  virtual bool refill(std::deque<Shard>& queue);

  std::mutex mutex;
  std::vector<std::deque<Shard>> queues;
  unsigned short randState[3] = {7919, 0, 0};
  int groupLen;
  int groupGap;
  int interPolicy;
  int intraPolicy;
  Shard pending;  // cut but left out of the last group; none when contig is null
};

class Sharder : public ShardScheduler {
 public:
  using Results = std::vector<std::unique_ptr<Algo::Result>>;

  // `regions` in the driver's order: group indexes rising without gaps,
  // "NO_COOR" (when present) last. Tuning comes from `args`, the progress
  // level from the driver's --progress.
  Sharder(const std::vector<Shard>& regions, const DriverArgs& args);
  ~Sharder() override = default;

  bool getNext(Shard& out, int threadIndex) override;
  // Whether fewer than n shards are left to hand out: queued, held back or
  // still to cut.
  bool fewerLeftThan(int n);

  // Files a walker's results for `shard` (one slot per algo, null allowed)
  // with the CPU time spent on it; may hold the walker under back-pressure:
  // when too many results or too much memory wait for the merge, a walker
  // whose shard lies beyond the output frontier waits, unless every other
  // walker already does; when too many part files wait, every walker also
  // waits while the merge has results to take in.
  void fileResults(const Shard& shard, Results results, int64_t userMicros, int64_t sysMicros);
  // Blocks until shards before the frontier are finished and moves them out
  // in (region, seq) order; false once everything has been taken.
  bool takeFinished(std::vector<Shard>& shards, std::vector<Results>& results);
  // The merge thread gives back the estimated size and the part files of
  // each shard it took, once merged.
  void releaseMemory(int64_t bytes, int64_t partFiles = 0);

  double startTime() const { return startTime_; }

 protected:
  bool nextShard(Shard& out) override;

 private:
  struct Group {
    int firstSeq = 0;
    int endSeq = -1;
    bool used = false;  // some region carries this index
  };
  struct ShardOrder {
    bool operator()(const Shard& a, const Shard& b) const {
      return a.region != b.region ? a.region < b.region : a.seq < b.seq;
    }
  };

  void openGroup(int group);
  // Whether a filed shard lies behind the output frontier (mutex held).
  bool isReady(const Shard& s) const;
  // Whether the merge holds or can take results (mutex held).
  bool mergeHasWork() const;
  void advanceFrontier(std::map<Shard, Results, ShardOrder>::iterator filed);
  void printProgress(const Shard& shard, int percent, size_t queued) const;

  std::vector<Shard> regions;
  uint32_t shardLen;
  uint32_t capacity;
  uint32_t capacityLow;
  int64_t totalBases = 0;
  int64_t doneBases = 0;
  int64_t memory = 0;
  int64_t memCapacity;
  int64_t memCapacityLow;
  int64_t parts = 0;
  int64_t taken = 0;  // shards the merge took and has not given back
  int64_t partCapacity;
  int64_t partCapacityLow;
  int progressLevel;

  int curRegion = -1;
  int wrapAt = 0;
  int passEnd = 0;
  int curGroup = -1;
  int nextSeq = 0;
  bool firstWithCoordinatesCut = false;
  Locus curPos = 0;

  int frontGroup = -1;
  int frontSeq = 0;
  std::vector<Group> groups;
  std::map<Shard, Results, ShardOrder> finished;

  std::condition_variable mergeCond;
  std::condition_variable walkerCond;
  // Walkers not held by back-pressure; read without the lock by getNext.
  std::atomic<int> active;
  int64_t userMicros = 0;
  int64_t sysMicros = 0;
  double startTime_ = 0;
};
