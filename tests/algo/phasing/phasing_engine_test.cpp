// The phasing engine: the widened window, the loading a margin behind the
// walker's step, the cutting of the loaded variants into regions and when
// each is ready, and the shard's result (blocks trimmed to the shard, the
// head and tail blocks set aside for the merge).
#include "algo/phasing/phasing_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "support/phaser_fixture.h"

namespace {

using PHASER::LinkedSNPEvent;
using phaserfix::het;
using phaserfix::kC1;

// An engine that records the regions it is handed, with the step that
// handed each: the step's begin, or the shard's end for done.
class RecordingEngine : public VariantPhaser::Engine {
 public:
  using Engine::Engine;
  struct Region {
    std::vector<int> pos;
    Locus rs, re, step;
  };
  void execRegion(std::vector<PHASER::SNPEvent>& events, Locus rs, Locus re) override {
    Region r{{}, rs, re, step};
    for (const PHASER::SNPEvent& e : events) r.pos.push_back(e.pos);
    regions.push_back(r);
  }
  std::vector<Region> regions;
  Locus step = 0;
};

class PhasingEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("samtools") || !have_tool("bgzip") || !have_tool("tabix")) GTEST_SKIP() << "htslib tools needed";
  }

  // The regions of the shard [start, end) of c1.
  std::vector<RecordingEngine::Region> regionsOf(Locus start, Locus end) {
    auto vp = in.phaser({"-v", in.dir.file("in.vcf.gz"), in.dir.file("out.vcf.gz")});
    phaserfix::Walker walker(in);
    RecordingEngine engine(&walker.ctx, *vp);
    auto result = walker.walk(engine, kC1, start, end, [&](Locus step) {
      // The walker's next step comes after this one's regions.
      engine.step = step + 1000;
    });
    (void)result;
    return engine.regions;
  }

  phaserfix::PhaserInputs in;
};

