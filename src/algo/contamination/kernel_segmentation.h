#pragma once
// Changepoints of a sequence of points by kernel segmentation. Each point
// becomes a short feature vector (a low-rank Nystroem approximation of the
// kernel, from a random subsample and its SVD); a segment's cost is its
// scatter in feature space. Candidates are the most persistent minima of a
// sliding two-window cost curve, and a backward elimination with a penalty
// on the number of changepoints keeps the ones worth their price.
// Subclasses supply the kernel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/java_random.h"
#include "base/math/lapack.h"
#include "base/math/persistence1d.h"

namespace contamination {

// Thin SVD factors of a square matrix, column-major.
struct svd {
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t numSingular = 0;
  std::vector<double> s;   // descending
  std::vector<double> u;   // rows x numSingular
  std::vector<double> vt;  // numSingular x columns

  // Decomposes the rows x columns matrix `a` (destroyed); LAPACK's info.
  [[nodiscard]] int compute(double* a, int32_t nRows, int32_t nColumns) {
    rows = nRows;
    columns = nColumns;
    numSingular = std::min(nRows, nColumns);
    s.assign(static_cast<size_t>(numSingular), 0.0);
    u.assign(static_cast<size_t>(rows) * numSingular, 0.0);
    vt.assign(static_cast<size_t>(numSingular) * columns, 0.0);
    return lapack::gesvd('S', 'S', rows, columns, a, s.data(), u.data(), vt.data());
  }
};

template <typename T>
class KernelSegmentation {
 public:
  struct Segment {
    int32_t start;  // first point
    int32_t end;    // one past the last point
    double cost;
  };

  virtual double kernel(const T&, const T&) { return 0; }

  // The stages for the current contig (data, n, m and the generator set),
  // in this order; they leave `segments`.
  void reduceKernel();
  void findCandidates();
  void selectChangepoints();

  // The penalty of keeping k changepoints among n points.
  double penalty(int32_t k) const {
    return linearPenaltyFactor * k + logLinearPenaltyFactor * k * std::log(n / (k + 1e-10));
  }

  std::vector<T> data;
  std::vector<double> features;  // n rows of m, row-major
  std::vector<double> norms;                  // squared norm of each row
  JavaUtil::Random random{1216};
  int32_t n = 0;
  int32_t seed = 1216;
  int32_t maxSubsample = 100;
  int32_t m = 50;
  int32_t window = 50;
  int32_t maxCandidates = 10;
  double linearPenaltyFactor = 1.0;
  double logLinearPenaltyFactor = 1.0;
  std::vector<int32_t> candidates;  // changepoint c cuts between c and c + 1
  std::vector<Segment> segments;

 protected:
  // The SVD of the m x m kernel of the subsample; a seam for tests.
  [[nodiscard]] virtual int decompose(std::vector<double>& kss, svd& out) { return out.compute(kss.data(), m, m); }

