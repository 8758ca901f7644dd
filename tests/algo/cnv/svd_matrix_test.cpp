// The decomposition over LAPACK: the factors rebuild the matrix, the
// singular values agree with R's svd(), the pseudo-inverse holds
// A A+ A = A also when the matrix is rank-deficient, and the low-rank
// choice of components.
#include "algo/cnv/svd_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// An m x n column-major matrix of seeded values in [-1, 1).
std::vector<double> random_matrix(int m, int n, uint32_t seed) {
  // One factor is widened first so that the product is computed in size_t and not in int.
  std::vector<double> a(size_t(m) * n);
  for (double& v : a) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same matrix on
    // every platform.
    seed = seed * 1103515245u + 12345u;
    // Sixteen bits from the middle of the state are scaled: 0 gives -1 and 65535 gives about
    // 0.99997.
    v = double((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
  }
  return a;
}

// Entry (i, j) where each column is stored whole: with 2 rows, (0, 1) is element 2. The rows
// argument must be that of the matrix passed, so m for u but n for vt.
double at(const std::vector<double>& colMajor, int rows, int i, int j) { return colMajor[size_t(j) * rows + i]; }

TEST(SvdMatrix, FactorsRebuildTheMatrix) {
  const int m = 7, n = 5;
  std::vector<double> a = random_matrix(m, n, 3);
  const std::vector<double> kept = a;
  svdMatrix svd(m, n);
  ASSERT_TRUE(svd.calcSVD(a.data(), 'S', 'S', true));
  EXPECT_EQ(a, kept);  // the copy was decomposed
  for (int l = 1; l < n; ++l) EXPECT_GE(svd.s[l - 1], svd.s[l]);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0;
      for (int l = 0; l < n; ++l) sum += at(svd.u, m, i, l) * svd.s[l] * at(svd.vt, n, l, j);
      EXPECT_NEAR(sum, at(a, m, i, j), 1e-10);
    }
  // This pair of job letters is refused. The next call asks for singular values alone and must
  // also clear the u left by the first decomposition.
  EXPECT_FALSE(svd.calcSVD(a.data(), 'A', 'S', true));
  EXPECT_TRUE(svd.calcSVD(a.data(), 'N', 'N', true));
  EXPECT_TRUE(svd.u.empty());
}

TEST(SvdMatrix, SingularValuesAgreeWithR) {
  if (!have_tool("Rscript")) GTEST_SKIP() << "no Rscript";
  const int m = 9, n = 4;
  const std::vector<double> a = random_matrix(m, n, 17);
  std::ostringstream values;
  // Seventeen significant digits carry a double through text unchanged, so both sides decompose
  // the same matrix.
  values.precision(17);
  for (size_t k = 0; k < a.size(); ++k) values << (k ? "," : "") << a[k];
  // R's matrix() fills column by column, the order a is already in, so nrow alone fixes the shape.
  ProcessResult r = run_process({"Rscript", "-e",
                                 "options(digits=17); cat(svd(matrix(c(" + values.str() + "), nrow=" +
                                     std::to_string(m) + "))$d, sep='\\n')"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<double> expected;
  for (double v; in >> v;) expected.push_back(v);
  ASSERT_EQ(expected.size(), size_t(n));
  std::vector<double> work = a;
  svdMatrix svd(m, n);
  ASSERT_TRUE(svd.calcSVD(work.data(), 'S', 'S', false));
  for (int l = 0; l < n; ++l) EXPECT_NEAR(svd.s[l], expected[l], 1e-9 * expected[l]);
}

// A A+ A within tol of A, and every entry of A+ finite.
void expect_pseudo_inverse(const std::vector<double>& a, int m, int n, double tol) {
  // With false as the last argument the decomposition may overwrite its input, so it gets a copy
  // and a stays intact for the product below.
  std::vector<double> work = a;
  svdMatrix svd(m, n);
  ASSERT_TRUE(svd.calcSVD(work.data(), 'S', 'S', false));
  // The inverse is built from the factors, so calcSVD must have succeeded first.
  svd.calcInverse();
  ASSERT_EQ(svd.inverse.size(), size_t(n) * m);
  for (double v : svd.inverse) ASSERT_TRUE(std::isfinite(v));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < m; ++q) sum += at(a, m, i, p) * at(svd.inverse, n, p, q) * at(a, m, q, j);
      EXPECT_NEAR(sum, at(a, m, i, j), tol);
    }
}

TEST(SvdMatrix, InverseOfAFullRankSquareMatrix) {
  const std::vector<double> a = {4, 2, 7, 6};  // rows (4 7) (2 6)
  std::vector<double> work = a;
  svdMatrix svd(2, 2);
  ASSERT_TRUE(svd.calcSVD(work.data(), 'S', 'S', false));
  svd.calcInverse();
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse has rows (0.6 -0.7) and (-0.2 0.4),
  // listed here by column.
  const std::vector<double> expected = {0.6, -0.2, -0.7, 0.4};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(svd.inverse[k], expected[k], 1e-12);
  expect_pseudo_inverse(random_matrix(6, 4, 9), 6, 4, 1e-9);
}

TEST(SvdMatrix, RankDeficientMatrixGetsAFinitePseudoInverse) {
  // The third column repeats the first: a duplicated normal.
  std::vector<double> a = random_matrix(6, 3, 21);
  // Column 2 starts at element 12. The copy leaves rank 2 and a singular value of 0 up to
  // rounding, whose plain reciprocal would be huge or infinite.
  for (int i = 0; i < 6; ++i) a[2 * 6 + i] = a[i];
  expect_pseudo_inverse(a, 6, 3, 1e-9);
}

TEST(SvdMatrix, LowRankKeepsTheLeadingComponents) {
  struct Case {
    std::vector<double> s;
    int k;
    int rank;
  } cases[] = {{{10, 5, 1}, 0, 2}, {{1, 1, 1}, 0, 3}, {{5, 1, 4}, 0, 1}, {{10, 5, 1}, 10, 3}, {{10, 5, 1}, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    svdMatrix svd(4, 3);
    // The factors are set by hand, without a decomposition, since calcLowRank is checked only for
    // choosing columns of u and scaling each by its singular value.
    svd.s = c.s;
    svd.u = random_matrix(4, 3, 1);
    svd.calcLowRank(c.k);
    EXPECT_EQ(svd.rank, c.rank);
    ASSERT_EQ(svd.lowRank.size(), size_t(4) * c.rank);
    for (int col = 0; col < c.rank; ++col)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(svd.lowRank[size_t(col) * 4 + i], svd.u[size_t(col) * 4 + i] * c.s[col]);
  }
}

}  // namespace
