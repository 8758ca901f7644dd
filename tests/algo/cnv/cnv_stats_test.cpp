// The copy-number family's order statistics: the percentile position rule
// at its ends and between values, medians of odd and even counts, the
// sample standard deviation.
#include "algo/cnv/cnv_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(CnvStats, PercentileInterpolatesAtPositionPTimesNPlusOne) {
  struct Case {
    double p;
    double expected;
  };
  for (const Case& c : {Case{25, 1.25}, Case{50, 2.5}, Case{0, 1}, Case{100, 4}, Case{10, 1}, Case{-5, 1},
                        Case{150, 4}, Case{75, 3.75}}) {
    SCOPED_TRACE(c.p);
    std::vector<double> v = {4, 2, 3, 1};
    EXPECT_DOUBLE_EQ(calcPercentile(v.data(), 4, false, c.p), c.expected);
    EXPECT_EQ(v, (std::vector<double>{4, 2, 3, 1}));  // a copy was sorted
    EXPECT_DOUBLE_EQ(calcPercentile(v, 4, c.p), c.expected);
  }
  std::vector<double> one = {7};
  for (double p : {0.0, 10.0, 50.0, 100.0}) EXPECT_EQ(calcPercentile(one.data(), 1, true, p), 7);
  std::vector<double> v = {4, 2, 3, 1};
  calcPercentile(v.data(), 4, true, 50);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
}

TEST(CnvStats, MedianOfOddAndEvenCounts) {
  std::vector<double> odd = {3, 1, 2};
  EXPECT_EQ(calcMedian(odd.data(), 3, true), 2);
  EXPECT_EQ(odd, (std::vector<double>{1, 2, 3}));
  std::vector<double> even = {4, 1, 3, 2};
  EXPECT_EQ(calcMedian(even.data(), 4, false), 2.5);
  EXPECT_EQ(even, (std::vector<double>{4, 1, 3, 2}));
  // Only the first n values take part.
  EXPECT_EQ(calcMedian(std::vector<double>{5, 1, 100}, 2), 3);
}

TEST(CnvStats, SampleStandardDeviation) {
  const std::vector<double> v = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_DOUBLE_EQ(calcStdDev(v.data(), 8), std::sqrt(32.0 / 7));
}

}  // namespace
