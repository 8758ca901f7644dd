// Rank-sum z-scores judged against a reference computed from the raw
// observations: U by pairwise comparison, the exact null distribution by
// enumerating every split, quantiles from Boost.Math.
#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "base/math/rank_sum.h"

namespace {

// The map sorts by value, so the pairs come out in ascending order, one per distinct value, each
// holding group 1's count and then group 2's. For {1, 1, 3} and {1, 2} the result is {2, 1}, {0,
// 1}, {1, 0}.
RankSumCounts counts_of(const std::vector<int>& g1, const std::vector<int>& g2) {
  std::map<int, std::pair<uint32_t, uint32_t>> by_value;
  for (int v : g1) ++by_value[v].first;
  for (int v : g2) ++by_value[v].second;
  RankSumCounts out;
  for (const auto& [v, c] : by_value) out.push_back(c);
  return out;
}

// Mann-Whitney U of group 1 with ties counted half.
double mann_whitney_u(const std::vector<int>& g1, const std::vector<int>& g2) {
  // For {3, 5} against {3, 4} this adds 0.5 + 0 + 1 + 1 = 2.5. Every sum is a multiple of one half
  // and so exact in a double, which lets the caller below compare two of them with ==.
  double u = 0;
  for (int x : g1)
    for (int y : g2) u += x > y ? 1.0 : x == y ? 0.5 : 0.0;
  return u;
}

// The observed split is itself among those enumerated, so `equal` is at least 1, q stays strictly
// between 0 and 1, and the quantile is finite. For {1} against {2} the two splits give U = 0 and U
// = 1, the observed U is 0, and q = (0 + 0.5) / 2 = 0.25.
double exact_reference(const std::vector<int>& g1, const std::vector<int>& g2) {
  std::vector<int> pooled = g1;
  pooled.insert(pooled.end(), g2.begin(), g2.end());
  const size_t n = g1.size(), total = pooled.size();
  const double observed = mann_whitney_u(g1, g2);
  double below = 0, equal = 0, all = 0;
  // The shift needs a total below 32, and the work doubles with each observation. The largest case
  // here, 9 and 9, walks 262144 masks and keeps 48620.
  for (uint32_t bits = 0; bits < (1u << total); ++bits) {
    if (size_t(__builtin_popcount(bits)) != n) continue;
    std::vector<int> a, b;
    for (size_t i = 0; i < total; ++i) (bits >> i & 1 ? a : b).push_back(pooled[i]);
    double u = mann_whitney_u(a, b);
    below += u < observed;
    equal += u == observed;
    ++all;
  }
  double q = (below + 0.5 * equal) / all;
  return boost::math::quantile(boost::math::normal(), q);
}

double normal_reference(const std::vector<int>& g1, const std::vector<int>& g2, int tail) {
  const double n = g1.size(), m = g2.size(), total = n + m;
  std::map<int, int> ties;
  for (int v : g1) ++ties[v];
  for (int v : g2) ++ties[v];
  double t = 0;
  // A value seen once adds 0. If all observations are tied, t equals total * (total - 1) * (total
  // + 1) and the variance becomes 0, so that case is tested against a literal instead of this
  // reference.
  for (const auto& [v, c] : ties) t += double(c) * c * c - c;
  double var = n * m / 12.0 * ((total + 1) - t / (total * (total - 1)));
  double delta = mann_whitney_u(g1, g2) - n * m / 2;
  // With tail 0 the half step follows the sign of delta and pulls it towards zero; a delta of 0
  // gets none. A given tail fixes the direction: delta 3 with tail -1 becomes 3.5.
  double dir = tail != 0 ? tail : delta;
  double correction = 0.5 * ((dir > 0) - (dir < 0));
  return (delta - correction) / std::sqrt(var);
}

std::vector<int> draw(std::mt19937& rng, size_t size, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<int> v(size);
  for (int& x : v) x = d(rng);
  return v;
}

TEST(RankSum, ExactBranchUpToNineEach) {
  std::mt19937 rng(5);
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {3, 5}, {9, 9}, {9, 2}, {6, 6}};
  for (auto [n, m] : sizes) {
    for (int trial = 0; trial < 3; ++trial) {
      auto g1 = draw(rng, n, 0, 5 + trial * 20);  // heavy ties first, then few
      auto g2 = draw(rng, m, 2, 8 + trial * 20);
      SCOPED_TRACE(testing::Message() << n << "x" << m << " trial " << trial);
      RankSumTest two_sided, lower{-1};
      double want = exact_reference(g1, g2);
      EXPECT_NEAR(rank_sum_zscore(two_sided, n, m, counts_of(g1, g2)), want, 1e-12);
      // the tail does not enter the exact branch
      EXPECT_NEAR(rank_sum_zscore(lower, n, m, counts_of(g1, g2)), want, 1e-12);
    }
  }
}

TEST(RankSum, NormalBranchFromTenOnEitherSide) {
  std::mt19937 rng(9);
  const std::pair<int, int> sizes[] = {{10, 1}, {1, 10}, {10, 9}, {25, 40}, {300, 200}};
  for (auto [n, m] : sizes) {
    for (int tail : {0, -1, 1}) {
      auto g1 = draw(rng, n, 0, 12);
      auto g2 = draw(rng, m, 3, 20);
      SCOPED_TRACE(testing::Message() << n << "x" << m << " tail " << tail);
      RankSumTest test{tail};
      EXPECT_NEAR(rank_sum_zscore(test, n, m, counts_of(g1, g2)), normal_reference(g1, g2, tail), 1e-12);
    }
  }
}

// In the balanced case five of group 1 lie below and five above all ten of group 2, so U = 50,
// exactly n * m / 2.
TEST(RankSum, DegenerateInputs) {
  RankSumTest two_sided;
  // every observation tied: 0 in both branches
  EXPECT_EQ(rank_sum_zscore(two_sided, 9, 9, {{9, 9}}), 0.0);
  EXPECT_EQ(rank_sum_zscore(two_sided, 10, 12, {{10, 12}}), 0.0);
  // an empty group
  EXPECT_TRUE(std::isnan(rank_sum_zscore(two_sided, 0, 3, {{0, 3}})));
  EXPECT_TRUE(std::isnan(rank_sum_zscore(two_sided, 12, 0, {{12, 0}})));
  // perfectly balanced in the normal branch: h = 0 with tail 0 is exactly 0
  EXPECT_EQ(rank_sum_zscore(two_sided, 10, 10, {{5, 0}, {0, 10}, {5, 0}}), 0.0);
  // counts that disagree with the group sizes
  EXPECT_TRUE(std::isnan(rank_sum_zscore(two_sided, 3, 3, {{5, 9}, {4, 9}})));
}

}  // namespace
