// The graph storage and records: reference ends, vertex removal, edge
// merging, per-sample heaps and the dot text.
#include "assembly/graph/graph.h"

#include <gtest/gtest.h>

#include "assembly/graph/graph_test_util.h"

namespace {

using namespace graph_test;
using GRAPH::MultiSampleEdge;
using GRAPH::SimpleEdge;

// Edges are written before vertices, and a reference edge gets a second line in red. With prune
// factor 2 the edge of weight 1 is dotted and the one of 12 is not. A vertex tag follows the label
// text but stays out of the node name.
TEST(AssemblyGraph, DotTextOfSequenceGraph) {
  StringGraph s({"ACGTT", "G", "C"}, {{0, 1, 12, true}, {0, 2, 1, false}});
  s.v[0]->data.id = 12;
  s.v[2]->data.tag = '+';
  const std::string expected =
      "digraph assemblyGraphs {\n"
      "\tSV_12_ACGTT -> SV_101_G [label=\"12\"];\n"
      "\tSV_12_ACGTT -> SV_101_G [color=red];\n"
      "\tSV_12_ACGTT -> SV_102_C [style=dotted,color=grey,label=\"1\"];\n"
      "\tSV_12_ACGTT [label=\"ACGTT\",shape=box]\n"
      "\tSV_101_G [label=\"G\",shape=box]\n"
      "\tSV_102_C [label=\"C+\",shape=box]\n"
      "}\n";
  EXPECT_EQ(dot(s.g, 2), expected);
  expectDotAccepts(dot(s.g, 2));
  // No header: the lines alone; prune factor 0 never dots.
  std::string bare = dot(s.g, 0, false);
  EXPECT_EQ(bare.find("digraph"), std::string::npos);
  EXPECT_EQ(bare.find("dotted"), std::string::npos);
}

// Zero is an exception: an edge of multiplicity 0 is not dotted even under prune factor 2, so the
// style needs a count above 0 as well as below the factor.
TEST(AssemblyGraph, DottedStyleOnlyStrictlyBelowThePruneFactor) {
  struct Case {
    int multiplicity, pruneFactor;
    bool dotted;
  } cases[] = {{0, 2, false}, {1, 2, true}, {2, 2, false}, {3, 2, false}, {1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.multiplicity) + " vs " + std::to_string(c.pruneFactor));
    StringGraph s({"A", "C"}, {{0, 1, c.multiplicity, false}});
    EXPECT_EQ(dot(s.g, c.pruneFactor).find("dotted") != std::string::npos, c.dotted);
  }
}

TEST(AssemblyGraph, DotTextOfKmerGraph) {
  GRAPH::IdFactory ids;
  GRAPH::KMerFactory f;
  const std::string bases = "ACGTTA";
  SeqKmerGraph g(5, ids, 2);
  auto v0 = g.addKmerVertex(f.kmer(f.intern(bases.c_str(), 5, 0)), 0, ids.take());
  auto v1 = g.addKmerVertex(f.kmer(f.intern(bases.c_str() + 1, 5, 1)), 1, ids.take());
  auto e = g.addNewEdge(v0, v1, true, 3);
  e->data.increment(9);
  e->data.flushSingleSampleMultiplicity();
  // The edge starts at 3 and gains 9, so the total is 12. The heap of capacity 2 holds the initial
  // 3 and the flushed 12, and its smaller entry is the pruning count after the slash.
  EXPECT_EQ(e->data.dotLabel(), "12/3");
  v1->data.tag = '+';
  const std::string expected =
      "digraph assemblyGraphs {\n"
      "\tMV_0_ACGTT -> MV_1_CGTTA [style=dotted,color=grey,label=\"12/3\"];\n"
      "\tMV_0_ACGTT -> MV_1_CGTTA [color=red];\n"
      "\tMV_0_ACGTT [label=\"ACGTT\",shape=box]\n"
      "\tMV_1_CGTTA [label=\"A+\",shape=box]\n"
      "}\n";
  // The first k-mer is labelled in full because nothing leads into it, while the next shows just
  // the base it adds. The node names hold both k-mers whole.
  EXPECT_EQ(dot(g, 20), expected);
  expectDotAccepts(expected);
  EXPECT_TRUE(v0->data.isRef && v1->data.isRef);
}

TEST(AssemblyGraph, EmptyGraphDot) {
  GRAPH::IdFactory ids;
  SeqStringGraph g(1, ids);
  EXPECT_EQ(dot(g), "digraph assemblyGraphs {\n}\n");
  EXPECT_EQ(dot(g, 0, false), "");
  expectDotAccepts(dot(g));
}

TEST(AssemblyGraph, EdgeLabelsAndSampleHeaps) {
  SimpleEdge plain(5, false);
  EXPECT_EQ(plain.dotLabel(), "5");
  MultiSampleEdge e;
  e.init(false, 5, 1);
  EXPECT_EQ(e.dotLabel(), "5/5");
  // Capacity 1 keeps the largest per-sample count, however many samples.
  e.flushSingleSampleMultiplicity();  // the creating sample: 5
  e.increment(2);
  e.flushSingleSampleMultiplicity();  // a sample with 2
  EXPECT_EQ(e.pruningMultiplicity(), 5);
  e.increment(8);
  e.flushSingleSampleMultiplicity();
  EXPECT_EQ(e.pruningMultiplicity(), 8);
  // The total is 5 + 2 + 8, although the heap of capacity 1 kept just the 8.
  EXPECT_EQ(e.multiplicity, 15);
  EXPECT_EQ(e.currentSingleSampleMultiplicity, 0u);
  // Capacity 2 reads the second largest; a sample that never crossed adds 0.
  MultiSampleEdge two;
  // The first count goes into the heap and also stays pending for the current sample, which is why
  // the first flush leaves 4 twice.
  two.init(false, 4, 2);
  two.flushSingleSampleMultiplicity();  // heap {4, 4}
  two.flushSingleSampleMultiplicity();  // 0 pushed and popped again
  EXPECT_EQ(two.pruningMultiplicity(), 4);
  two.increment(6);
  two.flushSingleSampleMultiplicity();
  // Adding 6 to {4, 4} drops one 4 and leaves {4, 6}, whose smaller entry is still 4.
  EXPECT_EQ(two.pruningMultiplicity(), 4);
  EXPECT_EQ(two.singleSampleMultiplicities.size(), 2u);
}

