/*
 * Runs the whole shard walk, from region list to merged results, with a fake read source and
 * recording algorithms in place of real ones. run_on_pool() starts run_shards on a thread pool;
 * walkers clone FakeReads, engines note the steps they are given, and ProbeAlgo collects the
 * results in merge order. Tests then read those records once the run has returned, mainly through
 * expect_tiled(), which checks order and gapless coverage. Failures end the process, so they are
 * provoked in a child. Tests that change the global progress level in this process put it back
 * afterwards.
 */
#include "driver/walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/exception.h"
#include "driver/driver_args.h"
#include "driver/read_source.h"
#include "driver/region_list.h"
#include "support/run_in_child.h"
#include "support/test_pool.h"

namespace {

using Step = std::pair<Locus, Locus>;

// A read source that serves no reads, only counts: every clone keeps its own
// window log and a stock of reads without coordinates per "NO_COOR" visit.
class FakeReads : public ReadSource {
 public:
  // Builds the prototype that a test holds. It has no origin, so its own calls would log nothing;
  // it collects what its clones do. With failClone set, clone() returns null, which the run must
  // report as missing input.
  explicit FakeReads(int unmapped, bool failClone = false) : unmapped_(unmapped), failClone_(failClone) {}
  std::unique_ptr<ReadSource> clone(FAHandle*) const override {
    if (failClone_) return nullptr;
    ++clones;
    // Passes itself as the origin, so the clones share one log. The prototype must outlive them,
    // which holds as the tests declare it before the run and read it afterwards.
    return std::unique_ptr<ReadSource>(new FakeReads(unmapped_, this));
  }
  ReadCache* readCache() override { return nullptr; }
  void setContig(const char* contig) override {
    contig_ = contig;
    // Every contig change refills the stock, whatever the contig. Before the first call the stock
    // is 0 and fetchUnmapped() gives nothing.
    left_ = unmapped_;
  }
  void advance(Locus from, Locus to) override {
    if (origin_) {
      // Clones on several threads write to the same origin, so its mutex guards both windows and
      // batches. The contig, stock and read count belong to the clone itself and take no lock, so
      // a clone must not be shared between threads.
      std::lock_guard<std::mutex> lock(origin_->mutex_);
      origin_->windows[contig_].emplace_back(from, to);
    }
    loaded_ += 1;  // one "read" per window move
  }
  int fetchUnmapped(int limit) override {
    int n = std::min(limit, left_);
    left_ -= n;
    loaded_ += n;
    // An empty fetch, such as the one that finds the stock used up, is not logged, so batches
    // lists just those that delivered reads.
    if (n > 0 && origin_) {
      std::lock_guard<std::mutex> lock(origin_->mutex_);
      origin_->batches.push_back(n);
    }
    return n;
  }
  int64_t loadedReads() const override { return loaded_; }

  // Mutable because clone() is const, and atomic so that walkers may clone at the same time.
  mutable std::atomic<int> clones{0};
  std::map<std::string, std::vector<Step>> windows;  // contig -> advance calls, all clones
  std::vector<int> batches;

 private:
  // Used by clone() alone. The cast lets a clone write to a prototype that clone() sees as const;
  // this is valid because the tests create their FakeReads as non-const objects.
  FakeReads(int unmapped, const FakeReads* origin) : unmapped_(unmapped), origin_(const_cast<FakeReads*>(origin)) {}
  int unmapped_;
  bool failClone_ = false;
  FakeReads* origin_ = nullptr;
  std::string contig_;
  int left_ = 0;
  int64_t loaded_ = 0;
  std::mutex mutex_;
};

// The defaults describe an engine that needs no margins, takes unmapped reads and never fails.
struct ProbeConfig {
  Locus before = 0;   // bases the engine needs before each shard
  Locus after = 0;    // and after it
  bool wantsUnmapped = true;
  // Shard numbers start at 0, so -1 matches none.
  int throwAtSeq = -1;  // engine throws RuntimeError at this shard
  bool throwInMerge = false;
  // Reported by size(), which is what the scheduler's memory limit counts; no such amount is
  // really allocated.
  long resultSize = 1024;
};

// What one engine saw of one shard.
class ProbeResult : public Algo::Result {
 public:
  // Holds copies of the shard and the steps, so that a result stays readable after its engine has
  // moved on to another shard.
  ProbeResult(const Shard& s, std::vector<Step> steps, int batches, long size)
      : shard(s), steps(std::move(steps)), batches(batches), size_(size) {}
  long size() const override { return size_; }
  Shard shard;
  std::vector<Step> steps;
  int batches;

