// The filters of panel creation: rounding and low-median targets of the
// target factors, the zero, extreme-median and truncation steps of the
// preprocessing with the shares they count, the rows and columns that can
// no longer give a number, and every line both print at each debug level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"
#include "base/exception.h"
#include "panel_fixture.h"

namespace {

using panel_test::matrix;
using panel_test::Samples;
using panel_test::Targets;

class PanelFilters : public testing::Test {
 protected:
  void TearDown() override { cnvDebugLevel = 0; }
};

TEST_F(PanelFilters, TargetFactorsRoundAndKeepTheThreshold) {
  struct Case {
    const char* name;
    std::vector<double> medians;  // one row each, three equal samples
    double percentile;
    std::vector<double> factors;
  } cases[] = {
      // Four significant digits below 1, three decimals above; a zero row
      // and a zero threshold remove nothing.
      {"rounding", {0.12345, 1234.56789, 0, 0.000123456}, 0, {0.1235, 1234.568, 0, 0.0001235}},
      // The 50th percentile of 1, 3, 5, 7, 9 is 5: the row at it stays.
      {"threshold kept", {1, 3, 5, 7, 9}, 50, {5, 7, 9}},
      // The 25th percentile of 2, 2, 2, 4, 6 is 2: nothing is below it.
      {"ties", {2, 2, 2, 4, 6}, 25, {2, 2, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Targets t(int(c.medians.size()));
    Samples s(3);
    std::vector<std::vector<double>> rows;
    for (double m : c.medians) rows.push_back({m, m, m});
    TargetWeightMatrix m = matrix(rows, t, s);
    const std::vector<double> factors = calcTargetFactors(m, c.percentile);
    ASSERT_EQ(factors.size(), c.factors.size());
    for (size_t k = 0; k < factors.size(); ++k) EXPECT_DOUBLE_EQ(factors[k], c.factors[k]) << k;
    ASSERT_EQ(m.nRows, int(c.factors.size()));
    for (int i = 0; i < m.nRows; ++i)
      EXPECT_EQ(m.getRow(i), std::vector<double>(3, c.factors[i] == 0 ? 0.0 : 1.0)) << i;
  }
}

TEST_F(PanelFilters, ZeroFiltersCountTheCeilingOfTheirShare) {
  // 100 targets: s0 has 3 zeros and goes at 2 % (2 allowed), s1 has 2 and
  // stays; then 3 samples at 5 % allow ceil(0.15) = 1 zero per target: t3
  // with two goes, t4 with one stays and is imputed.
  Targets t(100);
  Samples s(4);
  std::vector<std::vector<double>> rows(100);
  for (int i = 0; i < 100; ++i) rows[i] = {1.0 + i % 7, 2.0 + i % 5, 1.5 + i % 3, 1.0 + i % 4};
  for (int i : {0, 1, 2}) rows[i][0] = 0;
  for (int i : {3, 4}) rows[i][1] = 0;
  rows[3][2] = 0;
  TargetWeightMatrix m = matrix(rows, t, s);
  testing::internal::CaptureStderr();
  m.preprocess(2, 5, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Removed 1 out of 4 samples with too many zeros (>2).\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Removed 1 out of 100 targets with too many zeros (>1).\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Imputed 1 elements with row medians.\n"), std::string::npos) << err;
  EXPECT_EQ(m.nCols, 3);
  EXPECT_EQ(m.nRows, 99);
  EXPECT_STREQ(m.sampleNames[0], "s1");
  EXPECT_EQ(m.targets[3]->name, "t4");
}

TEST_F(PanelFilters, ATargetOfOnlyZerosGoesWhateverTheShare) {
  // Up to 100 % zeros allowed, but a row of zeros has no median to impute
  // and would be minus infinity after the log.
  Targets t(6);
  Samples s(3);
  TargetWeightMatrix m = matrix({{1, 2, 3}, {0, 0, 0}, {2, 3, 4}, {3, 1, 2}, {0, 5, 1}, {4, 4, 5}}, t, s);
  testing::internal::CaptureStderr();
  m.preprocess(100, 100, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Removed 1 out of 6 targets with too many zeros (>3).\n"), std::string::npos) << err;
  ASSERT_EQ(m.nRows, 5);
  EXPECT_EQ(m.targets[1]->name, "t2");
  for (int i = 0; i < m.nRows; ++i)
    for (int j = 0; j < m.nCols; ++j) EXPECT_TRUE(std::isfinite(m.get(i, j))) << i << "," << j;
}

TEST_F(PanelFilters, TruncationBoundsInterpolateBetweenRanks) {
  // 1000 values 1..1000: the 0.1th percentile sits at rank 1.001, the
  // 99.9th at 999.999.
  Targets t(100);
  Samples s(10);
  std::vector<std::vector<double>> rows(100, std::vector<double>(10));
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 10; ++j) rows[i][j] = 10 * i + j + 1;
  TargetWeightMatrix m = matrix(rows, t, s);
  testing::internal::CaptureStderr();
  m.preprocess(2, 5, 0, 0.1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Truncated 2 elements outside the bound [1.001, 999.999].\n"), std::string::npos) << err;
}

TEST_F(PanelFilters, WhatIsLeftIsCentredLog2Ratios) {
  Targets t(5);
  Samples s(3);
  TargetWeightMatrix m = matrix({{1, 2, 4}, {2, 4, 8}, {4, 8, 16}, {8, 16, 32}, {16, 32, 64}}, t, s);
  m.preprocess(2, 5, 0, 0);
  // Every column is 1, 2, 4, 8, 16 times its median: -2 .. 2 after the log,
  // column medians 0, nothing more to centre.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(m.get(i, j), i - 2.0);
}

TEST_F(PanelFilters, NothingLeftStopsPanelCreation) {
  Targets t(5);
  Samples s(3);
  // Every sample has a zero: none survives 0 % zeros.
  TargetWeightMatrix samples = matrix({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}}, t, s);
  testing::internal::CaptureStderr();
  try {
    samples.preprocess(0, 100, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "All samples are removed. Cannot perform CNV PoN creation. Exiting.");
  }
  // Every target has a zero: none survives 0 % zeros.
  TargetWeightMatrix targets = matrix({{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, t, s);
  try {
    targets.preprocess(100, 0, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "All target probes are removed. Cannot perform CNV PoN creation. Exiting.");
  }
  testing::internal::GetCapturedStderr();
}

// Both steps on one small matrix, as panel creation runs them: a low
// target, a sample with two zeros, a zero to impute, extreme samples and
// outliers. The lines were checked against a separate re-implementation of
// both steps.
std::string filter_lines(int level) {
  cnvDebugLevel = level;
  Targets t(6);
  Samples s(6);
  TargetWeightMatrix m = matrix({{10, 12, 11, 30, 9, 11.5},
                                 {20, 22, 0, 60, 21, 22},
                                 {1, 1, 2, 1, 1, 1},
                                 {15, 0, 16, 45, 13, 16},
                                 {30, 33, 29, 90, 31, 32},
                                 {12, 11, 0, 36, 100, 12.5}},
                                t, s);
  testing::internal::CaptureStderr();
  calcTargetFactors(m, 25);
  m.preprocess(2, 5, 25, 10);
  return testing::internal::GetCapturedStderr();
}

TEST_F(PanelFilters, EveryLineAtEachDebugLevel) {
  const std::string level0 =
      "Removed 1 out of 6 targets with low medians below threshold 8.6875.\n"
      "Removed 1 out of 6 samples with too many zeros (>1).\n"
      "Removed 0 out of 5 targets with too many zeros (>1).\n"
      "Removed 2 out of 5 samples with extreme medians (>1.9402 or <0.964563).\n"
      "Imputed 1 elements with row medians.\n"
      "Truncated 2 elements outside the bound [0.823226, 3.90531].\n";
  EXPECT_EQ(filter_lines(0), level0);
  const std::string level1 =
      "Column medians: 13.5, 11.5, 6.5, 40.5, 17, 14.25, \n"
      "Removing targets with low medians (threshold = 8.6875).\n"
      "Removed 1 out of 6 targets with low medians below threshold 8.6875.\n"
      "Remove samples with too many zeros. Max # of zeros = 1.\n"
      "Removed 1 out of 6 samples with too many zeros (>1).\n"
      "Remove targets with too many zeros. Max # of zeros = 1.\n"
      "Removed 0 out of 5 targets with too many zeros (>1).\n"
      "Remove samples with extreme median (0.964563 - 1.9402).\n"
      "Removed 2 out of 5 samples with extreme medians (>1.9402 or <0.964563).\n"
      "Impute the elements of zero values with non-zero sample median.\n"
      "Imputed 1 elements with row medians.\n"
      "Truncate outlier elements (0.823226 - 3.90531).\n"
      "Truncated 2 elements outside the bound [0.823226, 3.90531].\n"
      "Normalize by column median and apply log_2.\n"
      "subtract all matrix values with median of colMedians 0.\n";
  EXPECT_EQ(filter_lines(1), level1);
  const std::string level2 =
      "Column medians: 13.5, 11.5, 6.5, 40.5, 17, 14.25, \n"
      "Removing targets with low medians (threshold = 8.6875).\n"
      "Remove target #2 with median = 1.\n"
      "Removed 1 out of 6 targets with low medians below threshold 8.6875.\n"
      "Remove samples with too many zeros. Max # of zeros = 1.\n"
      "Remove sample #2 with # of zeros = 2.\n"
      "Removed 1 out of 6 samples with too many zeros (>1).\n"
      "Remove targets with too many zeros. Max # of zeros = 1.\n"
      "Removed 0 out of 5 targets with too many zeros (>1).\n"
      "Remove samples with extreme median (0.964563 - 1.9402).\n"
      "Remove sample #0 (s0) with median = 0.952381.\n"
      "Remove sample #2 (s3) with median = 2.85714.\n"
      "Removed 2 out of 5 samples with extreme medians (>1.9402 or <0.964563).\n"
      "Impute the elements of zero values with non-zero sample median.\n"
      "Set element (2, 0) 0 -> 0.935484.\n"
      "Imputed 1 elements with row medians.\n"
      "Truncate outlier elements (0.823226 - 3.90531).\n"
      "Truncate element (0, 1) 0.8 -> 0.823226\n"
      "Truncate element (4, 1) 8.16327 -> 3.90531\n"
      "Truncated 2 elements outside the bound [0.823226, 3.90531].\n"
      "Normalize by column median and apply log_2.\n"
      "subtract all matrix values with median of colMedians 0.\n";
  EXPECT_EQ(filter_lines(2), level2);
}

}  // namespace