 private:
  // Running sum of feature rows with the squared norm of the sum.
  struct Sum {
    std::vector<double> vec;
    double sqNorm = 0;  // |sum|^2
    double norms = 0;   // sum of the rows' squared norms
    int32_t count = 0;
    explicit Sum(int32_t dim) : vec(static_cast<size_t>(dim), 0.0) {}
    double cost() const { return count ? norms - sqNorm / count : 0.0; }
  };
  void add(Sum& s, int32_t j) const;
  void remove(Sum& s, int32_t j) const;
  Sum rangeSum(int32_t start, int32_t end) const;
  static Sum merged(const Sum& a, const Sum& b);
  std::vector<double> windowCosts(int32_t width) const;
  void setSegmentsFromCandidates();
};

// y += a x over n values; the arrays never overlap, which lets the loop
// run on vector registers.
inline void axpy(double a, const double* __restrict x, double* __restrict y, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[i] += a * x[i];
}

template <typename T>
void KernelSegmentation<T>::reduceKernel() {
  std::vector<const T*> sub;
  sub.reserve(static_cast<size_t>(m));
  if (m < n) {
    for (int32_t k = 0; k < m; ++k) sub.push_back(&data[static_cast<size_t>(random.nextInt(n))]);
  } else {
    for (const T& d : data) sub.push_back(&d);
  }
  std::vector<double> kss(static_cast<size_t>(m) * m);
  for (int32_t a = 0; a < m; ++a)
    for (int32_t b = 0; b < m; ++b) kss[static_cast<size_t>(b) * m + a] = kernel(*sub[a], *sub[b]);
  svd dec;
  if (decompose(kss, dec) != 0) throw RuntimeError(ERRTXT("Could not perfrom on reduced Kernel matrix."));
  // P[k][i] = U(k, i) / sqrt(s_i), row-major for the products below.
  std::vector<double> p(static_cast<size_t>(m) * m);
  for (int32_t k = 0; k < m; ++k)
    for (int32_t i = 0; i < m; ++i) p[static_cast<size_t>(k) * m + i] = dec.u[static_cast<size_t>(i) * m + k] / std::sqrt(dec.s[i] + 1e-10);
  features.clear();
  features.reserve(static_cast<size_t>(n) * m);
  norms.assign(static_cast<size_t>(n), 0.0);
  std::vector<double> kds(static_cast<size_t>(m)), row(static_cast<size_t>(m));
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t k = 0; k < m; ++k) kds[k] = kernel(data[j], *sub[k]);
    std::fill(row.begin(), row.end(), 0.0);
    for (int32_t k = 0; k < m; ++k) axpy(kds[k], &p[static_cast<size_t>(k) * m], row.data(), m);
    double sq = 0;
    for (double v : row) sq += v * v;
    norms[j] = sq;
    features.insert(features.end(), row.begin(), row.end());
  }
}

template <typename T>
void KernelSegmentation<T>::add(Sum& s, int32_t j) const {
  const double* x = &features[static_cast<size_t>(j) * m];
  double dot = 0;
  for (int32_t i = 0; i < m; ++i) dot += x[i] * s.vec[i];
  s.sqNorm += 2 * dot + norms[j];
  for (int32_t i = 0; i < m; ++i) s.vec[i] += x[i];
  s.norms += norms[j];
  ++s.count;
}

template <typename T>
void KernelSegmentation<T>::remove(Sum& s, int32_t j) const {
  const double* x = &features[static_cast<size_t>(j) * m];
  double dot = 0;
  for (int32_t i = 0; i < m; ++i) {
    s.vec[i] -= x[i];
    dot += x[i] * s.vec[i];
  }
  s.sqNorm -= 2 * dot + norms[j];
  s.norms -= norms[j];
  --s.count;
}

template <typename T>
typename KernelSegmentation<T>::Sum KernelSegmentation<T>::rangeSum(int32_t start, int32_t end) const {
  Sum s(m);
  for (int32_t j = start; j < end; ++j) add(s, j);
  return s;
}

template <typename T>
typename KernelSegmentation<T>::Sum KernelSegmentation<T>::merged(const Sum& a, const Sum& b) {
  Sum s = a;
  double dot = 0;
  for (size_t i = 0; i < s.vec.size(); ++i) {
    dot += a.vec[i] * b.vec[i];
    s.vec[i] += b.vec[i];
  }
  s.sqNorm += b.sqNorm + 2 * dot;
  s.norms += b.norms;
  s.count += b.count;
  return s;
}

// cost[k] of the `width` points from k on, wrapping round the contig's end.
template <typename T>
std::vector<double> KernelSegmentation<T>::windowCosts(int32_t width) const {
  std::vector<double> cost(static_cast<size_t>(n));
  Sum s(m);
  // The window that starts one point before 0.
  for (int32_t k = -1; k < width - 1; ++k) add(s, (k + n) % n);
  for (int32_t k = 0; k < n; ++k) {
    remove(s, (k - 1 + n) % n);
    add(s, (k + width - 1) % n);
    cost[k] = s.cost();
  }
  return cost;
}

