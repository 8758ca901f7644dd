// Circular binary segmentation on small hand-made signals: the objects and
// their ranges, the statistics' edge cases and the random numbers each step
// consumes, smoothing, the undo steps, contig order, refusals and the debug
// lines.
#include "algo/cnv/segments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/mt_random.h"
#include "algo/cnv/segments_fixture.h"
#include "base/exception.h"
#include "support/process.h"
#include "support/run_in_child.h"

namespace {

std::vector<double> repeat(int n, double v) { return std::vector<double>(n, v); }

std::vector<double> join(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Runs from construction through setParams to setRange, because a Subsegment takes its options and
// values from its owner. The options therefore have to be set on s before sub is made.
TEST(Segments, ConstructionOptionsAndRanges) {
  TargetRuns t;
  t.add("c1", {1, 2, 3, 4, 5, 6});
  Segments s(t.targets, t.values.data());
  EXPECT_EQ(s.count, 6);
  EXPECT_EQ(s.values, t.values.data());
  EXPECT_EQ(s.preparedValues, t.values);
  EXPECT_EQ(s.name, "CNV");
  EXPECT_EQ(s.pMethod, "hybrid");
  // The last argument, 3.7, is kept as the whole number 3 in undoSD. The first argument is the
  // minimum width.
  s.setParams(3, 500, 20, 300, "prune", 0.05, 0.1, 0.1, 0.2, 3.7);
  EXPECT_EQ(s.undoSD, 3);
  EXPECT_EQ(s.minWidth, 3);
  EXPECT_EQ(s.nperm, 500);
  EXPECT_EQ(s.undoSplits, "prune");

  // With a null value pointer the count still comes from the targets, but there is nothing to copy
  // into preparedValues.
  Segments empty(t.targets, nullptr);
  EXPECT_EQ(empty.count, 6);
  EXPECT_TRUE(empty.preparedValues.empty());

  // Ranges are half open: 1 to 5 takes the values at indexes 1, 2, 3 and 4. The statistic stays at
  // -1 until one has been computed.
  Subsegment sub("c1", 1, 5, &s);
  EXPECT_EQ(sub.values, (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(sub.minWidth, 3);
  EXPECT_EQ(sub.nperm, 500);
  EXPECT_EQ(sub.statistic, -1);
  // A shrinking end keeps the segment's own (say, centred) values.
  sub.values = {-10, -20, -30, -40};
  // Same start and a smaller end: the values are cut to the first two, so -10 and -20 survive. A
  // fresh copy from the owner would give 2 and 3.
  sub.setRange(1, 3);
  EXPECT_EQ(sub.values, (std::vector<double>{-10, -20}));
  EXPECT_EQ(sub.count, 2);
  // A growing end or a moved start copies them again from the owner.
  sub.setRange(1, 4);
  EXPECT_EQ(sub.values, (std::vector<double>{2, 3, 4}));
  sub.values = {-1, -1, -1};
  // The end stays at 4 and the range gets shorter, yet the moved start alone forces a new copy;
  // the -1 values must not survive.
  sub.setRange(2, 4);
  EXPECT_EQ(sub.values, (std::vector<double>{3, 4}));
  EXPECT_EQ(sub.start, 2);
  EXPECT_EQ(sub.end, 4);
}

// After centring every value is exactly 0, since 0.25 and the sums of it have exact binary forms.
// All arcs then tie at 0, and the result is the arc from n to n with count 0, which a caller can
// tell from a real split.
TEST(Segments, ConstantValuesGiveStatisticZeroAndAnEmptyArcAtTheEnd) {
  TargetRuns t;
  t.add("c1", repeat(60, 0.25));
  Segments s(t.targets, t.values.data());
  for (int n : {10, 60}) {
    SCOPED_TRACE(n);
    Subsegment sub("c1", 0, n, &s);
    sub.center();
    auto arc = sub.maxTStatistic();
    EXPECT_EQ(arc->statistic, 0);
    EXPECT_EQ(arc->start, n);
    EXPECT_EQ(arc->end, n);
    EXPECT_EQ(arc->count, 0);
  }
}

// Noise-free levels leave almost no variation outside the best arc, so the statistic is huge. The
// smallest here is the last case: 90 zeros against 11 ones give 90 * 11 / 101 = 9.8, times 101 -
// 2, about 970. The bound of 100 is thus loose, and the arc's exact position is the real check.
TEST(Segments, MaximalArcOfAPlantedStepInsideAndAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<double> values;
    int start, end;
  };
  const Case cases[] = {
      {"inside, one block", join({repeat(15, 0), repeat(8, 2), repeat(20, 0)}), 15, 23},
      {"inside, blocks", join({repeat(70, 0), repeat(9, 2), repeat(80, 0)}), 70, 79},
      {"at the end", join({repeat(30, 0), repeat(40, -1)}), 30, 70},
      // An arc through the start is found as its complement.
      {"through the start", join({repeat(5, 1), repeat(90, 0), repeat(6, 1)}), 5, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetRuns t;
    t.add("c1", c.values);
    Segments s(t.targets, t.values.data());
    Subsegment sub("c1", 0, s.count, &s);
    sub.center();
    auto arc = sub.maxTStatistic();
    EXPECT_EQ(arc->start, c.start);
    EXPECT_EQ(arc->end, c.end);
    EXPECT_GT(arc->statistic, 100);
  }
}

// A step of exact halves: both statistics find B = 2 over the arc of the
// last four values. With tss set to B + 0.0001 exactly, the observed
// statistic takes the near-perfect-fit form B (r - 2) and the permutation
// statistic the t form; one step further both take the t form.
TEST(Segments, FitAtTheToleranceTakesEachStatisticsOwnForm) {
  // The mean is 0.5, so the centred values are -0.5 and 0.5 and tss is 8 * 0.25 = 2. The last four
  // sum to 2, which gives B = 2 * 2 * 8 / (4 * 4) = 2. The near-perfect form is then 2 * 6 = 12,
  // while the t form is about 120000, so taking the wrong one cannot go unnoticed.
  TargetRuns t;
  t.add("c1", join({repeat(4, 0), repeat(4, 1)}));
  Segments s(t.targets, t.values.data());
  Subsegment sub("c1", 0, 8, &s);
  sub.center();
  // The exact comparisons below hold only if centring leaves no rounding error in tss, hence the
  // stop here when it is not exactly 2.
  ASSERT_EQ(sub.tss, 2);
  const double B = 2, r = 8;
  sub.tss = B + 0.0001;
  EXPECT_EQ(sub.maxTStatistic()->statistic, B * (r - 2));
  EXPECT_EQ(sub.maxTValue(), B * (r - 2));
  EXPECT_EQ(sub.hybridMaxTStatistic(4), B / ((sub.tss - B) / (r - 2)));
  // The next double above the boundary is the smallest possible step past it, so this pins the
  // comparison itself and not just its neighbourhood.
  sub.tss = std::nextafter(B + 0.0001, 3.0);
  EXPECT_EQ(sub.maxTStatistic()->statistic, B / ((sub.tss - B) / (r - 2)));
  EXPECT_EQ(sub.hybridMaxTStatistic(4), B / ((sub.tss - B) / (r - 2)));
  // Below the tolerance both take B (r - 2).
  sub.tss = 2;
  EXPECT_EQ(sub.maxTStatistic()->statistic, B * (r - 2));
  EXPECT_EQ(sub.hybridMaxTStatistic(4), B * (r - 2));
}

TEST(Segments, EdgePValueShortcutsDrawNothing) {
  TargetRuns t;
  t.add("c1", join({repeat(20, 0), repeat(12, 5), repeat(3, 0)}));
  Segments s(t.targets, t.values.data());
  Subsegment sub("c1", 0, s.count, &s);
  // Set on the segment itself, after it took the owner's value: the count of draws expected below
  // is this 100 times the length of the short side.
  sub.nperm = 100;
  const double* x = t.values.data();
  // A copy, not a reference: drawsSince replays it until it matches the process-wide generator, so
  // it has to hold the state from before the calls.
  MTRandom before = segmentationRandom();
  // A side with a single value gives p = 1 at once, whichever of the two sides it is.
  EXPECT_EQ(sub.edgePValue(1, 20, x), 1);
  EXPECT_EQ(sub.edgePValue(20, 1, x), 1);
  // t > 25 and the short side of 12 values.
  EXPECT_EQ(sub.edgePValue(20, 12, x), 0);
  EXPECT_EQ(drawsSince(before), 0);
  // A short side of three: three draws per permutation.
  const double p = sub.edgePValue(12, 3, x + 20);
  EXPECT_EQ(drawsSince(before), 300);
  EXPECT_LE(p, 0.05);
}

// The values 0 to 36 are all different, so comparing the sorted result with the input shows any
// value lost or taken twice. The segment starts out equal to v, so the inequality shows that the
// order did change.
TEST(Segments, PermuteDrawsOncePerValueAndKeepsTheValues) {
  TargetRuns t;
  std::vector<double> v;
  for (int k = 0; k < 37; ++k) v.push_back(k);
  t.add("c1", v);
  Segments s(t.targets, t.values.data());
  Subsegment sub("c1", 0, 37, &s);
  MTRandom before = segmentationRandom();
  sub.permute(t.values.data());
  EXPECT_EQ(drawsSince(before), 37);
  EXPECT_NE(sub.values, v);
  std::vector<double> sorted = sub.values;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, v);
}

// One signal with the layout it must give and the number of uniform draws segment() may take for
// it. A change in the draws shifts the random numbers of every later test in the same run, even
// when the layout stays the same.
struct DrawCase {
  const char* name;
  std::vector<double> values;
  std::string layout;
  int draws;
};

// Exact levels: every piece after the split is constant and needs no test.
TEST(Segments, RandomNumbersEachStepConsumes) {
  // The 400 draws come from one edge test. The arc from 16 to 28 has two edges: 16 against 12
  // values is settled without draws, while 12 against 4 draws the short side for each permutation,
  // 4 * 100. The step to the end has no second edge to test and draws nothing.
  const DrawCase cases[] = {
      {"shorter than twice minWidth", {0, 9, 0}, "c1:3", 0},
      {"constant", repeat(40, 1.5), "c1:40", 0},
      {"clear step to the end", join({repeat(20, 0), repeat(20, 5)}), "c1:20 c1:20", 0},
      // Levels whose means are exact, so that centred pieces are constant.
      {"clear arc inside, a short right side",
       join({repeat(16, 0), repeat(12, 2), repeat(4, 0)}),
       "c1:16 c1:12 c1:4",
       400},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    TargetRuns t;
    t.add("c1", c.values);
    Segments s(t.targets, t.values.data());
    s.setParams(2, 100, 25, 200, "", 0.01, 0.05, 0.025, 0.05, 3);
    s.prepare(false, false);
    MTRandom before = segmentationRandom();
    // segment() refills the generator before it draws, so the copy is refilled the same way.
    // Without this the two would run through different sequences and the count would be
    // meaningless.
    before.setSeed(-1);
    s.segment();
    EXPECT_EQ(segmentLayout(s), c.layout);
    EXPECT_EQ(drawsSince(before), c.draws);
  }
}

// Contigs are worked through by name, c1, c2, c3, but the results follow the targets, c3, c1, c2.
// Both orders matter: the first decides which random numbers a contig gets, the second is what
// readers of the results rely on.
TEST(Segments, ContigsRunInNameOrderAndAreListedInTargetOrder) {
  TargetRuns t;
  t.add("c3", join({repeat(20, 0), repeat(20, 4)}));
  t.add("c1", repeat(10, 2));
  t.add("c2", join({repeat(15, 1), repeat(25, -3)}));
  Segments s(t.targets, t.values.data());
  s.prepare(false, false);
  // The child keeps the debug level out of the other tests and lets both output streams be
  // captured. Its results are lost with it, which is why the parent segments again below.
  const ProcessResult r = run_in_child([&] {
    cnvDebugLevel = 1;
    s.segment();
    std::printf("%s\n", segmentLayout(s).c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "c3:20 c3:20 c1:10 c2:15 c2:25\n");
  // Positions count over the whole target list, not within the contig. After a split the right
  // piece is taken before the left one: 50 to 90 splits at 65, then 65 to 90 runs before 50 to 65.
  EXPECT_EQ(r.err,
            "Perform segmentation on contig c1.\n"
            "Performing segmentation on segment from 40 to 50 (10 probes).\n"
            "Contig c1: number of segments: 1.\n"
            "Perform segmentation on contig c2.\n"
            "Performing segmentation on segment from 50 to 90 (40 probes).\n"
            "Performing segmentation on segment from 65 to 90 (25 probes).\n"
            "Performing segmentation on segment from 50 to 65 (15 probes).\n"
            "Contig c2: number of segments: 2.\n"
            "Perform segmentation on contig c3.\n"
            "Performing segmentation on segment from 0 to 40 (40 probes).\n"
            "Performing segmentation on segment from 20 to 40 (20 probes).\n"
            "Performing segmentation on segment from 0 to 20 (20 probes).\n"
            "Contig c3: number of segments: 2.\n"
            "Total number of segments: 5.\n");
  // The means are 2 to the mean log2 value.
  s.segment();
  ASSERT_EQ(s.results.size(), 5u);
  // The second result is the c3 piece at level 4, so 2 to the 4th is 16; the third is c1 at level
  // 2, which gives 4.
  EXPECT_DOUBLE_EQ(s.results[1]->mean, 16);
  EXPECT_DOUBLE_EQ(s.results[2]->mean, 4);
}

TEST(Segments, DebugLevelTwoAddsThePermutationLines) {
  TargetRuns t;
  // Pure noise without a step, so that no shortcut settles the test and the permutations have to
  // run.
  t.add("c1", plantedSteps({{40, 0}}, 1, 3));
  Segments s(t.targets, t.values.data());
  s.setParams(2, 1000, 25, 200, "", 0.01, 0.05, 0.025, 0.05, 3);
  s.prepare(false, false);
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    const ProcessResult r = run_in_child([&] {
      cnvDebugLevel = level;
      s.segment();
      return 0;
    });
    ASSERT_EQ(r.status, 0);
    const bool permutationLine = r.err.find("reached") != std::string::npos;
    EXPECT_EQ(permutationLine, level == 2) << r.err;
    if (level == 2) {
      // The 10 is nperm * alpha = 1000 * 0.01, the number of exceedances at which the permutations
      // stop. The np that follows depends on the draws and is left unchecked.
      EXPECT_NE(r.err.find("nrej reached 10 with np = "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" in Brute-force mode.\n"), std::string::npos) << r.err;
    }
  }
}

TEST(Segments, SmoothingPullsOutliersAndLeavesALoneTargetAlone) {
  TargetRuns t;
  std::vector<double> c1 = plantedSteps({{30, 0}}, 0.1, 5);
  c1[12] = 3;  // far from every neighbour
  t.add("c1", c1);
  t.add("c2", {-0.01});  // one target: no neighbourhood
  Segments s(t.targets, t.values.data());
  const double sd = s.trimmedSD(0.025);  // of the values before smoothing
  ASSERT_GT(sd, 0);
  s.prepare(true, false);
  EXPECT_EQ(s.preparedValues[30], -0.01);
  // The neighbourhood of index 12 is ten values on each side and itself, indexes 2 to 22. The
  // outlier is not dropped but set to the window's median plus two trimmed SDs.
  std::vector<double> window(c1.begin() + 2, c1.begin() + 23);
  EXPECT_DOUBLE_EQ(s.preparedValues[12], calcMedian(window.data(), 21, true) + 2 * sd);
  // Ordinary noise must come through bit for bit; smoothing may only touch the outlier.
  for (int i = 0; i < 30; ++i) {
    if (i == 12) continue;
    EXPECT_EQ(s.preparedValues[i], c1[i]) << i;
  }
}

TEST(Segments, PruneMergesAtMostOneRun) {
  TargetRuns t;
  // Two near-equal neighbours on each side of a large step.
  t.add("c1", join({plantedSteps({{10, 0}, {10, 0.01}}, 0.2, 7), plantedSteps({{10, 5}, {10, 5.01}}, 0.2, 8)}));
  Segments s(t.targets, t.values.data());
  s.prepare(false, false);
  std::vector<std::unique_ptr<Subsegment>> list;
  for (int k = 0; k < 4; ++k) list.push_back(std::make_unique<Subsegment>("c1", 10 * k, 10 * k + 10, &s));
  s.prune(list);
  ASSERT_EQ(list.size(), 3u);
  // Either near-equal pair, whichever costs less, and nothing else.
  const bool left = list[0]->count == 20, right = list[2]->count == 20;
  // Exactly one of the two holds. Had the large step in the middle been merged, the counts would
  // be 10, 20, 10 and both would be false.
  EXPECT_TRUE(left != right);
  EXPECT_EQ(list.back()->end, 40);
  if (left) {
    // The joined segment has to carry the values of both parts, not just the longer range.
    EXPECT_EQ(list[0]->values, std::vector<double>(t.values.begin(), t.values.begin() + 20));
  }

  // A perfect fit: nothing to gain, nothing merged.
  TargetRuns exact;
  // Merging the first two pieces would add only 5 * 5 / 10 * 0.001 * 0.001 = 2.5e-6 to the squared
  // error, but the unmerged fit has practically none, so even that is too much.
  exact.add("c1", join({repeat(5, 0), repeat(5, 0.001), repeat(5, 2)}));
  Segments e(exact.targets, exact.values.data());
  e.prepare(false, false);
  std::vector<std::unique_ptr<Subsegment>> perfect;
  for (int k = 0; k < 3; ++k) perfect.push_back(std::make_unique<Subsegment>("c1", 5 * k, 5 * k + 5, &e));
  e.prune(perfect);
  EXPECT_EQ(perfect.size(), 3u);
}

TEST(Segments, UndoBySDMergesNothingAtZeroAndEverythingWhenHuge) {
  TargetRuns t;
  t.add("c1", plantedSteps({{10, 0}, {10, 1}, {10, 0.2}, {10, 3}}, 0.1, 9));
  Segments s(t.targets, t.values.data());
  s.prepare(false, false);
  // The limit for merging scales with this SD. Were it 0, the huge multiplier would have no effect
  // and the second case would prove nothing.
  ASSERT_GT(s.trimmedSDValue, 0);
  struct Case {
    int undoSD;
    size_t left;
  };
  for (const Case& c : {Case{0, 4}, Case{1000000, 1}}) {
    SCOPED_TRACE(c.undoSD);
    s.undoSD = c.undoSD;
    // undoBySD merges inside the list it is given, so each case needs a fresh one.
    std::vector<std::unique_ptr<Subsegment>> list;
    for (int k = 0; k < 4; ++k) list.push_back(std::make_unique<Subsegment>("c1", 10 * k, 10 * k + 10, &s));
    s.undoBySD(list);
    ASSERT_EQ(list.size(), c.left);
    EXPECT_EQ(list.back()->end, 40);
    EXPECT_EQ(list.front()->start, 0);
  }
}

TEST(Segments, ContigInTwoRunsIsRefusedByName) {
  TargetRuns t;
  t.add("chrA", repeat(5, 0));
  t.add("chrB", repeat(5, 0));
  t.add("chrA", repeat(5, 0));
  Segments s(t.targets, t.values.data());
  try {
    // A contig is handled as a single range of target indexes, which two separate runs cannot
    // form. The refusal comes from prepare, before any segmentation.
    s.prepare(true, false);
    FAIL() << "prepared";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: CNV: targets of contig chrA are not consecutive in the target list.\n");
  }
}

// Values that are not numbers, as a damaged panel gives them, make no
// statistic: the segmentation ends, each target in one segment, in the
// child's stack however long the contig.
TEST(Segments, ValuesThatAreNotNumbersEndTheSegmentation) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* what;
    std::vector<double> values;
  } cases[] = {
      {"one not a number", join({repeat(30, 0.1), {nan}, repeat(30, 1.5)})},
      {"all not numbers", repeat(40, nan)},
      {"infinities of both signs", join({repeat(20, 0), {inf}, repeat(20, 1), {-inf}, repeat(20, 0)})},
      {"long run after one", join({{nan}, plantedSteps({{3000, 0}, {3000, 1}, {3000, 0}}, 0.3, 5)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TargetRuns t;
    t.add("c1", c.values);
    Segments s(t.targets, t.values.data());
    s.setParams(2, 1000, 25, 200, "", 0.01, 0.05, 0.025, 0.05, 3);
    s.prepare(true, false);
    // In a child, a crash or an exhausted stack shows up as a status other than 0 instead of
    // ending the whole test program.
    const ProcessResult r = run_in_child([&] {
      s.segment();
      int covered = 0, end = 0;
      // The segments must tile the targets: status 2 means a gap, an overlap or a wrong order,
      // status 3 that the counts do not add up to all values.
      for (const auto& seg : s.results) {
        if (seg->start != end) return 2;
        covered += seg->count;
        end = seg->end;
      }
      return covered == int(c.values.size()) ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(Segments, NoValuesPrepareAndSegmentToNothing) {
  TargetRuns t;
  Segments s(t.targets, t.values.data());
  s.prepare(true, false);
  s.segment();
  EXPECT_TRUE(s.results.empty());
  EXPECT_EQ(s.trimmedSDValue, 0);
}

TEST(Segments, LogTransformDropsValuesThatAreNotPositive) {
  TargetRuns t;
  t.add("c1", {1, 0, 4, -2, 8, 0.5});
  // No caller values here: preparedValues is filled by hand, and prepare transforms it in place.
  Segments s(t.targets, nullptr);
  s.preparedValues = t.values;
  s.prepare(false, true);
  // 0 and -2 have no logarithm and go; 1, 4, 8 and 0.5 become 0, 2, 3 and -1. Count, values and
  // targets must shrink together, or a value would be paired with another target: the second one
  // left is the original third. The caller's own target list is not changed.
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.preparedValues, (std::vector<double>{0, 2, 3, -1}));
  ASSERT_EQ(s.targets.size(), 4u);
  EXPECT_EQ(s.targets[1], t.targets[2]);
  EXPECT_EQ(s.values, nullptr);
}

// Prints one noisy segmentation; run in fresh processes by the test below.
TEST(Segments, DISABLED_PrintNoisySegmentation) {
  TargetRuns t;
  t.add("c2", plantedSteps({{60, 0}, {8, 1.2}, {70, 0}}, 0.4, 11));
  t.add("c1", plantedSteps({{300, 0.3}, {30, -0.8}, {100, 0.3}}, 0.4, 12));
  Segments s(t.targets, t.values.data());
  s.prepare(true, false);
  s.segment();
  std::printf("LAYOUT %s\n", segmentLayout(s).c_str());
  // Seventeen significant digits identify a double exactly, so equal text means equal means down
  // to the last bit.
  for (const auto& r : s.results) std::printf("%.17g\n", r->mean);
}

TEST(Segments, TwoFreshProcessesSegmentAlike) {
  // The test program runs itself again, so each run starts without generator state or tables left
  // by other tests. The first flag is needed because the filter names a disabled test.
  const std::vector<std::string> argv = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=Segments.DISABLED_PrintNoisySegmentation"};
  const ProcessResult first = run_process(argv), second = run_process(argv);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  // The printed lines, without the test framework's own (timed) lines.
  auto printed = [](const std::string& out) {
    const size_t from = out.find("LAYOUT");
    // Cuts from the marker up to the next line that starts with a bracket, where the framework's
    // output resumes. If the marker is missing the result is empty.
    return from == std::string::npos ? std::string() : out.substr(from, out.find("\n[", from) - from);
  };
  // Guards the comparison below, since two runs that printed nothing would also compare equal.
  EXPECT_NE(printed(first.out).find("LAYOUT c2:"), std::string::npos) << first.out;
  EXPECT_EQ(printed(first.out), printed(second.out));
}

}  // namespace