 private:
  long size_;
};

class ProbeAlgo : public Algo {
 public:
  class ProbeEngine : public Algo::Engine {
   public:
    ProbeEngine(const AlgoContext* ctx, ProbeAlgo& algo) : Engine(ctx, algo), probe(algo) {}
    // The base class sets begin and end, so it has to run first; the margins then widen them. The
    // start is held at 0, so begin 100 with 500 bases before gives 0 and does not wrap. The end is
    // not limited here, as cutting it at the contig's end is left to the run. Steps and batches
    // are cleared because an engine may serve several shards.
    void prepare() override {
      Engine::prepare();
      begin = begin > probe.cfg.before ? begin - probe.cfg.before : 0;
      end += probe.cfg.after;
      steps.clear();
      batches = 0;
    }
    void exec(Locus b, Locus e) override {
      // The number in the message is the start of the step, not the shard's seq.
      if (ctx->shard.seq == probe.cfg.throwAtSeq) throw RuntimeError("probe failed at shard " + std::to_string(b));
      steps.emplace_back(b, e);
    }
    void exec_no_coor() override { ++batches; }
    std::unique_ptr<Result> done() override {
      return std::make_unique<ProbeResult>(ctx->shard, steps, batches, probe.cfg.resultSize);
    }

    ProbeAlgo& probe;
    std::vector<Step> steps;
    int batches = 0;
  };

  ProbeAlgo(AlgoContext* ctx, ProbeConfig cfg) : Algo(ctx, "Probe"), cfg(cfg) {}
  // Checks that the result handed over belongs to the shard named with it, then keeps a copy,
  // since the result itself is destroyed on return. There is no lock around merged, so calls must
  // come one at a time. The cast holds because ProbeEngine::done() makes nothing but ProbeResult.
  void merge(const Shard& shard, std::unique_ptr<Result> r) override {
    if (cfg.throwInMerge) throw RuntimeError("probe merge failed");
    auto* p = static_cast<ProbeResult*>(r.get());
    EXPECT_EQ(p->shard.seq, shard.seq);
    merged.push_back(*p);
  }
  std::unique_ptr<Engine> newEngine(const AlgoContext& threadCtx, int) override {
    return std::make_unique<ProbeEngine>(&threadCtx, *this);
  }
  // True takes the algorithm out of the unmapped shard altogether: it gets no batches and no merge
  // call for it.
  bool ignoreNoCoor() const override { return !cfg.wantsUnmapped; }