template <typename T>
void KernelSegmentation<T>::setSegmentsFromCandidates() {
  segments.clear();
  int32_t start = 0;
  for (size_t i = 0; i <= candidates.size(); ++i) {
    const int32_t end = i < candidates.size() ? candidates[i] + 1 : n;
    segments.push_back({start, end, rangeSum(start, end).cost()});
    start = end;
  }
}

template <typename T>
void KernelSegmentation<T>::findCandidates() {
  const int32_t w = window;
  const std::vector<double> single = windowCosts(w), twice = windowCosts(2 * w);
  // Low where the w points up to k and the w points after it differ.
  std::vector<float> curve(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t before = ((k - w + 1) % n + n) % n;
    const float after = static_cast<float>(single[(k + 1) % n]);
    curve[k] = after + static_cast<float>(single[before]) - static_cast<float>(twice[before]);
  }
  p1d::Persistence1D persistence;
  persistence.compute(curve);
  const int32_t g0 = persistence.GetGlobalMinimumIndex(false);
  candidates.clear();
  // A minimum at either end cuts nothing off.
  if (g0 != 0 && g0 != n - 1) candidates.push_back(g0);
  const std::vector<p1d::Pair>& pairs = persistence.pairs();
  for (auto it = pairs.rbegin(); it != pairs.rend() && int32_t(candidates.size()) < maxCandidates; ++it) {
    const int32_t j = it->minIndex;
    if (j != 0 && j != n - 1 && j != g0) candidates.push_back(j);
  }
  std::sort(candidates.begin(), candidates.end());
  setSegmentsFromCandidates();
}

template <typename T>
void KernelSegmentation<T>::selectChangepoints() {
  const int32_t K = int32_t(candidates.size());
  std::vector<int32_t> current = candidates;
  std::vector<Sum> sums;
  std::vector<Segment> segs;
  int32_t start = 0;
  for (int32_t i = 0; i <= K; ++i) {
    const int32_t end = i < K ? current[i] + 1 : n;
    sums.push_back(rangeSum(start, end));
    segs.push_back({start, end, sums.back().cost()});
    start = end;
  }
  std::vector<double> total(static_cast<size_t>(K) + 1, 0.0);
  std::vector<int32_t> removed(static_cast<size_t>(K), 0);
  for (int32_t r = K - 1; r >= 0; --r) {
    double bestDelta = 1e10;
    int32_t bestV = 0;
    for (size_t v = 0; v + 1 < segs.size(); ++v) {
      const double delta = merged(sums[v], sums[v + 1]).cost() - segs[v].cost - segs[v + 1].cost;
      // Only a strictly smaller increase wins: ties go to the left.
      if (delta < bestDelta) {
        bestDelta = delta;
        bestV = int32_t(v);
      }
    }
    sums[bestV] = merged(sums[bestV], sums[bestV + 1]);
    removed[r] = current[bestV];
    total[r] = total[r + 1] + bestDelta;
    segs[bestV].end = segs[bestV + 1].end;
    segs[bestV].cost = sums[bestV].cost();
    segs.erase(segs.begin() + bestV + 1);
    sums.erase(sums.begin() + bestV + 1);
    current.erase(current.begin() + bestV);
  }
  int32_t kBest = 0;
  double bestPenalised = 0;
  for (int32_t k = 0; k <= K; ++k) {
    const double penalised = total[k] + penalty(k);
    if (k == 0 || penalised < bestPenalised) {
      bestPenalised = penalised;
      kBest = k;
    }
  }
  candidates.assign(removed.begin(), removed.begin() + kBest);
  std::sort(candidates.begin(), candidates.end());
  setSegmentsFromCandidates();
}

}  // namespace contamination
