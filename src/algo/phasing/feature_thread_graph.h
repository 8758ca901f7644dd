#pragma once
// The feature thread graph of one phasing region. Every cluster center of
// every event window is a feature; every read is the sequence of features it
// supports, window after window (a thread). The graph has one vertex per
// feature and one edge per pair of features that some read shows next to
// each other, weighted by the number of such reads. Weak edges are pruned,
// and places where paths merge into a chain and part again (x shapes) are
// split along the reads themselves, so that the haplotype calling can walk
// paths that reads actually support.
//
// The order of the lists is part of the behaviour: an edge's position in its
// source's out-edge list or its target's in-edge list is the edge index the
// splitting uses, and the edge list order is the order of pruning and of the
// Graphviz dump. Removing an edge keeps the order of the rest.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "algo/phasing/phase_block.h"
#include "genome/locus.h"

namespace PHASER {

// One cluster center of one event window.
struct Feature {
  Locus locus = 0;     // position of the window's first event
  int32_t center = 0;  // center index; -1 in a read thread: no single center

  bool operator==(const Feature& o) const { return locus == o.locus && center == o.center; }
  bool operator!=(const Feature& o) const { return !(*this == o); }
  bool operator<(const Feature& o) const { return locus != o.locus ? locus < o.locus : center < o.center; }
};

// One read seen through the features of the windows it overlaps, in window
// order.
struct FeatureThread {
  std::string name;
  std::vector<Feature> features;

  size_t size() const { return features.size(); }
  const Feature& operator[](size_t i) const { return features[i]; }
};

class FeatureThreadGraph {
 public:
  // Out-edges and in-edges per vertex in vectors (insertion order, order kept
  // on removal), vertices in a vector, all edges in one list.
  using Adjacency = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS, boost::no_property,
                                          boost::no_property, boost::no_property, boost::listS>;
  using Vertex = Adjacency::vertex_descriptor;
  using Edge = Adjacency::edge_descriptor;

  Vertex addNode(const Feature& f);
  // Adds count to the edge u -> v (made when missing) and to the weight
  // sums of its ends.
  void addEdge(Vertex u, Vertex v, int32_t count);
  // The sums of addEdge stay as they are.
  void removeEdge(Vertex u, Vertex v);
  // Fills the empty graph `out` with every vertex (same index, same feature)
  // and the edges of weight >= minCount or >= ratio times the weight leaving
  // or entering their source.
  void prune(int32_t minCount, FeatureThreadGraph& out, double ratio) const;

  size_t numVertices() const { return boost::num_vertices(g); }
  size_t numEdges() const { return boost::num_edges(g); }
  size_t outDegree(Vertex v) const { return boost::out_degree(v, g); }
  size_t inDegree(Vertex v) const { return boost::in_degree(v, g); }
  // The other end of edge index i of v's out-edges / in-edges.
  Vertex outTarget(Vertex v, size_t i) const { return boost::target(*(boost::out_edges(v, g).first + i), g); }
  Vertex inSource(Vertex v, size_t i) const { return boost::source(*(boost::in_edges(v, g).first + i), g); }
  // Targets of v's out-edges, sources of its in-edges, in list order.
  std::vector<Vertex> outTargets(Vertex v) const;
  std::vector<Vertex> inSources(Vertex v) const;
  // Every edge as (source, target) in edge-list order.
  std::vector<std::pair<Vertex, Vertex>> edgeList() const;
  // 0 when there is no such edge.
  int32_t weight(Vertex u, Vertex v) const;

  Adjacency g;
  std::vector<Feature> v2features;
  // Keyed by (source, target): there is never a second edge between them.
  std::map<std::pair<Vertex, Vertex>, int32_t> edge_weights;
  std::vector<int32_t> in_weight;
  std::vector<int32_t> out_weight;
};

// Read support of one pairing of an in-edge with an out-edge of an x shape.
// 32 bits: deep amplicon data passes more than 65,535 reads through one.
struct InOutCell {
  uint32_t count = 0;
  bool link = false;
};

// A read that countInOut matched to cell (in, out): its thread index and
// the position of the chain's first feature in it.
struct CountedRead {
  size_t in = 0, out = 0;
  size_t thread = 0, pos = 0;
};

// A chain of vertices from F (two or more in-edges) to L (two or more
// out-edges), every inner step the only way on.
struct XShape {
  using Vertex = FeatureThreadGraph::Vertex;
  std::vector<Vertex> vs;
  std::vector<Feature> features;
  uint32_t len = 0;  // locus of the last feature minus that of the first
  int32_t stage = 0;
  double priority = 0;
  size_t n_in = 0;
  size_t n_out = 0;
  std::vector<Vertex> in_vs;   // source of each in-edge of F
  std::vector<Vertex> out_vs;  // target of each out-edge of L
  std::vector<std::vector<InOutCell>> in_out_cnt;  // n_in rows of n_out
  std::vector<CountedRead> counted;                // the reads behind the counts

