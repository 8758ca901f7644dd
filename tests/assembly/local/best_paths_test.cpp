// Best source-to-sink paths of small sequence graphs with known weights.
#include "assembly/local/best_paths.h"

#include <gtest/gtest.h>

#include <cmath>

#include "assembly/graph/graph_test_util.h"

namespace {

using graph_test::EdgeSpec;
using graph_test::StringGraph;

struct Expected {
  std::string bases;
  double score;
  bool isRef;
};

// A path's score sums log10(weight / total weight leaving the vertex) over its edges, so a vertex
// with a single exit adds 0.
TEST(BestPaths, ScoresAreLogProbabilitiesOfTheOutEdges) {
  struct Case {
    const char* name;
    std::vector<std::string> seqs;
    std::vector<EdgeSpec> edges;
    int k;
    std::vector<Expected> paths;
  };
  // With weights 3 and 1 the bubble's branches score log10(3/4) and log10(1/4). A multiplicity of
  // 0 counts as 0.5, which makes the total 1.5. The dead branch runs through 4 to 2 and never
  // reaches AA, so its weight of 50 is left out of the total and the path through G scores
  // log10(3/3) = 0.
  const std::vector<Case> cases = {
      {"linear", {"AC", "G", "TT"}, {{0, 1, 5, true}, {1, 2, 5, true}}, 10, {{"ACGTT", 0, true}}},
      {"bubble 3/1",
       {"AC", "G", "T", "AA"},
       {{0, 1, 3, true}, {0, 2, 1, false}, {1, 3, 3, true}, {2, 3, 1, false}},
       10,
       {{"ACGAA", std::log10(0.75), true}, {"ACTAA", std::log10(0.25), false}}},
      {"multiplicity 0 weighs a half",
       {"AC", "G", "T", "AA"},
       {{0, 1, 1, true}, {0, 2, 0, false}, {1, 3, 3, true}, {2, 3, 1, false}},
       10,
       {{"ACGAA", std::log10(1 / 1.5), true}, {"ACTAA", std::log10(0.5 / 1.5), false}}},
      {"K = 1 keeps the best only",
       {"AC", "G", "T", "AA"},
       {{0, 1, 1, false}, {0, 2, 3, true}, {1, 3, 3, false}, {2, 3, 1, true}},
       1,
       {{"ACTAA", std::log10(0.75), true}}},
      {"dead branch adds no weight",
       {"AC", "G", "T", "AA", "CCC"},
       {{0, 1, 3, true}, {0, 4, 50, false}, {1, 3, 3, true}, {4, 2, 1, false}},
       10,
       {{"ACGAA", 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringGraph sg(c.seqs, c.edges);
    std::vector<HaplotypeInfo> out;
    GRAPH::findKBestPaths(sg.g, c.k, out, false);
    ASSERT_EQ(out.size(), c.paths.size());
    for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(out[i].bases, c.paths[i].bases);
      EXPECT_NEAR(out[i].score, c.paths[i].score, 1e-12);
      EXPECT_EQ(out[i].isRef, c.paths[i].isRef);
    }
  }
}

TEST(BestPaths, NoPathWithoutSourceOrSink) {
  // No reference edge at all: neither end can be found.
  StringGraph noRef({"AC", "G"}, {{0, 1, 3, false}});
  // Starts with one entry, so the check also shows that a search without ends clears the output.
  std::vector<HaplotypeInfo> out(1);
  GRAPH::findKBestPaths(noRef.g, 10, out, false);
  EXPECT_TRUE(out.empty());
}

TEST(BestPaths, CycleDoesNotHangTheSearch) {
  StringGraph sg({"AC", "G", "T"}, {{0, 1, 2, true}, {1, 0, 1, false}, {1, 2, 2, true}});
  // The ends are set by hand; the edge 1 -> 0 gives vertex 0 an incoming edge as well.
  sg.g.refSource = sg.v[0];
  sg.g.refSink = sg.v[2];
  std::vector<HaplotypeInfo> out;
  GRAPH::findKBestPaths(sg.g, 10, out, false);
  // Only the walk that skips the cycle is returned: AC, G, T.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bases, "ACGT");
}

}  // namespace
