// Region phasing between the haplotype calling and the output block: the
// trusted ranges and allele codes from the windows, the linking of range
// blocks (orientation, poor links, code and read merging), the clamp of the
// output block, and whole regions through the engine: two planted
// haplotypes phased into one block, the graph files of the debug bit 4.
#include "algo/phasing/region_phasing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/phaser_fixture.h"

namespace {

using PHASER::EvtRange;
using PHASER::Feature;

class DebugLevel {
 public:
  explicit DebugLevel(int level) { PHASER::debugLevel = level; }
  ~DebugLevel() { PHASER::debugLevel = 0; }
};

// A window of n events at `locus` with the given centers.
PhaseBlock window(Locus locus, size_t n, std::vector<std::vector<int>> centers) {
  PhaseBlock w;
  for (size_t k = 0; k < n; ++k) {
    PHASER::SNPEvent ev;
    ev.pos = static_cast<int32_t>(locus + 10 * k);
    w.variants.push_back(ev);
  }
  w.s = locus;
  w.e = locus + static_cast<Locus>(10 * n);
  w.haps = std::move(centers);
  return w;
}

TEST(HighConfidenceCodes, FlaggedWindowsSplitTheRangesAndGiveUnknownCodes) {
  std::deque<PhaseBlock> windows;
  windows.push_back(window(100, 2, {{0, 1}, {1, 0}}));
  windows.push_back(window(200, 1, {{1}, {0}, {1}}));
  windows.push_back(window(300, 3, {{0, 0, 0}}));
  windows.push_back(window(400, 2, {{1, 1}, {0, 0}}));
  const std::vector<std::vector<Feature>> haps{{{100, 1}, {200, 2}, {300, 0}, {400, 0}},
                                               {{100, 0}, {200, 1}, {300, 0}, {400, 1}}};
  struct Case {
    const char* name;
    std::vector<uint8_t> status;
    std::vector<EvtRange> ranges;
    std::vector<int> row0, row1;
  } cases[] = {
      {"none flagged", {0, 0, 2, 0}, {{0, 8}}, {1, 0, 1, 0, 0, 0, 1, 1}, {0, 1, 0, 0, 0, 0, 0, 0}},
      // The poor and single-center bits do not split; the programme's bit does.
      {"third flagged", {0, 3, 2 | 4, 0}, {{0, 3}, {6, 8}}, {1, 0, 1, -1, -1, -1, 1, 1}, {0, 1, 0, -1, -1, -1, 0, 0}},
      {"first and last flagged", {4, 0, 0, 4}, {{2, 6}}, {-1, -1, 1, 0, 0, 0, -1, -1}, {-1, -1, 0, 0, 0, 0, -1, -1}},
      {"all flagged", {4, 4, 4, 4}, {}, std::vector<int>(8, -1), std::vector<int>(8, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<int>> codes;
    EXPECT_EQ(PHASER::highConfidenceCodes(windows, c.status, haps, codes), c.ranges);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], c.row0);
    EXPECT_EQ(codes[1], c.row1);
  }
}

TEST(RangeBlocks, EachRangeMayGrowToItsNeighbours) {
  const std::vector<EvtPhaseBlock> b = PHASER::rangeBlocks({{2, 4}, {6, 9}, {12, 13}}, 20);
  ASSERT_EQ(b.size(), 3u);
  const int want[3][4] = {{2, 4, 0, 6}, {6, 9, 4, 12}, {12, 13, 9, 20}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b[i].s, want[i][0]);
    EXPECT_EQ(b[i].e, want[i][1]);
    EXPECT_EQ(b[i].ext_s, want[i][2]);
    EXPECT_EQ(b[i].ext_e, want[i][3]);
    EXPECT_EQ(b[i].hc_s, 0);
    EXPECT_EQ(b[i].hc_e, 0);
  }
}

