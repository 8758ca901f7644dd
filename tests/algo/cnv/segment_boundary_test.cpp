// The early-stopping boundary: the default table's shape, the single-entry
// table, and the process-wide table built again for a segmentation with
// other options.
#include "algo/cnv/segment_boundary.h"

#include <gtest/gtest.h>

#include "algo/cnv/segments.h"
#include "algo/cnv/segments_fixture.h"

namespace {

// (The entry-for-entry comparison with the peer's table runs with the other
// peer comparisons, in segments_dnacopy_test.cpp.)
TEST(SegmentBoundary, DefaultTableShape) {
  const std::vector<int32_t> t = computeBoundaryTable(10000, 0.01, 0.05);
  ASSERT_EQ(t.size(), 5151u);
  // Row 1 is nperm - nperm * eta; every row rises and ends by nperm.
  EXPECT_EQ(t[0], 9500);
  for (int j = 2; j <= 101; ++j) {
    const int32_t* row = t.data() + j * (j - 1) / 2;
    for (int k = 1; k < j; ++k) ASSERT_GT(row[k], row[k - 1]) << j << " " << k;
    ASSERT_LE(row[j - 1], 10000);
  }
}

TEST(SegmentBoundary, FewerThanOneExceedanceAllowedGivesOneEntry) {
  EXPECT_EQ(computeBoundaryTable(10000, 0.00005, 0.05), std::vector<int32_t>{9500});
  EXPECT_EQ(computeBoundaryTable(99, 0.01, 0.05), std::vector<int32_t>{95});
}

TEST(SegmentBoundary, PreparingOtherOptionsRebuildsTheTable) {
  TargetRuns t;
  t.add("c1", plantedSteps({{30, 0}}, 1, 1));
  struct Case {
    int nperm;
    double alpha;
    size_t entries;
  };
  // The larger table after the smaller: the tests of the second object
  // index up to its own floor(nperm * alpha).
  for (const Case& c : {Case{100, 0.01, 3}, Case{1000, 0.05, 51 * 52 / 2}, Case{100, 0.01, 3}}) {
    SCOPED_TRACE(c.nperm);
    Segments s(t.targets, t.values.data());
    s.setParams(2, c.nperm, 25, 200, "", c.alpha, 0.05, 0.025, 0.05, 3);
    s.prepare(false, false);
    EXPECT_TRUE(boundaryBuiltFor(c.nperm, c.alpha, 0.05));
    EXPECT_EQ(segmentationBoundary(), computeBoundaryTable(c.nperm, c.alpha, 0.05));
    EXPECT_EQ(segmentationBoundary().size(), c.entries);
    s.segment();
    EXPECT_FALSE(s.results.empty());
  }
}

}  // namespace
