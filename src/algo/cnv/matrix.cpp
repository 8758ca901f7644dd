/*
 * Copies the elements out through the virtual get, so the same loops serve whatever storage a
 * derived class uses.
 */
#include "algo/cnv/matrix.h"

#include <cstddef>

std::vector<std::vector<double>> Matrix::toRowArrays() const {
  std::vector<std::vector<double>> out(nRows, std::vector<double>(nCols));
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) out[i][j] = get(i, j);
  return out;
}

std::vector<double> Matrix::toRowMajor() const {
  // Widened to size_t before multiplying, as the product of two 32-bit counts can exceed int.
  std::vector<double> out(size_t(nRows) * nCols);
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) out[size_t(i) * nCols + j] = get(i, j);
  return out;
}

std::vector<double> Matrix::toColumnMajor() const {
  std::vector<double> out(size_t(nRows) * nCols);
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) out[size_t(j) * nRows + i] = get(i, j);
  return out;
}
