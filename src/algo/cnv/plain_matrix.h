#pragma once
// The two dense storage forms of the panel-of-normals code: row-major and
// column-major arrays of doubles behind the Matrix interface.
#include <vector>

#include "algo/cnv/matrix.h"

class RowMajorMatrix : public Matrix {
 public:
  // Takes over data (nRows * nCols values, row by row); empty data gives zeros.
  RowMajorMatrix(int nRows, int nCols, std::vector<double> data = {});

  double get(int i, int j) const override;
  void set(int i, int j, double v) override;
  std::vector<std::vector<double>> toRowArrays() const override;
  std::vector<double> toRowMajor() const override { return data; }

  // Per row the sample variance of its values (divisor nCols - 1), or its
  // square root with stdDev.
  std::vector<double> calcRowVariances(bool stdDev) const;

  std::vector<double> data;
};

class ColumnMajorMatrix : public Matrix {
 public:
  // Takes over data (nRows * nCols values, column by column); empty data gives zeros.
  ColumnMajorMatrix(int nRows, int nCols, std::vector<double> data = {});
  explicit ColumnMajorMatrix(const RowMajorMatrix& other);

  double get(int i, int j) const override;
  void set(int i, int j, double v) override;
  std::vector<double> toColumnMajor() const override { return data; }

  std::vector<double> data;
};