  ProbeConfig cfg;
  std::vector<ProbeResult> merged;
};

// The contigs of a small genome and their name map, "NO_COOR" last.
struct Genome {
  // The lengths 537 and 50 leave a short last shard for many shard lengths. The map gives each
  // name its index in contigs, so the two must be built together.
  Genome() {
    contigs = {{"chr1", 0, 1000}, {"chr2", 0, 537}, {"chr3", 0, 50}, {"NO_COOR", 0, 0}};
    for (size_t i = 0; i < contigs.size(); ++i) tids[contigs[i].name] = static_cast<int>(i);
  }
  std::vector<Contig> contigs;
  std::map<std::string, int> tids;
};

// The pool gets as many threads as args asks for walkers. A null reads is passed on unchanged, for
// the test of a run without input.
void run_on_pool(const std::vector<Shard>& regions, const Genome& g, const DriverArgs& args, ReadSource* reads,
                 const std::vector<Algo*>& algos) {
  TestPool pool(args.thread_count);
  run_shards(regions, g.contigs, g.tids, args, nullptr, reads, algos, &pool.pool);
}

RegionList whole_genome(const Genome& g) {
  RegionList rl;
  std::ostringstream report;
  EXPECT_TRUE(build_region_list(g.contigs, nullptr, nullptr, rl, report));
  return rl;
}

// The merged shards come strictly in (region, seq) order, tile every
// region exactly, and each was walked in steps that tile it.
void expect_tiled(const std::vector<ProbeResult>& merged, const std::vector<Shard>& regions, uint32_t step,
                  bool withUnmapped) {
  // When the unmapped shard is to be skipped, its region is left out here, and the final count
  // then fails if it was merged after all.
  std::vector<Shard> expect;
  for (const Shard& r : regions)
    if (withUnmapped || std::string(r.contig) != "NO_COOR") expect.push_back(r);
  size_t k = 0;
  for (size_t i = 0; i < expect.size(); ++i) {
    Locus pos = expect[i].start;
    bool first = true;
    while (k < merged.size() && merged[k].shard.region == expect[i].region) {
      const ProbeResult& m = merged[k];
      SCOPED_TRACE("shard " + std::to_string(m.shard.seq));
      if (k > 0) {
        // Region comes before seq in the comparison because the unmapped shard is cut first, with
        // seq 0, but merged last: (2, 9) followed by (3, 0) is in order, although the seq falls.
        EXPECT_TRUE(std::make_pair(merged[k - 1].shard.region, merged[k - 1].shard.seq) <
                    std::make_pair(m.shard.region, m.shard.seq));
      }
      EXPECT_EQ(m.shard.start, pos);
      Locus at = m.shard.start;
      // Steps start at the shard's start, not at a multiple of the step. With step 10, a shard
      // from 13 to 26 is walked as 13 to 23 and 23 to 26.
      for (const Step& s : m.steps) {
        EXPECT_EQ(s.first, at);
        EXPECT_EQ(s.second, std::min<Locus>(at + step, m.shard.end));
        at = s.second;
      }
      if (m.shard.start < m.shard.end) {
        EXPECT_EQ(at, m.shard.end);
      }
      pos = m.shard.end;
      first = false;
      ++k;
    }
    // Needed for empty regions: NO_COOR starts and ends at 0, so the position check below would
    // pass even if its shard had never been merged.
    EXPECT_FALSE(first) << "region " << expect[i].region << " never merged";
    EXPECT_EQ(pos, expect[i].end);
  }
  // Catches shards beyond the expected ones, such as one merged twice or one of a region not asked
  // for.
  EXPECT_EQ(k, merged.size());
}

// The last three fields drive back-pressure: how many results may queue, the size each claims, and
// the limit on their sum.
struct RunCase {
  int threads;
  uint32_t shardLen;
  int capacity;
  long resultSize;
  uint64_t memCapacity;
};

class WalkerRun : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override { saved_ = g_progress_level, g_progress_level = 0; }
  void TearDown() override { g_progress_level = saved_; }
  int saved_ = 1;
};

// Two algorithms share the run, and both must see the full sequence of shards. The clone count
// equals the thread count even if there is less work than threads, as with 8 threads and 4 shards.
// The unmapped shard must be the last one merged.
TEST_P(WalkerRun, MergesEveryShardOnceInGenomeOrder) {
  const RunCase& c = GetParam();
  Genome g;
  RegionList rl = whole_genome(g);
  DriverArgs args;
  args.thread_count = c.threads;
  args.shard_size = c.shardLen;
  args.step_size = 10;
  args.scheduler_capacity = c.capacity;
  args.scheduler_memory_capacity = c.memCapacity;
  FakeReads reads(3);
  ProbeConfig cfg;
  cfg.resultSize = c.resultSize;
  ProbeAlgo a(nullptr, cfg), b(nullptr, cfg);
  run_on_pool(rl.regions, g, args, &reads, {&a, &b});
  expect_tiled(a.merged, rl.regions, 10, true);
  expect_tiled(b.merged, rl.regions, 10, true);
  EXPECT_EQ(reads.clones.load(), c.threads);
  ASSERT_FALSE(a.merged.empty());
  EXPECT_STREQ(a.merged.back().shard.contig, "NO_COOR");
}

