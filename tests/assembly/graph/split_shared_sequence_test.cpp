// Factoring shared sequence out of siblings: the shared-sequence splitter,
// common-suffix splitting and diamond merging.
#include "assembly/graph/split_shared_sequence.h"

#include <gtest/gtest.h>

#include "assembly/graph/graph_test_util.h"
#include "assembly/graph/seq_graph_util.h"

namespace {

using namespace graph_test;
using GRAPH::SeqStringGraphUtil;
using GRAPH::SplitCommonSuffix;
using GRAPH::SplitSharedSequence;

// "seq#id" of every vertex in list order.
std::vector<std::string> vertexNames(const SeqStringGraph& g) {
  std::vector<std::string> out;
  for (auto& v : g.vertices()) out.push_back(v.data.seq + "#" + std::to_string(v.data.id));
  return out;
}
// "from>to:multiplicity" (with "R" for reference edges) in edge order.
std::vector<std::string> edgeNames(const SeqStringGraph& g) {
  std::vector<std::string> out;
  for (auto& e : g.edges())
    out.push_back(e.source->data.seq + ">" + e.target->data.seq + ":" + std::to_string(e.data.multiplicity) +
                  (e.data.isRef ? "R" : ""));
  return out;
}
using Names = std::vector<std::string>;

TEST(SharedSequence, PrefixAndSuffix) {
  struct Case {
    Names siblings;
    std::string prefix, suffix;
  } cases[] = {
      {{"ACGTTA", "ACGCCA"}, "ACG", "A"},
      {{"AC", "ACGT"}, "AC", ""},
      {{"GGGGGGGGGGAT", "GGGGGGGGGGCT"}, "GGGGGGGGGG", "T"},
      {{"ACGT", "ACTT"}, "AC", "T"},
      {{"AAA", "CCC", "AGA"}, "", ""},
      {{"TTT", "ATTT"}, "", "TTT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.siblings[0] + "/" + c.siblings[1]);
    StringGraph s(c.siblings, {});
    int before = s.ids.next;
    SplitSharedSequence split(s.g, s.v);
    EXPECT_EQ(split.prefix(), c.prefix);
    EXPECT_EQ(split.suffix(), c.suffix);
    EXPECT_EQ(s.ids.next, before);
  }
}

TEST(SharedSequence, DiamondMiddlesSplit) {
  // top -> {ACGTTA, ACGCCA} -> bottom
  StringGraph s({"T", "ACGTTA", "ACGCCA", "B"}, {{0, 1, 3, true}, {0, 2, 2, false}, {1, 3, 3, true}, {2, 3, 2, false}});
  std::vector<SeqStringGraph::Vertex> middles{s.v[1], s.v[2]};
  SplitSharedSequence split(s.g, middles);
  split.split();
  split.update(s.v[0], s.v[3]);
  // Prefix and suffix take ids 200 and 201, then the middles 202 and 203.
  EXPECT_EQ(vertexNames(s.g), (Names{"T#100", "B#103", "TT#202", "CC#203", "ACG#200", "A#201"}));
  EXPECT_EQ(edgeNames(s.g), (Names{"T>ACG:1R", "A>B:1R", "ACG>TT:3R", "ACG>CC:2", "TT>A:3R", "CC>A:2"}));
  expectDotAccepts(dot(s.g));
}

TEST(SharedSequence, FullyExplainedSiblingBecomesADirectEdge) {
  StringGraph s({"T", "AC", "ACGT", "B"}, {{0, 1, 1, false}, {0, 2, 1, false}, {1, 3, 4, false}, {2, 3, 1, false}});
  std::vector<SeqStringGraph::Vertex> middles{s.v[1], s.v[2]};
  SplitSharedSequence split(s.g, middles);
  split.split();
  split.update(s.v[0], s.v[3]);
  // AC is prefix and nothing else: prefix -> (empty suffix = bottom) with the
  // sibling's two counts; ACGT keeps GT.
  EXPECT_EQ(vertexNames(s.g), (Names{"T#100", "B#103", "GT#202", "AC#200"}));
  EXPECT_EQ(edgeNames(s.g), (Names{"T>AC:1", "AC>B:5", "AC>GT:1", "GT>B:1"}));
}

TEST(SharedSequence, TailsWithoutBottom) {
  // X -> two tails sharing ten Gs: split by the tail step.
  StringGraph s({"X", "GGGGGGGGGGAT", "GGGGGGGGGGCT"}, {{0, 1, 2, false}, {0, 2, 3, false}});
  EXPECT_TRUE(SeqStringGraphUtil::mergeTails(s.g, s.v[0]));
  EXPECT_EQ(vertexNames(s.g), (Names{"X#100", "A#202", "C#203", "GGGGGGGGGG#200", "T#201"}));
  EXPECT_EQ(edgeNames(s.g), (Names{"X>GGGGGGGGGG:1", "GGGGGGGGGG>A:2", "GGGGGGGGGG>C:3", "A>T:0", "C>T:0"}));
  expectDotAccepts(dot(s.g));
}

TEST(SharedSequence, TailStepNeedsTenSharedBases) {
  struct Case {
    Names tails;
    bool split;
    size_t vertices;  // after
  } cases[] = {
      // Top takes the middles directly; the suffix vertex ends them.
      {{"AGGGGGGGGGG", "CGGGGGGGGGG"}, true, 4},  // suffix of 10
      {{"AGGGGGGGGG", "CGGGGGGGGG"}, false, 3},   // suffix of 9
      {{"GGGGGGGGGA", "GGGGGGGGGC"}, false, 3},   // prefix of 9
      // Without a bottom an empty suffix still gets its vertex.
      {{"GGGGGGGGGGA", "GGGGGGGGGGC"}, true, 5},  // prefix of 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tails[0]);
    StringGraph s({"X", c.tails[0], c.tails[1]}, {{0, 1, 1, false}, {0, 2, 1, false}});
    EXPECT_EQ(SeqStringGraphUtil::mergeTails(s.g, s.v[0]), c.split);
    EXPECT_EQ(s.g.num_vertices(), c.vertices);
    EXPECT_EQ(s.ids.next, c.split ? 204 : 200);  // a refused tail split takes no id
  }
}

TEST(CommonSuffix, Splits) {
  struct Case {
    const char* name;
    Names preds;          // predecessors of v (vertex 0), each fed by one source
    bool split;
    Names vertices;       // after, in list order
    int idsTaken;
  } cases[] = {
      {"ACGTTT and GGTTT", {"ACGTTT", "GGTTT"}, true,
       {"V#100", "S1#103", "S2#104", "GTTT#201", "AC#202", "GTTT#203", "G#204"}, 5},
      {"TTT and ATTT", {"TTT", "ATTT"}, true, {"V#100", "S1#103", "S2#104", "TTT#201", "TTT#202", "A#203"}, 4},
      {"both exactly the suffix", {"TTT", "TTT"}, false, {"V#100", "TTT#101", "TTT#102", "S1#103", "S2#104"}, 1},
      {"nothing shared", {"TTA", "TTC"}, false, {"V#100", "TTA#101", "TTC#102", "S1#103", "S2#104"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringGraph s({"V", c.preds[0], c.preds[1], "S1", "S2"},
                  {{1, 0, 3, false}, {2, 0, 4, false}, {3, 1, 5, false}, {4, 2, 6, false}});
    EXPECT_EQ(SplitCommonSuffix::split(s.g, s.v[0]), c.split);
    EXPECT_EQ(vertexNames(s.g), c.vertices);
    EXPECT_EQ(s.ids.next - 200, c.idsTaken);
    expectDotAccepts(dot(s.g));
  }
  // The split keeps every count: prefix -> suffix 1, suffix -> v the old
  // out-edge's, source -> prefix the old in-edge's.
  StringGraph s({"V", "ACGTTT", "GGTTT", "S1", "S2"}, {{1, 0, 3, false}, {2, 0, 4, true}, {3, 1, 5, false}, {4, 2, 6, true}});
  ASSERT_TRUE(SplitCommonSuffix::split(s.g, s.v[0]));
  EXPECT_EQ(edgeNames(s.g),
            (Names{"AC>GTTT:1", "GTTT>V:3", "S1>AC:5", "G>GTTT:1R", "GTTT>V:4R", "S2>G:6R"}));
}

TEST(CommonSuffix, RefusedSplits) {
  struct Case {
    const char* name;
    std::vector<EdgeSpec> extra;
  } cases[] = {
      {"predecessor with a second out-edge", {{1, 3, 1, false}}},
      {"predecessor that is also a successor", {{0, 2, 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EdgeSpec> edges{{1, 0, 1, false}, {2, 0, 1, false}};
    edges.insert(edges.end(), c.extra.begin(), c.extra.end());
    StringGraph s({"V", "ACGTTT", "GGTTT", "S1"}, edges);
    EXPECT_FALSE(SplitCommonSuffix::split(s.g, s.v[0]));
    EXPECT_EQ(s.g.num_vertices(), 4u);
    EXPECT_EQ(s.ids.next, 200);  // refused before the suffix is looked at
  }
  // A predecessor that is the reference source and only the suffix.
  StringGraph s({"V", "TTT", "GTTT"}, {{1, 0, 1, true}, {2, 0, 1, false}});
  EXPECT_FALSE(SplitCommonSuffix::split(s.g, s.v[0]));
  EXPECT_EQ(s.ids.next, 201);
}

TEST(Diamonds, MergedWhenMiddlesShareSequence) {
  struct Case {
    Names middles;
    bool merged;
    int idsTaken;
  } cases[] = {
      // The split draws 4 ids; the rescan then meets AC -> {G, T} -> T,
      // which shares nothing and draws 2 more.
      {{"ACGT", "ACTT"}, true, 6},
      {{"AAA", "CCC"}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middles[0]);
    StringGraph s({"T", c.middles[0], c.middles[1], "B"},
                  {{0, 1, 1, false}, {0, 2, 1, false}, {1, 3, 1, false}, {2, 3, 1, false}});
    EXPECT_EQ(SeqStringGraphUtil::mergeDiamonds(s.g), c.merged);
    EXPECT_EQ(s.ids.next - 200, c.idsTaken);
    if (c.merged) {
      EXPECT_EQ(vertexNames(s.g), (Names{"T#100", "B#103", "G#202", "T#203", "AC#200", "T#201"}));
      EXPECT_EQ(spelledPaths(s.g), (Names{"TACGTB", "TACTTB"}));
    }
  }
  // Not a diamond: a middle with a second in-edge, or a bottom fed from
  // elsewhere too.
  StringGraph s({"T", "ACGT", "ACTT", "B", "X"},
                {{0, 1, 1, false}, {0, 2, 1, false}, {1, 3, 1, false}, {2, 3, 1, false}, {4, 3, 1, false}});
  EXPECT_FALSE(SeqStringGraphUtil::mergeDiamonds(s.g));
  EXPECT_EQ(s.ids.next, 200);
}

}  // namespace
