// Splitting the feature thread graph at x shapes: which reads count for a
// pairing of a way in with a way out, when an x shape is split and how,
// the order x shapes come out in, and over random regions that every split
// leaves chains that reads can still be followed through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/phasing/feature_thread_graph.h"
#include "algo/phasing/read_clustering.h"
#include "support/feature_thread_text.h"
#include "support/phaser_region_gen.h"
#include "support/process.h"

namespace {

using PHASER::Feature;
using PHASER::FeatureThread;
using PHASER::FeatureThreadGraph;
using PHASER::FeatureThreadGraphSplit;
using PHASER::SplitLink;
using PHASER::XShape;
using Edges = std::vector<std::pair<size_t, size_t>>;
using Counts = std::vector<std::vector<uint32_t>>;

using fttext::parse;
using fttext::threads;

// A region's split object over the given features and threads, with its
// graph built and its feature occurrences indexed (unpruned).
struct Region {
  std::vector<Feature> features;
  std::vector<FeatureThread> reads;
  // Declared after features and reads because it takes their addresses and initFtGraph reads
  // through them.
  FeatureThreadGraphSplit split;
  Region(const std::string& f, const std::vector<std::string>& t, bool debug = false)
      : features(parse(f)), reads(threads(t)), split(&features, &reads, 3, 0.15, debug, "T") {
    split.initFtGraph();
    split.indexFeatureOccurrences();
  }
  FeatureThreadGraph& g() { return *split.graph; }
  // Read counts of the x shape whose chain starts at vertex `first`, one row per way in and one
  // column per way out. The three calls build on each other: findXShape fills the chain,
  // prepareXShape readies the count table, countInOut fills it.
  Counts counts(size_t first) {
    XShape x;
    EXPECT_TRUE(split.findXShape(first, x));
    EXPECT_TRUE(split.prepareXShape(x));
    split.countInOut(x);
    Counts c;
    for (const auto& row : x.in_out_cnt) {
      c.emplace_back();
      for (const auto& cell : row) c.back().push_back(cell.count);
    }
    return c;
  }
};

// Debug runs write .dot files into the working directory.
class InTempDir : public testing::Test {
 protected:
  // getcwd gives null when the path does not fit old_, and the assertion then stops before the
  // directory is changed.
  void SetUp() override {
    ASSERT_TRUE(getcwd(old_, sizeof old_));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Goes back before dir_ is destroyed, since members of the fixture outlive TearDown; later tests
  // also start from the old directory.
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  TempDir dir_;
  char old_[4096];
};

// Depth-first walk along out-edges. Vertices already seen are not expanded again, so it ends even
// on a cycle, and a vertex reaches itself.
bool reaches(const FeatureThreadGraph& g, size_t from, size_t to) {
  std::vector<size_t> stack = {from};
  std::set<size_t> seen;
  while (!stack.empty()) {
    const size_t v = stack.back();
    stack.pop_back();
    if (v == to) return true;
    if (!seen.insert(v).second) continue;
    for (size_t w : g.outTargets(v)) stack.push_back(w);
  }
  return false;
}

TEST(FeatureThreadSplit, FindingXShapes) {
  struct Case {
    const char* name;
    std::string features;
    std::vector<std::string> threads;
    size_t first;
    bool found;
    std::vector<size_t> vs;
    uint32_t len;
  };
  // Vertices are numbered in the order of the feature text, so `first` is b0 in each case. Windows
  // lie 100 apart, and len runs from the first to the last locus of the chain: b0 c0 is 300 - 200
  // = 100, a single vertex 0. In the last case c0 has ways in from b0 and b1, so it can't be an
  // inner vertex of a chain.
  const Case cases[] = {
      {"one vertex, two in, two out", "a0 a1 b0 c0 c1", {"a0 b0 c0", "a1 b0 c1"}, 2, true, {2}, 0},
      {"a chain of two", "a0 a1 b0 c0 d0 d1", {"a0 b0 c0 d0", "a1 b0 c0 d1"}, 2, true, {2, 3}, 100},
      {"one in-edge", "a0 b0 c0 c1", {"a0 b0 c0", "a0 b0 c1"}, 1, false, {}, 0},
      {"the chain ends without parting", "a0 a1 b0 c0", {"a0 b0 c0", "a1 b0 c0"}, 2, false, {}, 0},
      {"a merge inside the chain", "a0 a1 b0 b1 c0 d0 d1", {"a0 b0 c0 d0", "a1 b0", "b1 c0 d1"}, 2, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.features, c.threads);
    XShape x;
    // A value findXShape must overwrite; the check for stage 0 below would mean nothing if x
    // started at 0.
    x.stage = 5;
    ASSERT_EQ(r.split.findXShape(c.first, x), c.found);
    if (!c.found) continue;
    EXPECT_EQ(x.vs, c.vs);
    EXPECT_EQ(x.len, c.len);
    EXPECT_EQ(x.priority, c.len);
    EXPECT_EQ(x.stage, 0);
    EXPECT_EQ(x.features.front(), r.g().v2features[c.vs.front()]);
  }
}

// In the first set b0 parts into c0 and c1 but has one way in. In the second it has two ways in,
// but the chain b0 c0 ends without parting. Neither gives an x shape.
TEST(FeatureThreadSplit, NoVertexWithTwoInEdgesLeavesTheGraphAsItWas) {
  for (const std::vector<std::string>& t :
       {std::vector<std::string>{"a0 b0 c0", "a0 b0 c1", "a1 b1"}, std::vector<std::string>{"a0 b0 c0", "a1 b0 c0"}}) {
    Region r("a0 a1 b0 b1 c0 c1", t);
    const Edges before = r.g().edgeList();
    r.split.splitByReadThread();
    EXPECT_EQ(r.g().edgeList(), before);
    EXPECT_EQ(r.g().numVertices(), 6u);
  }
}

TEST(FeatureThreadSplit, WhichReadsCount) {
  // x shape b0 c0 between a0/a1 and d0/d1.
  const std::string f = "a0 a1 b0 c0 d0 d1";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    Counts counts;
  };
  // Rows are a0, a1 and columns d0, d1. A read counts only if it has a way in directly before b0
  // and a way out directly after c0, so in the third case none of the five extra reads adds to the
  // table.
  const Case cases[] = {
      {"one read per pairing", {}, {{1, 0}, {0, 1}}},
      {"a second read on (1,1)", {"a1 b0 c0 d1"}, {{1, 0}, {0, 2}}},
      {"reads starting or ending inside the chain, or at its ends",
       {"b0 c0 d0", "c0 d1", "a1 b0", "a0 b0 c0", "b0 c0"},
       {{1, 0}, {0, 1}}},
      {"a center -1 right after or before the chain", {"a0 b0 c0 dx", "ax b0 c0 d1", "a1 b0 c0 dx e0"}, {{1, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These two reads are in every case: they make the edges of the x shape, and without them
    // findXShape could fail before anything is counted.
    std::vector<std::string> t = {"a0 b0 c0 d0", "a1 b0 c0 d1"};
    t.insert(t.end(), c.extra.begin(), c.extra.end());
    Region r(f, t);
    EXPECT_EQ(r.counts(2), c.counts);
  }
}

TEST(FeatureThreadSplit, TwoOutEdgesToOneFeatureCountOnlyWhenLaterFeaturesTellThemApart) {
  // After an earlier split b0 leads to two copies of c0, one on to d0, the
  // other on to d1.
  std::vector<Feature> features = parse("a0 a1 b0 c0 d0 d1");
  const std::vector<FeatureThread> reads = threads({"a0 b0 c0 d1", "a1 b0 c0 d0", "a0 b0 c0", "a1 b0 c0 d0 e0"});
  FeatureThreadGraphSplit split(&features, &reads, 3, 0.15, false, "T");
  // The graph is made by hand because initFtGraph would give c0 a single vertex. Here vertices 3
  // and 4 are both c0, 3 leading to d0 (5) and 4 to d1 (6).
  split.graph = std::make_unique<FeatureThreadGraph>();
  FeatureThreadGraph& g = *split.graph;
  for (const Feature& f : parse("a0 a1 b0 c0 c0 d0 d1")) g.addNode(f);
  for (auto [u, v] : Edges{{0, 2}, {1, 2}, {2, 3}, {2, 4}, {3, 5}, {4, 6}}) g.addEdge(u, v, 1);
  split.indexFeatureOccurrences();
  XShape x;
  ASSERT_TRUE(split.findXShape(2, x));
  ASSERT_TRUE(split.prepareXShape(x));
  split.countInOut(x);
  // Only the feature after c0 decides the copy. Read 0 goes on to d1, so it counts from a0 to copy
  // 4, cell (0, 1). Reads 1 and 3 go on to d0 and count from a1 to copy 3, cell (1, 0); the e0 of
  // read 3 has no vertex and does not spoil it.
  EXPECT_EQ(x.in_out_cnt[0][1].count, 1u);
  EXPECT_EQ(x.in_out_cnt[1][0].count, 2u);
  EXPECT_EQ(x.in_out_cnt[0][0].count + x.in_out_cnt[1][1].count, 0u);
  // The read that ends on c0 is matched to both copies: undecided.
  FeatureThreadGraphSplit::MatchResult result;
  // Starts at vertex 2 (b0) and compares the read from its position 2, the c0, onwards.
  split.match(2, reads[2], 2, true, result, false);
  EXPECT_EQ(result.size(), 2u);
  split.match(2, reads[0], 2, true, result, false);
  // The same result object is used again, so match must drop the two entries of the previous call.
  ASSERT_EQ(result.size(), 1u);
  // first is a position in the out-edge list of vertex 2, not a vertex: position 1 is the edge to
  // copy 4. second holds vertex 6, the d1 the read comes to.
  EXPECT_EQ(result[0].first, 1u);
  EXPECT_EQ(result[0].second, std::vector<size_t>{6});
  // Backwards from c0's first copy: its one way in.
  split.match(3, reads[1], 1, false, result, false);
  ASSERT_EQ(result.size(), 1u);
  // Going backwards, first is a position in the list of in-edges.
  EXPECT_EQ(result[0].first, 0u);
}

TEST(FeatureThreadSplit, PairingsKeepTheChainAndCopyIt) {
  struct Case {
    const char* name;
    std::string features;
    std::vector<std::string> threads;
    size_t vertices;
    Edges edges;
    std::vector<int32_t> weights;
  };
  // The first linked pairing keeps the old chain and the next one gets a copy with new vertices at
  // the end of the list. With one vertex, a0 -> c0 stays on vertex 2 and a1 -> c1 moves to vertex
  // 5. With two, the copy is 6, 7; its edges weigh 2, for the two reads from a1 to d1, while 2 ->
  // 3 keeps the 3 of all reads.
  const Case cases[] = {
      {"one vertex", "a0 a1 b0 c0 c1", {"a0 b0 c0", "a1 b0 c1"}, 6, {{0, 2}, {2, 3}, {1, 5}, {5, 4}}, {1, 1, 1, 1}},
      {"a chain of two: its inner edge keeps its weight",
       "a0 a1 b0 c0 d0 d1",
       {"a0 b0 c0 d0", "a1 b0 c0 d1", "a1 b0 c0 d1"},
       8,
       {{2, 3}, {0, 2}, {3, 4}, {6, 7}, {1, 6}, {7, 5}},
       {3, 1, 1, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.features, c.threads);
    // The ways out directly follow the chain: vertices 3 and 4 behind one chain vertex, 4 and 5
    // behind two. The vertex count after the split, 6 or 8, tells which case it is.
    const size_t in0 = 0, in1 = 1, out0 = c.vertices == 6 ? 3 : 4, out1 = out0 + 1;
    r.split.splitByReadThread();
    EXPECT_EQ(r.g().numVertices(), c.vertices);
    EXPECT_EQ(r.g().edgeList(), c.edges);
    for (size_t e = 0; e < c.edges.size(); ++e) EXPECT_EQ(r.g().weight(c.edges[e].first, c.edges[e].second), c.weights[e]);
    EXPECT_TRUE(reaches(r.g(), in0, out0));
    EXPECT_TRUE(reaches(r.g(), in1, out1));
    // The point of the split: before it, both ways in led to both ways out through the shared
    // chain.
    EXPECT_FALSE(reaches(r.g(), in0, out1));
    EXPECT_FALSE(reaches(r.g(), in1, out0));
  }
}

TEST(FeatureThreadSplit, ThinSupportOfManyReadsCutsEveryWayInAndOut) {
  // Ten reads over ten of the sixteen pairings of four ways in and four
  // ways out: no pairing reaches 3 reads or 15 % of them.
  std::vector<std::string> t;
  // Pairs of a way in and a way out, one read each. Every way in and every way out is used at
  // least once, so all of them have an edge to b0.
  for (auto [i, j] : Edges{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 3}})
    t.push_back("a" + std::to_string(i) + " b0 c" + std::to_string(j));
  Region r("a0 a1 a2 a3 b0 c0 c1 c2 c3", t);
  EXPECT_EQ(r.g().numEdges(), 8u);
  r.split.splitByReadThread();
  // The x shape counts as split although no pairing is linked, so no edge is put back; b0 is left
  // isolated and no vertex is removed or copied.
  EXPECT_EQ(r.g().numEdges(), 0u);
  EXPECT_EQ(r.g().numVertices(), 9u);
}

// An x shape of two ways in and two out with these read counts.
XShape twoByTwo(const Counts& counts) {
  XShape x;
  // Only the sizes and counts are set, which is enough for linkCells; there are no chain vertices
  // or counted reads to split with.
  x.n_in = x.n_out = 2;
  x.in_out_cnt.assign(2, std::vector<PHASER::InOutCell>(2));
  for (size_t i = 0; i < 2; ++i)
    for (size_t j = 0; j < 2; ++j) x.in_out_cnt[i][j].count = counts[i][j];
  return x;
}

TEST(FeatureThreadSplit, CountsAboveSixteenBitsStayStrong) {
  std::vector<Feature> f;
  std::vector<FeatureThread> t;
  FeatureThreadGraphSplit split(&f, &t, 3, 0.15, false, "T");
  // 65536 is 2^16, so a count cut to 16 bits would be 0, and 70000 would be 4464. The 2 is under 3
  // reads and far under 15 % of its row or column, so it must stay unlinked.
  XShape x = twoByTwo({{65536, 2}, {0, 70000}});
  uint64_t tot = 0;
  EXPECT_TRUE(split.linkCells(x, tot));
  // 65536 + 2 + 0 + 70000, the sum over all cells.
  EXPECT_EQ(tot, 135538u);
  EXPECT_TRUE(x.in_out_cnt[0][0].link);
  EXPECT_TRUE(x.in_out_cnt[1][1].link);
  EXPECT_FALSE(x.in_out_cnt[0][1].link);
  EXPECT_FALSE(x.in_out_cnt[1][0].link);
}

TEST(FeatureThreadSplit, LinksOfFewReads) {
  // Below ten reads a split needs a linked pairing in every row and every column. From ten on that
  // is no longer asked: {10, 0}, {0, 0} splits with an empty row and column, where nine reads do
  // not.
  struct Case {
    const char* name;
    Counts counts;
    bool split;
  } cases[] = {
      {"every row and column covered", {{1, 0}, {0, 1}}, true},
      {"a way in without reads", {{1, 1}, {0, 0}}, false},
      {"a way out without reads", {{2, 0}, {3, 0}}, false},
      {"nine reads", {{9, 0}, {0, 0}}, false},
      {"ten reads in one pairing", {{10, 0}, {0, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Feature> f;
    std::vector<FeatureThread> t;
    FeatureThreadGraphSplit split(&f, &t, 3, 0.15, false, "T");
    XShape x = twoByTwo(c.counts);
    uint64_t tot = 0;
    EXPECT_EQ(split.linkCells(x, tot), c.split);
    // The links are set even when linkCells answers false; under ten reads a single read is enough
    // to link a cell.
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 2; ++j) EXPECT_EQ(x.in_out_cnt[i][j].link, c.counts[i][j] > 0);
  }
}

using FeatureThreadSplitDebug = InTempDir;

// The region is built before the capture starts, so the text holds just what splitByReadThread
// writes. The capture is ended here too, as googletest allows one stderr capture at a time.
std::string splitWithDebug(Region& r) {
  testing::internal::CaptureStderr();
  r.split.splitByReadThread();
  return testing::internal::GetCapturedStderr();
}

TEST_F(FeatureThreadSplitDebug, TheShortestXShapeComesFirst) {
  // b0 c0 (length 100, found first) and e0 (length 0).
  Region r("a0 a1 b0 c0 d0 d1 e0 f0 f1", {"a0 b0 c0 d0", "a1 b0 c0 d1", "d0 e0 f0", "d1 e0 f1"}, true);
  // Vertices 0 to 8 are the features in order. Splitting e0 (V6) first makes its copy V9, so the
  // copies of b0 c0 are V10 and V11; the other order would number them differently.
  const std::string err = splitWithDebug(r);
  // The peakmem figure changes from run to run, so it is cut out of the actual text and put into
  // the expected one: find locates the first report, rfind the last.
  EXPECT_EQ(err,
            "Find a x shape in 2 out 2 : V2,3 P200/0,300/0 len=100 stage=0 priority=100.000000\n"
            "Find a x shape in 2 out 2 : V6 P500/0 len=0 stage=0 priority=0.000000\n"
            "Split a x shape : V6 P500/0 len=0 stage=0 priority=0.000000 in 2 : V4_P400/0 V5_P400/1 out 2 : "
            "V7_P600/0 V8_P600/1 \n"
            "rid_pos (2,1), thread : 400/0 500/0 600/0 in 0 out 0\n"
            "rid_pos (3,1), thread : 400/1 500/0 600/1 in 1 out 1\n"
            " in_out_cnt: 1 0 0 1 tot_cnt:2 spliited:t  in_out_link: 1 0 0 1\n"
            "Split result :  1 0 0 1  V4=>(V6..V6)=>V7 V5=>(V9..V9)=>V8\n"
            "Double check 1 xshapes : V2,3 P200/0,300/0 len=100 stage=0 priority=100.000000  peakmem=" +
                err.substr(err.find("peakmem=") + 8, err.find('\n', err.find("peakmem=")) - err.find("peakmem=") - 8) +
                "\n"
                "Split a x shape : V2,3 P200/0,300/0 len=100 stage=0 priority=100.000000 in 2 : V0_P100/0 "
                "V1_P100/1 out 2 : V4_P400/0 V5_P400/1 \n"
                "rid_pos (0,1), thread : 100/0 200/0 300/0 400/0 in 0 out 0\n"
                "rid_pos (1,1), thread : 100/1 200/0 300/0 400/1 in 1 out 1\n"
                " in_out_cnt: 1 0 0 1 tot_cnt:2 spliited:t  in_out_link: 1 0 0 1\n"
                "Split result :  1 0 0 1  V0=>(V2..V3)=>V4 V1=>(V10..V11)=>V5\n"
                "Double check 0 xshapes :  peakmem=" +
                err.substr(err.rfind("peakmem=") + 8));
  // One dump per split.
  EXPECT_EQ(access("split_T_0.dot", F_OK), 0);
  EXPECT_EQ(access("split_T_1.dot", F_OK), 0);
  EXPECT_NE(access("split_T_2.dot", F_OK), 0);
}

TEST_F(FeatureThreadSplitDebug, FewReadsWithAWayInUncoveredAreTriedTwiceAndDropped) {
  // The read a2 b0 makes a2 a way in but ends on the chain, so its row stays 0 0. With only two
  // counted reads the x shape can't be split at stage 0, is put back with stage 1, and is given up
  // there.
  Region r("a0 a1 a2 b0 c0 c1", {"a0 b0 c0", "a1 b0 c1", "a2 b0"}, true);
  const Edges before = r.g().edgeList();
  const std::string err = splitWithDebug(r);
  EXPECT_EQ(r.g().edgeList(), before);
  EXPECT_EQ(err,
            "Find a x shape in 3 out 2 : V3 P200/0 len=0 stage=0 priority=0.000000\n"
            "Split a x shape : V3 P200/0 len=0 stage=0 priority=0.000000 in 3 : V0_P100/0 V1_P100/1 V2_P100/2 out "
            "2 : V4_P300/0 V5_P300/1 \n"
            "rid_pos (0,1), thread : 100/0 200/0 300/0 in 0 out 0\n"
            "rid_pos (1,1), thread : 100/1 200/0 300/1 in 1 out 1\n"
            " in_out_cnt: 1 0 0 1 0 0 tot_cnt:2 spliited:f  in_out_link: 1 0 0 1 0 0\n"
            "Can't be splitted.\n"
            "Split a x shape : V3 P200/0 len=0 stage=1 priority=0.000000 in 3 : V0_P100/0 V1_P100/1 V2_P100/2 out "
            "2 : V4_P300/0 V5_P300/1 can't split for stage 1\n");
  // A dump is written per split made, and none was.
  EXPECT_NE(access("split_T_0.dot", F_OK), 0);
}

TEST_F(FeatureThreadSplitDebug, AnXShapeThatLostItsWaysInIsDropped) {
  // b0 (length 0) goes first; ten reads spread thin cut all its edges, and
  // c0 d0 behind it keeps one way in, from b1.
  std::vector<std::string> t;
  for (auto [i, j] : Edges{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 3}})
    t.push_back("a" + std::to_string(i) + " b0 c" + std::to_string(j));
  // Two reads that part behind d0 make c0 d0 an x shape: until the split of b0, c0 has ways in
  // from both b0 and b1.
  t.push_back("b1 c0 d0 e0");
  t.push_back("b1 c0 d0 e1");
  Region r("a0 a1 a2 a3 b0 b1 c0 c1 c2 c3 d0 e0 e1", t, true);
  const std::string err = splitWithDebug(r);
  EXPECT_NE(err.find("Find a x shape in 2 out 2 : V6,10 P300/0,400/0 len=100 stage=0 priority=100.000000\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("tot_cnt:10 spliited:t  in_out_link: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nSplit result : "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Remove a invalid x shape : V6,10 P300/0,400/0 len=100 stage=0 priority=100.000000 in 0 : out 0 :\n"),
            std::string::npos)
      << err;
  // Vertices 5, 6 and 10 are b1, c0 and d0. Dropping an x shape leaves its remaining edges alone.
  EXPECT_EQ(r.g().inSources(6), std::vector<size_t>{5});
  EXPECT_EQ(r.g().outTargets(10), (std::vector<size_t>{11, 12}));
}

// Every edge joins a window to the next one, and no edge is doubled.
void expectEdgesJoinNeighbours(const FeatureThreadGraph& g, const std::vector<Locus>& windowStarts) {
  std::set<std::pair<size_t, size_t>> seen;
  for (const auto& [u, v] : g.edgeList()) {
    EXPECT_TRUE(seen.insert({u, v}).second) << "V" << u << " -> V" << v << " twice";
    // Turns the locus of a vertex into its window number, which needs windowStarts in ascending
    // order. An edge within a window would differ by 0, one that skips a window by 2.
    const auto wu = std::lower_bound(windowStarts.begin(), windowStarts.end(), g.v2features[u].locus);
    const auto wv = std::lower_bound(windowStarts.begin(), windowStarts.end(), g.v2features[v].locus);
    EXPECT_EQ(wv - wu, 1) << "V" << u << " -> V" << v;
  }
}

// Right after a split: every chain instance in use has one edge in and one
// out, and every read counted for a linked pairing runs from its way in
// through one instance to its way out.
void expectSplitFollowable(const FeatureThreadGraphSplit& split, const XShape& x,
                           const std::vector<SplitLink>& links) {
  const FeatureThreadGraph& g = *split.graph;
  const size_t n = x.vs.size();
  // s and t are the first and last vertex of the instance that serves this pairing.
  for (const SplitLink& l : links) {
    EXPECT_EQ(g.inSources(l.s), std::vector<size_t>{l.in});
    EXPECT_EQ(g.outTargets(l.t), std::vector<size_t>{l.out});
    // Follows the single out-edge from s for n - 1 steps. Each vertex must carry the chain's
    // feature for that step, copies included, and the walk must end on t.
    size_t v = l.s;
    for (size_t k = 1; k < n; ++k) {
      // ASSERT, because outTarget(v, 0) needs an edge to be there; a failure leaves this helper at
      // once.
      ASSERT_EQ(g.outDegree(v), 1u);
      v = g.outTarget(v, 0);
      EXPECT_EQ(g.inDegree(v), 1u);
      EXPECT_EQ(g.v2features[v], x.features[k]);
    }
    EXPECT_EQ(v, l.t);
  }
  for (const PHASER::CountedRead& c : x.counted) {
    // A counted read names its pairing by row and column, so the link is looked up by the same two
    // indices.
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const SplitLink& l) { return l.in_idx == c.in && l.out_idx == c.out; });
    // A read of an unlinked pairing has no instance to run through.
    if (link == links.end()) continue;
    const FeatureThread& r = (*split.threads)[c.thread];
    // The read from its way in to its way out, matched from the way in.
    FeatureThread span{r.name, {r.features.begin() + static_cast<long>(c.pos) - 1,
                                r.features.begin() + static_cast<long>(c.pos + n) + 1}};
    // span holds n + 2 features: c.pos is where the chain starts in the read, so one comes before
    // it and one after. With n = 2 and pos = 1 that is positions 0 to 3, such as a0 b0 c0 d0.
    FeatureThreadGraphSplit::MatchResult result;
    split.match(link->in, span, 1, true, result, false);
    const std::vector<size_t> out = g.outTargets(link->in);
    // match reports positions in the out-edge list, so s has to be turned into one. If s were not
    // a target, toS would be out.size(), one past the last position.
    const size_t toS = static_cast<size_t>(std::find(out.begin(), out.end(), link->s) - out.begin());
    // Other edges may match as well, since a way in can lead to several instances with the same
    // features; it is enough that the right one is among them.
    EXPECT_TRUE(std::any_of(result.begin(), result.end(), [&](const auto& e) { return e.first == toS; }))
        << r.name;
    EXPECT_EQ(g.v2features[link->out], r[c.pos + n]);
  }
}

TEST(FeatureThreadSplit, RandomRegionsSplitIntoFollowableChains) {
  size_t splits = 0, linked = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    phaser_gen::RegionSpec spec;
    spec.seed = seed;
    // Windows of one to three events, some where the haplotypes agree (one
    // center: paths meet there), reads over several windows, and errors
    // that make spurious centers.
    spec.events = 20 + seed % 30;
    // The settings repeat with different periods, such as 30 for the events and 12 for the depth,
    // so no two of the 60 seeds share them all. Gaps run from 700 to 1150 and read lengths from
    // 4000 to 8750.
    spec.meanGap = 700 + 50 * (seed % 10);
    spec.depth = 8 + seed % 12;
    spec.readLen = 4000 + 250 * (seed % 20);
    spec.errorRate = 0.02 + 0.01 * (seed % 6);
    spec.homShare = 0.3 + 0.05 * (seed % 5);
    const phaser_gen::Region region = phaser_gen::makeRegion(spec);
    std::deque<PhaseBlock> windows;
    std::vector<uint8_t> status;
    // Regions go through the real clustering: windows first, then the features they hold, then
    // each read as a thread of those features.
    PHASER::clusterWindows(region.events, region.threads, "chr1", windows, status);
    const std::vector<Feature> features = PHASER::windowFeatures(windows);
    std::vector<FeatureThread> reads;
    for (const auto& t : region.threads) reads.push_back(PHASER::readFeatureThread(windows, t.name, t.pos, t.end));
    std::vector<Locus> windowStarts;
    for (const PhaseBlock& w : windows) windowStarts.push_back(w.s);

    // Made only once features and reads are complete, as it keeps pointers to both.
    FeatureThreadGraphSplit split(&features, &reads, 3, 0.15, false, "P");
    split.initFtGraph();
    split.indexFeatureOccurrences();
    split.pruneGraph();
    // Checked right after each split, while the vertices in links still have the edges that split
    // gave them; a later split may rewire them. The hook must be set before splitByReadThread
    // runs.
    split.after_split = [&](const XShape& x, const std::vector<SplitLink>& links) {
      ++splits;
      linked += links.size();
      expectSplitFollowable(split, x, links);
    };
    split.splitByReadThread();
    // Holds for the finished graph, after all splits of the region.
    expectEdgesJoinNeighbours(*split.graph, windowStarts);
  }
  // The regions do make x shapes to split.
  EXPECT_GT(splits, 20u);
  // More links than splits means that at least some splits kept several pairings apart, so the
  // checks above did not run only on x shapes cut down to one.
  EXPECT_GT(linked, splits);
}

}  // namespace