// A shard length of 7 cuts chr1 into 143 shards, chr2 into 77 and chr3 into 8, and the unmapped
// shard makes 229. Shards shorter than the step of 10 are walked in one step, those of 13 in two.
INSTANTIATE_TEST_SUITE_P(
    ThreadsAndShards, WalkerRun,
    ::testing::Values(RunCase{1, 1000000, 1000000, 1024, 1ull << 32}, RunCase{1, 7, 1000000, 1024, 1ull << 32},
                      RunCase{2, 7, 1000000, 1024, 1ull << 32}, RunCase{4, 13, 1000000, 1024, 1ull << 32},
                      RunCase{8, 3, 1000000, 1024, 1ull << 32}, RunCase{8, 1000000, 1000000, 1024, 1ull << 32},
                      // back-pressure: one queued result, or a memory limit below one result
                      RunCase{4, 5, 1, 1024, 1ull << 32}, RunCase{8, 3, 0, 1024, 1ull << 32},
                      RunCase{8, 3, 1000000, 1 << 20, 1000}, RunCase{2, 11, 2, 1 << 20, 1 << 20}));

struct PolicyCase {
  int inter, intra, groupLen, groupGap;
};

class WalkerSteal : public ::testing::TestWithParam<PolicyCase> {};

// Shards of 9 bases are walked in steps of 4, 4 and 1. A small queue makes walkers wait while
// stealing goes on, so the order has to hold under both at once.
TEST_P(WalkerSteal, EveryPolicyKeepsTheOrder) {
  const int saved = g_progress_level;
  g_progress_level = 0;
  Genome g;
  RegionList rl = whole_genome(g);
  DriverArgs args;
  args.thread_count = 4;
  args.shard_size = 9;
  args.step_size = 4;
  args.inter_steal_policy = GetParam().inter;
  args.intra_steal_policy = GetParam().intra;
  args.group_ref_len = GetParam().groupLen;
  args.group_ref_gap = GetParam().groupGap;
  args.scheduler_capacity = 3;
  FakeReads reads(0);
  ProbeAlgo a(nullptr, {});
  run_on_pool(rl.regions, g, args, &reads, {&a});
  g_progress_level = saved;
  expect_tiled(a.merged, rl.regions, 4, true);
}

// The nine rows pair each victim policy with each shard policy, from groups of 50 bases to groups
// longer than the genome.
INSTANTIATE_TEST_SUITE_P(Policies, WalkerSteal,
                         ::testing::Values(PolicyCase{0, 0, 100, 1000}, PolicyCase{0, 1, 100, 1000},
                                           PolicyCase{0, 2, 100, 1000}, PolicyCase{1, 0, 300, 1000},
                                           PolicyCase{1, 1, 300, 1000}, PolicyCase{1, 2, 300, 1000},
                                           PolicyCase{2, 0, 50, 1}, PolicyCase{2, 1, 50, 1},
                                           PolicyCase{2, 2, 1000000, 1000000}));

TEST(WalkerWindow, ReadWindowFollowsTheWidestEngineWithinTheContig) {
  // Reads start where the earliest engine needs them and reach as far past
  // each step as the widest engine reaches past the shard, that reach being
  // cut at the contig's end.
  struct Case {
    Locus contigEnd;
    std::vector<Step> windows;
  };
  // The wide engine needs 999500 to 1002800. On the longer contig its reach past the shard is 300,
  // so the first step, ending at 1001000, loads up to 1001300. On the shorter one the end is cut
  // to 1002700 and the reach becomes 200 for every step, not just the last, so the first window
  // ends at 1001200.
  for (const Case& c : {Case{1002900, {{999500, 1001300}, {999500, 1002300}, {999500, 1002800}}},
                        Case{1002700, {{999500, 1001200}, {999500, 1002200}, {999500, 1002700}}}}) {
    SCOPED_TRACE(c.contigEnd);
    Genome g;
    g.contigs[0].end = c.contigEnd;
    std::vector<Shard> regions{{g.contigs[0].name, 1000000, 1002500, 0, 0, &g.contigs[0]}};
    DriverArgs args;
    args.thread_count = 1;
    args.step_size = 1000;
    FakeReads reads(0);
    ProbeConfig wide;
    wide.before = 500;
    wide.after = 300;
    ProbeAlgo a(nullptr, wide), plain(nullptr, {});
    // The engine without margins comes first, so taking the window from the first algorithm alone
    // would fail.
    run_on_pool(regions, g, args, &reads, {&plain, &a});
    ASSERT_EQ(a.merged.size(), 1u);
    // The margins widen the reads that are loaded, not the steps: exec() still gets the shard's
    // own bases.
    EXPECT_EQ(a.merged[0].steps, (std::vector<Step>{{1000000, 1001000}, {1001000, 1002000}, {1002000, 1002500}}));
    EXPECT_EQ(reads.windows["chr1"], c.windows);
  }
}

