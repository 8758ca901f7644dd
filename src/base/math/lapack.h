#pragma once
// The few LAPACK routines the models call, declared with the Fortran calling
// convention: every argument by pointer, matrices column-major, and one
// hidden length per character argument after the others (what gfortran
// passes; implementations written in C ignore it). Linked with -llapack.
#include <cstddef>
#include <vector>

extern "C" {

// Cholesky factor of a symmetric positive definite matrix, in place.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uplo_len);
// Inverse from the Cholesky factor dpotrf_ left, in place.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uplo_len);
// LU factorisation with partial pivoting, in place; ipiv 1-based.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Singular value decomposition.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             size_t jobu_len, size_t jobvt_len);
}

namespace lapack {

// Cholesky factor of the n x n matrix `a` (lower triangle in LAPACK's
// column-major view); LAPACK's info.
inline int potrf(double* a, int n) {
  int info = 0;
  const int lda = n > 0 ? n : 1;
  dpotrf_("L", &n, a, &lda, &info, 1);
  return info;
}

// Inverse from potrf's factor, in the same triangle; LAPACK's info.
inline int potri(double* a, int n) {
  int info = 0;
  const int lda = n > 0 ? n : 1;
  dpotri_("L", &n, a, &lda, &info, 1);
  return info;
}

// LU factorisation of the n x n matrix `a`; pivots in ipiv (n entries).
inline int getrf(double* a, int n, int* ipiv) {
  int info = 0;
  const int lda = n > 0 ? n : 1;
  dgetrf_(&n, &n, a, &lda, ipiv, &info);
  return info;
}

// Thin SVD of the m x n matrix `a` (destroyed): the workspace size asked
// first, then the decomposition; LAPACK's info of the first call that fails.
// jobu/jobvt 'S' fill the min(m, n) columns of u (ldu m) and rows of vt
// (ldvt min(m, n)); 'N' leaves them alone.
inline int gesvd(char jobu, char jobvt, int m, int n, double* a, double* s, double* u, double* vt) {
  const int k = m < n ? m : n;
  // LAPACK reads ldu and ldvt even when it writes no U or V^T.
  const int lda = m > 1 ? m : 1, ldu = m > 1 ? m : 1, ldvt = k > 1 ? k : 1;
  double unused = 0;
  if (!u) u = &unused;
  if (!vt) vt = &unused;
  int lwork = -1, info = 0;
  double query = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
  if (info != 0) return info;
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<size_t>(lwork > 1 ? lwork : 1));
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1, 1);
  return info;
}

}  // namespace lapack
