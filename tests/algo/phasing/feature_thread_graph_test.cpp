// The feature thread graph: vertices for the centers, edges for adjacent
// features of read threads with their weights and sums, pruning of weak
// edges, the order of the lists when an edge goes, and the Graphviz dump.
#include "algo/phasing/feature_thread_graph.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using PHASER::Feature;
using PHASER::FeatureThread;
using PHASER::FeatureThreadGraph;
using PHASER::FeatureThreadGraphSplit;
using Edges = std::vector<std::pair<size_t, size_t>>;

// All threads share the name "r": these tests tell threads apart by their place in the list, never
// by name.
FeatureThread thread(std::vector<Feature> f) { return {"r", std::move(f)}; }

std::string dot(const FeatureThreadGraphSplit& split) {
  std::ostringstream os;
  split.writeDot(os);
  return os.str();
}

// A graph built from its own features and threads. split is given the addresses of the two
// vectors, so they are declared before it and already filled when the constructor body calls
// initFtGraph; a copied or moved Built would still point into the old object.
struct Built {
  std::vector<Feature> features;
  std::vector<FeatureThread> threads;
  // 3 and 0.15 are the pruning limits. They act only when a test calls pruneGraph, so edges of
  // weight 1 survive in the tests that do not.
  FeatureThreadGraphSplit split{&features, &threads, 3, 0.15, false, "A1_2"};
  Built(std::vector<Feature> f, std::vector<FeatureThread> t) : features(std::move(f)), threads(std::move(t)) {
    split.initFtGraph();
  }
  // Valid because the constructor has already run initFtGraph, which makes the graph.
  FeatureThreadGraph& g() { return *split.graph; }
};

