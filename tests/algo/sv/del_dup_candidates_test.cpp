// Deletions and duplications from opposite clips, their realignment
// candidates, and the passes that write candidate lists and realigned clips
// back as imprecise records, on planted junctions of a random reference.
#include "algo/sv/del_dup_candidates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_seq_test_util.h"
#include "algo/sv/sv_state_test_util.h"
#include "support/process.h"

namespace {

using svtest::StateRun;

constexpr uint32_t kLeft = 1000, kRight = 2000;

// An R breakend whose anchor ends at the left junction and an L breakend
// whose full text lies under the R text at shift `t` (the agreeing shift is
// then n = t - 10, with 30 clip bases on L and 40 anchor bases on R).
struct ClipPair {
  PointMtStruct r, l;
  std::string rR, rL;
};
ClipPair plantedPair(WordPool& pool, std::mt19937& rng, int t, uint32_t rPos, uint32_t lPos, uint32_t rMapq = 300,
                     uint32_t lMapq = 300) {
  const std::string anchorR = svtest::randomText(rng, 40), clipR = svtest::randomText(rng, 30);
  const std::string fR = anchorR + clipR;
  const std::string fL = t >= 0 ? fR.substr(t) + svtest::randomText(rng, t + 10) : svtest::randomText(rng, -t) + fR;
  ClipPair p;
  p.r = svtest::breakend('R', rPos, clipR, anchorR, pool, 5, rMapq);
  p.l = svtest::breakend('L', lPos, fL.substr(0, 30), fL.substr(30), pool, 5, lMapq);
  p.rR = anchorR;
  p.rL = fL.substr(30);
  return p;
}

TEST(JoinClipPair, AgreeingShiftsUpToTenBasesBack) {
  struct Case {
    int t;
    bool joined;
  };
  const Case cases[] = {{10, true}, {5, true}, {0, true}, {-1, false}, {11, false}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    StateRun run;
    ClipPair p = plantedPair(run.pool, rng, c.t, kLeft, kRight);
    bool joined = false;
    const std::string text = run.records([&](SvCallState& s) { joined = joinClipPair(p.r, p.l, "c1", "c1", s); });
    EXPECT_EQ(joined, c.joined);
    EXPECT_EQ(breakend_active(p.r, run.groups), !c.joined);
    EXPECT_EQ(breakend_active(p.l, run.groups), !c.joined);
    if (!c.joined) {
      EXPECT_EQ(text, "");
      EXPECT_TRUE(run.state.reported.empty());
      continue;
    }
    const int n = c.t - 10;
    ASSERT_EQ(run.state.reported.size(), 1u);
    EXPECT_EQ(run.state.reported[0].first, p.rR + p.rL);
    EXPECT_EQ(run.state.reported[0].second, 40);
    // H = L.pos + 1 - n, K = R.pos: POS K, END H.
    const int end = static_cast<int>(kRight) + 1 - n;
    EXPECT_EQ(text, "c1\t1000\t.\t" + p.rL.substr(0, 1) + "\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=" +
                        std::to_string(end - 1000) + ";SOMATIC;CIEND=-100,100;END=" + std::to_string(end) +
                        "\tGT\t./.\n");
    EXPECT_EQ(run.state.counter, 1u);
  }
}

// The first stage's junction texts carry read errors: one letter in 16 of
// the overlap may differ, more may not.
TEST(JoinClipPair, ReadErrorsInTheTexts) {
  std::mt19937 rng(15);
  for (int errors : {3, 4}) {
    SCOPED_TRACE(errors);
    StateRun run;
    ClipPair p = plantedPair(run.pool, rng, 10, kLeft, kRight);
    // The overlap at n = 0 is 60 letters (shift 10 of 70 under 80): 3 errors allowed.
    std::string alt = altSequence(p.l), ref = refSequence(p.l);
    for (int e = 0; e < errors - 1; ++e) svtest::mutate(alt, 3 + 7 * e);
    svtest::mutate(ref, 5);
    packRecordSequence(p.l, alt, ref, run.pool);
    bool joined = false;
    run.records([&](SvCallState& s) { joined = joinClipPair(p.r, p.l, "c1", "c1", s); });
    EXPECT_EQ(joined, errors <= 60 / 16);
  }
}

TEST(JoinClipPair, SidesActivityTypesAndSizeWindow) {
  std::mt19937 rng(6);
  auto typeOf = [&](uint32_t rPos, uint32_t lPos, const char* mate, uint32_t minSize, uint32_t maxSize) {
    StateRun run(minSize, maxSize);
    ClipPair p = plantedPair(run.pool, rng, 10, rPos, lPos);
    std::string text = run.records([&](SvCallState& s) { EXPECT_TRUE(joinClipPair(p.r, p.l, "c1", mate, s)); });
    const size_t at = text.find("SVTYPE=");
    return at == std::string::npos ? std::string("none") : text.substr(at + 7, 3);
  };
  // Size |H - K| = |L.pos + 1 - R.pos|: 1001 for (1000, 2000).
  EXPECT_EQ(typeOf(kLeft, kRight, "c1", 1001, 1001), "DEL");
  EXPECT_EQ(typeOf(kLeft, kRight, "=", 1002, 5000), "none");
  EXPECT_EQ(typeOf(kLeft, kRight, "c1", 100, 1000), "none");
  EXPECT_EQ(typeOf(kRight, kLeft, "c1", 100, 5000), "DUP");  // R right of L
  EXPECT_EQ(typeOf(kLeft, kRight, "c2", 5000, 5000), "FUS");  // no size test across contigs

  StateRun run;
  ClipPair p = plantedPair(run.pool, rng, 10, kLeft, kRight);
  EXPECT_FALSE(joinClipPair(p.l, p.r, "c1", "c1", run.state));  // sides swapped
  p.l.active = 0;
  EXPECT_FALSE(joinClipPair(p.r, p.l, "c1", "c1", run.state));
}

// One side below mean MAPQ 5: a DS candidate probing the well-mapped
// side's partner; both below: DD with both anchors.
TEST(JoinClipPair, PoorlyMappedSidesBecomeCandidates) {
  struct Case {
    const char* name;
    uint32_t rMapq, lMapq;
    bool dd;
    int direction;
  };
  const Case cases[] = {{"R low", 24, 300, false, -1}, {"L low", 300, 24, false, 1}, {"both low", 24, 24, true, 1}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRun run;
    ClipPair p = plantedPair(run.pool, rng, 8, kLeft, kRight, c.rMapq, c.lMapq);
    const std::string text =
        run.records([&](SvCallState& s) { EXPECT_TRUE(joinClipPair(p.r, p.l, "c1", "c1", s)); });
    EXPECT_EQ(text, "");
    EXPECT_EQ(run.state.counter, 0u);
    ASSERT_EQ(run.state.DS.size(), c.dd ? 0u : 1u);
    ASSERT_EQ(run.state.DD.size(), c.dd ? 1u : 0u);
    const SVCandidate& e = c.dd ? run.state.DD[0] : run.state.DS[0];
    EXPECT_EQ(e.direction, c.direction);
    EXPECT_EQ(e.offsetA, -2);
    EXPECT_EQ(e.name, "c1");
    EXPECT_EQ(e.support, 5);
    EXPECT_EQ(e.refBase, p.rL[0]);
    EXPECT_DOUBLE_EQ(e.mapqA, c.rMapq / 5.0);
    EXPECT_DOUBLE_EQ(e.mapqB, c.lMapq / 5.0);
    EXPECT_EQ(e.probe1, c.direction == 1 && !c.dd ? p.rL : p.rR);
    EXPECT_EQ(e.probe2, c.dd ? p.rL : "");
    EXPECT_EQ(e.posA, c.direction == 1 ? 1000 : 2000);
    EXPECT_EQ(e.posB, c.direction == 1 ? 2000 : 1000);
    EXPECT_FALSE(breakend_active(p.r, run.groups));
    EXPECT_EQ(run.state.reported.size(), 1u);
  }
}

// The scan takes the first later partner for DEL, then the first earlier
// one for DUP; retired breakends are not joined twice.
TEST(JoinOppositeClips, LaterPartnersThenEarlierOnes) {
  std::mt19937 rng(9);
  StateRun run;
  ClipPair del = plantedPair(run.pool, rng, 10, 1000, 2000);
  ClipPair dup = plantedPair(run.pool, rng, 10, 6000, 5000);
  run.table["c1"] = {del.r, del.l, dup.l, dup.r};
  const std::string text = run.records([](SvCallState& s) { joinOppositeClips(s); });
  EXPECT_NE(text.find("c1\t1000\t.\t"), std::string::npos) << text;
  EXPECT_NE(text.find("SVTYPE=DEL"), std::string::npos);
  EXPECT_NE(text.find("c1\t5001\t.\t"), std::string::npos) << text;
  EXPECT_NE(text.find("SVTYPE=DUP"), std::string::npos);
  EXPECT_EQ(run.state.counter, 2u);
  for (const PointMtStruct& b : run.table["c1"]) EXPECT_FALSE(breakend_active(b, run.groups));
}

TEST(CandidateListWriters, SizesExactlyAtTheBoundsWritten) {
  SVCandidate inv;
  inv.name = "c1";
  inv.posA = 2000;
  inv.posB = 1000;
  inv.refBase = 'G';
  for (uint32_t minSize : {1001u, 1002u}) {
    StateRun run(minSize, 1001);
    const std::string text = run.records([&](SvCallState& s) { writeListImprecise({inv}, "INV", s); });
    if (minSize == 1001)
      EXPECT_EQ(text, "c1\t1000\t.\tG\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=1001;SOMATIC;"
                      "CIEND=-100,100;END=2001\tGT\t./.\n");
    else
      EXPECT_EQ(text, "");
  }
  // DS/DD: c = posA, d = posB (swapped unless direction +1), e = d - offsetA + 1.
  struct Case {
    int posA, posB, offset, direction;
    const char* type;
    int pos, end;
  };
  const Case cases[] = {{1000, 2000, -3, 1, "DEL", 1000, 2004},
                        {2000, 1000, 0, -1, "DEL", 1000, 2001},
                        {2000, 1000, 0, 1, "DUP", 1001, 2000}};
  for (const Case& c : cases) {
    SVCandidate e;
    e.name = "c1";
    e.posA = c.posA;
    e.posB = c.posB;
    e.offsetA = c.offset;
    e.direction = c.direction;
    e.refBase = 'T';
    const int size = c.end - c.pos;
    for (int shrink : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.posA) + " " + std::to_string(shrink));
      StateRun run(100, static_cast<uint32_t>(size - shrink));
      const std::string text = run.records([&](SvCallState& s) { writeJoinedImprecise({e}, s); });
      if (shrink) {
        EXPECT_EQ(text, "");
        continue;
      }
      EXPECT_NE(text.find(std::string("c1\t") + std::to_string(c.pos) + "\t.\tT\t<" + c.type + ">"), std::string::npos)
          << text;
      EXPECT_NE(text.find(";END=" + std::to_string(c.end) + "\t"), std::string::npos) << text;
    }
  }
}

