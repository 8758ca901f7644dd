#pragma once
// The abstract matrix every copy-number matrix derives from: element access
// and the three flat copies the numeric code hands to its kernels.
#include <cstdint>
#include <vector>

class Matrix {
 public:
  Matrix(int32_t nRows, int32_t nCols) : nRows(nRows), nCols(nCols) {}
  virtual ~Matrix() = default;
  Matrix(const Matrix&) = default;
  Matrix& operator=(const Matrix&) = default;

  virtual double get(int i, int j) const = 0;
  virtual void set(int i, int j, double v) = 0;
  // One vector per row.
  virtual std::vector<std::vector<double>> toRowArrays() const;
  // Element (i, j) at i * nCols + j.
  virtual std::vector<double> toRowMajor() const;
  // Element (i, j) at j * nRows + i.
  virtual std::vector<double> toColumnMajor() const;

  int32_t nRows;
  int32_t nCols;
};