TEST(FeatureThreadGraph, VerticesAndEdgesFromThreads) {
  // Vertices are numbered in the order of this list: 100/0 is 0, 100/1 is 1, 200/0 is 2 and 300/0
  // is 3. The expected edges below use those numbers.
  const std::vector<Feature> three = {{100, 0}, {100, 1}, {200, 0}, {300, 0}};
  struct Case {
    const char* name;
    std::vector<Feature> features;
    std::vector<FeatureThread> threads;
    size_t vertices;
    Edges edges;
    std::vector<int32_t> weights;
  };
  // An edge needs two neighbouring features that both have a vertex. A gap is not bridged: in
  // 100/0, 200/1, 300/0 the middle feature has none, so not even 0 -> 3 appears, and both edges of
  // the last case come from its second thread.
  const Case cases[] = {
      {"no feature", {}, {thread({{100, 0}, {200, 0}})}, 0, {}, {}},
      {"only negative centers", {{100, -1}, {200, -1}}, {thread({{100, -1}, {200, -1}})}, 0, {}, {}},
      {"a one-feature thread adds no edge", three, {thread({{100, 0}})}, 4, {}, {}},
      {"a, x(-1), b adds none", three, {thread({{100, 0}, {200, -1}, {300, 0}})}, 4, {}, {}},
      {"two reads on one pair: weight 2", three, {thread({{100, 1}, {200, 0}}), thread({{100, 1}, {200, 0}})}, 4,
       {{1, 2}}, {2}},
      {"a feature without a vertex joins nothing",
       three,
       {thread({{100, 0}, {200, 1}, {300, 0}}), thread({{100, 0}, {200, 0}, {300, 0}})},
       4,
       {{0, 2}, {2, 3}},
       {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b(c.features, c.threads);
    EXPECT_EQ(b.g().numVertices(), c.vertices);
    EXPECT_EQ(b.g().v2features.size(), c.vertices);
    EXPECT_EQ(b.g().edgeList(), c.edges);
    for (size_t e = 0; e < c.edges.size(); ++e) EXPECT_EQ(b.g().weight(c.edges[e].first, c.edges[e].second), c.weights[e]);
  }
  // Edge 1 -> 2 has weight 2 and edge 2 -> 3 weight 1. Vertex 2 therefore takes in 2 and gives out
  // 1, while the vertices at the ends keep a 0 on their open side.
  Built two(three, {thread({{100, 1}, {200, 0}}), thread({{100, 1}, {200, 0}}), thread({{200, 0}, {300, 0}})});
  EXPECT_EQ(two.g().out_weight, (std::vector<int32_t>{0, 2, 1, 0}));
  EXPECT_EQ(two.g().in_weight, (std::vector<int32_t>{0, 0, 2, 1}));
}

TEST(FeatureThreadGraph, AnEmptyGraphPrunesAndDumpsEmpty) {
  Built b({}, {});
  b.split.pruneGraph();
  EXPECT_EQ(b.g().numVertices(), 0u);
  EXPECT_EQ(dot(b.split), "digraph FeatureThread{}");
}

TEST(FeatureThreadGraph, PruningKeepsVerticesAndStrongEdges) {
  // u (vertex 1) has in_weight `in` from p and out_weight 20: 2 to v and
  // 18 to w. The edge u -> v of weight 2 fails 2 >= 3 and 2 >= 20 x 0.15;
  // it stays only when 2 >= in x 0.15.
  struct Case {
    // 13 x 0.15 = 1.95 lets the weight 2 pass, 14 x 0.15 = 2.1 does not. With no way in the limit
    // is 0, which 2 also meets.
    int32_t in;
    bool kept;
  } cases[] = {{13, true}, {14, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("in_weight " + std::to_string(c.in));
    FeatureThreadGraph g;
    for (Feature f : {Feature{100, 0}, Feature{200, 0}, Feature{300, 0}, Feature{300, 1}, Feature{400, 0}})
      g.addNode(f);
    if (c.in) g.addEdge(0, 1, c.in);
    g.addEdge(1, 2, 2);
    g.addEdge(1, 3, 18);
    g.addEdge(3, 4, 3);  // exactly prune_factor: kept
    FeatureThreadGraph out;
    // The survivors go into out. Its vertices keep the numbers they have in g, so the expected
    // edges can be written with the same indices.
    g.prune(3, out, 0.15);
    EXPECT_EQ(out.numVertices(), 5u);
    EXPECT_EQ(out.v2features, g.v2features);
    // Built in the order of the addEdge calls above, because edgeList is compared in order and not
    // as a set.
    Edges expected;
    if (c.in) expected.push_back({0, 1});
    if (c.kept) expected.push_back({1, 2});
    expected.push_back({1, 3});
    expected.push_back({3, 4});
    EXPECT_EQ(out.edgeList(), expected);
    EXPECT_EQ(out.weight(1, 3), 18);
    // The sums of the pruned graph cover its own edges.
    EXPECT_EQ(out.out_weight[1], c.kept ? 20 : 18);
  }
  // Pruning never removes a vertex: one whose edges all go stays, isolated.
  FeatureThreadGraph g;
  // Edge 1 -> 3 of weight 1 fails all three limits: 3, then 41 x 0.15 = 6.15 for what leaves
  // vertex 1, then 40 x 0.15 = 6 for what enters it. It was the only edge of vertex 3.
  for (Feature f : {Feature{50, 0}, Feature{100, 0}, Feature{200, 0}, Feature{200, 1}}) g.addNode(f);
  g.addEdge(0, 1, 40);
  g.addEdge(1, 2, 40);
  g.addEdge(1, 3, 1);
  FeatureThreadGraph out;
  g.prune(3, out, 0.15);
  EXPECT_EQ(out.numVertices(), 4u);
  EXPECT_EQ(out.v2features[3], (Feature{200, 1}));
  EXPECT_EQ(out.inDegree(3), 0u);
  EXPECT_EQ(out.edgeList(), (Edges{{0, 1}, {1, 2}}));
}

TEST(FeatureThreadGraph, RemovingAnEdgeKeepsTheOrderOfTheRest) {
  FeatureThreadGraph g;
  // i / 3 picks the locus and i % 3 the center, so i = 4 becomes 200/1.
  for (int i = 0; i < 6; ++i) g.addNode({static_cast<Locus>(100 * (i / 3 + 1)), i % 3});
  // Vertices 0..2 at 100, 3..5 at 200; every 0..2 -> 3..5 edge.
  for (size_t u : {2, 0, 1})
    for (size_t v : {4, 3, 5}) g.addEdge(u, v, static_cast<int32_t>(10 * u + v));
  // The edges went in with sources 2, 0, 1 and targets 4, 3, 5, which is not sorted order. A
  // removal that sorted a list, or moved its last entry into the hole, would show in the lists
  // below.
  g.removeEdge(0, 3);
  g.removeEdge(2, 5);
  EXPECT_EQ(g.edgeList(), (Edges{{2, 4}, {2, 3}, {0, 4}, {0, 5}, {1, 4}, {1, 3}, {1, 5}}));
  EXPECT_EQ(g.outTargets(0), (std::vector<size_t>{4, 5}));
  EXPECT_EQ(g.outTargets(2), (std::vector<size_t>{4, 3}));
  EXPECT_EQ(g.inSources(3), (std::vector<size_t>{2, 1}));
  EXPECT_EQ(g.inSources(5), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(g.inSources(4), (std::vector<size_t>{2, 0, 1}));
  // Positions close up after a removal: vertex 0 had targets 4, 3, 5, and with 3 gone position 1
  // is vertex 5.
  EXPECT_EQ(g.outTarget(0, 1), 5u);
  EXPECT_EQ(g.inSource(5, 1), 1u);
  // A removed edge reads as weight 0, while its neighbour 0 -> 5 still has 10 x 0 + 5 = 5.
  EXPECT_EQ(g.weight(0, 3), 0);
  EXPECT_EQ(g.weight(0, 5), 5);
  EXPECT_EQ(g.edge_weights.size(), 7u);
  // The sums stay as addEdge left them.
  EXPECT_EQ(g.out_weight[0], 3 + 4 + 5);
  // Adding to an existing edge adds to its weight, not a second edge.
  g.addEdge(0, 5, 2);
  EXPECT_EQ(g.numEdges(), 7u);
  EXPECT_EQ(g.weight(0, 5), 7);
}

TEST(FeatureThreadGraph, DumpShapesAndColours) {
  // The first and third threads both step 100/0 -> 200/0, which gives the one edge of weight 2 and
  // so the red line; the two of weight 1 come out blue. Centers 0 are boxes. Edges are listed as
  // they were first added, so V2 -> V3 stands before V1 -> V2.
  Built b({{100, 0}, {100, 1}, {200, 0}, {300, 1}},
          {thread({{100, 0}, {200, 0}, {300, 1}}), thread({{100, 1}, {200, 0}}), thread({{100, 0}, {200, 0}})});
  EXPECT_EQ(dot(b.split),
            "digraph FeatureThread{"
            "\tV0 [shape=box label=\"V0_100_0\"];\n"
            "\tV1 [ label=\"V1_100_1\"];\n"
            "\tV2 [shape=box label=\"V2_200_0\"];\n"
            "\tV3 [ label=\"V3_300_1\"];\n"
            "\tV0 -> V2 [color=red label=\"2\"];\n"
            "\tV2 -> V3 [color=blue label=\"1\"];\n"
            "\tV1 -> V2 [color=blue label=\"1\"];\n"
            "}");
  // Graphviz reads every dump, the empty one included.
  Built empty({}, {});
  TempDir dir;
  for (const std::string& text : {dot(b.split), dot(empty.split)}) {
    const std::string path = dir.file("g.dot");
    write_file(path, text);
    // Needs the Graphviz dot program on the machine. Both dumps use the same path, so each is
    // rendered before the next overwrites it.
    const auto run = run_process({"dot", "-Tsvg", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<svg"), std::string::npos);
  }
}

TEST(FeatureThreadGraph, DumpFilesOnlyWithDebug) {
  TempDir dir;
  // false has to come first: both rounds use the same path, and a file left by the debug round
  // would make the other one fail.
  for (bool debug : {false, true}) {
    std::vector<Feature> f = {{100, 0}};
    std::vector<FeatureThread> t;
    FeatureThreadGraphSplit split(&f, &t, 3, 0.15, debug, "A1_2");
    split.initFtGraph();
    const std::string path = dir.path() + "/split_" + split.name + "_init.dot";
    split.dumpDot(path);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, debug);
  }
  // A file that cannot be opened is skipped.
  std::vector<Feature> f;
  std::vector<FeatureThread> t;
  FeatureThreadGraphSplit split(&f, &t, 3, 0.15, true, "x");
  split.initFtGraph();
  // Nothing is checked afterwards; the test holds if the call returns normally.
  split.dumpDot(dir.path() + "/no/such/folder/g.dot");
}

TEST(FeatureThreadGraph, FeatureOccurrencesListThreadsInOrder) {
  // The center -1 in the second thread is not among the features, so it gets no entry, yet it
  // still takes up position 0 and the 200/0 behind it is listed as (1, 1): thread 1, position 1.
  Built b({{100, 0}, {100, 1}, {200, 0}},
          {thread({{100, 0}, {200, 0}}), thread({{100, -1}, {200, 0}}), thread({{100, 1}})});
  b.split.indexFeatureOccurrences();
  using Occ = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(b.split.feature_index.at(Feature{200, 0}), 2u);
  EXPECT_EQ(b.split.feature_occurrences,
            (std::vector<Occ>{{{0, 0}}, {{2, 0}}, {{0, 1}, {1, 1}}}));
}

}  // namespace
