// The panel's decomposition (eigen-samples chosen from the singular values,
// both pseudo-inverses that hold A A+ A = A, a duplicated normal), the
// search for suspicious samples block by block, and the debug dump.
#include "algo/cnv/panel_of_normals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/tangent.h"
#include "base/exception.h"
#include "panel_fixture.h"
#include "support/temp_file_test_util.h"

namespace {

using panel_test::matrix;
using panel_test::Samples;
using panel_test::Targets;

// An m x n matrix of seeded values in [-1, 1).
std::vector<std::vector<double>> random_rows(int m, int n, uint32_t seed) {
  return panel_test::seeded_rows(m, n, seed, 0.125, -1.0);
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// max |A A+ A - A| over the elements.
double pseudo_inverse_error(const Matrix& a, const Matrix& pinv) {
  RowMajorMatrix apinv(a.nRows, a.nRows), back(a.nRows, a.nCols);
  a.multiply(pinv, apinv);
  apinv.multiply(a, back);
  double worst = 0;
  for (int i = 0; i < a.nRows; ++i)
    for (int j = 0; j < a.nCols; ++j) worst = std::max(worst, std::fabs(back.get(i, j) - a.get(i, j)));
  return worst;
}

TEST(PanelSvd, BothPseudoInversesHold) {
  Targets t(40);
  Samples s(6);
  for (bool duplicated : {false, true}) {
    SCOPED_TRACE(duplicated ? "a duplicated normal" : "full rank");
    std::vector<std::vector<double>> rows = random_rows(40, 6, 7);
    if (duplicated)
      for (auto& row : rows) row[5] = row[1];
    TargetWeightMatrix a = matrix(rows, t, s);
    auto panel = a.svd(duplicated ? 6 : 3);  // above the rank for the duplicate
    EXPECT_EQ(panel->numTargets, 40);
    EXPECT_EQ(panel->numSamples, 6);
    EXPECT_EQ(panel->numSingular, 6);
    EXPECT_EQ(panel->numEigenSamples, duplicated ? 6 : 3);
    EXPECT_EQ(panel->rawTargets, t.list);
    for (double v : panel->logNormalsPinv->data) ASSERT_TRUE(std::isfinite(v));
    for (double v : panel->reducedPonPinv->data) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(pseudo_inverse_error(a, *panel->logNormalsPinv), 1e-9);
    EXPECT_LT(pseudo_inverse_error(*panel->reducedPon, *panel->reducedPonPinv), 1e-9);
  }
}

TEST(PanelSvd, EigenSamplesFromTheSingularValues) {
  // Three orthogonal columns of norms 30, 10 and 2 over 1000 targets: the
  // threshold 0.7 x 14 = 9.8 keeps two.
  Targets t(1000);
  Samples s(3);
  std::vector<std::vector<double>> rows(1000, std::vector<double>(3, 0.0));
  const double norms[] = {30, 10, 2};
  for (int i = 0; i < 1000; ++i) rows[i][i % 3] = norms[i % 3] / std::sqrt(i % 3 == 0 ? 334.0 : 333.0);
  TargetWeightMatrix a = matrix(rows, t, s);
  auto panel = a.svd(-1);
  ASSERT_EQ(panel->singularValues.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(panel->singularValues[k], norms[k], 1e-9);
  EXPECT_EQ(panel->numEigenSamples, 2);
  EXPECT_EQ(panel->reducedPon->nCols, 2);
  EXPECT_EQ(a.svd(10)->numEigenSamples, 3);
  // Nothing to decompose.
  TargetWeightMatrix zero = matrix(std::vector<std::vector<double>>(5, std::vector<double>(3, 0.0)), t, s);
  EXPECT_THROW(zero.svd(-1), RuntimeError);
}

// A tangent result over the given values (targets x samples).
TangentResult result_of(const std::vector<std::vector<double>>& tn, const Targets& t, const Samples& s) {
  TangentResult r;
  const int rows = int(tn.size()), cols = int(tn[0].size());
  r.tangentNormalized = std::make_unique<RowMajorMatrix>(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) r.tangentNormalized->set(i, j, tn[i][j]);
  r.input = std::make_unique<TargetWeightMatrix>(matrix(tn, t, s));
  return r;
}

TEST(SuspiciousSamples, ShortContigsJoinTheNextBlock) {
  // Three targets on cA, ten on cB. The first block is cA's three and cB's
  // first target, judged under cA; the next starts at cB's second target.
  std::vector<std::string> contigs(3, "cA");
  contigs.insert(contigs.end(), 10, "cB");
  Targets t(contigs);
  Samples s(3);
  std::vector<std::vector<double>> tn(13, std::vector<double>(3, 0.0));
  tn[3][1] = 1;   // s1 strays at cB's first target: the last quarter of block one
  tn[4][1] = 1;   // and again in block two: not reported twice
  tn[5][1] = 1;
  tn[10][0] = 1;  // s0 strays in block two's last quarter (rows 10 and 11)
  tn[11][0] = 1;
  TangentResult r = result_of(tn, t, s);
  testing::internal::CaptureStderr();
  const std::vector<const char*> flagged = findSuspiciousSamples(r);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(flagged.size(), 2u);
  EXPECT_STREQ(flagged[0], "s1");
  EXPECT_STREQ(flagged[1], "s0");
  EXPECT_EQ(err,
            "Sample #1 s1 is suspicious at contig cA with partial median 1 larger than 0.12.\n"
            "Sample #0 s0 is suspicious at contig cB with partial median 1 larger than 0.12.\n");
  // Small shifts stay below 0.12.
  for (auto& row : tn)
    for (double& v : row) v = v ? 0.1 : 0;
  TangentResult quiet = result_of(tn, t, s);
  EXPECT_TRUE(findSuspiciousSamples(quiet).empty());
}

TEST(SuspiciousSamples, NamesMustMatchTheColumns) {
  Targets t(5);
  Samples s(2);
  TangentResult r = result_of(std::vector<std::vector<double>>(5, std::vector<double>(2, 0.0)), t, s);
  r.input->sampleNames.pop_back();
  try {
    findSuspiciousSamples(r);
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(),
                 "The number of targets in the input tangent normalization result does not match the number of "
                 "samples");
  }
}

class PanelDump : public TempFileTest {};

TEST_F(PanelDump, NineFilesUnderAnyLongPrefix) {
  Targets t(6);
  Samples s(3);
  TargetWeightMatrix a = matrix(random_rows(6, 3, 5), t, s);
  auto panel = a.svd(2);
  panel->logNormals = &a;
  panel->fntControlMatrix = &a;
  panel->targetFactors = {1, 2, 3, 4, 5, 6};
  panel->targetVariances = {0.5, 0.25, 1, 2, 3, 4};
  // A prefix past 255 bytes, each folder name short enough to exist.
  std::string folder = dir_.path();
  for (int k = 0; k < 3; ++k) {
    folder += "/" + std::string(100, char('a' + k));
    ASSERT_EQ(run_process({"mkdir", "-p", folder}).status, 0);
  }
  const std::string prefix = folder + "/pon";
  ASSERT_GT(prefix.size(), 300u);
  panel->dump(prefix);
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_singular.txt",
                             "_targetVar.txt", "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",
                             "_targetList.txt"})
    EXPECT_TRUE(exists(prefix + suffix)) << suffix;
  EXPECT_EQ(read_file(prefix + "_targetVar.txt"), "0.5\n0.25\n1\n2\n3\n4\n");
  EXPECT_EQ(read_file(prefix + "_rawTargetList.txt").rfind("c1\t1\t100\tt0\nc1\t201\t300\tt1\n", 0), 0u);
  const std::string reduced = read_file(prefix + "_reduced_counts.txt");
  EXPECT_EQ(std::count(reduced.begin(), reduced.end(), '\n'), 6);
  EXPECT_THROW(panel->dump(dir_.file("missing/pon")), RuntimeError);
}

}  // namespace