// Realigned single clips: own contig, side L from hit + clip length; another
// contig only with the FUS flag, reported either way; a missing hit vector
// is reported by name.
TEST(EmitRealignedClips, OwnContigOtherContigAndMissingHits) {
  std::mt19937 rng(11);
  const std::string clip = svtest::randomText(rng, 30), anchor = svtest::randomText(rng, 40);
  struct Case {
    const char* name;
    char side;
    const char* hitContig;
    int hitPos;
    bool fus;
    std::string expect;  // "TYPE POS END", or ""
  };
  const Case cases[] = {
      {"R own, hit right", 'R', "c1", 3000, false, "DEL 1000 3000"},
      {"L own, hit + clip left", 'L', "c1", 500, false, "DEL 530 1000"},
      {"L own, hit + clip right", 'L', "c1", 4000, false, "DUP 1000 4030"},
      {"R elsewhere, flag off", 'R', "c2", 3000, false, ""},
      {"R elsewhere, flag on", 'R', "c2", 3000, true, "FUS 1030 3000"},
      {"no hit", 'R', "", RealignHit::kNone, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRun run;
    run.table["c1"] = {svtest::breakend(c.side, 1000, clip, anchor, run.pool)};
    RealignMap realign{{"c1", {&run.table["c1"][0]}}};
    RealignHitMap hits{{"c1", {RealignHit()}}};
    hits["c1"][0].contig = c.hitContig;
    hits["c1"][0].pos = c.hitPos;
    const std::string text = run.records([&](SvCallState& s) { emitRealignedClips(realign, hits, c.fus, s); });
    const bool hit = c.hitPos != RealignHit::kNone;
    EXPECT_EQ(breakend_active(run.table["c1"][0], run.groups), !hit);
    EXPECT_EQ(run.state.reported.size(), hit ? 1u : 0u);
    if (c.expect.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    char type[4];
    int pos = 0, end = 0;
    ASSERT_EQ(std::sscanf(c.expect.c_str(), "%3s %d %d", type, &pos, &end), 3);
    EXPECT_EQ(text.substr(0, text.find("\t<")), "c1\t" + std::to_string(pos) + "\t.\t" + clip.substr(0, 1));
    EXPECT_NE(text.find(std::string("SVTYPE=") + type + ";"), std::string::npos) << text;
    EXPECT_NE(text.find(";END=" + std::to_string(end) + "\t"), std::string::npos) << text;
    EXPECT_EQ(run.state.reported[0].first, anchor + clip);
  }
  StateRun run;
  run.table["c9"] = {svtest::breakend('R', 10, clip, anchor, run.pool)};
  RealignMap realign{{"c9", {&run.table["c9"][0]}}};
  RealignHitMap none;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run.records([&](SvCallState& s) { emitRealignedClips(realign, none, true, s); }), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find hit record for c9\n");
}

// Well mapped, and either long and supported enough by the later rule or by
// the initial one.
TEST(WriteSingleClipReads, SupportRule) {
  struct Case {
    int clip, support;
    uint32_t mapq;
    bool written;
  };
  // MinMutLen 40 / MinReadSupport 8, InitMinMutLen 70 / InitMinReadSupport 5.
  const Case cases[] = {{41, 8, 300, true},  {40, 8, 300, false}, {41, 7, 300, false}, {71, 5, 300, true},
                        {70, 5, 300, false}, {71, 4, 300, false}, {71, 9, 44, false}, {71, 9, 45, true}};
  std::mt19937 rng(12);
  StateRun run;
  std::vector<PointMtStruct>& list = run.table["chr1_random"];
  for (const Case& c : cases)
    list.push_back(svtest::breakend('L', 100, svtest::randomText(rng, c.clip), "ACGTACGTAC", run.pool, c.support,
                                    c.mapq));
  list.push_back(list[0]);
  list.back().active = 0;
  std::vector<PointMtStruct*> breakends;
  for (PointMtStruct& b : list) breakends.push_back(&b);
  std::vector<RealignHit> hits;
  const std::string fastq = printed([&](FILE* f) {
    writeSingleClipReads(breakends, "chr1_random", hits, f, {40, 8, 70, 5}, run.state);
  });
  ASSERT_EQ(hits.size(), breakends.size());
  std::string expect;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hits[i].pos, RealignHit::kNone);
    EXPECT_EQ(hits[i].support, cases[i].written ? cases[i].support : 0);
    if (!cases[i].written) continue;
    EXPECT_DOUBLE_EQ(hits[i].meanMapq, double(cases[i].mapq) / cases[i].support);
    const std::string clip = altSequence(list[i]);
    expect += "@RS_chr1_random_" + std::to_string(i) + "\n" + clip + "\n+\n" + clip + "\n";
  }
  EXPECT_EQ(fastq, expect);
}

