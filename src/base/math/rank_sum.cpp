#include "base/math/rank_sum.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/math/erfc_inv.h"

namespace {

constexpr int kExactMax = 9;  // both groups at most this size

// Mid-p lower-tail probability of the observed statistic over every way to
// split the N ranked positions into the two groups, as a normal quantile.
double exact_zscore(int n, int m, const RankSumCounts& counts, int64_t observed) {
  const int total = n + m;
  // doubled ranks of the N ordered positions (ties share their average)
  int doubled[2 * kExactMax];
  int pos = 0;
  int64_t c = 0;
  for (const auto& [a, b] : counts) {
    int64_t t = int64_t(a) + b;
    for (int64_t i = 0; i < t; ++i) doubled[pos++] = static_cast<int>(2 * c + t + 1);
    c += t;
  }
  // histogram of D = 2 * (rank sum of group 1) - n(n+1), 0..2nm
  int64_t histogram[2 * kExactMax * kExactMax + 1] = {};
  const int64_t offset = int64_t(n) * (n + 1);
  bool mask[2 * kExactMax];  // false: group 1
  std::fill(mask, mask + n, false);
  std::fill(mask + n, mask + total, true);
  int64_t arrangements = 0;
  do {
    int64_t sum = 0;
    for (int i = 0; i < total; ++i)
      if (!mask[i]) sum += doubled[i];
    ++histogram[sum - offset];
    ++arrangements;
  } while (std::next_permutation(mask, mask + total));

  int64_t below = 0;
  for (int64_t d = 0; d < observed; ++d) below += histogram[d];
  const int64_t equal = histogram[observed];
  const double p = double(2 * below + equal) / double(arrangements);
  return -std::sqrt(2.0) * erfc_inv(p);
}

int sign(int64_t v) { return (v > 0) - (v < 0); }

}  // namespace

double rank_sum_zscore(const RankSumTest& test, int n, int m, const RankSumCounts& counts) {
  if (n <= 0 || m <= 0) return std::numeric_limits<double>::quiet_NaN();
  // D: twice group 1's rank sum less n(n+1), which is 2U
  int64_t c = 0, rank_sum2 = 0, ties = 0, sum_a = 0, sum_b = 0;
  for (const auto& [a, b] : counts) {
    int64_t t = int64_t(a) + b;
    sum_a += a;
    sum_b += b;
    rank_sum2 += int64_t(a) * (2 * c + t + 1);
    ties += t * (t * t - 1);
    c += t;
  }
  // counts that disagree with the group sizes have no meaningful statistic
  // (and would overrun the exact enumeration)
  if (sum_a != n || sum_b != m) return std::numeric_limits<double>::quiet_NaN();
  const int64_t d = rank_sum2 - int64_t(n) * (n + 1);
  if (n <= kExactMax && m <= kExactMax) return exact_zscore(n, m, counts, d);

  const int64_t total = int64_t(n) + m;
  const int64_t e = total * (total * total - 1);
  if (ties == e) return 0.0;
  const double nm = double(n) * double(m);
  const double v = nm * double(total + 1) * (1.0 - double(ties) / double(e)) / 3.0;
  const int64_t h = d - int64_t(n) * m;
  const int64_t direction = test.tail != 0 ? test.tail : h;
  return double(h - sign(direction)) / std::sqrt(v);
}
