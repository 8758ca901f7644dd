// The breakend-pair and insertion resolvers: which pairs each pass takes,
// what it retires, marks and writes, and both scores against the Python
// rendering of the ramp tables.
#include "algo/sv/bnd_resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "algo/sv/sv_qual_oracle.h"
#include "algo/sv/sv_resolve_test_util.h"

namespace {

using namespace svtest;

// The gap limits are consistent with the L position minus the R position in the one-contig cases:
// L 1000 and R 1005 give -5, inside; L 1000 and R 1100 give -100, below -20; R 1000 and L 1400
// give 400, inside; L 1600 gives 600, above 500.
constexpr int kMinGap = -20, kMaxGap = 500, kMargin = 10;

// The first breakend is always on chr1, index 0; contig2 is the index of the second one's contig,
// 0 for chr1 and 1 for chr2.
struct BndCase {
  const char* name;
  char side1;
  uint32_t pos1;
  uint32_t contig2;
  char side2;
  uint32_t pos2;
  uint32_t pairCount1;
  // Selects the round: it is passed as the last argument and also decides whether the table of
  // marks or a null pointer is handed over.
  bool checkPairs;
  bool written;
  bool marked;
};

TEST(ResolveBNDPairs, EntryTestAndMarks) {
  // markScore 0: every written pair that may mark does.
  const BndCase cases[] = {
      {"two contigs, no case read pair: left for later", 'R', 5000, 1, 'L', 9000, 0, true, false, false},
      {"two contigs with a case read pair", 'R', 5000, 1, 'L', 9000, 2, true, true, true},
      {"insertion-like, no read pair: written, marks nothing", 'L', 1000, 0, 'R', 1005, 0, true, true, false},
      {"insertion-like the other way round", 'R', 1000, 0, 'L', 1400, 0, true, true, false},
      {"one contig, too far apart for an insertion", 'R', 1000, 0, 'L', 1600, 0, true, false, false},
      {"L before R beyond MinGap", 'L', 1000, 0, 'R', 1100, 0, true, false, false},
      {"second round: no test, no marks", 'R', 5000, 1, 'L', 9000, 0, false, true, false},
  };
  for (const BndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveScene s;
    PointMtStruct* b1 = s.add(c.side1, c.pos1);
    PointMtStruct* b2 = s.add(c.side2, c.pos2);
    BreakendPairMap pairs;
    // The map holds raw pointers from new, so each case ends with deleteBreakendPairs; destroying
    // the map alone would leak them.
    pairs["chr1"][0].push_back(new BNDIndex(ResolveScene::pair(b1, 0, b2, c.contig2)));
    pairs["chr1"][0].back()->pairCount1 = c.pairCount1;
    uint32_t counter = 4;
    const std::string text = s.records([&] {
      ResolveBNDPairs(pairs, s.groups, kMinGap, kMaxGap, kMargin, 0, 0.0, 30.0, s.q,
                      c.checkPairs ? &s.called : nullptr, s.out, nullptr, s.contigs, counter, c.checkPairs);
    });
    EXPECT_EQ(lines(text).size(), c.written ? 2u : 0u) << text;
    // A written pair takes two ids, one for each record, so the counter goes from 4 to 6; a pair
    // left for later uses none.
    EXPECT_EQ(counter, c.written ? 6u : 4u);
    // Writing retires both breakends by setting active to 0, which keeps later pairs and passes
    // from using them. A pair that is not written must leave both active for a later pass.
    EXPECT_EQ(b1->active == 0, c.written);
    EXPECT_EQ(b2->active == 0, c.written);
    EXPECT_EQ(s.markCount(), c.marked ? 2u : 0u);
    if (c.marked) {
      // An R breakend is marked one base before its stored position, 5000 becoming 4999, and an L
      // breakend at the position itself. Table 0 holds the L marks and table 1 the R marks.
      EXPECT_EQ(s.marks(c.side1 == 'L' ? 0 : 1, "chr1", c.side1 == 'R' ? c.pos1 - 1 : c.pos1), 1u);
      EXPECT_EQ(s.marks(c.side2 == 'L' ? 0 : 1, c.contig2 ? "chr2" : "chr1", c.pos2), 1u);
    }
    deleteBreakendPairs(pairs);
  }
}

// The first pair in map order takes a shared breakend; the later pair is
// skipped. A negative score is written as 0. Without a reference the REF
// bases come from the consensus: the junction base (L), its complement
// read back (R: the anchor's last base).
TEST(ResolveBNDPairs, SharedBreakendNegativeScoreAndConsensusBases) {
  ResolveScene s;
  s.silence();
  // Read like ramp 7 in the insertion test, where the count is capped and multiplied by the last
  // number, two read pairs give 2 * -15 = -30, which the record must show as 0.
  s.q.ramp[3] = {0, 2, -15};  // the normal sample's read pairs
  PointMtStruct* a = s.add('R', 5000);
  PointMtStruct* b = s.add('L', 9000);
  PointMtStruct* c = s.add('L', 7000);
  BreakendPairMap pairs;
  pairs["chr1"][0].push_back(new BNDIndex(ResolveScene::pair(a, 0, b, 1)));
  // Both pairs sit under the same key, so their order in the list decides who gets breakend a: b
  // is served first, and c finds a already retired.
  pairs["chr1"][0].push_back(new BNDIndex(ResolveScene::pair(a, 0, c, 1)));
  for (auto* p : pairs["chr1"][0]) {
    p->pairCount1 = 1;
    p->pairCount2 = 2;
  }
  uint32_t counter = 0;
  const std::string text = s.records([&] {
    ResolveBNDPairs(pairs, s.groups, kMinGap, kMaxGap, kMargin, 0, 30.0, 30.0, s.q, &s.called, s.out, nullptr,
                    s.contigs, counter, true);
  });
  // The R breakend at 5000 is reported at 4999 and the L one at 9000 unchanged, and each record
  // names the other as its mate. The score is below the pass score of 30, hence q30 and not PASS.
  EXPECT_EQ(text,
            "chr1\t4999\tbnd_0\tC\tC[chr2:9000[\t0\tq30\tSVTYPE=BND;MATEID=bnd_1;SOMATIC\tGT:AD\t./.:12,8\n"
            "chr2\t9000\tbnd_1\tG\t]chr1:4999]G\t0\tq30\tSVTYPE=BND;MATEID=bnd_0;SOMATIC\tGT:AD\t./.:12,8\n");
  // Skipping a pair because one breakend is taken must not retire the other, so c stays available.
  EXPECT_EQ(c->active, 1);
  // The pair was written, but its score is below the mark score of 30, so writing alone leaves no
  // mark.
  EXPECT_EQ(s.markCount(), 0u);
  deleteBreakendPairs(pairs);
}

struct InsCase {
  const char* name;
  uint32_t pairCount1, pairCount2;
  uint32_t leftExt;
  int32_t rightExt;
  int support;  // of both breakends: ramp 7 decides pass or not
  bool written;
  const char* filter;
};

// Entry test, quality filter and marks of the insertion pass; minExt 20,
// markScore and passScore 30.
TEST(ResolveINSPairs, EntryTestFilterAndMarks) {
  // The cases straddle the limits: one read pair in total is accepted and 1 + 1 is not; an
  // extension of 19 fails on either side while 20 on both sides, equal to minExt, is enough.
  const InsCase cases[] = {
      {"one read pair, long extensions", 1, 0, 40, 40, 8, true, "PASS"},
      {"two read pairs", 1, 1, 40, 40, 8, false, ""},
      {"short left extension", 0, 0, 19, 40, 8, false, ""},
      {"short right extension", 0, 0, 40, 19, 8, false, ""},
      {"low score: written and consumed, not marked", 0, 0, 20, 20, 3, true, "q30"},
  };
  for (const InsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveScene s;
    s.silence();
    s.q.ramp[7] = {0, 10, 5};  // support 8: 40; support 3: 15
    PointMtStruct* l = s.add('L', 1000, c.support);
    PointMtStruct* r = s.add('R', 1003, c.support);
    InsertionMap pairs;
    BNDIndex p = ResolveScene::pair(l, 0, r, 0);
    // Set apart from the breakend positions 1000 and 1003 because the marks are expected at the
    // pair's own pos1, 999, for both sides.
    p.pos1 = 1000 - 1;
    p.pairCount1 = c.pairCount1;
    p.pairCount2 = c.pairCount2;
    p.leftExt = c.leftExt;
    p.rightExt = c.rightExt;
    // This map stores the pairs by value, unlike the breakend-pair map, so nothing has to be
    // deleted at the end.
    pairs["chr1"][0].push_back(p);
    int32_t counter = 7;
    const std::string text = s.records([&] {
      ResolveINSPairs(pairs, s.out, s.groups, s.called, s.q, 30.0, 30.0, counter, 20, nullptr, s.contigs, true);
    });
    ASSERT_EQ(lines(text).size(), c.written ? 1u : 0u) << text;
    EXPECT_EQ(l->active == 0 && r->active == 0, c.written);
    // Without a record there is no line to split below, and lines(text)[0] would read past an
    // empty vector.
    if (!c.written) continue;
    // An insertion is a single record and takes one id: it is named with the counter's old value,
    // ins_7, and leaves 8.
    EXPECT_EQ(counter, 8);
    const std::vector<std::string> f = fields(lines(text)[0]);
    EXPECT_EQ(f[2], "ins_7");
    EXPECT_EQ(f[6], c.filter);
    // Mark score and pass score are both 30 here, so the filter also tells whether marks are due:
    // support 8 scores 40 and marks both sides, support 3 scores 15 and marks none.
    const bool pass = std::string(c.filter) == "PASS";
    EXPECT_EQ(s.marks(0, "chr1", 999), pass ? 1u : 0u);
    EXPECT_EQ(s.marks(1, "chr1", 999), pass ? 1u : 0u);
  }
}

// Without a reference an insertion's REF base comes from its first
// breakend: the junction base for L, the complement of the last stored base
// (the anchor's first) for R, unlike a breakend pair's.
TEST(ResolveINSPairs, ConsensusBaseAndSharedBreakend) {
  ResolveScene s;
  PointMtStruct* r = s.add('R', 1000);
  PointMtStruct* l = s.add('L', 1003);
  PointMtStruct* l2 = s.add('L', 1005);
  InsertionMap pairs;
  pairs["chr1"][0].push_back(ResolveScene::pair(r, 0, l, 0));
  // The second pair has a higher index and so comes later in map order. By then r is used up,
  // which leaves one record and l2 still active.
  pairs["chr1"][1].push_back(ResolveScene::pair(r, 0, l2, 0));
  int32_t counter = 0;
  const std::string text = s.records([&] {
    ResolveINSPairs(pairs, s.out, s.groups, s.called, s.q, 30.0, 30.0, counter, 20, nullptr, s.contigs, false);
  });
  ASSERT_EQ(lines(text).size(), 1u) << text;
  const std::vector<std::string> f = fields(lines(text)[0]);
  EXPECT_EQ(f[3], "T");
  // One record stands for both breakends, so the counts are twice the 12,8 that each record shows
  // in the breakend-pair test.
  EXPECT_EQ(f[9], "./.:24,16");
  EXPECT_EQ(l2->active, 1);
}

// Both scores over random inputs against tests/algo/sv/sv_qual_oracle.py.
TEST(ResolveScores, MatchIndependentRendering) {
  // A fixed seed repeats the same inputs on every run. The order of the draws matters too: adding
  // one changes all the cases after it.
  std::mt19937 rng(29);
  // Each round adds one line here and one score to ours; the two must stay in step, since the
  // scores are matched to the lines by position.
  std::ostringstream cases;
  std::vector<double> ours;
  const QualScore q;
  WordPool pool;
  for (int i = 0; i < 400; ++i) {
    PointMtStruct b1, b2;
    for (PointMtStruct* b : {&b1, &b2}) {
      b->support = 1 + static_cast<int>(rng() % 15);
      // The remainder by 61 * support keeps the sum below that product, so the mean mapping
      // quality stays under 61.
      b->mapqSum = static_cast<uint32_t>(rng() % (61 * b->support));
      b->lenAfter = static_cast<uint16_t>(rng() % 80);
      b->lenBefore = static_cast<uint16_t>(rng() % 80);
      b->pos = static_cast<uint32_t>(rng() % 5000);
    }
    BNDIndex p;
    p.bnd1 = &b1;
    p.bnd2 = &b2;
    p.leftExt = rng() % 60;
    // Signed and drawn from -5 to 64, so that negative extensions are scored as well; offset
    // likewise runs from -10 to 29.
    p.rightExt = static_cast<int32_t>(rng() % 70) - 5;
    p.pos1 = rng() % 3000;
    p.pos2 = static_cast<int32_t>(rng() % 3000);
    p.offset = static_cast<int32_t>(rng() % 40) - 10;
    const unsigned c1 = rng() % 4, c2 = rng() % 4;
    // Writes the fields common to both kinds of line, led by the letter that tells the oracle
    // which score to compute; the rest of the line differs by kind.
    const auto head = [&](char kind) {
      cases << kind << ' ' << b1.mapqSum << ' ' << b1.support << ' ' << b2.mapqSum << ' ' << b2.support << ' '
            << b1.lenAfter << ' ' << b2.lenAfter << ' ';
    };
    // Even rounds test the breakend score and odd ones the insertion score. Together with i % 3
    // the fixed form comes up at 0, 6, 12 for breakends and at 3, 9, 15 for insertions.
    if (i % 2 == 0) {
      const bool same = rng() % 2;
      const int resolve = static_cast<int>(rng() % 2);
      const bool fixed = i % 3 == 0;  // the interval pass: no counts, full ramp 4
      const double r4 = fixed ? kSvFarAway : c1;
      const double r3 = fixed ? 0 : c2;
      ours.push_back(bndPairScore(p, r4, r3, same, resolve, q));
      head('B');
      cases << p.leftExt << ' ' << p.rightExt << ' ' << (fixed ? 2147483647u : c1) << ' ' << (fixed ? 0u : c2)
            << ' ' << same << ' ' << p.pos1 << ' ' << p.pos2 << ' ' << p.offset << ' ' << resolve << "\n";
    } else {
      const bool fixed = i % 3 == 0;
      // The extensions are divided as integers before they become scores: 47 gives 4, and -5 gives
      // 0 because division truncates towards zero. The oracle's line carries them undivided.
      ours.push_back(fixed ? insertionPairScore(p, 0, 0, 214748364.0, 214748364.0, q)
                           : insertionPairScore(p, c1, c2, p.leftExt / 10, p.rightExt / 10, q));
      head('N');
      cases << b1.lenBefore << ' ' << b2.lenBefore << ' ' << b1.pos << ' ' << b2.pos << ' ' << p.leftExt << ' '
            << p.rightExt << ' ' << (fixed ? 0 : c1) << ' ' << (fixed ? 0 : c2) << ' ' << fixed << "\n";
    }
  }
  // All 400 cases go to the oracle in one call after the loop, not one call for each case.
  svtest::expectOracleQuals(cases.str(), ours);
}

}  // namespace
