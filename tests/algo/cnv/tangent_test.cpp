// Tangent normalisation: what the panel's eigen-samples span comes out 0, a
// zero count lands at the floor and steers no coefficient, and the result
// files with their 1-based starts, every sample named, at each debug level
// and under a long prefix.
#include "algo/cnv/tangent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/panel_of_normals.h"
#include "panel_fixture.h"
#include "support/temp_file_test_util.h"

namespace {

using panel_test::matrix;
using panel_test::Samples;
using panel_test::Targets;

// A panel whose eigen-samples span the constant and a ramp over 8 targets.
struct RampPanel {
  RampPanel() : targets(8), samples(2) {
    std::vector<std::vector<double>> rows(8);
    for (int i = 0; i < 8; ++i) rows[i] = {1.0, double(i) - 3.5};
    basis = std::make_unique<TargetWeightMatrix>(matrix(rows, targets, samples));
    panel = basis->svd(2);
  }
  Targets targets;
  Samples samples;
  std::unique_ptr<TargetWeightMatrix> basis;
  std::unique_ptr<PanelOfNormals> panel;
};

TEST(Tangent, WhatThePanelSpansComesOutZero) {
  RampPanel p;
  Samples s(2);
  // Coverage 2^(0.3 i) and 5 * 2^(-0.1 i): log2 ratios on the ramp.
  std::vector<std::vector<double>> rows(8);
  for (int i = 0; i < 8; ++i) rows[i] = {std::pow(2.0, 0.3 * i), 5 * std::pow(2.0, -0.1 * i)};
  TargetWeightMatrix counts = matrix(rows, p.targets, s);
  auto result = tangentNormalize(counts, *p.panel);
  ASSERT_EQ(result->tangentNormalized->nRows, 8);
  ASSERT_EQ(result->tangentNormalized->nCols, 2);
  for (double v : result->tangentNormalized->data) EXPECT_NEAR(v, 0, 1e-9);
  EXPECT_EQ(result->betaHats->nRows, 2);
  // counts stays as it was; the result keeps a copy of it.
  EXPECT_EQ(counts.get(0, 0), 1);
  EXPECT_EQ(result->input->getRow(3), counts.getRow(3));
}

TEST(Tangent, AZeroCountLandsAtTheFloorAndSteersNothing) {
  RampPanel p;
  Samples s(1);
  std::vector<std::vector<double>> rows = {{4}, {0}, {5}, {7}, {6}, {3}, {8}, {2}};
  TargetWeightMatrix counts = matrix(rows, p.targets, s);
  auto result = tangentNormalize(counts, *p.panel);
  // The column median of the log2 ratios, the floor counted in.
  const double mean = 35.0 / 8;
  std::vector<double> logs;
  for (const auto& row : rows) logs.push_back(row[0] ? std::log2(row[0] / mean) : kLog2Floor);
  std::sort(logs.begin(), logs.end());
  const double median = (logs[3] + logs[4]) / 2;
  EXPECT_DOUBLE_EQ(kLog2Floor, std::log2(1e-9));
  EXPECT_DOUBLE_EQ(result->preTangent->get(1, 0), kLog2Floor - median);
  // The coefficients are those of the other seven targets alone.
  for (int e = 0; e < 2; ++e) {
    double beta = 0;
    for (int i = 0; i < 8; ++i)
      if (i != 1) beta += p.panel->reducedPonPinv->get(e, i) * result->preTangent->get(i, 0);
    EXPECT_NEAR(result->betaHats->get(e, 0), beta, 1e-12) << e;
  }
}

class TangentFiles : public TempFileTest {
 protected:
  void TearDown() override { cnvDebugLevel = 0; }
};

TEST_F(TangentFiles, TablesAtEachDebugLevel) {
  RampPanel p;
  Samples s(2);
  std::vector<std::vector<double>> rows(8);
  for (int i = 0; i < 8; ++i) rows[i] = {double(10 + i % 3), double(20 - i)};
  auto result = tangentNormalize(matrix(rows, p.targets, s), *p.panel);
  const std::string quiet = dir_.file("quiet");
  result->write(quiet);
  std::ifstream tn(quiet + ".tn.tsv");
  std::string header, first;
  std::getline(tn, header);
  std::getline(tn, first);
  // Every sample named; starts 1-based, ends as stored.
  EXPECT_EQ(header, "contig\tstart\tstop\tname\ts0\ts1");
  EXPECT_EQ(first.rfind("c1\t1\t100\tt0\t", 0), 0u) << first;
  EXPECT_FALSE(std::ifstream(quiet + ".betaHats.txt").good());
  EXPECT_FALSE(std::ifstream(quiet + ".preTangent.txt").good());

  cnvDebugLevel = 1;
  // A prefix past 255 bytes, each folder name short enough to exist.
  std::string folder = dir_.path();
  for (int k = 0; k < 3; ++k) {
    folder += "/" + std::string(100, char('a' + k));
    ASSERT_EQ(run_process({"mkdir", "-p", folder}).status, 0);
  }
  const std::string loud = folder + "/loud";
  result->write(loud);
  EXPECT_TRUE(std::ifstream(loud + ".tn.tsv").good());
  EXPECT_EQ(read_file(loud + ".betaHats.txt").find('\n') != std::string::npos, true);
  const std::string pre = read_file(loud + ".preTangent.txt");
  EXPECT_EQ(pre.rfind(header + "\nc1\t1\t100\tt0\t", 0), 0u) << pre;

  // One sample: the header as it always was.
  Samples one(1);
  std::vector<std::vector<double>> single(8);
  for (int i = 0; i < 8; ++i) single[i] = {double(10 + i)};
  cnvDebugLevel = 0;
  tangentNormalize(matrix(single, p.targets, one), *p.panel)->write(dir_.file("one"));
  EXPECT_EQ(read_file(dir_.file("one.tn.tsv")).rfind("contig\tstart\tstop\tname\ts0\nc1\t1\t", 0), 0u);
}

}  // namespace
