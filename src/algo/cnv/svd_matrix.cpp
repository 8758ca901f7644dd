/*
 * Runs LAPACK's SVD and derives a pseudo-inverse and a scaled low-rank factor from the stored
 * results. calcSVD must succeed first: calcInverse needs both U and V^T, while calcLowRank needs U
 * and the singular values.
 */
#include "algo/cnv/svd_matrix.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "base/invariant.h"
#include "base/math/lapack.h"

svdMatrix::svdMatrix(int m, int n) : nRows(m), nCols(n), numSingular(std::min(m, n)) {}

bool svdMatrix::calcSVD(double* a, char jobu, char jobvt, bool copyInput) {
  const int m = nRows, n = nCols, k = numSingular;
  s.assign(size_t(k), 0.0);
  if (jobu == 'S')
    u.assign(size_t(m) * k, 0.0);
  else if (jobu == 'N')
    u.clear();
  else
    return false;
  if (jobvt == 'S')
    vt.assign(size_t(k) * n, 0.0);
  else if (jobvt == 'N')
    vt.clear();
  else
    return false;
  // Declared outside the if so that the buffer outlives the gesvd call, which overwrites its
  // input.
  std::vector<double> copy;
  if (copyInput) {
    copy.assign(a, a + size_t(m) * n);
    a = copy.data();
  }
  return lapack::gesvd(jobu, jobvt, m, n, a, s.data(), u.empty() ? nullptr : u.data(),
                       vt.empty() ? nullptr : vt.data()) == 0;
}

void svdMatrix::calcInverse() {
  QM_REQUIRE(!u.empty() && !vt.empty());
  const int m = nRows, n = nCols, k = numSingular;
  // LAPACK returns singular values in descending order, so s[0] is the largest and scales the
  // cutoff.
  const double cutoff = k > 0 ? std::max(m, n) * std::numeric_limits<double>::epsilon() * s[0] : 0;
  std::vector<double> invS(size_t(k), 0.0);
  for (int l = 0; l < k; ++l) invS[l] = s[l] > cutoff ? 1.0 / s[l] : 0.0;
  inverse.assign(size_t(n) * m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0;
      // V^T(l, j) sits at j * k + l and U(i, l) at l * m + i.
      for (int l = 0; l < k; ++l) sum += vt[size_t(j) * k + l] * u[size_t(l) * m + i] * invS[l];
      inverse[size_t(i) * n + j] = sum;
    }
}

void svdMatrix::calcLowRank(int k) {
  if (k > 0) {
    rank = std::min(k, numSingular);
  } else if (numSingular > 0) {
    double sum = 0;
    for (int l = 0; l < numSingular; ++l) sum += s[l];
    // Values 10, 4 and 1 have mean 5 and threshold 3.5, so rank becomes 2; all zeros give rank 0,
    // the test being strict.
    const double threshold = 0.7 * (sum / numSingular);
    rank = 0;
    while (rank < numSingular && s[rank] > threshold) ++rank;
  } else {
    rank = 0;
  }
  QM_REQUIRE(!u.empty() && !s.empty());
  const int m = nRows;
  lowRank.assign(size_t(rank) * m, 0.0);
  for (int c = 0; c < rank; ++c)
    for (int i = 0; i < m; ++i) lowRank[size_t(c) * m + i] = u[size_t(c) * m + i] * s[c];
}

void svdMatrix::release() {
  s = {};
  u = {};
  vt = {};
  inverse = {};
  lowRank = {};
}
