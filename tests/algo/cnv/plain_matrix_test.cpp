// The dense matrices of the panel code: arithmetic across storage forms,
// subtraction into its own operand, row variances, the text dump, and the
// conversion into a coverage matrix.
#include "algo/cnv/plain_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/cnv/target_weight_matrix.h"
#include "base/exception.h"
#include "support/temp_file_test_util.h"

namespace {

// Checks the dense matrices on inputs small enough to work out by hand, mostly comparing the raw
// data vectors so that the storage order is tested along with the values. Each test builds its own
// matrices and shares nothing with the others; only the text dump needs a fixture, for its
// temporary folder.
TEST(PlainMatrix, StorageFormsAgreeThroughGetAndSet) {
  RowMajorMatrix a(2, 3, {1, 2, 3, 4, 5, 6});
  ColumnMajorMatrix c(a);
  EXPECT_EQ(c.data, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(c.toRowMajor(), a.data);
  EXPECT_EQ(a.toColumnMajor(), c.data);
  auto t = a.transpose();
  // The transpose is row-major too, so its rows are the columns of a and its data equals the
  // column-major form.
  EXPECT_EQ(t->nRows, 3);
  EXPECT_EQ(t->data, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(a.toRowArrays()[1], (std::vector<double>{4, 5, 6}));
}

TEST(PlainMatrix, MultiplyAddAndSubtractAcrossForms) {
  RowMajorMatrix a(2, 3, {1, 2, 3, 4, 5, 6});
  ColumnMajorMatrix b(3, 2, {7, 9, 11, 8, 10, 12});  // rows (7 8) (9 10) (11 12)
  RowMajorMatrix r(2, 2);
  a.multiply(b, r);
  // First cell: 1*7 + 2*9 + 3*11 = 58.
  EXPECT_EQ(r.data, (std::vector<double>{58, 64, 139, 154}));
  RowMajorMatrix y(2, 2, {1, 1, 2, 2});
  r.add(y, y);  // the result may be an operand
  EXPECT_EQ(y.data, (std::vector<double>{59, 65, 141, 156}));
  // y still holds the sums, so the first cell is 58 - 59 = -1.
  r.subtract(y, y);
  EXPECT_EQ(y.data, (std::vector<double>{-1, -1, -2, -2}));
}

TEST(PlainMatrix, RowVariancesAndDeviations) {
  RowMajorMatrix a(2, 4, {1, 2, 3, 4, 1, 1, 1, 1});
  const std::vector<double> v = a.calcRowVariances(false);
  // Mean 2.5, squared deviations adding up to 5, over 3.
  EXPECT_DOUBLE_EQ(v[0], 5.0 / 3);  // divisor n - 1
  EXPECT_EQ(v[1], 0);
  EXPECT_DOUBLE_EQ(a.calcRowVariances(true)[0], std::sqrt(5.0 / 3));
}

TEST(PlainMatrix, CoverageMatrixFromRowsHasValidMedians) {
  RowMajorMatrix a(2, 3, {3, 1, 2, 10, 40, 20});
  TargetWeightMatrix m(a);
  EXPECT_TRUE(m.rowMediansValid);
  EXPECT_TRUE(m.colMediansValid);
  EXPECT_EQ(m.rowMedians, (std::vector<double>{2, 20}));
  // Each column has two values, so its median is their mean: (3 + 10) / 2 = 6.5.
  EXPECT_EQ(m.colMedians, (std::vector<double>{6.5, 20.5, 11}));
  EXPECT_TRUE(m.targets.empty());
}

class MatrixText : public TempFileTest {};

TEST_F(MatrixText, HeaderAndRowNamesAreOptional) {
  RowMajorMatrix a(2, 2, {1.5, 1e-7, 123456789, 0});
  const std::string path = dir_.file("m.txt");
  a.writeText(path, "", {});
  // Numbers carry six significant digits, so 123456789 is rounded.
  EXPECT_EQ(read_file(path), "1.5\t1e-07\n1.23457e+08\t0\n");
  a.writeText(path, "name\tx\ty", {"r1", ""});
  EXPECT_EQ(read_file(path), "name\tx\ty\nr1\t1.5\t1e-07\n1.23457e+08\t0\n");
  EXPECT_THROW(a.writeText(dir_.file("no/dir.txt"), "", {}), RuntimeError);
}

}  // namespace
