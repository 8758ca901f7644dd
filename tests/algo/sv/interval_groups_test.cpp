// The read-pair windows of paired breakends and insertion candidates, the
// resolution walk used without read pairs, and the read-pair count against
// the windows.
#include "algo/sv/interval_groups.h"

#include <gtest/gtest.h>

#include "algo/sv/sv_resolve_test_util.h"

namespace {

using namespace svtest;

// The pairs through the walk with the detection's arguments (extraReach
// 100, marks on, mark and pass scores 30); what it wrote to the SV file.
std::string generate(ResolveScene& s, const BreakendPairMap& pairs, int mode, IntervalGroups& g, Locus& span,
                     uint32_t& counter) {
  return s.records([&] {
    g = GenerateIntervalsFromConnectedBNDs(pairs, s.groups, mode, 100, true, 0, s.q, 30, s.called, s.out, nullptr, 30,
                                           span, s.contigs, counter);
  });
}

TEST(IntervalGroups, WindowBoundsAtContigStart) {
  struct Case {
    char side;
    uint32_t pos;
    uint32_t lo, up;
  };
  const Case cases[] = {{'L', 20, 0, 519},   {'L', 21, 0, 520},   {'L', 22, 1, 521},
                        {'R', 600, 0, 619},  {'R', 601, 0, 620},  {'R', 602, 1, 621}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.side) + " at " + std::to_string(c.pos));
    const auto [lo, up] = junctionWindow(c.side, c.pos, 100);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(up, c.up);
  }
}

// Rows by facing, columns by the first breakend's side; consumed breakends
// get nothing; only the first junction has a window, carrying the second.
TEST(IntervalGroups, WindowsByRowAndColumn) {
  struct Case {
    const char* name;
    char side1, side2;
    uint32_t contig2;
    int row, col;
  };
  const Case cases[] = {{"R then L", 'R', 'L', 1, 0, 1},
                        {"L then R", 'L', 'R', 0, 0, 0},
                        {"L then L, one contig", 'L', 'L', 0, 1, 0},
                        {"R then R, two contigs", 'R', 'R', 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveScene s;
    PointMtStruct* b1 = s.add(c.side1, 5000);
    PointMtStruct* b2 = s.add(c.side2, 9000);
    PointMtStruct* gone = s.add('L', 7000);
    gone->active = 0;
    BreakendPairMap pairs;
    pairs["chr1"][0].push_back(new BNDIndex(ResolveScene::pair(b1, 0, b2, c.contig2)));
    pairs["chr1"][1].push_back(new BNDIndex(ResolveScene::pair(b1, 0, gone, 1)));
    Locus span = 7;
    uint32_t counter = 0;
    IntervalGroups g;
    EXPECT_EQ(generate(s, pairs, 1, g, span, counter), "");
    size_t windows = 0;
    for (const auto& row : g)
      for (const auto& col : row)
        for (const auto& [contig, byLo] : col)
          for (const auto& [lo, list] : byLo) windows += list.size();
    ASSERT_EQ(windows, 1u);
    const auto [lo1, up1] = junctionWindow(c.side1, 5000, 100);
    const auto [lo2, up2] = junctionWindow(c.side2, 9000, 100);
    const std::vector<RPRangeStruct>& w = g[c.row][c.col].at(0).at(lo1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].UpBound, up1);
    EXPECT_EQ(w[0].mateLoBound, lo2);
    EXPECT_EQ(w[0].mateUpBound, up2);
    EXPECT_EQ(w[0].bnd, pairs["chr1"][0][0]);
    EXPECT_EQ(span, up1 - lo1);
    EXPECT_EQ(b1->active, 1);
    EXPECT_EQ(b2->active, 1);
    deleteBreakendPairs(pairs);
  }
}

// Without read pairs each pair is resolved at once: with pass and mark
// scores 30, 29.4 is written "q30" and marks nothing, 29.6 passes and marks
// both junctions.
TEST(IntervalGroups, ResolutionModeScoresAgainstThirty) {
  for (const double score : {29.4, 29.6}) {
    SCOPED_TRACE(score);
    ResolveScene s;
    s.silence();
    s.q.ramp[4] = {0, 1, score};  // sees 2,147,483,647: no read-pair count taken
    PointMtStruct* b1 = s.add('R', 5000);
    PointMtStruct* b2 = s.add('L', 9000);
    BreakendPairMap pairs;
    pairs["chr1"][0].push_back(new BNDIndex(ResolveScene::pair(b1, 0, b2, 1)));
    Locus span = 0;
    uint32_t counter = 2;
    IntervalGroups g;
    const std::string text = generate(s, pairs, 0, g, span, counter);
    const std::vector<std::string> l = lines(text);
    ASSERT_EQ(l.size(), 2u) << text;
    const bool pass = score > 29.5;
    for (const std::string& line : l) {
      EXPECT_EQ(fields(line)[5], pass ? "30" : "29");
      EXPECT_EQ(fields(line)[6], pass ? "PASS" : "q30");
    }
    EXPECT_EQ(fields(l[0])[2], "bnd_2");
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(s.marks(1, "chr1", 4999), pass ? 1u : 0u);
    EXPECT_EQ(s.marks(0, "chr2", 9000), pass ? 1u : 0u);
    EXPECT_EQ(b1->active, 0);
    EXPECT_EQ(b2->active, 0);
    EXPECT_EQ(g.size(), 3u);
    for (const auto& row : g) EXPECT_TRUE(row[0].empty() && row[1].empty());
    deleteBreakendPairs(pairs);
  }
}

