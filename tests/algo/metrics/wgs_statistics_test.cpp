#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "algo/metrics/wgs_metrics_algo.h"
#include "base/math/java_random.h"
#include "support/test_pool.h"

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

// The sampling done the plain way: one generator, one draw after another,
// each sample's sums sorted and walked against the rising thresholds.
double plain_het_sensitivity(const std::vector<double>& qual, const std::vector<double>& depth, size_t samples) {
  const size_t n = std::min<size_t>(depth.size(), 1001);
  const double top = *std::max_element(qual.begin(), qual.end());
  JavaUtil::Random rng(51);
  auto drawQuality = [&]() -> int {
    for (int attempt = 0; attempt < 600; ++attempt) {
      const int bin = static_cast<int>(rng.nextDouble() * double(qual.size()));
      if (rng.nextDouble() < qual[bin] / top) return bin;
    }
    return 0;
  };
  std::vector<std::vector<int>> sums(n, std::vector<int>(samples, 0));
  for (size_t s = 0; s < samples; ++s)
    for (size_t i = 1, running = 0; i <= n; ++i) {
      running += drawQuality();
      if (i < n) sums[i][s] = int(running);
    }
  std::vector<std::vector<double>> rate(n, std::vector<double>(n, 0.0));
  for (size_t m = 0; m < n; ++m) {
    std::sort(sums[m].begin(), sums[m].end());
    for (size_t k = 0, below = 0; k < n; ++k) {
      const double threshold = (double(k) * 0.3010299956639812 + 3.0) * 10;
      while (below < samples && sums[m][below] < threshold) ++below;
      rate[m][k] = double(samples - below) / double(samples);
    }
  }
  double result = 0;
  for (size_t j = 0; j < n; ++j) {
    double sum = 0;
    for (size_t m = 0; m <= j; ++m) sum += std::exp(std::lgamma(j + 1.0) - std::lgamma(m + 1.0) -
                                                    std::lgamma(double(j - m) + 1)) * std::pow(0.5, double(j)) *
                                           rate[m][j];
    result += depth[j] * sum;
  }
  return result;
}

// Drawing in parallel slices must give the draws of one generator in order,
// including draws that give up after 600 failed attempts (a wheel of 256
// bins with one heavy bin fails that often now and then), deep depths and
// more attempts than one slice holds.
TEST(HetSensitivity, PoolAndSlicesGiveThePlainSampling) {
  std::vector<double> heavy(256, 1e-6), spread(41, 0.0), deep(1200, 0.0), rising = {0.1, 0.2, 0.3, 0.4};
  heavy[37] = 0.99;
  spread[20] = 0.3;
  spread[30] = 0.3;
  spread[40] = 0.4;
  for (size_t d = 0; d < deep.size(); ++d) deep[d] = 1.0 / double(deep.size());
  struct Case {
    const char* name;
    const std::vector<double>* qual;
    const std::vector<double>* depth;
    int32_t samples;
  };
  const Case cases[] = {
      {"capped draws, shallow", &heavy, &rising, 3000},
      {"capped draws, 1001 depths", &heavy, &deep, 40},
      {"mixed qualities, 1001 depths", &spread, &deep, 150},
  };
  TestPool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double plain = plain_het_sensitivity(*c.qual, *c.depth, size_t(c.samples));
    // Each call samples afresh only for inputs not seen before; the pooled
    // one runs first so that it is the one that samples.
    const double pooled = compute_het_sensitivity(*c.qual, *c.depth, c.samples, 3.0, &pool.pool);
    EXPECT_NEAR(pooled, plain, 1e-12);
    EXPECT_EQ(compute_het_sensitivity(*c.qual, *c.depth, c.samples, 3.0), pooled);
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