// Coverage files of two sources over one contig: depth `a` before 1500 and
// `b` from there on in the second source, 10 everywhere in the first.
class CoverageChoice : public testing::Test {
 protected:
  void SetUp() override {
    writeDepths(dir.file("n_c1.bpu"), 10, 10);
    writeDepths(dir.file("t_c1.bpu"), 10, 4);
    sources = CoverageSources({dir.file("n"), dir.file("t")});
  }
  static void writeDepths(const std::string& path, uint32_t before, uint32_t after) {
    std::vector<uint32_t> d(4000);
    for (size_t i = 0; i < d.size(); ++i) d[i] = i + 1 < 1500 ? before : after;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size() * 4);
  }
  TempDir dir;
  CoverageSources sources;
};

TEST_F(CoverageChoice, NearestFittingEndWithinTheSpan) {
  SVCandidate base;
  base.posA = 1000;
  base.posB = 3000;
  base.name = "c0";
  StrandPositions lists;
  lists["c1"][1] = {3900, 2600, 2500};
  lists["c1"][0] = {2200};
  {
    // Without sources: the nearest listed end within the span.
    SVCandidate e = base;
    CoverageSources none;
    chooseCoverageEnd(e, lists, 1200, 1, none, "c1");
    EXPECT_EQ(e.posA, 2500);
    EXPECT_EQ(e.posB, 1200);
    EXPECT_EQ(e.name, "c1");
  }
  {
    // Every listed position as far as the span or farther: unchanged.
    SVCandidate e = base;
    e.posB = 2300;  // span 1300
    StrandPositions far;
    far["c1"][1] = {2500, 3900};
    CoverageSources none;
    chooseCoverageEnd(e, far, 1200, 1, none, "c1");
    EXPECT_EQ(e.posA, 1000);
    EXPECT_EQ(e.posB, 2300);
    EXPECT_EQ(e.name, "c0");
    chooseCoverageEnd(e, far, 1200, 1, none, "c2");  // no list for the contig
    EXPECT_EQ(e.posB, 2300);
  }
  {
    // Side 0: (g, h) = (c, f). Over [1200, 2200) the tumour depth drops
    // (ratio < 1): g < h takes it; a gain would be skipped.
    SVCandidate e = base;
    chooseCoverageEnd(e, lists, 1200, 0, sources, "c1");
    EXPECT_EQ(e.posA, 1200);
    EXPECT_EQ(e.posB, 2200);
    // h < g with a loss is skipped.
    SVCandidate f = base;
    StrandPositions before;
    before["c1"][0] = {1100};
    chooseCoverageEnd(f, before, 1600, 0, sources, "c1");
    EXPECT_EQ(f.posA, 1000);
  }
}