  void print(std::ostream& os) const;
};

// One linked cell of a split: in-edge and out-edge indexes, their vertices
// and the chain instance [s..t] between them.
struct SplitLink {
  size_t in_idx = 0, out_idx = 0;
  FeatureThreadGraph::Vertex in = 0, s = 0, t = 0, out = 0;
};

// One region's graph phasing: its features, read threads, settings and
// graph. The features and threads are borrowed and must outlive it.
class FeatureThreadGraphSplit {
 public:
  using Vertex = FeatureThreadGraph::Vertex;
  // (first-step edge index, frontier vertices) of match.
  using MatchResult = std::vector<std::pair<size_t, std::vector<size_t>>>;

  FeatureThreadGraphSplit(const std::vector<Feature>* features, const std::vector<FeatureThread>* threads,
                          int32_t pruneFactor, double pruneRatio, bool debug, std::string name);

  // Builds `graph` from the features (centers >= 0) and the adjacent
  // feature pairs of the threads.
  void initFtGraph();
  // Where each feature occurs in the threads.
  void indexFeatureOccurrences();
  // Replaces the graph by its pruned copy.
  void pruneGraph();
  void writeDot(std::ostream& os) const;
  // Writes the graph to `path` when debug output is on; a file that cannot
  // be opened is skipped.
  void dumpDot(const std::string& path) const;

  // Resolves x shapes one by one from the read threads (in place).
  void splitByReadThread();
  // Follows thread r from v along out-edges (forward, positions pos, pos+1,
  // ...) or in-edges (positions pos, pos-1, ...); `result` keeps the
  // first-step edges that can still follow it. One entry: matched uniquely;
  // none: the thread leaves the graph; more: it ends undecided.
  void match(Vertex v, const FeatureThread& r, int pos, bool forward, MatchResult& result, bool) const;
  bool findXShape(Vertex v, XShape& x) const;
  bool prepareXShape(XShape& x) const;
  void countInOut(XShape& x) const;
  // Sets the links of x's cells from their counts; true when x is to be
  // split. `tot` receives the sum of the counts.
  bool linkCells(XShape& x, uint64_t& tot) const;

  // One haplotype grown window by window: the vertex and feature it takes in
  // each window so far, the threads followed to their end along it, the
  // threads still being followed (thread index, position of the feature
  // last matched), and the penalty of its jumps between unjoined vertices.
  struct HaplotypeInfo {
    HaplotypeInfo() : penalty(0) {}  // (no member initialisers: the pair of a node needs it while the class is open)
    std::vector<Vertex> vss;
    std::vector<Feature> hap;
    std::vector<int32_t> matched;
    std::vector<std::pair<int32_t, int32_t>> thread_pos;
    int32_t penalty;
  };
  // One state of the programme at one window: the vertices of the two
  // haplotypes there and the haplotypes that reach them. A node without a
  // haplotype (no previous node could reach it) takes no further part.
  struct DynamicProgrammingNode {
    std::pair<Vertex, Vertex> vs;
    std::pair<HaplotypeInfo, HaplotypeInfo> haps;

    bool reached() const { return !haps.first.vss.empty(); }
    // The distinct threads followed by either haplotype.
    int32_t totalMatch() const;
    int32_t score() const { return totalMatch() - haps.first.penalty - haps.second.penalty; }
    void debugPrint() const;
  };

  // The two haplotypes of a diploid sample: one vertex per window each, the
  // pair that most read threads follow, less the penalties of jumps. False
  // (haps empty) without windows, without a pair scoring 1 or more, or when
  // the threads of one haplotype alone are too unevenly split between them.
  // Otherwise `haps` holds two rows of one feature per window, `sameVertex`
  // 1 where both take one vertex, and `threadSets` the threads of each.
  bool callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                       std::vector<std::set<int>>& threadSets) const;
  // `out` becomes `in` extended by vertex v with its feature f: threads
  // that end move to matched, those whose next feature fits f go on.
  void updateHaplotypeInfo(const HaplotypeInfo& in, Vertex v, const Feature& f, HaplotypeInfo& out) const;
  // Whether thread ft from position p on can be followed along some path
  // from v.
  bool fullMatch(Vertex v, const FeatureThread& ft, size_t p) const;
  // An edge a -> b, or a with no way out, or b with no way in.
  bool connectable(Vertex a, Vertex b) const;
  bool hasEdge(Vertex a, Vertex b) const;

  const std::vector<Feature>* features;
  const std::vector<FeatureThread>* threads;
  int32_t prune_factor;
  double prune_ratio;
  bool debug;
  std::string name;
  std::map<Feature, size_t> feature_index;
  std::vector<std::vector<std::pair<size_t, size_t>>> feature_occurrences;
  std::unique_ptr<FeatureThreadGraph> graph;
  // Called right after each split with the x shape and its linked cells
  // (checks and traces); may be empty.
  std::function<void(const XShape&, const std::vector<SplitLink>&)> after_split;

 private:
  std::vector<SplitLink> splitXShape(const XShape& x);
  // The head of the run of single in-edges that reaches x, or false.
  bool runHead(Vertex x, bool checkOutDegree, Vertex& head) const;
};

// The features of the region's windows: every center of every window, in
// order, at the window's first event.
std::vector<Feature> windowFeatures(const std::deque<PhaseBlock>& windows);

// The feature thread of a read over [start, end): for every window it
// overlaps, the center it scores best against alone, or -1 (a tie or no
// score of that name).
FeatureThread readFeatureThread(const std::deque<PhaseBlock>& windows, const char* name, Locus start, Locus end);

}  // namespace PHASER
