/*
 * Stores dense matrices row by row or column by column and does arithmetic on them. Both forms
 * share one index rule each in get and set, and the operations in Matrix go through those two, so
 * operands of different storage can be mixed. Results go into a matrix the caller has already
 * sized.
 */
#include "algo/cnv/plain_matrix.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"

namespace {

std::vector<double> sized(int nRows, int nCols, std::vector<double> data) {
  // Widening before the product keeps large shapes from overflowing int: 50000 x 50000 is 2.5e9
  // values.
  const size_t n = size_t(nRows) * size_t(nCols);
  if (data.empty()) data.assign(n, 0.0);
  QM_REQUIRE(data.size() == n);
  return data;
}

}  // namespace

RowMajorMatrix::RowMajorMatrix(int nRows, int nCols, std::vector<double> data)
    : Matrix(nRows, nCols), data(sized(nRows, nCols, std::move(data))) {}

double RowMajorMatrix::get(int i, int j) const {
  QM_REQUIRE(i < nRows && j < nCols);
  // Row 2, column 1 of a matrix with 4 columns is element 2 * 4 + 1 = 9.
  return data[size_t(i) * nCols + j];
}

void RowMajorMatrix::set(int i, int j, double v) {
  QM_REQUIRE(i < nRows && j < nCols);
  data[size_t(i) * nCols + j] = v;
}

std::vector<std::vector<double>> RowMajorMatrix::toRowArrays() const {
  std::vector<std::vector<double>> rows(nRows);
  for (int i = 0; i < nRows; ++i) rows[i].assign(data.begin() + ptrdiff_t(i) * nCols, data.begin() + ptrdiff_t(i + 1) * nCols);
  return rows;
}

// Takes two passes per row, first the mean, then the squared deviations: 1, 2, 3 has mean 2,
// squares 2 and variance 1. Rows need at least two values, as a single one gives 0 / 0, a NaN.
std::vector<double> RowMajorMatrix::calcRowVariances(bool stdDev) const {
  std::vector<double> out(nRows);
  for (int i = 0; i < nRows; ++i) {
    const double* row = data.data() + size_t(i) * nCols;
    double sum = 0;
    for (int j = 0; j < nCols; ++j) sum += row[j];
    const double mean = sum / nCols;
    double squares = 0;
    for (int j = 0; j < nCols; ++j) squares += (row[j] - mean) * (row[j] - mean);
    const double variance = squares / (nCols - 1);
    out[i] = stdDev ? std::sqrt(variance) : variance;
  }
  return out;
}

ColumnMajorMatrix::ColumnMajorMatrix(int nRows, int nCols, std::vector<double> data)
    : Matrix(nRows, nCols), data(sized(nRows, nCols, std::move(data))) {}

ColumnMajorMatrix::ColumnMajorMatrix(const RowMajorMatrix& other) : ColumnMajorMatrix(other.nRows, other.nCols) {
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) set(i, j, other.get(i, j));
}

double ColumnMajorMatrix::get(int i, int j) const {
  QM_REQUIRE(i < nRows && j < nCols);
  // Row 2, column 1 of a matrix with 3 rows is element 2 + 1 * 3 = 5.
  return data[i + size_t(j) * nRows];
}

void ColumnMajorMatrix::set(int i, int j, double v) {
  QM_REQUIRE(i < nRows && j < nCols);
  data[i + size_t(j) * nRows] = v;
}

// ---- arithmetic shared by every storage form, through get and set ----

void Matrix::multiply(const Matrix& y, Matrix& r) const {
  // r must be a different matrix from both operands, because its cells are written while theirs
  // are still being read.
  QM_REQUIRE(nRows == r.nRows && nCols == y.nRows && y.nCols == r.nCols);
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < y.nCols; ++j) {
      double sum = 0.0;
      for (int l = 0; l < nCols; ++l) sum += get(i, l) * y.get(l, j);
      r.set(i, j, sum);
    }
}

void Matrix::subtract(const Matrix& y, Matrix& r) const {
  // Each cell is read before the same cell of r is written, so r may be one of the operands; the
  // same holds for add.
  QM_REQUIRE(nRows == y.nRows && y.nRows == r.nRows && nCols == y.nCols && y.nCols == r.nCols);
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) r.set(i, j, get(i, j) - y.get(i, j));
}

void Matrix::add(const Matrix& y, Matrix& r) const {
  QM_REQUIRE(nRows == y.nRows && y.nRows == r.nRows && nCols == y.nCols && y.nCols == r.nCols);
  for (int i = 0; i < nRows; ++i)
    for (int j = 0; j < nCols; ++j) r.set(i, j, get(i, j) + y.get(i, j));
}

std::unique_ptr<RowMajorMatrix> Matrix::transpose() const {
  // The column-major values of a matrix are the row-major values of its transpose: rows (1 2 3)
  // and (4 5 6) give 1 4 2 5 3 6, the rows (1 4), (2 5) and (3 6).
  return std::make_unique<RowMajorMatrix>(nCols, nRows, toColumnMajor());
}

void Matrix::writeText(const std::string& path, const std::string& header,
                       const std::vector<std::string>& rowNames) const {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) throw RuntimeError(ERRFMT("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  if (!header.empty()) std::fprintf(out, "%s\n", header.c_str());
  for (int i = 0; i < nRows; ++i) {
    // rowNames is either empty or has an entry for each row; an empty name leaves out its tab as
    // well.
    if (!rowNames.empty() && !rowNames[i].empty()) std::fprintf(out, "%s\t", rowNames[i].c_str());
    for (int j = 0; j < nCols; ++j) std::fprintf(out, j ? "\t%g" : "%g", get(i, j));
    std::fputc('\n', out);
  }
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed)
    throw RuntimeError(ERRFMT("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
}