// A range block over 8 events: its limits, rows and reads.
EvtPhaseBlock block(int s, int e, int hc_s, int hc_e, std::vector<int> row0, std::vector<int> row1,
                    std::vector<int> phases, std::vector<double> weights) {
  EvtPhaseBlock b{};
  b.s = s;
  b.e = e;
  b.ext_s = 0;
  b.ext_e = 8;
  b.hc_s = hc_s;
  b.hc_e = hc_e;
  b.haps = {std::move(row0), std::move(row1)};
  b.evt_tags.assign(8, 0);
  b.phase_ret = std::move(phases);
  b.read_wt = std::move(weights);
  b.read_flags.assign(b.phase_ret.size(), 0);
  return b;
}

TEST(LinkBlocks, OrientationAndConfidenceFromTheSharedReads) {
  struct Case {
    const char* name;
    std::vector<int> mPhase, bPhase;
    std::vector<double> mWt, bWt;
    double keep, flip;
    bool flipped, poor;
  } cases[] = {
      // Each shared read counts with the smaller of its two weights.
      {"keep", {1, 2, 1, 0}, {1, 2, 2, 1}, {3000, 5000, 100, 0}, {4000, 2000, 900, 7}, 5000, 100, false, false},
      {"flip", {1, 2, 1}, {2, 1, 2}, {3000, 5000, 100}, {4000, 2000, 900}, 0, 5100, true, false},
      {"minority of a twentieth is poor", {1, 1}, {1, 2}, {2000, 100}, {2000, 100}, 2000, 100, false, true},
      {"equal weights keep but are poor", {1, 2}, {1, 1}, {700, 700}, {900, 700}, 700, 700, false, true},
      {"no shared reads is poor", {1, 0}, {0, 2}, {500, 0}, {0, 500}, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EvtPhaseBlock m = block(0, 4, 0, 4, std::vector<int>(8, 0), std::vector<int>(8, 1), c.mPhase, c.mWt);
    const EvtPhaseBlock b = block(4, 8, 2, 8, std::vector<int>(8, 0), std::vector<int>(8, 1), c.bPhase, c.bWt);
    const PHASER::BlockLink link = PHASER::weighLink(m, b);
    EXPECT_DOUBLE_EQ(link.keep, c.keep);
    EXPECT_DOUBLE_EQ(link.flip, c.flip);
    EXPECT_EQ(link.flipped(), c.flipped);
    EXPECT_EQ(link.poor(), c.poor);
  }
}

TEST(LinkBlocks, AFlipTurnsTheCombinedBlockBeforeMerging) {
  // m's haplotype 0 is b's haplotype 1: after the flip the later block's
  // orientation stands, and the codes both know agree.
  EvtPhaseBlock m = block(0, 4, 0, 5, {0, 0, 0, 0, 1, -1, -1, -1}, {1, 1, 1, 1, 0, -1, -1, -1}, {1, 2, 1},
                          {3000, 4000, 2000});
  EvtPhaseBlock b = block(5, 8, 4, 8, {-1, -1, -1, -1, 0, 1, 1, 1}, {-1, -1, -1, -1, 1, 0, 0, 0}, {2, 1, 0},
                          {5000, 1000, 0});
  const PHASER::BlockLink link = PHASER::weighLink(m, b);
  ASSERT_TRUE(link.flipped());
  ASSERT_FALSE(link.poor());
  PHASER::linkBlock(m, b, link);
  EXPECT_EQ(m.haps[0], (std::vector<int>{1, 1, 1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(m.haps[1], (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(m.phase_ret, (std::vector<int>{2, 1, 2}));
  // The larger weight of a read both sides agree on stays.
  EXPECT_EQ(m.read_wt, (std::vector<double>{5000, 4000, 2000}));
  EXPECT_EQ(m.e, 8);
  EXPECT_EQ(m.hc_s, 0);
  EXPECT_EQ(m.hc_e, 8);
}

TEST(LinkBlocks, APoorLinkKeepsOnlyTheCoresAndDisagreementsBecomeUnknown) {
  // Shared reads that disagree too much (100 against 500): m loses its
  // codes from its e on, b its codes before its s; where both still hold
  // codes that differ, neither stands.
  EvtPhaseBlock m = block(0, 4, 0, 6, {0, 0, 0, 1, 1, 1, -1, -1}, {1, 1, 1, 0, 0, 0, -1, -1}, {1, 0, 2, 1},
                          {3000, 0, 2000, 100});
  EvtPhaseBlock b = block(3, 8, 2, 8, {-1, -1, 1, 0, 1, 1, 1, 1}, {-1, -1, 0, 1, 0, 0, 0, 0}, {0, 1, 2, 2},
                          {0, 4000, 500, 600});
  const PHASER::BlockLink link = PHASER::weighLink(m, b);
  ASSERT_FALSE(link.flipped());
  ASSERT_TRUE(link.poor());
  PHASER::linkBlock(m, b, link);
  EXPECT_EQ(m.haps[0], (std::vector<int>{0, 0, 0, -1, 1, 1, 1, 1}));
  EXPECT_EQ(m.haps[1], (std::vector<int>{1, 1, 1, -1, 0, 0, 0, 0}));
  // A read phased on one side only takes that side's phase; one phased
  // differently on the two sides loses it.
  EXPECT_EQ(m.phase_ret, (std::vector<int>{1, 1, 2, 0}));
  EXPECT_EQ(m.read_wt, (std::vector<double>{3000, 4000, 2000, 100}));
  EXPECT_EQ(b.hc_s, 3);
  EXPECT_EQ(m.hc_e, 8);
}

TEST(CombineBlocks, OneRangeNeedsNoLinkAndTheTraceIsExact) {
  std::vector<EvtPhaseBlock> blocks{block(2, 5, 1, 6, {1, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 1, 0, 1},
                                          {0, 1, 2}, {0, 1500, 2500})};
  blocks[0].evt_tags[3] = kPhaseTagPoor;
  blocks[0].evt_tags[4] = kPhaseTagBias;
  testing::internal::CaptureStderr();
  EvtPhaseBlock m;
  {
    DebugLevel level(2);
    m = PHASER::combineBlocks(blocks);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Init combinedBlock:\n"
            "PhaseBlock 2-5 ext 0-8 hc 1-6\n"
            "Evts: 1:0/1 2:1/0 3:0/1P 4:1/0B 5:0/1 \n"
            "Reads: 1:1 2:2 \n");
  EXPECT_EQ(m.haps[0], (std::vector<int>{-1, 0, 1, 0, 1, 0, -1, -1}));
  EXPECT_EQ(m.haps[1], (std::vector<int>{-1, 1, 0, 1, 0, 1, -1, -1}));
  std::vector<EvtPhaseBlock> none;
  EXPECT_EQ(PHASER::combineBlocks(none).hc_e, 0);
}

TEST(CombineBlocks, LinksAreTraced) {
  std::vector<EvtPhaseBlock> blocks{
      block(0, 3, 0, 4, {0, 0, 0, 0, -1, -1, -1, -1}, {1, 1, 1, 1, -1, -1, -1, -1}, {1, 2}, {2000, 2000}),
      block(5, 8, 3, 8, {-1, -1, -1, 1, 1, 1, 1, 1}, {-1, -1, -1, 0, 0, 0, 0, 0}, {2, 1}, {3000, 1000})};
  testing::internal::CaptureStderr();
  {
    DebugLevel level(2);
    PHASER::combineBlocks(blocks);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Link 1 Block:\nPhaseBlock 5-8 ext 0-8 hc 3-8\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Link block 1 k_wt 0.000000 f_wt 3000.000000 FLIP \n"), std::string::npos) << err;
  EXPECT_NE(err.find("CombinedBlock 1:\nPhaseBlock 0-8 ext 0-8 hc 0-8\n"
                     "Evts: 0:1/0 1:1/0 2:1/0 3:1/0 4:1/0 5:1/0 6:1/0 7:1/0 \nReads: 0:2 1:1 \n"),
            std::string::npos)
      << err;
}

TEST(KeepClampedBlock, ABlockThatTheClampEmptiesIsDropped) {
  struct Case {
    const char* name;
    uint32_t s, e;
    int level;
    bool kept;
    uint32_t cs, ce;
    const char* err;
  } cases[] = {
      {"inside", 120, 180, 1, true, 120, 180, ""},
      {"clamped both ends", 50, 400, 1, true, 100, 300, ""},
      {"after the variants", 300, 350, 1, false, 0, 0, "Invalid block\n"},
      {"before the variants, quiet", 20, 100, 0, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<PhaseBlock> blocks(2);
    std::deque<std::deque<PhaseRegion>> regions(2);
    regions.back().push_back({"c1", 1, 2, kRegionPhased});
    PhaseBlock& pb = blocks.back();
    pb.s = pb.rs = pb.ext_s = c.s;
    pb.e = pb.re = pb.ext_e = c.e;
    testing::internal::CaptureStderr();
    bool kept;
    {
      DebugLevel level(c.level);
      kept = PHASER::keepClampedBlock(blocks, regions, 100, 300);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(kept, c.kept);
    ASSERT_EQ(blocks.size(), c.kept ? 2u : 1u);
    ASSERT_EQ(regions.size(), blocks.size());
    if (c.kept) {
      EXPECT_EQ(blocks.back().s, c.cs);
      EXPECT_EQ(blocks.back().e, c.ce);
      EXPECT_EQ(regions.back().size(), 1u);
    } else {
      EXPECT_TRUE(regions.back().empty());
    }
  }
}

// Whole regions through the engine, over reads of two planted haplotypes.
class RegionPhasingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("samtools") || !have_tool("bgzip") || !have_tool("tabix")) GTEST_SKIP() << "htslib tools needed";
  }

  // Every 'A' of c1 from `from` on, one in `every`, up to n of them: the
  // fixture's het records are A>G.
  static std::vector<Locus> sites(Locus from, size_t n, size_t every) {
    std::vector<Locus> out;
    const std::string& c1 = phaserfix::c1Bases();
    size_t seen = 0;
    for (Locus p = from; p < c1.size() && out.size() < n; ++p)
      if (c1[p] == 'A' && seen++ % every == 0) out.push_back(p);
    return out;
  }

  // A read of [start, start + len) showing G at the sites of haplotype 1
  // (odd sites for haplotype 0, even ones for haplotype 1).
  static std::string read(const std::string& name, Locus start, Locus len, int hap, const std::vector<Locus>& at) {
    std::string row = phaserfix::read(name, start, len);
    const size_t seq = row.find('\t', row.find("M\t") + 2) + 5;  // after "\t*\t0\t0\t"
    for (size_t i = 0; i < at.size(); ++i)
      if (at[i] >= start && at[i] < start + len && static_cast<int>(i % 2) == hap) row[seq + (at[i] - start)] = 'G';
    return row;
  }

  // Phases shard [0, c1 end) with reads of both haplotypes tiling [a, b).
  std::unique_ptr<VariantPhaser::Result> phase(const std::vector<Locus>& at, Locus a, Locus b) {
    std::string reads, records;
    std::vector<std::pair<Locus, std::string>> rows;
    int n = 0;
    for (Locus s = a; s + 3000 <= b; s += 250)
      for (int hap = 0; hap < 2; ++hap) rows.emplace_back(s, read("h" + std::to_string(hap + 1) + "_" + std::to_string(n++), s, 3000, hap, at));
    for (const auto& r : rows) reads += r.second;
    for (Locus p : at) records += phaserfix::het(phaserfix::kC1, p);
    in.write(reads, records);
    if (HasFatalFailure()) return nullptr;
    vp = in.phaser({"-v", in.dir.file("in.vcf.gz"), in.dir.file("out.vcf.gz")});
    walker = std::make_unique<phaserfix::Walker>(in);
    VariantPhaser::Engine engine(&walker->ctx, *vp);
    std::unique_ptr<Algo::Result> r = walker->walk(engine, phaserfix::kC1, 0, phaserfix::kC1Length);
    return std::unique_ptr<VariantPhaser::Result>(static_cast<VariantPhaser::Result*>(r.release()));
  }

  phaserfix::PhaserInputs in;
  std::unique_ptr<VariantPhaser> vp;
  std::unique_ptr<phaserfix::Walker> walker;
};

TEST_F(RegionPhasingRun, TwoPlantedHaplotypesBecomeOneBlock) {
  const std::vector<Locus> at = sites(20000, 24, 40);
  ASSERT_GE(at.size(), 24u);
  auto result = phase(at, at.front() - 1000, at.back() + 1500);
  ASSERT_TRUE(result);
  // The shard starts its contig: its only block is the tail.
  ASSERT_TRUE(result->tailBlock);
  EXPECT_FALSE(result->headBlock);
  EXPECT_TRUE(result->blocks.empty());
  const PhaseBlock& pb = *result->tailBlock;
  EXPECT_EQ(pb.s, at.front());
  EXPECT_EQ(pb.e, at.back() + 1);
  ASSERT_EQ(pb.variants.size(), at.size());
  ASSERT_EQ(pb.haps.size(), 2u);
  // One orientation throughout: a haplotype holds G at every other site.
  const int h = pb.haps[0][0] == 1 ? 0 : 1;
  for (size_t i = 0; i < at.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pb.variants[i].pos, static_cast<int32_t>(at[i]));
    EXPECT_EQ(pb.haps[static_cast<size_t>(h)][i], i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(pb.haps[static_cast<size_t>(1 - h)][i], i % 2 == 0 ? 0 : 1);
  }
  EXPECT_FALSE(result->regions.empty());
}

TEST_F(RegionPhasingRun, TheDebugBitFourWritesTheGraphFiles) {
  const std::vector<Locus> at = sites(20000, 12, 40);
  const std::filesystem::path before = std::filesystem::current_path();
  TempDir cwd;
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  testing::internal::CaptureStderr();
  {
    // The algo takes its level from the environment when it is made.
    DebugLevel level(0);
    setenv("dbgloc", "c1#4", 1);
    phase(at, at.front() - 1000, at.back() + 1500);
    unsetenv("dbgloc");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(before);
  const std::string tag = "A" + std::to_string(at.front()) + "_" + std::to_string(at.back() + 1);
  EXPECT_NE(err.find("Region c1:" + std::to_string(at.front()) + "-" + std::to_string(at.back() + 1) + " ("),
            std::string::npos)
      << err.substr(0, 2000);
  EXPECT_NE(err.find("Features : "), std::string::npos);
  for (const char* stage : {"init", "prune", "done"}) {
    SCOPED_TRACE(stage);
    const std::string file = cwd.file("split_" + tag + "_" + stage + ".dot");
    ASSERT_TRUE(std::filesystem::exists(file));
    if (have_tool("dot")) {
      EXPECT_EQ(run_shell("dot -Tsvg " + samrun::q(file) + " > /dev/null").status, 0);
    }
  }
}

TEST(RegionPhasingDeath, OnlyTheDiploidProgrammeIsReached) {
  // The option parser refuses other ploidies; the region code guards itself
  // too, rather than phase nothing and end well.
  phaserfix::PhaserInputs in;
  if (!have_tool("samtools") || !have_tool("bgzip") || !have_tool("tabix")) GTEST_SKIP() << "htslib tools needed";
  in.write("", phaserfix::het(phaserfix::kC1, 100));
  auto vp = in.phaser({"-v", in.dir.file("in.vcf.gz"), in.dir.file("out.vcf.gz")});
  EXPECT_THROW(in.phaser({"--ploidy", "3", "-v", in.dir.file("in.vcf.gz"), in.dir.file("o3.vcf.gz")}),
               InvalidArgument);
  vp->param.ploidy = 3;
  phaserfix::Walker walker(in);
  VariantPhaser::Engine engine(&walker.ctx, *vp);
  std::vector<PHASER::SNPEvent> events(1);
  events[0].pos = 99;
  EXPECT_DEATH(engine.execRegionByClustering(events, 0, 1000), "ploidy == 2");
}

}  // namespace
