// The numerical kernels of the segmentation: centring, the maximal circular
// t statistic of observed and of permuted values, the edge p-value of one
// change point, the analytic tail probability and the shuffle.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "algo/cnv/mt_random.h"
#include "algo/cnv/segments.h"

namespace {

// Per-call arrays, reused: the statistics run up to nperm times per test.
struct Scratch {
  std::vector<double> partial;
  std::vector<double> scratch;
};

Scratch& scratch() {
  static thread_local Scratch s;
  return s;
}

// Partial sums P[k] = x[0] + ... + x[k].
const double* partialSums(const std::vector<double>& x) {
  std::vector<double>& p = scratch().partial;
  p.resize(x.size());
  double total = 0;
  for (size_t k = 0; k < x.size(); ++k) p[k] = total += x[k];
  return p.data();
}

// Index of the largest |P[N + m] - P[N]| over N in [from, to], the first
// one on ties; -1 when the range is empty.
int bestStart(const double* P, int m, int from, int to, double& best) {
  int at = -1;
  best = 0;
  for (int N = from; N <= to; ++N) {
    const double d = std::fabs(P[N + m] - P[N]);
    if (at < 0 || d > best) {
      best = d;
      at = N;
    }
  }
  return at;
}

struct Block {
  int s = 0, e = 0;
  double hi = 0, lo = 0;
  int hiAt = 0, loAt = 0;
};

// Block k ends at round((k + 1) r / nb) - 1, halves away from zero; each
// block's extreme partial sums and their first positions.
void makeBlocks(const double* P, double r, int nb, std::vector<Block>& blocks) {
  blocks.assign(nb, Block{});
  for (int k = 0; k < nb; ++k) {
    Block& b = blocks[k];
    b.e = static_cast<int>(std::lround((k + 1) * r / nb)) - 1;
    b.s = k == 0 ? 0 : blocks[k - 1].e + 1;
    b.hi = b.lo = P[b.s];
    b.hiAt = b.loAt = b.s;
    for (int l = b.s + 1; l <= b.e; ++l) {
      if (P[l] > b.hi) {
        b.hi = P[l];
        b.hiAt = l;
      }
      if (P[l] < b.lo) {
        b.lo = P[l];
        b.loAt = l;
      }
    }
  }
}

struct Candidate {
  double bound;
  double key;
  int i, j, alen;
};

// The square roots of k / 8 for the terms of nu's series, which the tail
// sums take many thousands of times per tested segment.
constexpr int kRootTerms = 8192;
const std::array<double, kRootTerms>& root_eighths() {
  static const std::array<double, kRootTerms> roots = [] {
    std::array<double, kRootTerms> r{};
    for (int k = 0; k < kRootTerms; ++k) r[k] = std::sqrt(k / 8.0);
    return r;
  }();
  return roots;
}

// Term k of nu's series, 2 Phi(-x sqrt(k) / 2) / k, written as
// erfc(x sqrt(k / 8)) / k: the C library's erfc, which the tail sums call
// thousands of times per tested segment, costs about a third less than
// Boost's even in double precision and is as accurate.
double nu_term(double x, int k, const std::array<double, kRootTerms>& roots) {
  const double root = k < kRootTerms ? roots[k] : std::sqrt(k / 8.0);
  return std::erfc(x * root) / k;
}

double nu(double x, double tol) {
  if (x <= 0.01) return std::exp(-0.583 * x);
  const std::array<double, kRootTerms>& roots = root_eighths();
  double L0 = std::log(2.0) - 2 * std::log(x);
  double L = L0 - nu_term(x, 1, roots) - nu_term(x, 2, roots);
  int k = 3;
  for (int terms = 2; std::fabs((L - L0) / L) > tol; terms *= 2) {
    L0 = L;
    for (int t = 0; t < terms; ++t, ++k) L -= nu_term(x, k, roots);
  }
  return std::exp(L);
}

}  // namespace

void Subsegment::center() {
  const int n = static_cast<int>(values.size());
  double total = 0;
  for (double v : values) total += v;
  const double m = total / n;
  tss = 0;
  for (double& v : values) {
    v -= m;
    tss += v * v;
  }
  if (pMethod == "hybrid" && nmin < n) {
    hybrid = true;
    delta = (kmax + 1.0) / n;
  } else {
    hybrid = false;
  }
}

std::unique_ptr<Subsegment> Subsegment::maxTStatistic() const {
  int i1, i2;
  const double T = maxTArc(i1, i2);
  auto arc = std::make_unique<Subsegment>(*this);
  arc->start = start + i1 + 1;
  arc->end = start + i2 + 1;
  arc->count = i2 - i1;
  arc->values.assign(values.begin() + (i1 + 1), values.begin() + (i2 + 1));
  arc->statistic = T;
  return arc;
}

