// The shard merge from hand-built shard results: when a held block is
// joined with the next shard's head block and in which orientation, when
// each block and each stretch between blocks is written, the BED regions
// trimmed and released, the change of contig, gaps between intervals, and
// the reads a joined block keeps. Every record written once, in order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/phasing/phasing_engine.h"
#include "base/math/log_math.h"
#include "support/phaser_fixture.h"

namespace {

using phaserfix::het;
using phaserfix::kC1;
using phaserfix::kC2;

struct BlockSpec {
  uint32_t s, e, rs, re, ext_s, ext_e;
  std::vector<int> pos;
  std::map<std::string, ReadScore> reads;
  PhaseRegion region;  // chr filled in
};

std::unique_ptr<PhaseBlock> make(const BlockSpec& b, const char* chr = kC1) {
  auto pb = std::make_unique<PhaseBlock>();
  pb->chr = chr;
  pb->s = b.s;
  pb->e = b.e;
  pb->rs = b.rs;
  pb->re = b.re;
  pb->ext_s = b.ext_s;
  pb->ext_e = b.ext_e;
  pb->haps.resize(2);
  for (int p : b.pos) {
    PHASER::SNPEvent v;
    v.chr = chr;
    v.pos = p;
    v.ref = 'A';
    v.alts = {'G'};
    pb->variants.push_back(v);
    pb->variant_tags.push_back(0);
    pb->haps[0].push_back(0);
    pb->haps[1].push_back(1);
  }
  for (const auto& [name, score] : b.reads) pb->readScores[name] = score;
  return pb;
}

PhaseRegion region(uint32_t start, uint32_t end) { return PhaseRegion{kC1, start, end, kRegionPhased}; }

// X1, X2 and X3 in the first shard [0, 20000) of c1, Y1 and Y2 in the
// second [20000, 40000). X3 and Y1 share the read "link".
const BlockSpec kX1{1000, 1501, 900, 1600, 900, 1600, {1000, 1500}, {}, region(1001, 1501)};
const BlockSpec kX2{5000, 5501, 4900, 5600, 4900, 5600, {5000, 5500}, {}, region(5001, 5501)};
const BlockSpec kX3{15000, 20000, 14000, 21000, 14500, 21000, {15000, 19000},
                    {{"link", {14000, 21000, {0, -1000}}}, {"early", {14000, 16000, {0, -5}}}},
                    region(15001, 21001)};
BlockSpec y1(std::vector<double> linkScores) {
  return {20000, 21501, 19000, 22000, 19000, 22000, {20500, 21500},
          {{"link", {19000, 22000, linkScores}}, {"late", {21000, 23000, {-1, -2}}}}, region(19501, 22001)};
}
const BlockSpec kY2{30000, 34001, 29000, 35000, 29500, 35000, {30000, 34000}, {}, region(30001, 35001)};

const std::vector<int> kC1Records = {500,   1000,  1500,  3000,  5000,  5500,  10000, 12000, 15000,
                                     17000, 19000, 20500, 21500, 25000, 30000, 34000, 38000, 45000};

std::unique_ptr<VariantPhaser::Result> result(std::unique_ptr<PhaseBlock> head, std::vector<BlockSpec> middle,
                                              std::unique_ptr<PhaseBlock> tail, std::vector<PhaseRegion> regions) {
  auto r = std::make_unique<VariantPhaser::Result>();
  r->headBlock = std::move(head);
  r->tailBlock = std::move(tail);
  for (const BlockSpec& b : middle) r->blocks.push_back(std::move(*make(b)));
  for (const PhaseRegion& g : regions) r->regions.push_back(g);
  return r;
}

// "CHROM:POS:GT[:PS]" of every record the phased output holds.
std::string summary(const std::string& path) {
  ProcessResult r = run_shell("bgzip -dc " + samrun::q(path) + " | grep -v '^#' | cut -f1,2,10 | tr '\\t' ':'");
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// The summary of the records at these positions, with the phase sets of
// the phased ones.
std::string expected(const std::map<int, std::string>& phased, const std::vector<int>& c1 = kC1Records,
                     bool c2 = true) {
  std::string s;
  for (int p : c1) {
    auto it = phased.find(p);
    s += "c1:" + std::to_string(p + 1) + ":" + (it == phased.end() ? "0/1" : it->second) + "\n";
  }
  if (c2) s += "c2:101:0/1\nc2:201:0/1\n";
  return s;
}

class PhaseBlockMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("samtools") || !have_tool("bgzip") || !have_tool("tabix")) GTEST_SKIP() << "htslib tools needed";
    std::string records;
    for (int p : kC1Records) records += het(kC1, p);
    records += het(kC2, 100) + het(kC2, 200);
    in.write("", records);
    init_log10_tables(3);
  }

  // A started phaser writing NAME.vcf.gz and NAME.bed.
  std::unique_ptr<VariantPhaser> phaser(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"-v", in.dir.file("in.vcf.gz"), "--out_bed", in.dir.file(name + ".bed")};
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back(in.dir.file(name + ".vcf.gz"));
    return in.phaser(words);
  }

  // The first shard of c1 with X1, X2 and the tail X3.
  void mergeFirstShard(VariantPhaser& vp) {
    vp.merge(Shard{kC1, 0, 20000}, result(nullptr, {kX1, kX2}, make(kX3), {kX1.region, kX2.region, kX3.region}));
    ASSERT_TRUE(vp.currTailBlock);
    EXPECT_EQ(vp.currTailBlock->s, 15000u);
    // Everything before X3's extended range is written.
    ASSERT_EQ(vp.output.unphasedRegions.size(), 1u);
    EXPECT_EQ(vp.output.unphasedRegions.front().start, 5600u);
  }

  // The rest of the genome as shards without results, then finish.
  void mergeRestAndFinish(VariantPhaser& vp) {
    vp.merge(Shard{kC1, 40000, phaserfix::kC1Length}, nullptr);
    vp.merge(Shard{kC2, 0, phaserfix::kC2Length}, nullptr);
    vp.finish();
  }

  std::string bed(const std::string& name) { return read_file(in.dir.file(name + ".bed")); }

  phaserfix::PhaserInputs in;
};

