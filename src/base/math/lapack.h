#pragma once
// The few LAPACK routines the models call, declared with the Fortran calling
// convention: every argument by pointer, matrices column-major, and one
// hidden length per character argument after the others (what gfortran
// passes; implementations written in C ignore it). Linked with -llapack.
#include <cstddef>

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

}  // namespace lapack