double Subsegment::maxTValue() const {
  int i1, i2;
  return maxTArc(i1, i2);
}

double Subsegment::maxTArc(int& i1, int& i2) const {
  const int n = static_cast<int>(values.size());
  const int al0 = minWidth, nal0 = n - al0;
  const double r = static_cast<double>(static_cast<float>(n));
  auto w = [r](double m) { return r / (m * (r - m)); };
  const double* P = partialSums(values);

  const int nb = n < 50 ? 1 : static_cast<int>(std::lround(std::sqrt(static_cast<float>(n))));
  static thread_local std::vector<Block> blocks;
  makeBlocks(P, r, nb, blocks);

  double pmax = 0, pmin = 0;
  int pmaxAt = n - 1, pminAt = n - 1;
  for (const Block& b : blocks) {
    if (b.hi > pmax) {
      pmax = b.hi;
      pmaxAt = b.hiAt;
    }
    if (b.lo < pmin) {
      pmin = b.lo;
      pminAt = b.loAt;
    }
  }
  const double D = pmax - pmin;
  i1 = std::min(pmaxAt, pminAt);
  i2 = std::max(pmaxAt, pminAt);
  double B = 0;
  if (D <= 0) {
    i1 = i2 = n - 1;
  } else {
    const double len = i2 - i1;
    B = r * D * D / (len * (r - len));

    // Bound every block pair's best arc; search the promising pairs from
    // the largest key down, skipping those the best so far already beats.
    static thread_local std::vector<Candidate> candidates;
    candidates.clear();
    for (int bi = 0; bi < nb; ++bi) {
      for (int bj = bi; bj < nb; ++bj) {
        const Block &I = blocks[bi], &J = blocks[bj];
        const int alenhi = std::min(J.e - I.s, nal0);
        const int alenlo = std::max(bi == bj ? 1 : J.s - I.e, al0);
        const double d1 = J.hi - I.lo, d2 = I.hi - J.lo;
        const double dm = std::max(std::fabs(d1), std::fabs(d2));
        const double bound = r * dm * dm / std::min(alenhi * (r - alenhi), alenlo * (r - alenlo));
        if (!(bound >= B)) continue;
        Candidate c{bound, 0, bi, bj, 0};
        if (std::fabs(d1) > std::fabs(d2)) {
          c.alen = std::abs(J.hiAt - I.loAt);
          c.key = d1 * d1 * w(c.alen);
        } else {
          c.alen = std::abs(J.loAt - I.hiAt);
          c.key = d2 * d2 * w(c.alen);
        }
        candidates.push_back(c);
      }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& x, const Candidate& y) { return x.key < y.key; });
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (!(B <= it->bound)) continue;
      const Block &I = blocks[it->i], &J = blocks[it->j];
      const int lo = std::max(it->i == it->j ? 1 : J.s - I.e, al0);
      const int hi = std::min(J.e - I.s, nal0);
      const int amax = std::min(it->alen, n - it->alen);
      auto tryLength = [&](int m) {
        double best;
        const int N = bestStart(P, m, std::max(I.s, J.s - m), std::min(I.e, J.e - m), best);
        if (N >= 0 && best * best * w(m) > B) {
          B = best * best * w(m);
          i1 = N;
          i2 = N + m;
        }
      };
      if (r / 2 >= lo && amax >= lo)
        for (int m = lo; m <= amax; ++m) tryLength(m);
      if (r / 2 <= hi && hi >= n - amax)
        for (int m = hi; m >= n - amax; --m) tryLength(m);
    }
  }

  return B + 0.0001 >= tss ? B * (r - 2) : B / ((tss - B) / (r - 2));
}