TEST_F(CoverageChoice, PartnerByLowestRatioSum) {
  SVCandidate e;
  e.ratioB = 0.9f;
  StrandPartners partners;
  partners["c1"][1].pos = 1200;
  partners["c1"][1].coverages = {10, 10};
  float best = std::numeric_limits<float>::infinity();
  const std::vector<float> own = sources.around(2500, "c1");
  ASSERT_FLOAT_EQ(CoverageSources::ratio(own), 0.4f);
  choosePartnerByCoverage(e, partners, best, own, 2500, 1, "c1");
  EXPECT_EQ(e.posA, 1200);
  EXPECT_EQ(e.posB, 2500);
  EXPECT_EQ(e.direction, 1);
  EXPECT_FLOAT_EQ(best, 1.4f);
  EXPECT_EQ(e.coverageA, partners["c1"][1].coverages);
  EXPECT_EQ(e.coverageB, own);
  // Side 1 wants the partner before a; side 0 after; a worse sum is left.
  SVCandidate f;
  f.ratioB = 0.9f;
  float fresh = std::numeric_limits<float>::infinity();
  choosePartnerByCoverage(f, partners, fresh, own, 1100, 1, "c1");
  EXPECT_EQ(f.posA, 0);
  choosePartnerByCoverage(e, partners, best, own, 2600, 1, "c1");
  EXPECT_EQ(e.posB, 2500);
  // Own ratio not below ratioB: nothing.
  SVCandidate g;
  g.ratioB = 0.3f;
  choosePartnerByCoverage(g, partners, fresh, own, 2500, 1, "c1");
  EXPECT_EQ(g.posA, 0);
}

}  // namespace
