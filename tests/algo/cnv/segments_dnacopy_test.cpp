// Segmentation against its peer, DNAcopy, run through Rscript on the same
// values, targets and options: the change points of planted signals with
// each undo step, the trimmed standard deviation, the smoothed values and the
// early-stopping boundary.
// The random streams differ (R's generator against ours), so the signals are
// chosen clear of alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "algo/cnv/segment_boundary.h"
#include "algo/cnv/segments.h"
#include "algo/cnv/segments_fixture.h"
#include "support/process.h"

namespace {

const char* const kNoDNAcopy =
    "Rscript with the DNAcopy package (Debian r-bioc-dnacopy) is not installed: the segmentation peer "
    "comparisons cannot run";

struct Run {
  const char* contig;
  std::vector<std::pair<int, double>> pieces;
  double sd;
};

struct PeerCase {
  const char* name;
  std::vector<Run> runs;
};

const std::vector<PeerCase>& peerCases() {
  static const std::vector<PeerCase> cases = {
      {"one_step", {{"c1", {{60, 0}, {60, 1}}, 0.2}}},
      {"two_steps", {{"c1", {{50, 0}, {50, 1}, {50, -0.8}}, 0.2}}},
      {"raised_arc_inside", {{"c1", {{60, 0}, {12, 1.2}, {60, 0}}, 0.2}}},
      {"steps_near_the_edges", {{"c1", {{2, 3}, {80, 0}}, 0.2}, {"c2", {{70, 0}, {10, -1.5}}, 0.2}}},
      {"fewer_than_four", {{"c1", {{3, 0.2}}, 0.2}, {"c2", {{40, 0}, {40, 1}}, 0.2}}},
      {"constant_contig", {{"c1", {{50, 0.5}}, 0}, {"c2", {{40, 0}, {40, 1}}, 0.2}}},
      {"size_49", {{"c1", {{25, 0}, {24, 1}}, 0.2}}},
      {"size_50", {{"c1", {{25, 0}, {25, 1}}, 0.2}}},
      {"size_250_hybrid", {{"c1", {{120, 0}, {30, 1}, {100, 0}}, 0.25}}},
      {"contigs_out_of_name_order",
       {{"c3", {{40, 0}, {30, -1}}, 0.2}, {"c1", {{50, 0.5}}, 0.2}, {"c2", {{20, 0}, {20, 1.5}, {20, 0}}, 0.2}}},
      {"one_target_contig", {{"c1", {{1, 0.05}}, 0}, {"c2", {{40, 0}, {40, 1}}, 0.2}}},
  };
  return cases;
}

TargetRuns targetsOf(const PeerCase& c) {
  TargetRuns t;
  unsigned seed = 100;
  for (const Run& r : c.runs) t.add(r.contig, plantedSteps(r.pieces, r.sd, ++seed));
  return t;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void writeCases(const TempDir& dir) {
  for (const PeerCase& c : peerCases()) {
    const TargetRuns t = targetsOf(c);
    std::string text;
    char buf[64];
    for (size_t i = 0; i < t.values.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%.17g", t.values[i]);
      text += std::string(t.targets[i]->contig) + "\t" + buf + "\n";
    }
    write_file(dir.file(std::string(c.name) + ".tsv"), text);
  }
}

void expectSameChangePoints(const PeerCase& c, const TargetRuns& t, const TempDir& dir) {
  for (const char* undo : {"none", "prune", "sdundo"}) {
    SCOPED_TRACE(undo);
    Segments s(t.targets, t.values.data());
    s.setParams(2, 10000, 25, 200, undo, 0.01, 0.05, 0.025, 0.05, 3);
    s.prepare(true, false);
    s.segment();
    std::string peer;
    for (const std::string& l : lines(dir.file(std::string(c.name) + "." + undo + ".seg"))) {
      if (!peer.empty()) peer += ' ';
      peer += l.substr(0, l.find('\t')) + ":" + l.substr(l.find('\t') + 1);
    }
    EXPECT_EQ(segmentLayout(s), peer);
  }
}

void expectSameSmoothing(const PeerCase& c, const TargetRuns& t, const TempDir& dir) {
  Segments s(t.targets, t.values.data());
  const double sd = s.trimmedSD(0.025);
  const double peerSD = std::stod(lines(dir.file(std::string(c.name) + ".sd")).at(0));
  EXPECT_NEAR(sd, peerSD, 1e-12 * peerSD);
  s.prepare(true, false);
  const std::vector<std::string> smoothed = lines(dir.file(std::string(c.name) + ".smooth"));
  ASSERT_EQ(smoothed.size(), t.values.size());
  for (size_t i = 0; i < smoothed.size(); ++i) {
    const double peer = std::stod(smoothed[i]);
    if (std::string(c.name) == "one_target_contig" && i == 0) {
      // The peer moves a value without neighbours two trimmed SDs down;
      // we leave it as it is.
      EXPECT_EQ(s.preparedValues[i], t.values[i]);
      EXPECT_NEAR(peer, t.values[i] - 2 * sd, 1e-12);
      continue;
    }
    EXPECT_NEAR(s.preparedValues[i], peer, 1e-12 * std::max(1.0, std::fabs(peer))) << "value " << i;
  }
}

// One peer run for all (it costs seconds): the default boundary entry for
// entry, then per case the change points with each undo step, the trimmed
// SD and the smoothed values.
TEST(SegmentsVsDNAcopy, BoundaryChangePointsAndSmoothingOfPlantedSignals) {
  if (!have_tool("Rscript")) GTEST_SKIP() << kNoDNAcopy;
  TempDir dir;
  writeCases(dir);
  const ProcessResult r =
      run_process({"Rscript", std::string(QM_SOURCE_DIR) + "/tests/algo/cnv/dnacopy_peer.R", dir.path()});
  if (r.status != 0 && r.err.find("no package called") != std::string::npos) GTEST_SKIP() << kNoDNAcopy;
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<int32_t> ours = computeBoundaryTable(10000, 0.01, 0.05);
  std::vector<int32_t> peer;
  for (const std::string& l : lines(dir.file("bdry.txt"))) peer.push_back(std::stoi(l));
  ASSERT_EQ(peer.size(), 5151u);
  ASSERT_EQ(ours.size(), 5151u);
  for (size_t k = 0; k < peer.size(); ++k) ASSERT_EQ(ours[k], peer[k]) << "boundary entry " << k;

  for (const PeerCase& c : peerCases()) {
    SCOPED_TRACE(c.name);
    const TargetRuns t = targetsOf(c);
    expectSameChangePoints(c, t, dir);
    expectSameSmoothing(c, t, dir);
  }
}

}  // namespace