double Subsegment::hybridMaxTStatistic(int kmax) const {
  const int n = static_cast<int>(values.size());
  const double r = n;
  const int al0 = minWidth;
  auto w = [r](double m) { return r / (m * (r - m)); };
  const double* P = partialSums(values);
  // Long segments only (more than nmin >= kmax values): at least one block.
  const int nb = std::max(1, static_cast<int>(r / kmax));
  static thread_local std::vector<Block> blocks;
  makeBlocks(P, r, nb, blocks);

  double B = 0;
  for (const Block& b : blocks) {
    const int f = std::abs(b.loAt - b.hiAt);
    const double span = b.hi - b.lo;
    if (f >= al0 && f <= kmax && span * span * w(f) > B) B = span * span * w(f);
  }
  // The largest |P[l + m] - P[l]| over l in [from, to], 0 when empty.
  auto widest = [&](int m, int from, int to) {
    double v = 0;
    for (int l = std::max(from, 0); l <= to && l + m < n; ++l) v = std::max(v, std::fabs(P[l + m] - P[l]));
    return v;
  };
  if (kmax >= al0) {
    const Block& first = blocks[0];
    const Block& last = blocks[nb - 1];
    const double span0 = (first.hi - first.lo) * (first.hi - first.lo);
    for (int m = al0; m <= kmax; ++m) {
      if (B > span0 * w(m)) break;
      double v = 0;
      for (int k = m; k <= first.e; ++k) v = std::max(v, std::fabs(P[k] - P[k - m]));
      B = std::max(B, v * v * w(m));
    }
    // Arcs through the segment's end, reached as their complements.
    double E = std::max(std::fabs(first.hi - last.lo), std::fabs(last.hi - first.lo));
    E *= E;
    for (int m = al0; B <= w(m) * E && m <= kmax; ++m) {
      double v = 0;
      for (int l = 0; l < m; ++l) v = std::max(v, std::fabs(P[n - m + l] - P[l]));
      B = std::max(B, v * v * w(m));
    }
    for (int q = 1; q < nb; ++q) {
      const Block &prev = blocks[q - 1], &cur = blocks[q];
      const int h = prev.e;
      const double span = (cur.hi - cur.lo) * (cur.hi - cur.lo);
      for (int m = al0; m <= kmax && B <= span * w(m); ++m) {
        const double v = widest(m, h + 1, cur.e - m);
        B = std::max(B, v * v * w(m));
      }
      double across = std::max(std::fabs(cur.hi - prev.lo), std::fabs(prev.hi - cur.lo));
      across *= across;
      for (int m = al0; m <= kmax && B <= w(m) * across; ++m) {
        const double v = widest(m, h - m + 1, h);
        B = std::max(B, v * v * w(m));
      }
    }
  }
  return tss < B + 0.0001 ? B * (r - 2) : B / ((tss - B) / (r - 2));
}

double Subsegment::edgePValue(int nL, int nR, const double* x) const {
  if (nL == 1 || nR == 1) return 1;
  const int N = nL + nR;
  std::vector<double>& y = scratch().scratch;
  y.assign(x, x + N);
  double S1 = 0, S2 = 0, SS = 0;
  for (int k = 0; k < N; ++k) {
    (k < nL ? S1 : S2) += y[k];
    SS += y[k] * y[k];
  }
  const double xbar = (S1 + S2) / N;
  int m1;
  double o, t;
  if (nR < nL) {
    m1 = nR;
    o = 0.99999 * std::fabs(S2 / nR - xbar);
    t = o * o * nR * N / nL;
  } else {
    m1 = nL;
    o = 0.99999 * std::fabs(S1 / nL - xbar);
    t = o * o * nL * N / nR;
  }
  t = t / ((SS - N * xbar * xbar - t) / (N - 2));
  if (t > 25 && m1 >= 10) return 0;

  // Draws m1 values without replacement into the tail of the array; the
  // array is not restored between permutations.
  MTRandom& random = segmentationRandom();
  int exceed = 0;
  for (int p = 0; p < nperm; ++p) {
    double total = 0;
    for (int k = N - 1; k >= N - m1; --k) {
      const int j = static_cast<int>((k + 1) * random.uniform());
      std::swap(y[k], y[j]);
      total += y[k];
    }
    if (o <= std::fabs(total / m1 - xbar)) ++exceed;
  }
  return static_cast<double>(exceed) / nperm;
}

void Subsegment::permute(const double* source) {
  const int n = static_cast<int>(values.size());
  if (source && source != values.data()) values.assign(source, source + n);
  MTRandom& random = segmentationRandom();
  for (int k = n - 1; k >= 0; --k) {
    const int j = static_cast<int>((k + 1) * random.uniform());
    if (j < k) std::swap(values[j], values[k]);
  }
}

double Subsegment::tailProbability(double b) const {
  const double dincr = (0.5 - delta) / ngrid;
  const double c = b / std::sqrt(static_cast<double>(count));
  double tl = 0.5 - dincr, t = 0.5 - 0.5 * dincr, total = 0;
  auto g = [](double y) { return 8 * y / (1 - 4 * y * y) + 2 * std::log((1 + 2 * y) / (1 - 2 * y)); };
  // Each grid cell's upper edge is the next one's lower edge.
  double lower = g(tl + dincr - 0.5);
  for (int k = 0; k < ngrid; ++k) {
    tl += dincr;
    t += dincr;
    const double x = c / std::sqrt(t * (1 - t));
    const double v = nu(x, tol);
    const double upper = g(tl + dincr - 0.5);
    total += v * v * (upper - lower);
    lower = upper;
  }
  return 0.19947114 * b * b * b * std::exp(-b * b / 2) * total;
}
