#include "base/math/persistence1d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Triple = std::tuple<int, int, float>;  // minimum, maximum, persistence

std::vector<Triple> triples(const p1d::Persistence1D& p) {
  std::vector<Triple> out;
  for (const p1d::Pair& q : p.pairs()) out.emplace_back(q.minIndex, q.maxIndex, q.persistence);
  return out;
}

TEST(Persistence1D, CasesByHand) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::vector<Triple> pairs;
    int globalMinimum;
  };
  const Case cases[] = {
      {"increasing", {1, 2, 3, 4, 5}, {}, 0},
      {"one point", {7}, {}, 0},
      {"two minima", {3, 1, 4, 0, 5}, {{1, 2, 3.0f}}, 3},
      // Equal minima: the one first in sorted order (smaller index) survives.
      {"equal minima", {2, 0, 3, 0, 2}, {{3, 2, 3.0f}}, 1},
      // A plateau is swept left to right, each point extending its neighbour.
      {"plateau", {5, 1, 1, 1, 4, 2, 2, 6}, {{5, 4, 2.0f}}, 1},
      {"plateau maximum", {0, 3, 3, 3, 1, 2}, {{4, 3, 2.0f}}, 0},
      // A minimum at either end pairs like any other.
      {"minimum at the right end", {1, 4, 2, 6, 0}, {{2, 1, 2.0f}, {0, 3, 5.0f}}, 4},
      // The left minimum meets a maximum of its own height.
      {"equal height", {1, 1, 0}, {{0, 1, 0.0f}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p1d::Persistence1D p;
    p.compute(c.values);
    EXPECT_EQ(triples(p), c.pairs);
    EXPECT_EQ(p.GetGlobalMinimumIndex(), c.globalMinimum);
    EXPECT_EQ(p.GetGlobalMinimumIndex(true), c.globalMinimum + 1);
  }
}

// Each minimum found by scanning: the points in (value, index) order; a
// point whose neighbours both come later starts a basin, which dies at the
// lower of the two highest points between it and the nearest earlier point
// on either side.
std::vector<Triple> brute_force(const std::vector<float>& v, int& globalMinimum) {
  const int n = static_cast<int>(v.size());
  auto before = [&](int a, int b) { return v[a] != v[b] ? v[a] < v[b] : a < b; };
  std::vector<Triple> out;
  globalMinimum = 0;
  for (int i = 1; i < n; ++i)
    if (before(i, globalMinimum)) globalMinimum = i;
  for (int j = 0; j < n; ++j) {
    const bool leftLater = j == 0 || before(j, j - 1);
    const bool rightLater = j == n - 1 || before(j, j + 1);
    if (!leftLater || !rightLater || j == globalMinimum) continue;
    int saddle = -1;
    for (int dir : {-1, 1}) {
      int top = -1;
      for (int k = j + dir; k >= 0 && k < n; k += dir) {
        if (before(k, j)) {
          if (saddle == -1 || before(top, saddle)) saddle = top;
          break;
        }
        if (top == -1 || before(top, k)) top = k;
      }
    }
    const float h = v[saddle], l = v[j];
    if (l < h)
      out.emplace_back(j, saddle, h - l);
    else
      out.emplace_back(std::min(j, saddle), std::max(j, saddle), 0.0f);
  }
  std::sort(out.begin(), out.end(), [](const Triple& a, const Triple& b) {
    return std::get<2>(a) != std::get<2>(b) ? std::get<2>(a) < std::get<2>(b) : std::get<0>(a) < std::get<0>(b);
  });
  return out;
}

TEST(Persistence1D, MatchesABruteForceScanOnRandomSequencesWithTies) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> length(1, 40), level(0, 5);
  for (int trial = 0; trial < 1000; ++trial) {
    std::vector<float> v(static_cast<size_t>(length(rng)));
    for (float& x : v) x = static_cast<float>(level(rng)) * 0.5f;
    SCOPED_TRACE(::testing::PrintToString(v));
    int globalMinimum = -1;
    const std::vector<Triple> expected = brute_force(v, globalMinimum);
    p1d::Persistence1D p;
    p.compute(v);
    ASSERT_EQ(triples(p), expected);
    ASSERT_EQ(p.GetGlobalMinimumIndex(), globalMinimum);
  }
}

}  // namespace
