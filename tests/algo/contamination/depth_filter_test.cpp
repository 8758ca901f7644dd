#include "algo/contamination/depth_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "algo/contamination/pileup_fixtures.h"

namespace contamination {
namespace {

TEST(DepthFilter, KeepsSitesBetweenHalfTheMedianAndThreeTimesTheMean) {
  struct Case {
    const char* name;
    std::vector<int> depths;
    int minDepth;
    std::vector<int> kept;
  };
  const Case cases[] = {
      // Mean 35, median 35: 17.5 < d < 105; 10 and below do not count.
      {"four depths", {20, 5, 30, 10, 40, 50}, 10, {20, 30, 40, 50}},
      // Mean 36: 108 is three times the mean and goes.
      {"upper bound is strict", {12, 12, 12, 108}, 10, {12, 12, 12}},
      // Median 40: 20 is half of it and goes.
      {"lower bound is strict", {20, 40, 40}, 10, {40, 40}},
      // Half the median (6) is below min_depth, which bounds instead.
      {"min_depth as the lower bound", {11, 12, 12, 13, 10}, 10, {11, 12, 12, 13}},
      {"nothing above min_depth", {3, 10, 10}, 10, {}},
      {"no record", {}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PileupRecord> records;
    for (size_t i = 0; i < c.depths.size(); ++i) {
      // Depth spread over the three counts; the depth field starts unset.
      const int d = c.depths[i];
      PileupRecord r = testing::record("chr1", uint32_t(i), d - d / 2 - d / 4, d / 2, d / 4);
      r.depth = 0;
      records.push_back(r);
    }
    filterByDepth(records, c.minDepth);
    std::vector<int> kept;
    for (const PileupRecord& r : records) {
      kept.push_back(r.depth);
      EXPECT_EQ(r.depth, r.ref_count + r.alt_count + r.other_alt_count);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace contamination
