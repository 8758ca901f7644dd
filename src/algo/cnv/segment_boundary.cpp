#include "algo/cnv/segment_boundary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/math/log_math.h"

namespace {

// ln C(a, b); the most negative double (whose exponential is 0) when a < b.
double lc(int a, int b) {
  if (a < b) return -DBL_MAX;
  return log10_binomial_coef(a, b) * M_LN10;
}

// The chance that a test with this row of boundaries stops early although
// its true exceedance rate is at the level the row was built for.
double exceedance(const int* s, int z, int N) {
  const double L = lc(N, z);
  auto F = [&](int i) { return lc(N - s[i], z - i); };
  double P = std::exp(F(0) - L);
  if (z > 1) P += std::exp(std::log(s[0]) + F(1) - L);
  if (z > 2) {
    P += std::exp(std::log(s[0]) + std::log(s[0] - 1.0) - M_LN2 + F(2) - L);
    P += std::exp(std::log(s[0]) + std::log(s[1] - s[0]) + F(2) - L);
  }
  for (int i = 3; i < z; ++i) {
    const double Fi = F(i);
    const double g1 = std::log(s[i - 1] - s[i - 3]);
    const double g2 = std::log(s[i - 2] - s[i - 3]);
    const double g3 = std::log(s[i - 1] - s[i - 2]);
    P += std::exp(lc(s[i - 3], i) + Fi - L);
    P += std::exp(lc(s[i - 3], i - 1) + g1 + Fi - L);
    P += std::exp(lc(s[i - 3], i - 2) + g2 + g3 + Fi - L);
    P += std::exp(lc(s[i - 3], i - 2) + g2 + std::log(s[i - 2] - s[i - 3] - 1.0) - M_LN2 + Fi - L);
  }
  return P;
}

// ln k! for k = 0 ... n, grown on demand: the bisections of one table ask
// for the same few thousand values hundreds of thousands of times.
double logFactorial(int k) {
  static std::vector<double> table;
  if (static_cast<size_t>(k) >= table.size()) {
    const size_t from = table.size();
    table.resize(std::max<size_t>(k + 1, 2 * from));
    for (size_t i = from; i < table.size(); ++i) table[i] = std::lgamma(static_cast<double>(i) + 1);
  }
  return table[k];
}

// ln of the hypergeometric probability of x marked among n draws from NR
// marked and NB unmarked items.
double logHyperPdf(int x, int NR, int NB, int n) {
  auto lchoose = [](int a, int b) { return logFactorial(a) - logFactorial(b) - logFactorial(a - b); };
  return lchoose(NR, x) + lchoose(NB, n - x) - lchoose(NR + NB, n);
}

// P(X <= x): the probability at x times the sum of the ratios down to the
// lower end of the support, taken on the side of the mean where the ratios
// shrink (the other tail subtracted from 1 when x lies above the mean), so
// that it costs at most x terms and one probability. The general
// distribution function factorises its binomial coefficients exactly and
// is far too slow for the tens of thousands of calls a table makes.
double hyperCdf(int x, int NR, int NB, int n) {
  bool lower = true;
  if (static_cast<double>(x) * (NR + NB) > static_cast<double>(n) * NR) {
    std::swap(NR, NB);
    x = n - x - 1;
    lower = false;
  }
  double p;
  if (x < 0 || x < n - NB) {
    p = 0;
  } else if (x >= NR || x >= n) {
    p = 1;
  } else {
    double sum = 0, term = 1;
    for (int k = x; k > 0 && term >= DBL_EPSILON * sum; --k) {
      term *= static_cast<double>(k) * (NB - n + k) / (n + 1 - k) / (NR + 1 - k);
      sum += term;
    }
    p = std::exp(logHyperPdf(x, NR, NB, n)) * (1 + sum);
  }
  return std::clamp(lower ? p : 1 - p, 0.0, 1.0);
}

struct Table {
  std::vector<int32_t> entries;
  int nperm = 0;
  double alpha = 0, eta = 0;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

int searchBoundary(int lo, int hi, int r, int N, int x, double e) {
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    double c = 0;
    if (x >= mid + r - N) c = hyperCdf(x, r, N - r, mid);
    if (c <= e)
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

double fillBoundaryRow(int nperm, int j, int* row, double e) {
  int lo = 1;
  for (int k = 0; k < j; ++k) {
    row[k] = searchBoundary(lo, nperm, j, nperm, k, e);
    lo = row[k] + 1;
  }
  return exceedance(row, j, nperm);
}

std::vector<int32_t> computeBoundaryTable(int nperm, double alpha, double eta) {
  const int M = static_cast<int>(std::floor(nperm * alpha)) + 1;
  std::vector<int32_t> t(static_cast<size_t>(M) * (M + 1) / 2, 0);
  t[0] = nperm - static_cast<int>(nperm * eta);
  double eta0 = eta;
  for (int j = 2; j <= M; ++j) {
    int* row = t.data() + static_cast<size_t>(j) * (j - 1) / 2;
    // Secant steps on the level until the row's exceedance is close to eta.
    // The upper start is 1.1 in single precision, as the published
    // boundary has it: its rows are reproduced entry for entry.
    double etahi = static_cast<double>(1.1f) * eta0, phi = fillBoundaryRow(nperm, j, row, etahi);
    double etalo = 0.25 * eta0, plo = fillBoundaryRow(nperm, j, row, etalo);
    while ((etahi - etalo) / etalo > 0.01) {
      eta0 = etalo + (etahi - etalo) * (eta - plo) / (phi - plo);
      const double p = fillBoundaryRow(nperm, j, row, eta0);
      if (p > eta) {
        etahi = eta0;
        phi = p;
      } else {
        etalo = eta0;
        plo = p;
      }
    }
  }
  return t;
}

const std::vector<int32_t>& segmentationBoundary() { return table().entries; }

bool boundaryBuiltFor(int nperm, double alpha, double eta) {
  const Table& t = table();
  return !t.entries.empty() && t.nperm == nperm && t.alpha == alpha && t.eta == eta;
}

void buildSegmentationBoundary(int nperm, double alpha, double eta) {
  Table& t = table();
  t.entries = computeBoundaryTable(nperm, alpha, eta);
  t.nperm = nperm;
  t.alpha = alpha;
  t.eta = eta;
}