// The void form: both windows of an insertion candidate at pos1 in row 2,
// or, without read pairs, an ins_ record with the fixed evidence.
TEST(IntervalGroups, InsertionCandidates) {
  ResolveScene s;
  PointMtStruct* l = s.add('L', 1000);
  PointMtStruct* r = s.add('R', 1003);
  InsertionMap pairs;
  BNDIndex p = ResolveScene::pair(l, 0, r, 0);
  p.pos1 = 999;
  pairs["chr1"][0].push_back(p);
  IntervalGroups g = emptyIntervalGroups();
  Locus span = 0;
  int32_t counter = 0;
  GenerateIntervalsFromConnectedBNDs(pairs, 1, s.out, s.groups, s.called, true, g, s.q, 30, counter, 100, 30,
                                     nullptr, span);
  const RPRangeStruct& wl = g[2][0].at(0).at(999 - 21).at(0);
  const RPRangeStruct& wr = g[2][1].at(0).at(999 - 600).at(0);
  EXPECT_EQ(wl.UpBound, 999u + 499);
  EXPECT_EQ(wr.UpBound, 999u + 20);
  EXPECT_EQ(wl.mateLoBound, 999u - 600);
  EXPECT_EQ(wr.mateLoBound, 999u - 21);
  EXPECT_EQ(span, 620u);
  EXPECT_EQ(l->active, 1);

  // Resolution: no entry test, full extension credit, the L junction base.
  const std::string text = s.records([&] {
    GenerateIntervalsFromConnectedBNDs(pairs, 0, s.out, s.groups, s.called, true, g, s.q, 30, counter, 100, 30,
                                       nullptr, span);
  });
  const std::vector<std::string> f = fields(lines(text).at(0));
  EXPECT_EQ(f[0], "chr1");
  EXPECT_EQ(f[1], "999");
  EXPECT_EQ(f[2], "ins_0");
  EXPECT_EQ(f[3], "G");
  EXPECT_EQ(f[6], "PASS");
  EXPECT_EQ(s.marks(0, "chr1", 999), 1u);
  EXPECT_EQ(s.marks(1, "chr1", 999), 1u);
  EXPECT_EQ(l->active, 0);
}

// A read counts against a window holding it only when its mate lies in the
// partner window on the partner's contig; row 2 needs no mate.
TEST(IntervalGroups, CountPairInRanges) {
  ResolveScene s;
  PointMtStruct* b1 = s.add('L', 5000);
  PointMtStruct* b2 = s.add('R', 9000);
  BreakendPairMap pairs;
  pairs["chr1"][0].push_back(new BNDIndex(ResolveScene::pair(b1, 0, b2, 1)));
  Locus span = 0;
  uint32_t counter = 0;
  IntervalGroups g;
  generate(s, pairs, 1, g, span, counter);
  const WindowMap& row0 = g[0][0].at(0);
  WindowSlices slices;
  slices[0][0] = {true, row0.begin(), row0.end()};
  slices[2][0] = {true, row0.begin(), row0.end()};
  struct Case {
    const char* name;
    unsigned row;
    unsigned pos;
    const char* mateContig;
    unsigned matePos;
    bool counted;
  };
  // Windows: chr1 [4979, 5499), mate chr2 [8399, 9019).
  const Case cases[] = {{"both in", 0, 5000, "chr2", 9000, true},
                        {"mate on the wrong contig", 0, 5000, "chr1", 9000, false},
                        {"mate below the partner window", 0, 5000, "chr2", 8398, false},
                        {"mate at the partner's end", 0, 5000, "chr2", 9019, false},
                        {"read before the window", 0, 4978, "chr2", 9000, false},
                        {"read at the window's end", 0, 5499, "chr2", 9000, false},
                        {"row 2 needs no mate", 2, 5000, "chr1", 1, true},
                        {"slice absent", 1, 5000, "chr2", 9000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowCounts counts(3, std::vector<std::map<unsigned, std::map<unsigned, std::array<uint32_t, 2>>>>(2));
    CountPairInRanges(slices, c.mateContig, c.pos, c.row, true, 0, c.matePos, counts, s.contigs);
    const auto& m = counts[c.row][0];
    const uint32_t n = m.count(4979) && m.at(4979).count(0) ? m.at(4979).at(0)[1] : 0;
    EXPECT_EQ(n, c.counted ? 1u : 0u);
    if (c.counted) {
      EXPECT_EQ(m.at(4979).at(0)[0], 0u);
    }
  }
  deleteBreakendPairs(pairs);
}

}  // namespace
