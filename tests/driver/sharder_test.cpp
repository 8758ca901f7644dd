#include "driver/sharder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/driver_args.h"

namespace {

const char* const kChr1 = "chr1";
const char* const kChr2 = "chr2";
const char* const kNoCoor = "NO_COOR";

// One region per entry, numbered in order as the driver numbers them.
std::vector<Shard> regions_of(const std::vector<std::tuple<const char*, Locus, Locus>>& spans) {
  std::vector<Shard> out;
  for (const auto& [name, start, end] : spans)
    out.push_back({name, start, end, static_cast<int32_t>(out.size()), 0, nullptr});
  return out;
}

DriverArgs args_with(int threads, uint32_t shardLen) {
  DriverArgs a;
  a.thread_count = threads;
  a.shard_size = shardLen;
  return a;
}

// Everything one walker gets, as (seq, contig, start, end).
using Cut = std::tuple<int, std::string, Locus, Locus>;

std::vector<Cut> drain(Sharder& s, int thread) {
  std::vector<Cut> out;
  Shard sh;
  while (s.getNext(sh, thread)) out.emplace_back(sh.seq, sh.contig, sh.start, sh.end);
  return out;
}

class QuietProgress : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = g_progress_level, g_progress_level = 0; }
  void TearDown() override { g_progress_level = saved_; }
  int saved_ = 1;
};

using SharderCut = QuietProgress;
using SharderSteal = QuietProgress;
using SharderOrder = QuietProgress;

TEST_F(SharderCut, UnmappedShardIsCutFirstAndMergedLast) {
  DriverArgs a = args_with(1, 1000000);
  Sharder s(regions_of({{kChr1, 0, 2500000}, {kNoCoor, 0, 0}}), a);
  std::vector<Cut> cuts = drain(s, 0);
  EXPECT_EQ(cuts, (std::vector<Cut>{{0, "NO_COOR", 0, 0},
                                    {1, "chr1", 0, 1000000},
                                    {2, "chr1", 1000000, 2000000},
                                    {3, "chr1", 2000000, 2500000}}));
  // Filed in cutting order; the merge must still see 1, 2, 3, 0.
  std::vector<int> merged;
  std::vector<Shard> shards;
  std::vector<Sharder::Results> results;
  for (const Cut& c : cuts) {
    Shard sh{std::get<1>(c) == "NO_COOR" ? kNoCoor : kChr1, std::get<2>(c), std::get<3>(c),
             std::get<1>(c) == "NO_COOR" ? 1 : 0, std::get<0>(c), nullptr};
    s.fileResults(sh, {}, 0, 0);
  }
  while (s.takeFinished(shards, results))
    for (const Shard& sh : shards) merged.push_back(sh.seq);
  EXPECT_EQ(merged, (std::vector<int>{1, 2, 3, 0}));
}

