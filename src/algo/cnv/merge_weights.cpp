/*
 * Works out how strongly a middle segment M is drawn to its left neighbour L and its right
 * neighbour R, as a pair of weights with the left one first. middleMergeWeights drives it: SNP
 * evidence first, then copy ratios, then gap widths, moving on while neither weight exceeds 0.55.
 * The SNP step compares allele fractions by their Kolmogorov-Smirnov distance and otherwise falls
 * back to the shift weights, which the copy-ratio step uses too. A step without data on one of the
 * segments answers {-1, -1}, which cannot pass the 0.55 test.
 */
#include "algo/cnv/merge_weights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "algo/cnv/cnv_stats.h"
#include "base/exception.h"

namespace {

int64_t bitsOf(double v) {
  int64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The index of key in the sorted list, or the insertion point when it is
// not there (found: true). Values that compare neither less nor greater
// but differ in their bits (0.0 and -0.0, NaN) are ordered by their bits.
size_t lookUp(const std::vector<double>& list, double key, bool& found) {
  // Signed, since hi drops to -1 for an empty list or a key below the first entry.
  int64_t lo = 0, hi = int64_t(list.size()) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const double v = list[size_t(mid)];
    if (v < key) {
      lo = mid + 1;
    } else if (v > key) {
      hi = mid - 1;
    } else if (bitsOf(v) == bitsOf(key)) {
      found = true;
      return size_t(mid);
    } else if (bitsOf(v) < bitsOf(key)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  found = false;
  return size_t(lo);
}

// The largest |F_a - F_b| over the values of a, F_b read by looking each
// value up in b.
double largestGap(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  const double n = double(a.size()), m = double(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    bool found = false;
    const size_t at = lookUp(b, a[i], found);
    // The share of b up to the value: in b = {2, 3}, 2 is found at index 0 and gives 1/2, while 1
    // is not found, has insertion point 0 and gives 0.
    const double fb = found ? double(at + 1) / m : double(at) / m;
    d = std::max(d, std::fabs(double(i + 1) / n - fb));
  }
  return d;
}

}  // namespace

MergeWeights gapMergeWeights(const Segment& L, const Segment& M, const Segment& R) {
  // Touching segments (M.start == L.end) count as a gap of 1, so two touching sides give 0.5 each
  // and not 0 / 0. Gaps of 10 and 30 give {0.75, 0.25}.
  const double gL = double(uint32_t(M.start + 1 - L.end));
  const double gR = double(uint32_t(R.start + 1 - M.end));
  return {gR / (gL + gR), gL / (gL + gR)};
}

MergeWeights shiftMergeWeights(const std::vector<double>& X, const std::vector<double>& Y,
                               const std::vector<double>& Z) {
  const double c = hodgesLehmannShift(X, Y);
  const double b = hodgesLehmannShift(Y, Z);
  if (c == 0 && b == 0) return {0.5, 0.5};
  // c measures x - y and b measures y - z, so equal signs put Y between X and Z: c = 0.1 and b =
  // 0.3 give {0.75, 0.25}. A NaN shift fails this test and the comparison below, and ends at {0,
  // 1}.
  if (c * b >= 0) return {std::fabs(b / (c + b)), std::fabs(c / (c + b))};
  return std::fabs(b) > std::fabs(c) ? MergeWeights{1, 0} : MergeWeights{0, 1};
}

double hodgesLehmannShift(const std::vector<double>& X, const std::vector<double>& Y) {
  std::vector<double> differences;
  differences.reserve(X.size() * Y.size());
  for (double x : X)
    for (double y : Y) {
      // A difference of two infinities has no order to take a median in.
      if (std::isnan(x - y)) return std::numeric_limits<double>::quiet_NaN();
      differences.push_back(x - y);
    }
  return calcMedian(differences.data(), int(differences.size()), true);
}

double ksStatistic(std::vector<double> X, std::vector<double> Y) {
  std::sort(X.begin(), X.end());
  std::sort(Y.begin(), Y.end());
  // Run both ways, as each pass measures the gap only at the values of its first list.
  return std::max(largestGap(X, Y), largestGap(Y, X));
}

std::pair<double, double> altFraction(int refCount, int altCount) {
  const double depth = double(refCount) + double(altCount);
  if (depth == 0) throw RuntimeError("Failed to estimate Alt allele fraction.");
  return {double(altCount) / depth, depth};
}

MergeWeights AllelicFraction::middleMergeWeights(const Segment& L, const Segment& M, const Segment& R) const {
  MergeWeights w = snpMergeWeights(L, M, R);
  if (std::max(w.first, w.second) > 0.55) return w;
  w = copyRatioMergeWeights(L, M, R);
  if (std::max(w.first, w.second) > 0.55) return w;
  return gapMergeWeights(L, M, R);
}

MergeWeights AllelicFraction::snpMergeWeights(const Segment& L, const Segment& M, const Segment& R) const {
  if (L.numSnps == 0 || M.numSnps == 0 || R.numSnps == 0) return {-1, -1};
  std::vector<double> fractions[3], reciprocals[3];
  const Segment* parts[3] = {&L, &M, &R};
  for (int k = 0; k < 3; ++k)
    for (int32_t i = parts[k]->firstSnp; i < parts[k]->endSnp; ++i) {
      const HetSite& site = sites[size_t(i)];
      fractions[k].push_back(altFraction(site.refCount, site.altCount).first);
      reciprocals[k].push_back(1 / siteFractionCache[size_t(i)]);
    }
  if (fractions[0].size() >= 2 && fractions[1].size() >= 2 && fractions[2].size() >= 2) {
    const double d1 = ksStatistic(fractions[0], fractions[1]);
    const double d2 = ksStatistic(fractions[1], fractions[2]);
    if (std::fabs(d1) < 1e-8 && std::fabs(d2) < 1e-8) return {0.5, 0.5};
    // Two distances near 1 are both saturated and cannot rank the neighbours. The required
    // difference of 0.05 also keeps s1 + s2 above 0.
    if (std::fabs(d1 - d2) > 0.05 && (d1 < 0.95 || d2 < 0.95)) {
      const double nL = double(fractions[0].size()), nM = double(fractions[1].size()),
                   nR = double(fractions[2].size());
      // Each distance scaled as its test statistic: the neighbour that M
      // differs from less weighs more.
      const double s1 = d1 * std::sqrt(nL * nM / (nL + nM));
      const double s2 = d2 * std::sqrt(nM * nR / (nM + nR));
      // With 8 sites in each segment both roots are 2, so d1 = 0.2 and d2 = 0.5 give s1 = 0.4, s2
      // = 1 and weights of about {0.71, 0.29}.
      return {s2 / (s1 + s2), s1 / (s1 + s2)};
    }
  }
  return shiftMergeWeights(reciprocals[0], reciprocals[1], reciprocals[2]);
}

MergeWeights AllelicFraction::copyRatioMergeWeights(const Segment& L, const Segment& M, const Segment& R) const {
  // A segment without targets can have a null list and has indices of -1, so this check must come
  // before ratios reads them.
  if (L.numTargets == 0 || M.numTargets == 0 || R.numTargets == 0) return {-1, -1};
  auto ratios = [](const Segment& s) {
    const std::vector<double>& v = s.targets->preparedValues;
    return std::vector<double>(v.begin() + s.firstTarget, v.begin() + s.endTarget);
  };
  return shiftMergeWeights(ratios(L), ratios(M), ratios(R));
}