TEST_F(PhaseBlockMergeTest, HeldBlockJoinsTheNextHeadWhenTheSharedReadsDecide) {
  struct Case {
    const char* name;
    std::vector<double> linkScores;  // Y1's scores of the shared read
    const char* y1Phase;             // GT:PS of Y1's records
    const char* bedLines;            // of X3 and Y1
  };
  // X3 scores the shared read (0, -1000): same and flip are the two
  // likelihoods of Y1's scores (in order, or crossed).
  const Case cases[] = {
      {"|same - flip| 4: joined in order", {0, -4}, "0|1:15001", "c1\t15000\t22000\n"},
      {"joined crossed", {-4, 0}, "1|0:15001", "c1\t15000\t22000\n"},
      {"|same - flip| 2.9: two blocks, regions trimmed", {0, -2.9}, "0|1:20001",
       "c1\t15000\t18999\nc1\t20999\t22000\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "out" + std::to_string(n++);
    auto vp = phaser(name);
    mergeFirstShard(*vp);
    vp->merge(Shard{kC1, 20000, 40000}, result(make(y1(c.linkScores)), {}, make(kY2), {y1({}).region, kY2.region}));
    // X3 (grown or not) and Y1 are written; Y2 is held.
    ASSERT_TRUE(vp->currTailBlock);
    EXPECT_EQ(vp->currTailBlock->s, 30000u);
    EXPECT_EQ(vp->output.unphasedRegions.front().start, 22000u);
    mergeRestAndFinish(*vp);
    EXPECT_EQ(summary(in.dir.file(name + ".vcf.gz")),
              expected({{1000, "0|1:1001"},
                        {1500, "0|1:1001"},
                        {5000, "0|1:5001"},
                        {5500, "0|1:5001"},
                        {15000, "0|1:15001"},
                        {19000, "0|1:15001"},
                        {20500, c.y1Phase},
                        {21500, c.y1Phase},
                        {30000, "0|1:30001"},
                        {34000, "0|1:30001"}}));
    EXPECT_EQ(bed(name), std::string("c1\t1000\t1500\nc1\t5000\t5500\n") + c.bedLines + "c1\t30000\t35000\n");
  }
}

TEST_F(PhaseBlockMergeTest, AShardWithOnlyAHeadBlockOrNoBlocks) {
  {
    SCOPED_TRACE("head joined: nothing written, the grown block held");
    auto vp = phaser("joined");
    mergeFirstShard(*vp);
    vp->merge(Shard{kC1, 20000, 40000}, result(make(y1({0, -4})), {}, nullptr, {}));
    ASSERT_TRUE(vp->currTailBlock);
    EXPECT_EQ(vp->currTailBlock->s, 15000u);
    EXPECT_EQ(vp->currTailBlock->e, 21501u);
    EXPECT_EQ(vp->currTailBlock->variants.size(), 4u);
    EXPECT_EQ(vp->output.unphasedRegions.front().start, 5600u);
    EXPECT_EQ(vp->output.unphasedRegions.back().end, 40000u);
  }
  {
    SCOPED_TRACE("head not joined: the held block written, the head held");
    auto vp = phaser("separate");
    mergeFirstShard(*vp);
    vp->merge(Shard{kC1, 20000, 40000}, result(make(y1({0, -2})), {}, nullptr, {}));
    ASSERT_TRUE(vp->currTailBlock);
    EXPECT_EQ(vp->currTailBlock->s, 20000u);
    EXPECT_EQ(vp->output.unphasedRegions.front().start, 20000u);
  }
  {
    SCOPED_TRACE("no blocks: the range grows, the held block stays");
    auto vp = phaser("empty");
    mergeFirstShard(*vp);
    vp->merge(Shard{kC1, 20000, 40000}, result(nullptr, {}, nullptr, {}));
    ASSERT_TRUE(vp->currTailBlock);
    EXPECT_EQ(vp->currTailBlock->s, 15000u);
    ASSERT_EQ(vp->output.unphasedRegions.size(), 1u);
    EXPECT_EQ(vp->output.unphasedRegions.front().start, 5600u);
    EXPECT_EQ(vp->output.unphasedRegions.front().end, 40000u);
    mergeRestAndFinish(*vp);
    EXPECT_EQ(summary(in.dir.file("empty.vcf.gz")), expected({{1000, "0|1:1001"},
                                                              {1500, "0|1:1001"},
                                                              {5000, "0|1:5001"},
                                                              {5500, "0|1:5001"},
                                                              {15000, "0|1:15001"},
                                                              {19000, "0|1:15001"}}));
  }
}

TEST_F(PhaseBlockMergeTest, ANewContigFirstWritesEverythingOfThePreviousOne) {
  auto vp = phaser("contigs");
  mergeFirstShard(*vp);
  vp->merge(Shard{kC2, 0, phaserfix::kC2Length}, result(nullptr, {}, nullptr, {}));
  EXPECT_FALSE(vp->currTailBlock);
  ASSERT_EQ(vp->output.unphasedRegions.size(), 1u);
  EXPECT_STREQ(vp->output.unphasedRegions.front().contig, kC2);
  EXPECT_TRUE(vp->pendingRegions.empty());
  vp->finish();
  // Only the first shard of c1 was merged: its records and those in X3's
  // extended range (to 21000), then c2's.
  EXPECT_EQ(summary(in.dir.file("contigs.vcf.gz")),
            expected({{1000, "0|1:1001"},
                      {1500, "0|1:1001"},
                      {5000, "0|1:5001"},
                      {5500, "0|1:5001"},
                      {15000, "0|1:15001"},
                      {19000, "0|1:15001"}},
                     {500, 1000, 1500, 3000, 5000, 5500, 10000, 12000, 15000, 17000, 19000, 20500}));
  EXPECT_EQ(bed("contigs"), "c1\t1000\t1500\nc1\t5000\t5500\nc1\t15000\t21000\n");
}

TEST_F(PhaseBlockMergeTest, AGapBetweenIntervalsIsWrittenOnlyInsideABlock) {
  // Shards [0, 10000) and [20000, 30000) of c1; the tail block's extended
  // range reaches to 13000, into the gap: 10000 and 12000 are its records,
  // 15000 to 19000 belong to nobody.
  auto vp = phaser("gap");
  const BlockSpec tail{5000, 5501, 4900, 13000, 4900, 13000, {5000, 5500}, {}, region(5001, 5501)};
  vp->merge(Shard{kC1, 0, 10000}, result(nullptr, {}, make(tail), {tail.region}));
  vp->merge(Shard{kC1, 20000, 30000}, result(nullptr, {}, nullptr, {}));
  ASSERT_EQ(vp->output.unphasedRegions.size(), 2u);
  vp->finish();
  EXPECT_EQ(summary(in.dir.file("gap.vcf.gz")),
            expected({{5000, "0|1:5001"}, {5500, "0|1:5001"}},
                     {500, 1000, 1500, 3000, 5000, 5500, 10000, 12000, 20500, 21500, 25000}, false));
}

TEST_F(PhaseBlockMergeTest, JoinsNeedReadsThatReachAndEnoughConfidence) {
  auto vp = phaser("direct", {"--call_conf", "0"});
  {
    SCOPED_TRACE("pb1 starts where pb0's reads end: never joined");
    auto pb0 = make({15000, 20000, 14000, 20000, 14000, 21000, {15000}, {}, {}});
    auto pb1 = make({20000, 21000, 19000, 22000, 19000, 22000, {20500}, {}, {}});
    EXPECT_FALSE(vp->mergePhaseBlocks(*pb0, *pb1, true, false));
    // Both were made disjoint.
    EXPECT_EQ(pb0->ext_e, 20000u);
    EXPECT_EQ(pb1->ext_s, 20000u);
  }
  {
    SCOPED_TRACE("call_conf 0 joins without shared reads, in order");
    auto pb0 = make({15000, 20000, 14000, 21000, 14000, 21000, {15000}, {}, {}});
    auto pb1 = make({20000, 21000, 19000, 22000, 19000, 22000, {20500}, {}, {}});
    pb1->haps = {{1}, {0}};
    EXPECT_TRUE(vp->mergePhaseBlocks(*pb0, *pb1, true, false));
    EXPECT_EQ(pb0->haps, (std::vector<std::vector<int>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(pb0->e, 21000u);
    EXPECT_EQ(pb0->ext_e, 22000u);
  }
  {
    SCOPED_TRACE("different contigs: untouched");
    auto pb0 = make({15000, 20000, 14000, 21000, 14000, 21000, {15000}, {}, {}});
    auto pb1 = make({100, 200, 50, 300, 50, 300, {150}, {}, {}}, kC2);
    EXPECT_FALSE(vp->mergePhaseBlocks(*pb0, *pb1, true, false));
    EXPECT_EQ(pb0->ext_e, 21000u);
  }
}

TEST_F(PhaseBlockMergeTest, AJoinedBlockKeepsTheReadsThatMayLinkItFurther) {
  auto vp = phaser("reads");
  for (bool keepLeading : {false, true}) {
    SCOPED_TRACE(keepLeading);
    auto pb0 = make(kX3);
    auto pb1 = make(y1({0, -4}));
    pb1->readScores["inner"] = {20000, 21000, {0, 0}};
    ASSERT_TRUE(vp->mergePhaseBlocks(*pb0, *pb1, true, keepLeading));
    // The joined core ends at 21501: "link" (now ending at 22000) and
    // "late" stay, "inner" goes, and "early" only with keepLeading.
    std::map<std::string, std::vector<double>> kept;
    for (const auto& [name, score] : pb0->readScores) kept[name] = score.scores;
    std::map<std::string, std::vector<double>> want = {{"link", {0, -1004}}, {"late", {-1, -2}}};
    if (keepLeading) want["early"] = {0, -5};
    EXPECT_EQ(kept, want);
    EXPECT_EQ(pb0->readScores.at("link").start, 19000u);
    EXPECT_EQ(pb0->readScores.at("link").end, 22000u);
  }
}

TEST_F(PhaseBlockMergeTest, DebugLinesOfTheMerge) {
  auto vp = phaser("debug");
  mergeFirstShard(*vp);
  PHASER::debugLevel = 2;
  testing::internal::CaptureStderr();
  vp->merge(Shard{kC1, 20000, 40000}, result(make(y1({0, -4})), {}, make(kY2), {}));
  const std::string err = testing::internal::GetCapturedStderr();
  PHASER::debugLevel = 0;
  EXPECT_EQ(err.rfind("Merge shard c1:20000-40000, currTailBlock c1:15000-20000 r->headBlock c1:20000-21501 "
                      "r->tailBlock c1:30000-34001 unphased 1 : c1:5600-40000 \n"
                      "pb0 : PhaseBlock c1:15000-20000",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("\nconf : 0.000000 -4.000000\nCombinedPb : PhaseBlock c1:15000-21501"), std::string::npos)
      << err;
}

}  // namespace
