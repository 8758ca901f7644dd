#pragma once
// The singular-value decomposition of an m x n matrix through LAPACK, with
// the pseudo-inverse and the low-rank factor the panel of normals keeps.
// Every array is column-major.
#include <cstdint>
#include <vector>

class svdMatrix {
 public:
  // k = min(m, n) singular values; nothing computed yet.
  svdMatrix(int m, int n);
  virtual ~svdMatrix() = default;

  // Decomposes the m x n array a. jobu and jobvt: 'S' computes the k
  // columns of U (rows of V^T), 'N' none; other letters, and a LAPACK
  // failure, give false. copyInput false lets LAPACK overwrite a.
  bool calcSVD(double* a, char jobu, char jobvt, bool copyInput);
  // The n x m pseudo-inverse V S^+ U^T. Singular values at or below
  // max(m, n) * epsilon * s[0] count as zero: a rank-deficient matrix gets
  // the finite pseudo-inverse instead of infinities.
  void calcInverse();
  // U S over the first `rank` components (m x rank): k > 0 keeps min(k, all),
  // otherwise the leading values above 0.7 times their mean.
  void calcLowRank(int k);
  // Frees the arrays now.
  void release();

  int32_t nRows;
  int32_t nCols;
  int32_t numSingular;
  int32_t rank = 0;
  std::vector<double> s;        // k values, descending
  std::vector<double> u;        // m x k
  std::vector<double> vt;       // k x n
  std::vector<double> inverse;  // n x m
  std::vector<double> lowRank;  // m x rank
};
