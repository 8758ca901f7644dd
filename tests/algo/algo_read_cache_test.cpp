// The per-algo read cache: the chain runs once per read and clone, copies
// made by filters are owned and freed by the cache, and nothing survives a
// shard change.
#include "algo/algo_read_cache.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "reads/filters/filter_registry.h"
#include "reads/read.h"
#include "reads/read_cache.h"
#include "support/bam_fixture.h"
#include "support/process.h"

namespace {

// Counts live test reads, so a test sees which ones the cache deleted.
struct CountedRead : Read {
  static int live;
  CountedRead(Locus s, Locus e) {
    pos = s;
    end = e;
    ++live;
  }
  ~CountedRead() override { --live; }
};
int CountedRead::live = 0;

// Every apply is counted per filter name, across clones.
std::map<std::string, int> g_applied;

// Options: "reject" drops reads starting at or below 1000, "copy" returns a
// new read, anything else keeps the read.
class ProbeFilter : public ReadFilter {
 public:
  std::string mode;
  bool parseOptions(const char* options) override {
    mode = options ? options : "";
    return mode != "bad";
  }
  Read* apply(Read* read) override {
    ++g_applied[name];
    if (mode == "reject") return read->pos <= 1000 ? nullptr : read;
    if (mode == "copy") return new CountedRead(read->pos, read->end);
    return read;
  }
  std::unique_ptr<ReadFilter> clone(FAHandle*) const override { return std::make_unique<ProbeFilter>(*this); }
  static void printHelp(const char*, FILE*) {}
};
TemplateReadFilterBuilder<ProbeFilter> g_probe("AlgoCacheProbe", "_");

struct AlgoReadCacheTest : testing::Test {
  AlgoContext ctx;
  AlgoContext threadCtx;
  std::vector<std::unique_ptr<CountedRead>> source;  // the read source's reads
  void SetUp() override {
    g_applied.clear();
    CountedRead::live = 0;
  }
  std::list<Read*> reads(std::initializer_list<std::pair<Locus, Locus>> spans) {
    std::list<Read*> out;
    for (auto [s, e] : spans) {
      source.emplace_back(new CountedRead(s, e));
      out.push_back(source.back().get());
    }
    return out;
  }
  std::unique_ptr<AlgoReadCache> cloneWith(std::initializer_list<const char*> modes) {
    AlgoReadCache proto("Algo", &ctx, 0);
    for (const char* m : modes) EXPECT_TRUE(proto.add("AlgoCacheProbe", m));
    return proto.clone(threadCtx);
  }
};

TEST_F(AlgoReadCacheTest, RejectedReadIsRememberedAcrossOverlappingWindows) {
  auto c = cloneWith({"reject"});
  std::list<Read*> first = reads({{900, 1100}, {1050, 1200}});
  std::list<Read*> second = {first.begin(), first.end()};
  EXPECT_EQ(c->filter(first), 1);
  EXPECT_EQ(c->filter(second), 1);
  EXPECT_EQ(g_applied["Algo:AlgoCacheProbe"], 2);  // once per read, not per window
  EXPECT_EQ(second.front(), source[1].get());
}

TEST_F(AlgoReadCacheTest, CopiesAreOwnedUntilAdvancePassesTheReadEnd) {
  auto c = cloneWith({"copy"});
  std::list<Read*> list = reads({{800, 1000}, {900, 1100}});
  ASSERT_EQ(c->filter(list), 2);
  EXPECT_NE(list.front(), source[0].get());  // the list holds the copies
  EXPECT_EQ(list.front()->pos, 800u);
  EXPECT_EQ(CountedRead::live, 4);
  c->advance(1000);  // forgets [800, 1000), keeps [900, 1100)
  EXPECT_EQ(c->cachedCount(), 1u);
  EXPECT_EQ(CountedRead::live, 3);  // only the copy went; the source's reads stay
  c.reset();
  EXPECT_EQ(CountedRead::live, 2);
}

TEST_F(AlgoReadCacheTest, FirstCopyIsFreedWhenTheSecondFilterCopiesAgain) {
  auto c = cloneWith({"copy", "copy"});
  std::list<Read*> list = reads({{10, 20}});
  ASSERT_EQ(c->filter(list), 1);
  EXPECT_EQ(CountedRead::live, 2);  // the source read and the second copy
  c->advance(100);
  EXPECT_EQ(CountedRead::live, 1);
}

TEST_F(AlgoReadCacheTest, CopyThenRejectLeavesNothingBehind) {
  auto c = cloneWith({"copy", "reject"});
  std::list<Read*> list = reads({{10, 20}});
  EXPECT_EQ(c->filter(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(CountedRead::live, 1);
}

TEST_F(AlgoReadCacheTest, WithoutFiltersTheListIsUntouchedAndNothingCached) {
  auto c = cloneWith({});
  std::list<Read*> list = reads({{10, 20}, {15, 30}});
  std::list<Read*> before = list;
  EXPECT_EQ(c->filter(list), 2);
  EXPECT_EQ(list, before);
  EXPECT_EQ(c->cachedCount(), 0u);
}

// A read freed at the end of one shard and a new read of another contig at
// the same address and span must not inherit the first read's outcome.
TEST_F(AlgoReadCacheTest, ClearForgetsOutcomesOfTheLastShard) {
  auto c = cloneWith({"reject"});
  std::list<Read*> list = reads({{500, 600}});
  EXPECT_EQ(c->filter(list), 0);
  c->clear();
  EXPECT_EQ(c->cachedCount(), 0u);
  source[0]->pos = 5000;  // same address, now a read the filter keeps
  source[0]->end = 5100;
  list = {source[0].get()};
  EXPECT_EQ(c->filter(list), 1);
}

TEST_F(AlgoReadCacheTest, AddRefusesUnknownNamesAndBadOptions) {
  AlgoReadCache proto("Algo", &ctx, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(proto.add("NoSuchFilter", nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown ReadFilter NoSuchFilter\n");
  EXPECT_FALSE(proto.add("AlgoCacheProbe", "bad"));
  EXPECT_EQ(proto.filterCount(), 0u);
  EXPECT_TRUE(proto.add("AlgoCacheProbe", "keep"));
  EXPECT_EQ(proto.filterCount(), 1u);
}

// fetch over a real read source: the flag mask reaches the source, the
// chain filters its reads.
TEST(AlgoReadCacheFetch, FiltersTheWindowOfTheReadSource) {
  TempDir dir;
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:5000\n@RG\tID:g\tSM:s\n"
      "r1\t0\tc1\t901\t60\t10M\t*\t0\t0\tACGTACGTAC\t##########\tRG:Z:g\n"
      "r2\t1024\tc1\t1001\t60\t10M\t*\t0\t0\tACGTACGTAC\t##########\tRG:Z:g\n"
      "r3\t0\tc1\t1101\t60\t10M\t*\t0\t0\tACGTACGTAC\t##########\tRG:Z:g\n";
  bamfix::Inputs in;
  in.open(bamfix::make_bam(dir, "a", sam));
  ReadCache source(in.handles);
  std::unique_ptr<ReadCache> thread(source.clone(nullptr));
  AlgoContext ctx;
  ctx.reads = &source;
  AlgoContext threadCtx;
  threadCtx.reads = thread.get();
  AlgoReadCache proto("Algo", &ctx, 1024);
  ASSERT_TRUE(proto.add("AlgoCacheProbe", "reject"));
  auto c = proto.clone(threadCtx);
  thread->setContig("c1");
  thread->advance(0, 2000);
  std::list<Read*> list;
  ASSERT_EQ(c->fetch(0, 2000, list), 1);  // r1 rejected, r2 masked
  EXPECT_STREQ(list.front()->name, "r3");
  EXPECT_EQ(c->cachedCount(), 2u);
  // The next shard's first fetch starts from nothing, reads or not.
  threadCtx.shard.seq = 1;
  list.clear();
  EXPECT_EQ(c->fetch(3000, 4000, list), 0);
  EXPECT_EQ(c->cachedCount(), 0u);
}

}  // namespace
