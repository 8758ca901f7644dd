#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "algo/metrics/wgs_metrics_algo.h"

namespace {

// Picard's TheoreticalSensitivity.hetSNPSensitivity on the same
// distributions (log odds 3), printed by Java.
TEST(HetSensitivity, MatchesPicardOnFixedDistributions) {
  std::vector<double> spread(41, 0.0), q30(31, 0.0);
  spread[20] = 0.3;
  spread[30] = 0.3;
  spread[40] = 0.4;
  q30[30] = 1;
  std::vector<double> only30(31, 0.0), halfAt10(11, 0.0);
  only30[30] = 1;
  halfAt10[0] = 0.5;
  halfAt10[10] = 0.5;
  const std::vector<double> rising = {0.1, 0.2, 0.3, 0.4};
  struct Case {
    const char* name;
    const std::vector<double>* depth;
    const std::vector<double>* qual;
    int32_t samples;
    double picard;
  };
  const Case cases[] = {
      {"shallow, mixed qualities", &rising, &spread, 10000, 0.43584},
      {"shallow, all Q30, few samples", &rising, &q30, 500, 0.275},
      {"depth 30, mixed qualities", &only30, &spread, 10000, 0.999974948793184},
      {"depth 30, all Q30", &only30, &q30, 500, 0.99997026193887},
      {"half uncovered, mixed", &halfAt10, &spread, 10000, 0.4798046875},
      {"half uncovered, all Q30", &halfAt10, &q30, 500, 0.47265625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(compute_het_sensitivity(*c.qual, *c.depth, c.samples, 3.0), c.picard, 1e-12);
  }
}

TEST(HetSensitivity, DegenerateInputsGiveZero) {
  const std::vector<double> qual = {0, 0, 0, 1};
  EXPECT_EQ(compute_het_sensitivity(qual, {}, 100, 3.0), 0.0);
  EXPECT_EQ(compute_het_sensitivity(qual, {0, 0, 1}, 0, 3.0), 0.0);
  EXPECT_EQ(compute_het_sensitivity(qual, {0, 0, 1}, -5, 3.0), 0.0);
}

TEST(HistogramMedian, MeanOfTheMiddleRanks) {
  using Bins = std::vector<std::pair<double, int64_t>>;
  struct Case {
    const char* name;
    Bins bins;
    double median;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one position", {{0, 0}, {7, 1}}, 7},
      {"odd count", {{1, 2}, {2, 1}, {5, 2}}, 2},
      {"even count between two values", {{1, 2}, {4, 2}}, 2.5},
      {"zero counts are skipped", {{0, 0}, {1, 1}, {2, 0}, {3, 1}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(histogram_median(c.bins), c.median);
  }
}

}  // namespace