// A lone vertex serves as both ends though it has no edge, whereas two vertices joined by a plain
// edge give null for both. Vertex 3 has no in-edge either, but its one edge is not a reference
// edge, so the source is vertex 0.
TEST(AssemblyGraph, ReferenceSourceAndSinkRules) {
  {
    GRAPH::IdFactory ids;
    SeqStringGraph g(3, ids);
    auto only = g.newVertex("ACG");
    EXPECT_EQ(g.get_ref_source(), only);
    EXPECT_EQ(g.get_ref_sink(), only);
  }
  // Reference chain 0 -> 1 -> 2 with a non-reference branch 3 -> 1.
  StringGraph s({"A", "C", "G", "T"}, {{0, 1, 1, true}, {1, 2, 1, true}, {3, 1, 1, false}});
  EXPECT_EQ(s.g.get_ref_source(), s.v[0]);
  EXPECT_EQ(s.g.get_ref_sink(), s.v[2]);
  // The caches win; without reference edges and caches there are no ends.
  s.g.refSource = s.v[3];
  EXPECT_EQ(s.g.get_ref_source(), s.v[3]);
  StringGraph plain({"A", "C"}, {{0, 1, 1, false}});
  EXPECT_EQ(plain.g.get_ref_source(), nullptr);
  EXPECT_EQ(plain.g.get_ref_sink(), nullptr);
}

// Vertex 0 touches four of the five edges. Its self-loop is both an in-edge and an out-edge, so it
// must not be erased twice, and both parallel edges must go. What is left is 1 -> 2, and the
// neighbours' own lists must lose the removed edges too.
TEST(AssemblyGraph, RemoveVertexTakesEachIncidentEdgeOnce) {
  StringGraph s({"A", "C", "G"}, {});
  auto& g = s.g;
  EXPECT_FALSE(g.removeVertex(g.null_vertex()));
  g.add_edge(s.v[0], s.v[0], SimpleEdge(1, false));  // self-loop
  g.add_edge(s.v[0], s.v[1], SimpleEdge(1, false));  // parallel pair
  g.add_edge(s.v[0], s.v[1], SimpleEdge(2, false));
  g.add_edge(s.v[2], s.v[0], SimpleEdge(1, false));
  g.add_edge(s.v[1], s.v[2], SimpleEdge(1, false));
  EXPECT_EQ(g.num_edges(), 5u);
  EXPECT_TRUE(g.removeVertex(s.v[0]));
  EXPECT_EQ(g.num_vertices(), 2u);
  ASSERT_EQ(g.num_edges(), 1u);
  EXPECT_EQ(g.edges().front().source, s.v[1]);
  EXPECT_TRUE(s.v[1]->in.empty());
  EXPECT_TRUE(s.v[2]->out.empty());
}

// A merge sums the multiplicities and keeps the reference flag if either add had it, but the
// vertices are marked when an edge is created as reference, not when one becomes so. Hence 1 plain
// then 4 reference gives a flagged edge of 5 between unmarked vertices.
TEST(AssemblyGraph, AddEdgeOrIncreaseMergesAndFlags) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> adds;  // multiplicity, reference flag
    int multiplicity;
    bool edgeRef, verticesRef;
  } cases[] = {
      {"two plain adds sum", {{2, false}, {3, false}}, 5, false, false},
      {"reference flag stays set", {{1, true}, {1, false}}, 2, true, true},
      {"merged reference leaves vertices", {{1, false}, {4, true}}, 5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringGraph s({"A", "C"}, {});
    for (auto [m, ref] : c.adds) s.g.addEdgeOrIncrease(s.v[0], s.v[1], SimpleEdge(m, ref));
    ASSERT_EQ(s.g.num_edges(), 1u);
    EXPECT_EQ(s.g.edges().front().data.multiplicity, c.multiplicity);
    EXPECT_EQ(s.g.edges().front().data.isRef, c.edgeRef);
    EXPECT_EQ(s.v[0]->data.isRef, c.verticesRef);
    EXPECT_EQ(s.v[1]->data.isRef, c.verticesRef);
  }
}

TEST(AssemblyGraph, MarkReachableFollowsTheChosenDirections) {
  // 0 -> 1 -> 2, 3 -> 1, 2 -> 4
  StringGraph s({"A", "C", "G", "T", "AA"}, {{0, 1, 1, false}, {1, 2, 1, false}, {3, 1, 1, false}, {2, 4, 1, false}});
  struct Case {
    bool in, out;
    std::vector<bool> black;
  } cases[] = {
      {false, true, {false, true, true, false, true}},
      {true, false, {true, true, false, true, false}},
      {true, true, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + std::to_string(c.out));
    // The cases share one graph, so each call must undo the colours of the last: vertices 2 and 4,
    // black after the out-only case, must not be black after the in-only one.
    s.g.markReachable(s.v[1], c.in, c.out);
    for (size_t i = 0; i < s.v.size(); i++) EXPECT_EQ(s.v[i]->color == GRAPH::BLACK, c.black[i]) << i;
  }
}

}  // namespace