TEST(WalkerUnmapped, BatchesOfAtMost1024) {
  Genome g;
  std::vector<Shard> regions{{"NO_COOR", 0, 0, 0, 0, nullptr}};
  // Uses the contig list's own name pointer, as the regions from build_region_list do.
  regions[0].contig = g.contigs[3].name;
  DriverArgs args;
  args.thread_count = 2;
  // 2856 reads, so two full batches and a rest of 808. The stock is per clone, and the single
  // shard goes to one walker, so the second thread adds no batches.
  FakeReads reads(2 * 1024 + 808);
  ProbeAlgo wants(nullptr, {});
  ProbeConfig ignoreCfg;
  ignoreCfg.wantsUnmapped = false;
  ProbeAlgo ignores(nullptr, ignoreCfg);
  run_on_pool(regions, g, args, &reads, {&wants, &ignores});
  EXPECT_EQ(reads.batches, (std::vector<int>{1024, 1024, 808}));
  ASSERT_EQ(wants.merged.size(), 1u);
  EXPECT_EQ(wants.merged[0].batches, 3);
  EXPECT_TRUE(ignores.merged.empty());
}

TEST(WalkerUnmapped, SkippedUnmappedShardCallsNoEngine) {
  Genome g;
  RegionList rl = whole_genome(g);
  DriverArgs args;
  args.thread_count = 2;
  args.skip_no_coor = 1;
  FakeReads reads(10);
  ProbeAlgo a(nullptr, {});
  run_on_pool(rl.regions, g, args, &reads, {&a});
  // The stock holds 10 reads, so an empty log shows that they were never fetched, not that there
  // were none.
  EXPECT_TRUE(reads.batches.empty());
  // No contig is longer than 1000 bases, so a step of 1000 asks for a single step per shard.
  expect_tiled(a.merged, rl.regions, 1000, false);
}

