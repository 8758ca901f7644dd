// The capture metrics' helpers: library size, penalty, GC fraction, bait
// set name, interval overlaps with their forward cursor, mate overlap.
#include "algo/metrics/hs_metric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HsMetricHelpers, LibrarySize) {
  struct Case {
    int64_t pairs, unique, size;
  };
  // The size X solves unique / X = 1 - exp(-pairs / X): for 1000 pairs and 500 unique ones, X =
  // 627 gives about 500. Without duplicates, without unique pairs, or with more unique pairs than
  // pairs, the result is 0.
  const Case cases[] = {{100, 100, 0}, {1000, 0, 0}, {0, 0, 0}, {1000, 500, 627}, {50, 60, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pairs) + "/" + std::to_string(c.unique));
    EXPECT_EQ(estimate_library_size(c.pairs, c.unique), c.size);
  }
}

TEST(HsMetricHelpers, PenaltyWithoutLibraryOrCoverage) {
  BaitSetInfo info;
  info.targetTerritory = 1000;
  TargetCounters c;
  c.selectedPairs = 1000;
  c.selectedUniquePairs = 500;
  // Both calls lack on-target bases, so the 0 here shows that a missing library size is tested
  // before the coverage.
  EXPECT_EQ(calculate_hs_penalty(0, info, c, 10), 0);
  // No on-target bases from pairs: the mean is 0 and no penalty exists.
  EXPECT_EQ(calculate_hs_penalty(627, info, c, 10), -1);
}

TEST(HsMetricHelpers, GcFractionAndBaitSetName) {
  EXPECT_EQ(gc_fraction(""), 0.5);
  EXPECT_EQ(gc_fraction("ACGT"), 0.5);
  EXPECT_EQ(gc_fraction("cgAT"), 0.5);
  // The explicit length keeps the two NUL bytes, which count as bases: 2 of 4. Cut at the first
  // NUL, the string would give 1.
  EXPECT_EQ(gc_fraction(std::string("CC\0\0", 4)), 0.5);
  EXPECT_EQ(gc_fraction("NNNG"), 0.25);
  struct Case {
    const char* path;
    const char* name;
  };
  // Only the last extension goes, and a dot in a directory name is not taken for one.
  const Case cases[] = {{"dir/panel.baits.interval_list", "panel.baits"},
                        {"x.y/baits", "baits"},
                        {"baits.interval_list", "baits"},
                        {"baits", "baits"},
                        {"/a.b/c.d/e", "e"}};
  for (const Case& c : cases) EXPECT_EQ(bait_set_name(c.path), c.name) << c.path;
}

TEST(HsMetricHelpers, OverlapsMoveTheCursorForwardOnly) {
  std::vector<NamedInterval> list(3);
  list[0].start = 100, list[0].end = 200;
  list[1].start = 300, list[1].end = 400;
  list[2].start = 1000, list[2].end = 1100;
  std::vector<const NamedInterval*> out;
  int32_t cursor = 0;
  collect_overlaps(150, 350, list, cursor, 0, out);
  EXPECT_EQ(out, (std::vector<const NamedInterval*>{&list[0], &list[1]}));
  EXPECT_EQ(cursor, 0);
  // The output is replaced on each call. The first interval ends at 200, before this query starts,
  // so the cursor leaves it behind for good; queries therefore have to come in ascending order.
  collect_overlaps(250, 290, list, cursor, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(cursor, 1);
  // Widened by 700, the third interval reaches back to 300.
  collect_overlaps(410, 450, list, cursor, 700, out);
  // Widened by 700 the first interval would reach 900 and overlap as well, but the cursor has
  // already passed it.
  EXPECT_EQ(out, (std::vector<const NamedInterval*>{&list[1], &list[2]}));
  collect_overlaps(2000, 2100, list, cursor, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(cursor, 3);
}

}  // namespace