TEST_F(PhasingEngineTest, PrepareWidensTheWindowWithinTheContig) {
  in.write("", "");
  if (HasFatalFailure()) return;
  auto vp = in.phaser({"-v", in.dir.file("in.vcf.gz"), in.dir.file("out.vcf.gz")});
  phaserfix::Walker walker(in);
  VariantPhaser::Engine engine(&walker.ctx, *vp);
  struct Case {
    Locus start, end, begin, wend;
  } cases[] = {
      {0, 5000, 0, 15000},
      {5000, 20000, 0, 30000},
      {10000, 20000, 0, 30000},
      {20000, 40000, 10000, 50000},
      {40000, 55000, 30000, phaserfix::kC1Length},
      {50000, phaserfix::kC1Length, 40000, phaserfix::kC1Length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    walker.contigEntry = {kC1, 0, phaserfix::kC1Length};
    walker.ctx.contig = &walker.contigEntry;
    walker.ctx.shard = Shard{kC1, c.start, c.end};
    engine.prepare();
    EXPECT_EQ(engine.begin, c.begin);
    EXPECT_EQ(engine.end, c.wend);
    EXPECT_EQ(engine.readVariantTracker.getStart(), c.begin);
    EXPECT_TRUE(engine.readVariantTracker.depth.empty());
  }
}

TEST_F(PhasingEngineTest, LoadingLagsTheMarginBehindTheStep) {
  // No read covers these: each variant is a region of its own, ready as
  // soon as it is loaded. 45000 lies beyond the shard [0, 40000).
  in.write("", het(kC1, 500) + het(kC1, 12500) + het(kC1, 39500) + het(kC1, 45000));
  if (HasFatalFailure()) return;
  const auto regions = regionsOf(0, 40000);
  ASSERT_EQ(regions.size(), 3u);
  const std::map<int, Locus> handedAt = {{500, 10000}, {12500, 22000}, {39500, 39000}};
  for (const auto& r : regions) {
    ASSERT_EQ(r.pos.size(), 1u);
    SCOPED_TRACE(r.pos[0]);
    // The step that loads [step - 10000, step - 9000); the last step loads
    // the rest of the widened window.
    EXPECT_EQ(r.step, handedAt.at(r.pos[0]));
    EXPECT_EQ(r.rs, static_cast<Locus>(r.pos[0]));
    EXPECT_EQ(r.re, static_cast<Locus>(r.pos[0]) + 1);
  }
}

TEST_F(PhasingEngineTest, ARegionWaitsForTheReadsOverItsLastVariant) {
  // 15500 is loaded with the window [15000, 16000) at step 25000, but its
  // read runs to 18000: it is handed over once the loading reaches 18000,
  // at step 27000. 39900's read reaches past the widened window's end
  // (50000): only done hands it over.
  in.write(phaserfix::read("long", 15000, 3000) + phaserfix::read("longer", 39000, 12000),
           het(kC1, 15500) + het(kC1, 39900));
  if (HasFatalFailure()) return;
  auto vp = in.phaser({"-v", in.dir.file("in.vcf.gz"), in.dir.file("out.vcf.gz")});
  phaserfix::Walker walker(in);
  RecordingEngine engine(&walker.ctx, *vp);
  std::map<Locus, Locus> beginAfter;
  std::map<Locus, size_t> heldAfter;
  walker.walk(engine, kC1, 0, 40000, [&](Locus step) {
    engine.step = step + 1000;
    beginAfter[step] = engine.begin;
    heldAfter[step] = engine.heldReads.size();
  });
  ASSERT_EQ(engine.regions.size(), 2u);
  EXPECT_EQ(engine.regions[0].pos, std::vector<int>{15500});
  EXPECT_EQ(engine.regions[0].step, 27000u);
  EXPECT_EQ(engine.regions[0].rs, 15000u);
  EXPECT_EQ(engine.regions[0].re, 18000u);
  EXPECT_EQ(engine.regions[1].pos, std::vector<int>{39900});
  EXPECT_EQ(engine.regions[1].step, 40000u);
  EXPECT_EQ(engine.regions[1].re, 51000u);
  // While 15500 waits, the walker may let go of the reads that loading has
  // passed (up to the next window's start): the engine holds what the
  // region needs of its read until the region is handed over.
  EXPECT_EQ(beginAfter.at(25000), 16000u);
  EXPECT_EQ(beginAfter.at(26000), 17000u);
  EXPECT_EQ(heldAfter.at(24000), 0u);
  EXPECT_EQ(heldAfter.at(25000), 1u);
  EXPECT_EQ(heldAfter.at(26000), 1u);
  EXPECT_EQ(heldAfter.at(27000), 0u);
}

TEST_F(PhasingEngineTest, AnEmptyShardGivesAnEmptyResult) {
  in.write(phaserfix::read("r", 1000, 100), het(kC1, 30000));
  if (HasFatalFailure()) return;
  auto vp = in.phaser({"-v", in.dir.file("in.vcf.gz"), in.dir.file("out.vcf.gz")});
  phaserfix::Walker walker(in);
  VariantPhaser::Engine engine(&walker.ctx, *vp);
  auto base = walker.walk(engine, kC1, 0, 10000);
  auto* r = dynamic_cast<VariantPhaser::Result*>(base.get());
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->headBlock);
  EXPECT_FALSE(r->tailBlock);
  EXPECT_TRUE(r->blocks.empty());
  EXPECT_TRUE(r->regions.empty());
  EXPECT_TRUE(engine.loadedEvents.empty());
}

// ----------------------------------------------------------- region cuts

std::deque<LinkedSNPEvent> events(const std::vector<std::array<int, 3>>& posLinksRe) {
  std::deque<LinkedSNPEvent> out;
  for (const auto& [pos, nlinks, re] : posLinksRe) {
    LinkedSNPEvent e;
    e.pos = pos;
    e.nlinks = nlinks;
    e.rs = pos - 100;
    e.re = re;
    out.push_back(e);
  }
  return out;
}

