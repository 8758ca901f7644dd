#pragma once
// The abstract matrix every copy-number matrix derives from: element access
// and the three flat copies the numeric code hands to its kernels.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RowMajorMatrix;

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

  // r = this x y, each element summed from 0.0 in increasing l.
  void multiply(const Matrix& y, Matrix& r) const;
  // r = this - y and r = this + y; r may be y.
  void subtract(const Matrix& y, Matrix& r) const;
  void add(const Matrix& y, Matrix& r) const;
  // A new nCols x nRows matrix.
  std::unique_ptr<RowMajorMatrix> transpose() const;
  // The text form of the matrix dumps: the header line when not empty, then
  // per row its name and a tab (when it has a non-empty one) and the values
  // in "%g", tab-separated.
  void writeText(const std::string& path, const std::string& header, const std::vector<std::string>& rowNames) const;

  int32_t nRows;
  int32_t nCols;
};
