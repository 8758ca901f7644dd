/*
 * Turns likelihood rows into allele votes, and allele counts into a choice of reads to drop.
 * informative_allele gives a read its allele or -1; from the tallies contamination_target tries
 * removals and keeps the one with the lowest contaminationScore; contamination_removed then
 * spreads the per-allele numbers over the reads in order. The functions share no state, so the
 * caller must carry matching counts, totals and allele indices from one step to the next.
 */
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"

#include <algorithm>
#include <climits>
#include <cmath>

BestTwoAlleles bestTwoAlleles(const double* row, int n, double margin) {
  BestTwoAlleles r;
  for (int k = 1; k < n; ++k) {
    // For -5, -3, -4 index 1 takes over as best with 0 as second, then index 2 beats -5 and
    // becomes second. A NaN at index 0 is never displaced, because each comparison with it is
    // false.
    if (row[k] > row[r.best] + margin) {
      r.second = r.best;
      r.best = k;
    } else if (r.second < 0 || row[k] > row[r.second] + margin) {
      r.second = k;
    }
  }
  return r;
}

int informative_allele(const double* row, int n) {
  const BestTwoAlleles b = bestTwoAlleles(row, n, 1e-6);
  if (b.second < 0) return -1;
  // A NaN anywhere in the pair fails the comparison.
  return row[b.best] - row[b.second] > 0.2 ? b.best : -1;
}

int contaminationScore(std::vector<int> counts, int total) {
  std::sort(counts.begin(), counts.end());
  const size_t n = counts.size();
  const int largest = n > 0 ? counts[n - 1] : 0;
  const int second = n > 1 ? counts[n - 2] : 0;
  return total - std::max(largest, 2 * second);
}

std::vector<int> contamination_target(const std::vector<int>& counts, int total, double fraction,
                                      const std::vector<std::pair<std::string, int>>& names) {
  std::vector<int> target(counts);
  const int remove = static_cast<int>(total * fraction);
  if (remove <= 0) return target;
  // An odd number loses one here: with 5 to remove, a pair of alleles gives up 2 each.
  const int half = remove / 2;
  int bestScore = contaminationScore(counts, total);
  std::vector<int> trial;
  for (const auto& x : names)
    for (const auto& y : names) {
      const int u = x.second, v = y.second;
      trial = counts;
      if (u == v) {
        trial[u] = std::max(0, trial[u] - remove);
      } else {
        trial[u] = std::max(0, trial[u] - half);
        trial[v] = std::max(0, trial[v] - half);
      }
      // Clamping at zero can take fewer than remove, so the total is lowered by what trial really
      // lost.
      int remaining = total + (trial[u] - counts[u]);
      if (u != v) remaining += trial[v] - counts[v];
      const int s = contaminationScore(trial, remaining);
      // Ties keep the earlier choice, starting with the untouched counts: a lone allele of 100
      // reads scores 0 both before and after losing 10, so nothing goes.
      if (s < bestScore) {
        bestScore = s;
        target = trial;
      }
    }
  return target;
}

namespace {

// 32-bit two's-complement arithmetic: wraps modulo 2^32, read as signed.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

// counts must be the exact tally of bestAllele: in the sampling modes the reads left of an allele
// count down from it and serve as divisor, so too low a count could end in a remainder by zero.
// Each allele steps its own state, so the reads of one do not shift the picks of another.
std::vector<bool> contamination_removed(const std::vector<int>& bestAllele, const std::vector<int>& counts,
                                        std::vector<int> toRemove, int mode, bool wideState) {
  std::vector<bool> removed(bestAllele.size(), false);
  if (mode == 0) {
    std::vector<int> gone(counts.size(), 0);
    for (size_t j = 0; j < bestAllele.size(); ++j) {
      const int u = bestAllele[j];
      if (u < 0 || gone[u] >= toRemove[u]) continue;
      removed[j] = true;
      ++gone[u];
    }
    return removed;
  }
  if (wideState) {
    // The state of an allele of more than about 65,000 reads no longer fits
    // 32 bits; it is kept whole and its first step taken in 64 bits, while a
    // state that fits steps exactly as the 32-bit sequence does.
    std::vector<int64_t> remaining(counts.begin(), counts.end()), state(counts.size());
    for (size_t u = 0; u < counts.size(); ++u) state[u] = int64_t(counts[u]) * 32719 + toRemove[u];
    for (size_t j = 0; j < bestAllele.size(); ++j) {
      const int u = bestAllele[j];
      if (u < 0) continue;
      const int64_t q = remaining[u]--;
      if (toRemove[u] <= 0) continue;
      int64_t x;
      if (state[u] >= INT32_MIN && state[u] <= INT32_MAX) {
        x = wrap(wrap(state[u] * 32719) + int64_t(32722));
        x = (x % 32749) % q;
      } else {
        // The product fits 64 bits, and after one step the state is below 32749 in size, so this
        // branch runs at most once per allele.
        x = ((state[u] * 32719 + 32722) % 32749) % q;
      }
      state[u] = x;
      if (x < toRemove[u]) {
        removed[j] = true;
        --toRemove[u];
      }
    }
    return removed;
  }
  std::vector<int32_t> remaining(counts.begin(), counts.end()), seed(counts.size());
  for (size_t u = 0; u < counts.size(); ++u) seed[u] = wrap(int64_t(counts[u]) * 32719 + toRemove[u]);
  for (size_t j = 0; j < bestAllele.size(); ++j) {
    const int u = bestAllele[j];
    if (u < 0) continue;
    const int32_t q = remaining[u]--;
    if (toRemove[u] <= 0) continue;
    int32_t x = wrap(wrap(int64_t(seed[u]) * 32719) + int64_t(32722));
    // C++ remainders truncate toward zero and carry the dividend's sign,
    // so a wrapped negative value stays negative and is always taken.
    x %= 32749;
    x %= q;
    seed[u] = x;
    // With q reads left and k to remove, a draw below k takes the read; once k equals q each
    // remaining one goes, so the number is met. For 2 reads and 1 to remove the seed is 65439: the
    // first draw is 1743 % 2 = 1 and the read stays, the second is taken % 1 = 0 and the read
    // goes.
    if (x < toRemove[u]) {
      removed[j] = true;
      --toRemove[u];
    }
  }
  return removed;
}