// The regions takeRegion cuts until it waits: each as its positions.
std::vector<std::vector<int>> cuts(std::deque<LinkedSNPEvent> loaded, PHASER::RegionLimits limits, Locus trackerEnd,
                                   bool final) {
  std::vector<std::vector<int>> out;
  std::vector<LinkedSNPEvent> region;
  while (!loaded.empty() && PHASER::takeRegion(loaded, limits, trackerEnd, final, region)) {
    out.emplace_back();
    for (const LinkedSNPEvent& e : region) out.back().push_back(e.pos);
  }
  return out;
}

TEST(TakeRegion, CutsByLinksSizeAndCountAndWaitsForReads) {
  using Cuts = std::vector<std::vector<int>>;
  // pos, nlinks (to the one before), re
  const auto loaded = events({{100, 0, 300}, {200, 3, 400}, {300, 1, 500}, {400, 0, 600}, {500, 2, 700}});
  struct Case {
    const char* name;
    PHASER::RegionLimits limits;
    Locus trackerEnd;
    bool final;
    Cuts expected;
  };
  const Case cases[] = {
      {"default: cut where no read links", {100000000, 50000000, 1}, 1000, false, {{100, 200, 300}, {400, 500}}},
      {"min_region_link 0 never cuts", {100000000, 50000000, 0}, 1000, false, {{100, 200, 300, 400, 500}}},
      {"a large min_region_link: every event alone", {100000000, 50000000, 1000}, 1000, false,
       {{100}, {200}, {300}, {400}, {500}}},
      {"link cut at 3 links", {100000000, 50000000, 3}, 1000, false, {{100, 200}, {300}, {400}, {500}}},
      {"the last region waits for its reads", {100000000, 50000000, 1}, 650, false, {{100, 200, 300}}},
      {"every region waits", {100000000, 50000000, 1}, 450, false, {}},
      {"done does not wait", {100000000, 50000000, 1}, 450, true, {{100, 200, 300}, {400, 500}}},
      // 100 and 300 are linked, but 300 lies past 100 + 150: the stretch
      // is cut at its weakest link, before 300 (1 read), without waiting;
      // the same for 300 to 500, before 400 (0 reads). What is left, 400
      // and 500, ends no stretch and waits for its reads.
      {"size cut at the weakest link", {150, 50000000, 0}, 0, false, {{100, 200}, {300}}},
      {"size 2: one event per region", {2, 50000000, 0}, 0, false, {{100}, {200}, {300}, {400}}},
      {"size 2 at done: every event, and the queue ends", {2, 50000000, 0}, 0, true,
       {{100}, {200}, {300}, {400}, {500}}},
      {"count cut at the weakest link", {100000000, 3, 0}, 0, false, {{100, 200}, {300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cuts(loaded, c.limits, c.trackerEnd, c.final), c.expected);
  }
}

TEST(TakeRegion, TwoLinkedVariantsFartherApartThanTheSizeSplit) {
  const auto loaded = events({{1000, 0, 1200}, {5000, 4, 5200}});
  EXPECT_EQ(cuts(loaded, {100, 50000000, 1}, 10000, false), (std::vector<std::vector<int>>{{1000}, {5000}}));
  EXPECT_EQ(cuts(loaded, {10000, 50000000, 1}, 10000, false), (std::vector<std::vector<int>>{{1000, 5000}}));
}

// ----------------------------------------------------------- shard result

const char kContig[] = "c1";

PhaseBlock block(uint32_t s, uint32_t e, std::vector<std::string> reads = {"shared"}) {
  PhaseBlock pb;
  pb.chr = kContig;
  pb.s = s;
  pb.e = e;
  pb.rs = s > 50 ? s - 50 : 0;
  pb.re = e + 50;
  pb.ext_s = pb.rs;
  pb.ext_e = pb.re;
  pb.haps.resize(2);
  for (uint32_t p : {s, e - 1}) {
    PHASER::SNPEvent v;
    v.chr = kContig;
    v.pos = static_cast<int32_t>(p);
    v.ref = 'A';
    v.alts = {'G'};
    pb.variants.push_back(v);
    pb.variant_tags.push_back(0);
    pb.haps[0].push_back(0);
    pb.haps[1].push_back(1);
  }
  for (const std::string& r : reads) pb.readScores[r] = ReadScore{pb.rs, pb.re, {0, -3}};
  return pb;
}

TEST(ShardResult, BlocksTrimmedToTheShardWithHeadAndTailSetAside) {
  struct Case {
    const char* name;
    Locus start, end;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    bool head, tail;
    std::vector<std::pair<uint32_t, uint32_t>> middle;
    std::pair<uint32_t, uint32_t> headCore, tailCore;
  };
  const Case cases[] = {
      {"no blocks", 1000, 2000, {}, false, false, {}, {}, {}},
      {"a block ending before the shard is dropped", 1000, 2000, {{500, 1000}}, false, false, {}, {}, {}},
      {"a block starting after the shard is dropped", 1000, 2000, {{2000, 2100}}, false, false, {}, {}, {}},
      {"the first shard of a contig: only a tail", 0, 2000, {{100, 300}}, false, true, {}, {}, {100, 300}},
      {"a later shard, one block: only a head", 1000, 2000, {{900, 1300}}, true, false, {}, {1000, 1300}, {}},
      {"head, middle and tail, cut to the shard",
       1000,
       2000,
       {{500, 900}, {900, 1100}, {1200, 1300}, {1400, 1500}, {1900, 2300}},
       true,
       true,
       {{1200, 1300}, {1400, 1500}},
       {1000, 1100},
       {1900, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<PhaseBlock> blocks;
    std::deque<std::deque<PhaseRegion>> regions;
    for (auto [s, e] : c.blocks) {
      blocks.push_back(block(s, e));
      regions.push_back({PhaseRegion{kContig, s + 1, e + 1, kRegionPhased}});
    }
    auto r = makeShardResult(Shard{kContig, c.start, c.end}, blocks, regions);
    EXPECT_TRUE(blocks.empty());
    EXPECT_TRUE(regions.empty());
    ASSERT_EQ(bool(r->headBlock), c.head);
    ASSERT_EQ(bool(r->tailBlock), c.tail);
    // Only the border blocks keep the reads that may join them.
    if (c.head) {
      EXPECT_EQ(std::make_pair(r->headBlock->s, r->headBlock->e), c.headCore);
      EXPECT_EQ(r->headBlock->readScores.size(), 1u);
    }
    if (c.tail) {
      EXPECT_EQ(std::make_pair(r->tailBlock->s, r->tailBlock->e), c.tailCore);
      EXPECT_EQ(r->tailBlock->readScores.size(), 1u);
    }
    ASSERT_EQ(r->blocks.size(), c.middle.size());
    for (size_t i = 0; i < c.middle.size(); ++i) {
      EXPECT_EQ(std::make_pair(r->blocks[i].s, r->blocks[i].e), c.middle[i]);
      EXPECT_TRUE(r->blocks[i].readScores.empty());
    }
    // One region per kept block, in order.
    EXPECT_EQ(r->regions.size(), c.middle.size() + c.head + c.tail);
    for (size_t i = 1; i < r->regions.size(); ++i) EXPECT_LE(r->regions[i - 1].end, r->regions[i].start);
  }
}

TEST(ShardResult, NeighbouringBlocksGetDisjointExtendedRanges) {
  std::deque<PhaseBlock> blocks;
  blocks.push_back(block(1100, 1200));
  blocks.push_back(block(1220, 1300));
  std::deque<std::deque<PhaseRegion>> regions(2);
  auto r = makeShardResult(Shard{kContig, 1000, 2000}, blocks, regions);
  ASSERT_TRUE(r->headBlock && r->tailBlock);
  EXPECT_LE(r->headBlock->ext_e, r->tailBlock->ext_s);
}

}  // namespace