TEST(WalkerProgress, OneLinePerShardAtLevelTwo) {
  const int saved = g_progress_level;
  g_progress_level = 2;
  Genome g;
  std::vector<Shard> regions{{g.contigs[1].name, 0, 537, 0, 0, nullptr}};
  DriverArgs args;
  args.thread_count = 2;
  args.shard_size = 200;
  FakeReads reads(0);
  ProbeAlgo a(nullptr, {});
  testing::internal::CaptureStderr();
  run_on_pool(regions, g, args, &reads, {&a});
  std::string err = testing::internal::GetCapturedStderr();
  g_progress_level = saved;
  // 537 bases in shards of 200 give a last shard of 137. Two walkers may finish in any order, so
  // each line is searched for on its own. Positions are printed counting from 0.
  for (const char* line : {"0: chr2:0-200 rcv'd at ", "1: chr2:200-400 rcv'd at ", "2: chr2:400-537 rcv'd at "}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  EXPECT_NE(err.find(" reads, mem = "), std::string::npos) << err;
  EXPECT_NE(err.find("progress 100% @chr2:"), std::string::npos) << err;
}

// The exits of a failing walker or merge thread, in a child process.
struct FailCase {
  const char* name;
  bool withReads;
  bool failClone;
  ProbeConfig cfg;
  const char* message;
};

class WalkerFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(WalkerFailure, EndsTheProcessWith255AndTheMessage) {
  const FailCase& c = GetParam();
  // The failure is meant to end the whole process, which would take the test runner with it. The
  // return of 0 is reached just when the run comes through, and the status check then fails.
  // Signal 0 means that the child exited by itself and did not crash.
  ProcessResult r = run_in_child([&] {
    g_progress_level = 0;
    Genome g;
    RegionList rl = whole_genome(g);
    DriverArgs args;
    args.thread_count = 4;
    args.shard_size = 100;
    FakeReads reads(0, c.failClone);
    ProbeAlgo a(nullptr, c.cfg);
    run_on_pool(rl.regions, g, args, c.withReads ? &reads : nullptr, {&a});
    return 0;
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// The unmapped shard takes seq 0, so with shards of 100 bases seq 1 is chr1 from 0, seq 2 from 100
// and seq 3 from 200, which is why throwing_at(3) is expected to report 200.
ProbeConfig throwing_at(int seq) {
  ProbeConfig c;
  c.throwAtSeq = seq;
  return c;
}

// Throws on the merging side, at the first result handed over, so the engines themselves do not
// fail.
ProbeConfig throwing_in_merge() {
  ProbeConfig c;
  c.throwInMerge = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkerFailure,
    ::testing::Values(FailCase{"Engine", true, false, throwing_at(3), "probe failed at shard 200\n"},
                      FailCase{"Merge", true, false, throwing_in_merge(), "probe merge failed\n"},
                      FailCase{"NoInput", false, false, {}, "No read input or reference file set\n"},
                      FailCase{"CloneFails", true, true, {}, "No read input or reference file set\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Complementary --shard sets, one of them with the unmapped reads, walk
// exactly what the whole run walks.
TEST(WalkerDistributed, ComplementaryShardSetsCoverTheWholeRun) {
  const int saved = g_progress_level;
  g_progress_level = 0;
  Genome g;
  struct Piece {
    const char* text;
    std::vector<std::tuple<std::string, Locus, Locus>> walked;
  };
  // Each piece is one contiguous stretch, as build_region_list demands, and each starts where the
  // one before it ends, twice in the middle of a contig. The unmapped reads belong to the last
  // piece alone.
  std::vector<Piece> pieces{{"chr1:1-600", {}}, {"chr1:601-,chr2:1-100", {}}, {"chr2:101-,chr3,NO_COOR", {}}};
  for (Piece& p : pieces) {
    IntervalMap shards;
    std::string text = p.text;
    ASSERT_TRUE(parse_interval_map(text.data(), shards));
    RegionList rl;
    std::ostringstream report;
    ASSERT_TRUE(build_region_list(g.contigs, nullptr, &shards, rl, report));
    DriverArgs args;
    args.thread_count = 3;
    args.shard_size = 64;
    FakeReads reads(5);
    ProbeAlgo a(nullptr, {});
    run_on_pool(rl.regions, g, args, &reads, {&a});
    expect_tiled(a.merged, rl.regions, 1000, true);
    for (const ProbeResult& m : a.merged) p.walked.emplace_back(m.shard.contig, m.shard.start, m.shard.end);
  }
  g_progress_level = saved;
  std::vector<std::tuple<std::string, Locus, Locus>> all;
  for (const Piece& p : pieces) all.insert(all.end(), p.walked.begin(), p.walked.end());
  // Joined in order, the pieces tile the genome and end with the unmapped reads.
  std::vector<std::tuple<std::string, Locus, Locus>> joined;
  // A shard extends the last entry if it is on the same contig and starts where that entry ends; a
  // gap or an overlap between mapped shards opens a new entry, and the comparison fails. So chr1
  // to 600 from the first piece and from 600 in the second become 0 to 1000. The pieces have to be
  // joined in genome order for this to work.
  for (const auto& [c, s, e] : all) {
    if (!joined.empty() && std::get<0>(joined.back()) == c && std::get<2>(joined.back()) == s)
      std::get<2>(joined.back()) = e;
    else
      joined.emplace_back(c, s, e);
  }
  EXPECT_EQ(joined, (std::vector<std::tuple<std::string, Locus, Locus>>{
                        {"chr1", 0, 1000}, {"chr2", 0, 537}, {"chr3", 0, 50}, {"NO_COOR", 0, 0}}));
}

}  // namespace
