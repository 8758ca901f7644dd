// Simplification of the sequence graph: zipping, suffix merging, the cycle
// driver and its guards.
#include "assembly/graph/seq_graph_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "assembly/graph/graph_test_util.h"
#include "assembly/graph/graph_util.h"

namespace {

using namespace graph_test;
using GRAPH::SeqStringGraphUtil;
using Names = std::vector<std::string>;

// The result follows list order and the tests compare it by position: untouched vertices keep
// their relative order, and a vertex made by a step is expected at the end.
Names seqs(const SeqStringGraph& g) {
  Names out;
  for (auto& v : g.vertices()) out.push_back(v.data.seq);
  return out;
}

// Each edge reads {source index, target index, multiplicity, reference flag}. Two neighbours join
// when the edge between them is the sole way out of the first and the sole way into the second,
// and both agree about lying on the reference. In the flag case A and B join, but N stays apart: B
// is entered by a reference edge, N by a plain one.
TEST(Simplify, ZipLinearChains) {
  struct Case {
    const char* name;
    Names vertices;
    std::vector<EdgeSpec> edges;
    bool zipped;
    Names after;
  } cases[] = {
      {"one chain", {"AC", "G", "T"}, {{0, 1, 2, false}, {1, 2, 2, false}}, true, {"ACGT"}},
      {"reference flag change", {"P", "A", "B", "N", "Q"},
       {{0, 1, 1, true}, {0, 4, 1, false}, {1, 2, 1, true}, {2, 3, 1, false}}, true, {"P", "N", "Q", "AB"}},
      {"branch point", {"A", "C", "G", "T"}, {{0, 1, 1, false}, {0, 2, 1, false}, {1, 3, 1, false}}, true,
       {"A", "G", "CT"}},
      {"self-loop", {"A", "C"}, {{0, 1, 1, false}, {1, 1, 1, false}}, false, {"A", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringGraph s(c.vertices, c.edges);
    EXPECT_EQ(SeqStringGraphUtil::zipLinearChains(s.g), c.zipped);
    EXPECT_EQ(seqs(s.g), c.after);
    // A second call must find nothing, so one call has to zip every chain in the graph.
    EXPECT_FALSE(SeqStringGraphUtil::zipLinearChains(s.g));
  }
  // The zipped vertex keeps the edges around the chain.
  StringGraph s({"X", "A", "C", "Y"}, {{0, 1, 3, true}, {1, 2, 4, true}, {2, 3, 5, true}});
  SeqStringGraphUtil::zipLinearChains(s.g);
  EXPECT_EQ(seqs(s.g), Names{"XACY"});
  StringGraph b({"X", "A", "C", "Y", "Z"}, {{0, 1, 3, true}, {1, 2, 4, true}, {2, 3, 5, true}, {2, 4, 1, false}});
  // C now has two successors, so the chain ends there: X, A and C become XAC, and the edges to Y
  // and Z hang from the new vertex.
  SeqStringGraphUtil::zipLinearChains(b.g);
  EXPECT_EQ(seqs(b.g), (Names{"Y", "Z", "XAC"}));
  EXPECT_EQ(b.g.num_edges(), 2u);
  // Built vertices are numbered from 100 and new ones from 200, so the three-vertex chain took 200
  // directly. Joining pair by pair would have left XAC with 201.
  EXPECT_EQ(b.g.vertices().back().data.id, 200);
}

// The predecessors of the bottom fold together only when their sequences are equal, each has an
// in-edge and each leads nowhere but to the bottom. The three refused cases break one of these
// conditions each.
TEST(Simplify, MergeCommonSuffix) {
  struct Case {
    const char* name;
    Names vertices;  // 0 is the bottom
    std::vector<EdgeSpec> edges;
    bool merged;
  } cases[] = {
      {"identical predecessors", {"B", "AC", "AC", "X", "Y"}, {{1, 0, 1, false}, {2, 0, 1, false}, {3, 1, 2, false}, {4, 2, 3, false}}, true},
      {"different predecessors", {"B", "AC", "AG", "X", "Y"}, {{1, 0, 1, false}, {2, 0, 1, false}, {3, 1, 2, false}, {4, 2, 3, false}}, false},
      {"predecessor without in-edge", {"B", "AC", "AC", "X"}, {{1, 0, 1, false}, {2, 0, 1, false}, {3, 1, 2, false}}, false},
      {"predecessor with a second out-edge", {"B", "AC", "AC", "X", "Y"},
       {{1, 0, 1, false}, {2, 0, 1, false}, {3, 1, 2, false}, {3, 2, 3, false}, {1, 4, 1, false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringGraph s(c.vertices, c.edges);
    EXPECT_EQ(SeqStringGraphUtil::mergeCommonSuffix(s.g, s.v[0]), c.merged);
    if (c.merged) {
      // Both AC vertices and B give way to one ACB, which takes over the in-edges from X and Y, so
      // the spelled paths are the same as before the merge.
      EXPECT_EQ(seqs(s.g), (Names{"X", "Y", "ACB"}));
      EXPECT_EQ(spelledPaths(s.g), (Names{"XACB", "YACB"}));
    } else {
      EXPECT_EQ(s.g.num_vertices(), c.vertices.size());
    }
  }
}

// A cycle that changes the graph every time with new ids.
bool everChanging(SeqStringGraph& g, int, const std::string&, bool) {
  // One vertex per call makes the final vertex count a record of how many cycles ran.
  g.newVertex("A");
  return true;
}
// Shared by the callback below and CycleLimits, which must zero it before each run because it
// keeps its value from case to case.
int g_calls = 0;
bool countingNoChange(SeqStringGraph&, int, const std::string&, bool) {
  g_calls++;
  return true;  // claims a change, leaves the graph as it was
}

// Zero and negative limits run no cycle. Cycles count from 0, so a loop that ends at cycle 7 has
// made 8 calls.
TEST(Simplify, CycleLimits) {
  struct Case {
    int maxCycles, calls;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {3, 3}, {2147483647, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCycles);
    StringGraph s({"A"}, {});
    g_calls = 0;
    // True does not mean that the graph settled: limits of 1 and 3 run out while the callback
    // still reports a change, and the result is true all the same.
    EXPECT_TRUE(SeqStringGraphUtil::simplifyGraph(false, s.g, "", c.maxCycles, countingNoChange));
    // From cycle 6 on, an unchanged structure ends the loop at cycle 7.
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST(Simplify, NonConvergingSimplificationGivesUp) {
  TempDir dir;
  const std::string prefix = dir.path() + "/k25_";
  struct Case {
    bool debug;
  } cases[] = {{false}, {true}};
  // The run without debugging has to come first: both runs use one directory, and the file written
  // by the debug run would spoil the check that the quiet run leaves none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    StringGraph s({"A"}, {});
    testing::internal::CaptureStderr();
    // Giving up is told by the false return in both modes; the message and the file come only with
    // debugging.
    EXPECT_FALSE(SeqStringGraphUtil::simplifyGraph(c.debug, s.g, prefix, 2147483647, everChanging));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.g.num_vertices(), 102u);  // 101 cycles
    const std::string warn =
        "SeqGraphUtil WARN :Infinite loop detected in simpliciation routines.  Writing current graph to "
        "debugMeMark.dot\n";
    bool fileThere = access((prefix + "debugMeMark.dot").c_str(), F_OK) == 0;
    if (c.debug) {
      EXPECT_NE(err.find(warn), std::string::npos) << err;
      ASSERT_TRUE(fileThere);
      // The file matches the graph as the caller gets it back, so it must be written after the
      // last change.
      EXPECT_EQ(read_file(prefix + "debugMeMark.dot"), dot(s.g));
    } else {
      EXPECT_EQ(err.find("Infinite loop"), std::string::npos);
      EXPECT_FALSE(fileThere);
    }
  }
}

// A diamond and, beside it, two tails sharing ten bases.
StringGraph diamondAndTails() {
  // The diamond's middles share the prefix AC and the suffix T. Ten shared bases are the fewest
  // for which mergeTails splits, so each half gives its own step something to do.
  return StringGraph({"T", "ACGT", "ACTT", "B", "X", "GGGGGGGGGGA", "GGGGGGGGGGC"},
                     {{0, 1, 1, false}, {0, 2, 1, false}, {1, 3, 1, false}, {2, 3, 1, false}, {4, 5, 1, false},
                      {4, 6, 1, false}});
}

TEST(Simplify, OneCycleStopsAtTheFirstChangeUnlessDebugging) {
  {
    StringGraph s = diamondAndTails();
    // Without debugging the cycle returns once the diamond step has changed the graph. A tail
    // split would have appended its own vertices behind the diamond's suffix and removed the
    // full-length tails.
    EXPECT_TRUE(SeqStringGraphUtil::simplifyGraphOnce(s.g, 0, "", false));
    EXPECT_EQ(s.g.vertices().back().data.seq, "T");  // the diamond's new suffix vertex
    Names after = seqs(s.g);
    EXPECT_NE(std::find(after.begin(), after.end(), "GGGGGGGGGGA"), after.end());
  }
  StringGraph s = diamondAndTails();
  testing::internal::CaptureStderr();
  // With debugging the later steps run although the diamond step already made a change, so the
  // long tail is gone too. The cycle number 3 and the prefix go into the snapshot names.
  EXPECT_TRUE(SeqStringGraphUtil::simplifyGraphOnce(s.g, 3, "p_", true));
  std::string err = testing::internal::GetCapturedStderr();
  Names after = seqs(s.g);
  EXPECT_EQ(std::find(after.begin(), after.end(), "GGGGGGGGGGA"), after.end());
  // Five snapshots, named in order, each a graph Graphviz reads.
  const Names names{"p_simplifyGraph.3.1.dot", "p_simplifyGraph.3.2.diamonds.dot", "p_simplifyGraph.3.2.tails.dot",
                    "p_simplifyGraph.3.3.split_suffix.dot", "p_simplifyGraph.3.4.merge_suffix.dot"};
  // End of the last snapshot. Each name must begin exactly here, so any other output on standard
  // error between two snapshots fails the test.
  size_t at = 0;
  for (size_t i = 0; i < names.size(); i++) {
    size_t found = err.find(names[i] + "\ndigraph assemblyGraphs {\n", at);
    ASSERT_NE(found, std::string::npos) << names[i];
    ASSERT_EQ(found, at) << names[i];
    // The extra one skips the newline after the name, so the body begins at "digraph"; the + 2
    // below keeps the closing brace and its newline inside it.
    size_t body = found + names[i].size() + 1;
    size_t end = err.find("}\n", body) + 2;
    expectDotAccepts(err.substr(body, end - body));
    at = end;
  }
  EXPECT_EQ(at, err.size());
}

TEST(Simplify, BubbleFromReadsBecomesFourVertices) {
  const std::string ref = "ACGTTGCAAGTCCATGGACTTAGCAGGTACCT";
  std::string alt = ref;
  // Turns G into T with 16 shared bases before it and 15 after, so the simplified graph is a
  // shared head, G, T and a shared tail.
  alt[16] = 'T';
  Region r;
  r.ref(ref).read(alt, 3).read(ref, 2);
  KmerBuild b(r, 7);
  GRAPH::IdFactory ids;
  std::unique_ptr<SeqStringGraph> s(GRAPH::toSeqStringGraph(*b.graph, ids));
  EXPECT_TRUE(SeqStringGraphUtil::simplifyGraph(false, *s, "", 2147483647));
  EXPECT_EQ(s->num_vertices(), 4u);
  EXPECT_EQ(spelledPaths(*s), (Names{ref, alt}));  // sorted: ...GGAC... before ...GTAC...
  expectDotAccepts(dot(*s));
  // Once simplified, another run changes nothing.
  std::string before = dot(*s);
  EXPECT_TRUE(SeqStringGraphUtil::simplifyGraph(false, *s, "", 2147483647));
  EXPECT_EQ(dot(*s), before);
}

// Equality covers the edges' ends, direction and multiplicity but not the bases, so a change that
// only rewrites sequences counts as none.
TEST(Simplify, GraphEqualsComparesStructure) {
  StringGraph a({"A", "C"}, {{0, 1, 2, true}});
  auto copy = SeqStringGraphUtil::copyGraph(a.g);
  EXPECT_TRUE(SeqStringGraphUtil::graphEquals(a.g, *copy));
  EXPECT_TRUE(copy->vertices().front().data.isRef);
  copy->vertices().front().data.seq = "T";  // sequences are not compared
  EXPECT_TRUE(SeqStringGraphUtil::graphEquals(a.g, *copy));
  copy->edges().front().data.multiplicity = 3;
  EXPECT_FALSE(SeqStringGraphUtil::graphEquals(a.g, *copy));
  StringGraph other({"A", "C"}, {{1, 0, 2, true}});
  EXPECT_FALSE(SeqStringGraphUtil::graphEquals(a.g, other.g));
}

}  // namespace
