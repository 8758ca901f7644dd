#pragma once
// Wilcoxon-Mann-Whitney rank-sum z-score of group 1 against group 2: the
// exact distribution when both groups have at most 9 observations, the
// normal approximation with tie and continuity corrections otherwise.
#include <cstdint>
#include <utility>
#include <vector>

// One pair per distinct observed value, in ascending order of the value:
// (observations of group 1, observations of group 2) with that value.
using RankSumCounts = std::vector<std::pair<uint32_t, uint32_t>>;

struct RankSumTest {
  // 0: two-sided; otherwise the sign of the one-sided continuity correction
  int32_t tail = 0;
};

// n and m are the group sizes (the sums of the counts' first and second
// members). NaN when a group is empty.
double rank_sum_zscore(const RankSumTest& test, int n, int m, const RankSumCounts& counts);
