// Inversion pairing on the four breakends a planted inversion leaves: the
// agreement checks and junction texts, the width rules, the three call
// patterns of the scan, and the records and realignment candidates.
#include "algo/sv/inversion.h"

#include <gtest/gtest.h>

#include <random>

#include "algo/sv/packed_seq.h"
#include "algo/sv/sv_seq_test_util.h"
#include "algo/sv/sv_state_test_util.h"

namespace {

using svtest::StateRun;

// [x, y) of a random reference inverted; each junction seen by an R and an
// L breakend at the same position, 40 anchor and 30 clip bases each.
struct PlantedInversion {
  static constexpr uint32_t x = 2000, y = 4000;
  std::string ref;
  PointMtStruct firstL, firstR, secondL, secondR;

  PlantedInversion(WordPool& pool, uint32_t seed, uint32_t mapq = 300) {
    std::mt19937 rng(seed);
    ref = svtest::randomText(rng, 6000);
    auto at = [&](uint32_t from, uint32_t n) { return ref.substr(from - 1, n); };  // 1-based
    firstR = svtest::breakend('R', x, reverseComplement(at(y - 30, 30)), at(x - 40, 40), pool, 10, mapq);
    firstL = svtest::breakend('L', x, reverseComplement(at(y, 30)), at(x, 40), pool, 10, mapq);
    secondR = svtest::breakend('R', y, reverseComplement(at(x - 30, 30)), at(y - 40, 40), pool, 10, mapq);
    secondL = svtest::breakend('L', y, reverseComplement(at(x, 30)), at(y, 40), pool, 10, mapq);
  }
  std::string j1() const { return ref.substr(x - 41, 40) + reverseComplement(ref.substr(y - 41, 40)); }
  std::string j2() const { return reverseComplement(ref.substr(x - 1, 40)) + ref.substr(y - 1, 40); }
};

// The junction texts of the four breakends held in one contig list.
bool junctionsOf(const PlantedInversion& inv, int32_t g1, int32_t g2, InversionJunctions& J) {
  std::vector<PointMtStruct> list = {inv.firstL, inv.firstR, inv.secondL, inv.secondR};
  BreakendTexts texts(list);
  return inversionJunctions({&list[0], &list[1], &list[2], &list[3]}, g1, g2, false, false, J, texts);
}

TEST(InversionJunctions, NarrowChecksGiveBothJunctionTexts) {
  WordPool pool;
  PlantedInversion inv(pool, 1);
  InversionJunctions J;
  ASSERT_TRUE(junctionsOf(inv, 0, 0, J));
  EXPECT_EQ(J.j1, inv.j1());
  EXPECT_EQ(J.o1, 40);
  EXPECT_EQ(J.j2, inv.j2());
  EXPECT_EQ(J.o2, 40);
  // The clip-text assembly of a wide first junction tells the same texts.
  InversionJunctions wide;
  ASSERT_TRUE(junctionsOf(inv, -1, 0, wide));
  EXPECT_EQ(wide.j1, J.j1);
  EXPECT_EQ(wide.j2, J.j2);
  EXPECT_EQ(wide.o1, J.o1);
  EXPECT_EQ(wide.o2, J.o2);
  // Each of the four clips made foreign fails its check.
  std::mt19937 rng(2);
  for (PointMtStruct* b : {&inv.firstL, &inv.firstR, &inv.secondL, &inv.secondR}) {
    PlantedInversion bad(pool, 1);
    PointMtStruct* same = b == &inv.firstL ? &bad.firstL : b == &inv.firstR ? &bad.firstR
                          : b == &inv.secondL ? &bad.secondL : &bad.secondR;
    packRecordSequence(*same, svtest::randomText(rng, 30), refSequence(*same), pool);
    EXPECT_FALSE(junctionsOf(bad, 0, 0, J));
  }
}

TEST(PairInversion, WidthsDecideBeforeAnyText) {
  WordPool pool;
  {
    // 11 and 11 wide without single flags: rejected, nothing reported or retired.
    StateRun run;
    PlantedInversion inv(pool, 3);
    inv.firstR.pos += 11;
    inv.secondR.pos += 11;
    run.table["c1"] = {inv.firstL, inv.firstR, inv.secondL, inv.secondR};
    std::vector<PointMtStruct>& list = run.table["c1"];
    EXPECT_EQ(run.records([&](SvCallState& s) { EXPECT_FALSE(pairInversion(list, 0, 2, "c1", s, false, false, 20)); }),
              "");
    EXPECT_TRUE(run.state.reported.empty());
    for (const PointMtStruct& b : list) EXPECT_TRUE(breakend_active(b, run.groups));
    // Beyond the width limit either way.
    EXPECT_FALSE(pairInversion(list, 0, 2, "c1", run.state, false, false, 10));
  }
  {
    // R one base before L: wide, assembled from the clips, accepted.
    StateRun run;
    PlantedInversion inv(pool, 3);
    inv.firstR.pos -= 1;
    run.table["c1"] = {inv.firstR, inv.firstL, inv.secondL, inv.secondR};
    std::vector<PointMtStruct>& list = run.table["c1"];
    const std::string text =
        run.records([&](SvCallState& s) { EXPECT_TRUE(pairInversion(list, 0, 2, "c1", s, false, false, 20)); });
    ASSERT_EQ(run.state.reported.size(), 2u);
    EXPECT_EQ(run.state.reported[0].first, inv.j1());
    EXPECT_EQ(run.state.reported[1].first, inv.j2());
    EXPECT_NE(text.find("SVTYPE=INV;SVLEN=2001;"), std::string::npos) << text;
  }
}

TEST(PairInversion, RecordPositionsAndSizeWindow) {
  WordPool pool;
  for (uint32_t minSize : {2001u, 2002u}) {
    SCOPED_TRACE(minSize);
    StateRun run(minSize);
    PlantedInversion inv(pool, 4);
    run.table["c1"] = {inv.firstR, inv.firstL, inv.secondL, inv.secondR};
    std::vector<PointMtStruct>& list = run.table["c1"];
    const std::string text =
        run.records([&](SvCallState& s) { EXPECT_TRUE(pairInversion(list, 0, 2, "c1", s, false, false, 20)); });
    for (const PointMtStruct& b : list) EXPECT_FALSE(breakend_active(b, run.groups));
    EXPECT_EQ(run.state.reported.size(), 2u);
    if (minSize == 2002) {
      EXPECT_EQ(text, "");
      continue;
    }
    // left = firstL.pos, right = secondL.endPos - 1; REF the first anchor base of firstL.
    EXPECT_EQ(text, "c1\t2000\t.\t" + inv.ref.substr(1999, 1) +
                        "\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=2001;SOMATIC;CIEND=-100,100;"
                        "END=4001\tGT\t./.\n");
  }
}

// Low junctions become candidates: both low ID, one low IS with the probe of
// its side; no pileups give ratio -1.
TEST(PairInversion, PoorlyMappedJunctionsBecomeCandidates) {
  WordPool pool;
  struct Case {
    const char* name;
    bool lowFirst, lowSecond;
  };
  const Case cases[] = {{"both", true, true}, {"second", false, true}, {"first", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRun run;
    PlantedInversion inv(pool, 5);
    // Mean 4.9 on each breakend of a low junction.
    for (PointMtStruct* b : {&inv.firstL, &inv.firstR}) b->mapqSum = c.lowFirst ? 49 : 300;
    for (PointMtStruct* b : {&inv.secondL, &inv.secondR}) b->mapqSum = c.lowSecond ? 49 : 300;
    run.table["c1"] = {inv.firstR, inv.firstL, inv.secondL, inv.secondR};
    std::vector<PointMtStruct>& list = run.table["c1"];
    EXPECT_EQ(run.records([&](SvCallState& s) { EXPECT_TRUE(pairInversion(list, 0, 2, "c1", s, false, false, 20)); }),
              "");
    const std::string J1 = inv.j1(), J2 = inv.j2();
    const std::string leftProbe = J1.substr(0, 40) + reverseComplement(J2.substr(0, 40));
    const std::string rightProbe = reverseComplement(J1.substr(40)) + J2.substr(40);
    const bool both = c.lowFirst && c.lowSecond;
    ASSERT_EQ(run.state.ID.size(), both ? 1u : 0u);
    ASSERT_EQ(run.state.IS.size(), both ? 0u : 1u);
    const SVCandidate& e = both ? run.state.ID[0] : run.state.IS[0];
    EXPECT_EQ(e.name, "c1");
    EXPECT_EQ(e.support, 40);
    EXPECT_EQ(e.refBase, inv.ref[1999]);
    EXPECT_FLOAT_EQ(e.ratioA, -1.0f);
    EXPECT_DOUBLE_EQ(e.mapqA, c.lowFirst ? 4.9 : 30.0);
    EXPECT_DOUBLE_EQ(e.mapqD, c.lowSecond ? 4.9 : 30.0);
    if (both) {
      EXPECT_EQ(e.probe1, leftProbe);
      EXPECT_EQ(e.probe2, rightProbe);
      EXPECT_EQ(e.posA, 2000);
      EXPECT_EQ(e.posB, 4000);
      EXPECT_EQ(e.offsetA, 40);
      EXPECT_EQ(e.offsetB, 40);
      EXPECT_EQ(e.direction, 0);
      EXPECT_FLOAT_EQ(e.ratioB, -1.0f);
    } else if (c.lowSecond) {
      EXPECT_EQ(e.probe1, rightProbe);
      EXPECT_EQ(e.posA, 4000);
      EXPECT_EQ(e.posB, 2000);
      EXPECT_EQ(e.offsetA, 40);
      EXPECT_EQ(e.direction, 1);
    } else {
      EXPECT_EQ(e.probe1, leftProbe);
      EXPECT_EQ(e.posA, 2000);
      EXPECT_EQ(e.posB, 4000);
      EXPECT_EQ(e.direction, -1);
    }
  }
}

// A junction of one breakend is low when that breakend's mean is below 5.
TEST(PairInversion, SingleBreakendOfMeanFourPointNineIsLow) {
  WordPool pool;
  for (uint32_t mapqSum : {49u, 50u}) {
    SCOPED_TRACE(mapqSum);
    StateRun run;
    PlantedInversion inv(pool, 7);
    inv.firstL.mapqSum = mapqSum;
    run.table["c1"] = {inv.firstL, inv.secondL, inv.secondR};
    const std::string text = run.records(
        [&](SvCallState& s) { EXPECT_TRUE(pairInversion(s.table["c1"], 0, 1, "c1", s, true, false, 10)); });
    EXPECT_EQ(run.state.IS.size(), mapqSum == 49 ? 1u : 0u);
    EXPECT_EQ(text.empty(), mapqSum == 49);
    if (mapqSum == 49) {
      EXPECT_EQ(run.state.IS[0].direction, -1);
    }
  }
}

// The scan: junction pairs first, then a single breakend before a
// junction, then a junction before a single breakend.
TEST(PairInversions, ThreeCallPatternsInOrder) {
  WordPool pool;
  struct Case {
    const char* name;
    bool dropFirstR, dropSecondR;
  };
  const Case cases[] = {{"two junctions", false, false}, {"single first", true, false}, {"single second", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRun run;
    PlantedInversion inv(pool, 6);
    std::vector<PointMtStruct>& list = run.table["c1"];
    if (!c.dropFirstR) list.push_back(inv.firstR);
    list.push_back(inv.firstL);
    list.push_back(inv.secondL);
    if (!c.dropSecondR) list.push_back(inv.secondR);
    const std::string text = run.records([](SvCallState& s) { pairInversions(s, 20); });
    EXPECT_EQ(run.state.counter, 1u);
    EXPECT_NE(text.find("c1\t2000\t"), std::string::npos) << text;
    EXPECT_NE(text.find("SVTYPE=INV;SVLEN=2001;"), std::string::npos) << text;
    for (const PointMtStruct& b : list) EXPECT_FALSE(breakend_active(b, run.groups));
    // A junction with one breakend has the texts of that one only.
    ASSERT_EQ(run.state.reported.size(), 2u);
    const auto& [j1, o1] = run.state.reported[0];
    const auto& [j2, o2] = run.state.reported[1];
    EXPECT_EQ(inv.j1().substr(40 - o1, j1.size()), j1);
    EXPECT_EQ(inv.j2().substr(40 - o2, j2.size()), j2);
  }
  // Single breakends of two junctions of one side: rejected when sides differ.
  StateRun run;
  PlantedInversion inv(pool, 6);
  run.table["c1"] = {inv.firstL, inv.secondR};
  EXPECT_FALSE(pairInversion(run.table["c1"], 0, 1, "c1", run.state, true, true, 10));
}

}  // namespace