// The first shard with coordinates is marked once, as it is cut, and no
// walker gets another shard with coordinates before it: writers that wait
// for what that shard's writer learns rely on it being under way.
TEST_F(SharderCut, FirstShardWithCoordinatesIsMarkedOnceAndHandedOutFirst) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, Locus, Locus>> spans;
    int threads;
  };
  const Case cases[] = {
      {"unmapped cut first", {{kChr1, 0, 2500000}, {kNoCoor, 0, 0}}, 1},
      {"unmapped cut first, 4 walkers", {{kChr1, 0, 2500000}, {kChr2, 0, 3000000}, {kNoCoor, 0, 0}}, 4},
      {"region not at its contig's start", {{kChr2, 500, 2500000}, {kChr2, 2600000, 2700000}}, 3},
      {"unmapped only", {{kNoCoor, 0, 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverArgs a = args_with(c.threads, 1000000);
    Sharder s(regions_of(c.spans), a);
    int marked = 0, firstMappedSeq = -1, handedBeforeIt = 0;
    Shard sh;
    for (bool any = true; any;) {
      any = false;
      for (int t = 0; t < c.threads; ++t) {
        if (!s.getNext(sh, t)) continue;
        any = true;
        EXPECT_GE(sh.firstWithCoordinates, 0);
        const bool mapped = std::string(sh.contig) != kNoCoor;
        if (sh.firstWithCoordinates == 1) {
          ++marked;
          EXPECT_TRUE(mapped);
        }
        if (mapped && firstMappedSeq < 0) {
          firstMappedSeq = sh.seq;
          EXPECT_EQ(sh.firstWithCoordinates, 1);
        } else if (mapped && marked == 0) {
          ++handedBeforeIt;
        }
      }
    }
    const bool anyMapped = std::any_of(c.spans.begin(), c.spans.end(),
                                       [](const auto& sp) { return std::string(std::get<0>(sp)) != kNoCoor; });
    EXPECT_EQ(marked, anyMapped ? 1 : 0);
    EXPECT_EQ(handedBeforeIt, 0);
  }
}

TEST_F(SharderCut, EmptyRegionListHasNothingToDoOrMerge) {
  DriverArgs a = args_with(3, 1000);
  Sharder s({}, a);
  Shard sh;
  for (int t = 0; t < 3; ++t) EXPECT_FALSE(s.getNext(sh, t));
  std::vector<Shard> shards;
  std::vector<Sharder::Results> results;
  EXPECT_FALSE(s.takeFinished(shards, results));
}

TEST_F(SharderCut, EmptyRegionIsOneShardInTheOrder) {
  DriverArgs a = args_with(1, 100);
  Sharder s(regions_of({{kChr1, 0, 150}, {kChr1, 500, 500}, {kChr2, 0, 100}}), a);
  EXPECT_EQ(drain(s, 0), (std::vector<Cut>{{0, "chr1", 0, 100}, {1, "chr1", 100, 150}, {2, "chr1", 500, 500},
                                           {3, "chr2", 0, 100}}));
}

TEST_F(SharderCut, ShardNearTheTopOfTheCoordinateRangeDoesNotWrap) {
  DriverArgs a = args_with(1, 1000000);
  Sharder s(regions_of({{kChr1, 4294000000u, 4294967290u}}), a);
  std::vector<Cut> cuts = drain(s, 0);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(std::get<3>(cuts[0]), 4294967290u);
}

TEST_F(SharderCut, GroupReachesAtMostGroupLenFromItsFirstShard) {
  DriverArgs a = args_with(2, 1000000);
  a.group_ref_len = 3000000;
  a.group_ref_gap = 1;
  Sharder s(regions_of({{kChr1, 0, 6000000}}), a);
  Shard sh;
  // Walker 0's group holds two shards: the third starts 1,000,000 bases past
  // the end of the first.
  ASSERT_TRUE(s.getNext(sh, 0));
  EXPECT_EQ(sh.start, 0u);
  ASSERT_TRUE(s.getNext(sh, 1));
  EXPECT_EQ(sh.start, 2000000u);
  ASSERT_TRUE(s.getNext(sh, 0));
  EXPECT_EQ(sh.start, 1000000u);
}

TEST_F(SharderCut, UnmappedShardFormsAGroupOfItsOwn) {
  DriverArgs a = args_with(2, 100);
  a.group_ref_len = 1000000;
  Sharder s(regions_of({{kChr1, 0, 300}, {kNoCoor, 0, 0}}), a);
  Shard sh;
  ASSERT_TRUE(s.getNext(sh, 0));
  EXPECT_STREQ(sh.contig, "NO_COOR");
  // The unmapped shard closed walker 0's group; walker 1 gets all of chr1.
  ASSERT_TRUE(s.getNext(sh, 1));
  EXPECT_EQ(sh.seq, 1);
  ASSERT_TRUE(s.getNext(sh, 1));
  EXPECT_EQ(sh.seq, 2);
}

// The walkers start reading ahead by this count, so it must include the
// shards queued in groups and held back, the empty regions, the rest of a
// region being cut and the regions cut after the wrap to the unmapped one.
TEST_F(SharderCut, ShardsLeftCountWhatEveryWalkerCanStillGet) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, Locus, Locus>> spans;
    uint32_t groupLen;
  };
  const Case cases[] = {
      {"one contig, groups of three", {{kChr1, 0, 1000}}, 300},
      {"several regions, an empty one", {{kChr1, 50, 420}, {kChr1, 500, 500}, {kChr2, 0, 100}}, 200},
      {"unmapped first, then the wrap", {{kChr1, 0, 250}, {kChr2, 0, 100}, {kNoCoor, 0, 0}}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverArgs a = args_with(3, 100);
    a.group_ref_len = c.groupLen;
    Sharder twin(regions_of(c.spans), a);
    const int total = static_cast<int>(drain(twin, 0).size());
    Sharder s(regions_of(c.spans), a);
    Shard sh;
    for (int taken = 0;; ++taken) {
      const int left = total - taken;
      for (int n = 0; n <= total + 1; ++n) EXPECT_EQ(s.fewerLeftThan(n), left < n) << taken << " taken, n " << n;
      // Walkers take turns, so some take from their queue and some steal.
      if (!s.getNext(sh, taken % 3)) break;
    }
  }
}

// Walker 0 takes a group of chr1 (four left in its queue), walker 1 a group
// of chr2 (two left); walker 2 then finds the cutting over and steals.
struct StealCase {
  int inter, intra;
  int seq;
};

class SharderStealPolicy : public QuietProgress, public ::testing::WithParamInterface<StealCase> {};

TEST_P(SharderStealPolicy, VictimAndShardFollowThePolicies) {
  DriverArgs a = args_with(3, 1000);
  a.group_ref_len = 100000;
  a.group_ref_gap = 100000;
  a.inter_steal_policy = GetParam().inter;
  a.intra_steal_policy = GetParam().intra;
  Sharder s(regions_of({{kChr1, 0, 5000}, {kChr2, 0, 3000}}), a);
  Shard sh;
  ASSERT_TRUE(s.getNext(sh, 0));
  EXPECT_EQ(sh.seq, 0);
  ASSERT_TRUE(s.getNext(sh, 1));
  EXPECT_EQ(sh.seq, 5);
  ASSERT_TRUE(s.getNext(sh, 2));
  EXPECT_EQ(sh.seq, GetParam().seq);
}

INSTANTIATE_TEST_SUITE_P(Policies, SharderStealPolicy,
                         ::testing::Values(StealCase{0, 0, 6},   // least, first
                                           StealCase{0, 1, 7},   // least, last
                                           StealCase{1, 0, 1},   // most, first
                                           StealCase{1, 1, 4}));  // most, last

TEST_F(SharderSteal, RandomPoliciesStealEveryShardExactlyOnce) {
  DriverArgs a = args_with(3, 1000);
  a.group_ref_len = 100000;
  a.group_ref_gap = 100000;
  a.inter_steal_policy = 2;
  a.intra_steal_policy = 2;
  Sharder s(regions_of({{kChr1, 0, 5000}, {kChr2, 0, 3000}}), a);
  Shard sh;
  std::vector<int> seen(8, 0);
  ASSERT_TRUE(s.getNext(sh, 0));
  ++seen[sh.seq];
  ASSERT_TRUE(s.getNext(sh, 1));
  ++seen[sh.seq];
  while (s.getNext(sh, 2)) ++seen[sh.seq];
  EXPECT_EQ(seen, std::vector<int>(8, 1));
  for (int t = 0; t < 3; ++t) EXPECT_FALSE(s.getNext(sh, t));
}

TEST_F(SharderSteal, LoneWalkerIsServedTheLowestSeqWhateverItsQueue) {
  DriverArgs a = args_with(2, 1000);
  a.group_ref_len = 100000;
  a.group_ref_gap = 100000;
  Sharder s(regions_of({{kChr1, 0, 3000}, {kChr2, 0, 3000}}), a);
  Shard sh;
  ASSERT_TRUE(s.getNext(sh, 1));  // chr1 seq 0; seq 1, 2 stay in queue 1
  ASSERT_TRUE(s.getNext(sh, 0));  // chr2 seq 3; seq 4, 5 stay in queue 0
  EXPECT_EQ(sh.seq, 3);
  // The dealing a walker gets while it runs alone (the others held).
  ASSERT_TRUE(s.ShardScheduler::getNext(sh, -1));
  EXPECT_EQ(sh.seq, 1);
  ASSERT_TRUE(s.getNext(sh, 0));
  EXPECT_EQ(sh.seq, 4);
}

// A result of a given size, to drive the memory limit.
class SizedResult : public Algo::Result {
 public:
  explicit SizedResult(long n) : n_(n) {}
  long size() const override { return n_; }

 private:
  long n_;
};

TEST_F(SharderOrder, FrontierShardIsNeverHeldAboveBothLimits) {
  DriverArgs a = args_with(2, 10);
  a.scheduler_capacity = 0;
  a.scheduler_memory_capacity = 1;
  Sharder s(regions_of({{kChr1, 0, 30}}), a);
  Shard sh0, sh1, sh2;
  ASSERT_TRUE(s.getNext(sh0, 0));
  ASSERT_TRUE(s.getNext(sh1, 1));
  ASSERT_TRUE(s.getNext(sh2, 0));
  // seq 1 and 2 are beyond the frontier and over both limits: they wait for
  // the merge; seq 0 is the frontier and goes through at once.
  std::thread w1([&] {
    Sharder::Results one;
    one.push_back(std::make_unique<SizedResult>(1 << 20));
    s.fileResults(sh1, std::move(one), 0, 0);
  });
  std::thread w2([&] { s.fileResults(sh2, {}, 0, 0); });
  s.fileResults(sh0, {}, 0, 0);
  std::vector<int> merged;
  std::vector<Shard> shards;
  std::vector<Sharder::Results> results;
  while (merged.size() < 3 && s.takeFinished(shards, results)) {
    for (size_t k = 0; k < shards.size(); ++k) {
      merged.push_back(shards[k].seq);
      s.releaseMemory(results[k].empty() || !results[k][0] ? 0 : results[k][0]->size());
    }
  }
  w1.join();
  w2.join();
  EXPECT_EQ(merged, (std::vector<int>{0, 1, 2}));
}

TEST_F(SharderOrder, LastRunningWalkerIsNeverHeld) {
  DriverArgs a = args_with(1, 10);
  a.scheduler_capacity = 0;
  Sharder s(regions_of({{kChr1, 0, 30}}), a);
  Shard sh0, sh1;
  ASSERT_TRUE(s.getNext(sh0, 0));
  ASSERT_TRUE(s.getNext(sh1, 0));
  s.fileResults(sh1, {}, 0, 0);  // beyond the frontier, over capacity, alone: returns
  s.fileResults(sh0, {}, 0, 0);
  Shard sh2;
  ASSERT_TRUE(s.getNext(sh2, 0));
  s.fileResults(sh2, {}, 0, 0);
  std::vector<Shard> shards;
  std::vector<Sharder::Results> results;
  ASSERT_TRUE(s.takeFinished(shards, results));
  EXPECT_EQ(shards.size(), 3u);
  EXPECT_FALSE(s.takeFinished(shards, results));
}

// A result holding one part file, as a read writer's does.
class PartResult : public Algo::Result {
 public:
  int parts() const override { return 1; }
};

// Walkers that cut their shards from `s` and file a part for each, and a
// merge that takes them slowly: the most parts filed and not yet merged at
// any one time, and the seqs in merge order.
struct PartRun {
  int peak = 0;
  std::vector<int> merged;
};

PartRun run_parts(Sharder& s, int threads) {
  std::mutex mutex;
  int held = 0;  // filed, not yet given back by the merge
  PartRun out;
  std::thread merge([&] {
    std::vector<Shard> shards;
    std::vector<Sharder::Results> results;
    while (s.takeFinished(shards, results)) {
      for (size_t k = 0; k < shards.size(); ++k) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // slower than any walker
        out.merged.push_back(shards[k].seq);
        {
          std::lock_guard<std::mutex> lock(mutex);
          --held;
        }
        s.releaseMemory(results[k][0]->size(), results[k][0]->parts());
      }
    }
  });
  std::vector<std::thread> walkers;
  for (int t = 0; t < threads; ++t)
    walkers.emplace_back([&, t] {
      Shard sh;
      while (s.getNext(sh, t)) {
        Sharder::Results one;
        one.push_back(std::make_unique<PartResult>());
        {
          std::lock_guard<std::mutex> lock(mutex);
          out.peak = std::max(out.peak, ++held);
        }
        s.fileResults(sh, std::move(one), 0, 0);
      }
    });
  for (std::thread& w : walkers) w.join();
  merge.join();
  return out;
}

