/*
 * Picks the allele a likelihood row favours, takes integer medians and maps a site to a read
 * offset. The three functions are independent and keep no state between calls; medianOf may
 * reorder its argument.
 */
#include "algo/calling/read_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "reads/read.h"

int best_allele_column(const double* row, size_t cols, const std::vector<Allele>& alts, bool retainedOnly,
                       double& gap) {
  int best = -1;
  double bestV = -INFINITY, second = -INFINITY;
  for (size_t j = 0; j < cols; ++j) {
    if (retainedOnly && j > 0 && alts[j - 1].len == 0) continue;
    // The strict comparison keeps ties at the lower column: -3, -1, -1 gives column 1 with gap 0.
    // Column 0 is the reference and column j is alts[j - 1].
    if (best < 0 || row[j] > bestV) {
      if (best >= 0) second = bestV;
      bestV = row[j];
      best = static_cast<int>(j);
    } else {
      second = std::max(second, row[j]);
    }
  }
  // With a single competing column second is still minus infinity, so the gap is infinite and
  // passes any finite threshold.
  gap = bestV - second;
  return best;
}

int medianOf(std::vector<int>& v) {
  const size_t n = v.size();
  if (n == 0) return 0;
  constexpr size_t kCountFrom = 1000;
  constexpr int kCountBelow = 500000;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  // The upper bound limits the histogram to 500000 counters, and negative values could not serve
  // as indices.
  if (n > kCountFrom && *lo >= 0 && *hi < kCountBelow) {
    // The values of ranks n/2 - 1 and n/2 (0-based) from the histogram.
    std::vector<uint32_t> counts(static_cast<size_t>(*hi) + 1, 0);
    for (int x : v) ++counts[static_cast<size_t>(x)];
    const size_t upperRank = n / 2, lowerRank = n % 2 ? upperRank : upperRank - 1;
    int lower = -1, upper = -1;
    size_t seen = 0;
    for (size_t x = 0; x < counts.size() && upper < 0; ++x) {
      seen += counts[x];
      // The first value whose running count exceeds a rank holds that rank. With n = 1002 the
      // ranks are 500 and 501; values 20 and 23 there give (20 + 23 + 1) / 2 = 22.
      if (lower < 0 && seen > lowerRank) lower = static_cast<int>(x);
      if (seen > upperRank) upper = static_cast<int>(x);
    }
    return n % 2 ? upper : static_cast<int>((int64_t(lower) + upper + 1) / 2);
  }
  std::sort(v.begin(), v.end());
  if (n % 2) return v[n / 2];
  return static_cast<int>((int64_t(v[n / 2 - 1]) + v[n / 2] + 1) / 2);
}

int fragment_offset_at(const Read& read, Locus pos, int mask) {
  unsigned s = 0, e = 0xFFFFFFFFu;
  read.clipAdapterSpan(s, e);
  if (pos < s || pos >= e) return -1;
  Read::BlockIter it;
  read.initBlockIter(it, s, e, mask);
  while (read.nextBlock(it)) {
    // Stopping here relies on blocks coming in ascending order. Ends are exclusive, so a block
    // ending at pos does not cover it.
    if (it.start > pos) break;
    if (it.end <= pos) continue;
    if (it.qstart == it.qend) return static_cast<int>(it.qend);  // a deletion: the base after it
    // A block starting at 100 with read offset 10 puts site 103 at offset 13.
    return static_cast<int>(it.qstart + (pos - it.start));
  }
  return -1;
}