TEST_F(SharderOrder, PartFilesWaitingForTheMergeStayBounded) {
  struct Case {
    const char* name;
    int threads;
    int capacity;  // 0: the default for the thread count
    int bound;
  };
  const Case cases[] = {
      {"four walkers, eight parts", 4, 8, 8 + 4},
      {"one walker, always at the frontier", 1, 8, 8 + 1},
      {"default bound", 2, 0, kMinPartCapacity + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverArgs a = args_with(c.threads, 1);
    a.scheduler_part_capacity = c.capacity;
    Sharder s(regions_of({{kChr1, 0, 1500}}), a);
    PartRun run = run_parts(s, c.threads);
    EXPECT_LE(run.peak, c.bound);
    ASSERT_EQ(run.merged.size(), 1500u);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(run.merged[i], i);
  }
}

TEST_F(SharderOrder, ProgressLineEveryFivePercent) {
  g_progress_level = 1;
  DriverArgs a = args_with(1, 20);
  Sharder s(regions_of({{kChr1, 0, 100}}), a);
  testing::internal::CaptureStderr();
  Shard sh;
  while (s.getNext(sh, 0)) s.fileResults(sh, {}, 0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t p = err.find("progress "); p != std::string::npos; p = err.find("progress ", p + 1)) ++lines;
  EXPECT_EQ(lines, 5u) << err;
  EXPECT_NE(err.find("progress 20% @chr1:1, elapsed "), std::string::npos) << err;
  EXPECT_NE(err.find("progress 100% @chr1:81, elapsed "), std::string::npos) << err;
  EXPECT_NE(err.find(", output queue size 0\n"), std::string::npos) << err;
}

}  // namespace
