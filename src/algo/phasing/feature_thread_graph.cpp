/*
 * Builds, prunes and prints the graph of features that reads show next to each other, and turns
 * phase blocks and read scores into the features and threads it is built from. The features decide
 * the vertices and neighbouring features within a thread add one to an edge. Boost holds the
 * structure, while features and weights sit in tables beside it that addNode and addEdge keep in
 * step. The graph must be built by initFtGraph before it can be pruned or written; the occurrence
 * index needs only the features and threads.
 */
#include "algo/phasing/feature_thread_graph.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/invariant.h"

namespace PHASER {

// Vertices are numbered from 0 without gaps, so the tables indexed by vertex stay aligned only if
// each grows by one entry here.
FeatureThreadGraph::Vertex FeatureThreadGraph::addNode(const Feature& f) {
  const Vertex v = boost::add_vertex(g);
  QM_REQUIRE(v == v2features.size());
  v2features.push_back(f);
  in_weight.push_back(0);
  out_weight.push_back(0);
  return v;
}

void FeatureThreadGraph::addEdge(Vertex u, Vertex v, int32_t count) {
  QM_REQUIRE(u < numVertices() && v < numVertices());
  const auto [first, last] = boost::out_edges(u, g);
  // The vector edge lists would accept a second edge between the same vertices, which would break
  // the one weight per pair in edge_weights; a repeated pair only adds to the weight.
  if (std::none_of(first, last, [&](const Edge& e) { return boost::target(e, g) == v; })) {
    const auto edge_ret = boost::add_edge(u, v, g);
    QM_REQUIRE(edge_ret.second);
  }
  edge_weights[{u, v}] += count;
  out_weight[u] += count;
  in_weight[v] += count;
}

void FeatureThreadGraph::removeEdge(Vertex u, Vertex v) {
  boost::remove_edge(u, v, g);
  edge_weights.erase({u, v});
}

void FeatureThreadGraph::prune(int32_t minCount, FeatureThreadGraph& out, double ratio) const {
  // All vertices go in first, so that u and v mean the same in both graphs; this needs `out` to be
  // empty.
  for (const Feature& f : v2features) out.addNode(f);
  for (const auto& [u, v] : edgeList()) {
    const int32_t w = weight(u, v);
    // One passing test keeps the edge: weight 3 with minCount 5 stays if 10 leave u and the ratio
    // is 0.25, as 3 >= 2.5. Where nothing has entered u, the last test compares with 0 and the
    // edge stays. The sums in `out` count surviving edges only.
    if (w >= minCount || w >= out_weight[u] * ratio || w >= in_weight[u] * ratio) out.addEdge(u, v, w);
  }
}

std::vector<FeatureThreadGraph::Vertex> FeatureThreadGraph::outTargets(Vertex v) const {
  std::vector<Vertex> out;
  for (const auto [first, last] = boost::out_edges(v, g); auto e : boost::make_iterator_range(first, last))
    out.push_back(boost::target(e, g));
  return out;
}

std::vector<FeatureThreadGraph::Vertex> FeatureThreadGraph::inSources(Vertex v) const {
  std::vector<Vertex> out;
  for (const auto [first, last] = boost::in_edges(v, g); auto e : boost::make_iterator_range(first, last))
    out.push_back(boost::source(e, g));
  return out;
}

std::vector<std::pair<FeatureThreadGraph::Vertex, FeatureThreadGraph::Vertex>> FeatureThreadGraph::edgeList() const {
  std::vector<std::pair<Vertex, Vertex>> out;
  for (const auto [first, last] = boost::edges(g); auto e : boost::make_iterator_range(first, last))
    out.emplace_back(boost::source(e, g), boost::target(e, g));
  return out;
}

int32_t FeatureThreadGraph::weight(Vertex u, Vertex v) const {
  const auto it = edge_weights.find({u, v});
  return it == edge_weights.end() ? 0 : it->second;
}

FeatureThreadGraphSplit::FeatureThreadGraphSplit(const std::vector<Feature>* features,
                                                 const std::vector<FeatureThread>* threads, int32_t pruneFactor,
                                                 double pruneRatio, bool debug, std::string name)
    : features(features),
      threads(threads),
      prune_factor(pruneFactor),
      prune_ratio(pruneRatio),
      debug(debug),
      name(std::move(name)) {}

// Runs once per object, as it requires that no graph exists yet.
void FeatureThreadGraphSplit::initFtGraph() {
  QM_REQUIRE(graph == nullptr);
  graph = std::make_unique<FeatureThreadGraph>();
  std::map<Feature, Vertex> vertexOf;
  for (const Feature& f : *features)
    if (f.center >= 0) vertexOf[f] = graph->addNode(f);
  for (const FeatureThread& t : *threads) {
    // Written as j + 1 < size so that an empty thread does not wrap the unsigned size below zero.
    for (size_t j = 0; j + 1 < t.size(); ++j) {
      const Feature& a = t[j];
      const Feature& b = t[j + 1];
      // A feature of no single center is never bridged: the reads do not
      // say that its two sides belong together.
      if (a.center < 0 || b.center < 0) continue;
      const auto va = vertexOf.find(a);
      const auto vb = vertexOf.find(b);
      // Pairs with a feature outside the region's list are passed over.
      if (va != vertexOf.end() && vb != vertexOf.end()) graph->addEdge(va->second, vb->second, 1);
    }
  }
}

// Rebuilt from scratch on each call. Entry i belongs to features[i] and lists (thread, position)
// pairs in thread order; thread features that are not in the list, such as those of center -1,
// leave no entry.
void FeatureThreadGraphSplit::indexFeatureOccurrences() {
  feature_index.clear();
  for (size_t i = 0; i < features->size(); ++i) feature_index[(*features)[i]] = i;
  feature_occurrences.assign(features->size(), {});
  for (size_t t = 0; t < threads->size(); ++t) {
    const FeatureThread& thread = (*threads)[t];
    for (size_t j = 0; j < thread.size(); ++j) {
      const auto it = feature_index.find(thread[j]);
      if (it != feature_index.end()) feature_occurrences[it->second].emplace_back(t, j);
    }
  }
}

// The copy is completed before the old graph is released, since prune reads from it. Vertex
// numbers stay valid, edge indexes may shift.
void FeatureThreadGraphSplit::pruneGraph() {
  auto pruned = std::make_unique<FeatureThreadGraph>();
  graph->prune(prune_factor, *pruned, prune_ratio);
  graph = std::move(pruned);
}

void FeatureThreadGraphSplit::writeDot(std::ostream& os) const {
  const FeatureThreadGraph& fg = *graph;
  char line[256];
  os << "digraph FeatureThread{";
  for (size_t i = 0; i < fg.numVertices(); ++i) {
    const Feature& f = fg.v2features[i];
    std::snprintf(line, sizeof line, "\tV%d [%s label=\"V%d_%d_%d\"];\n", static_cast<int>(i),
                  f.center == 0 ? "shape=box" : "", static_cast<int>(i), static_cast<int>(f.locus), f.center);
    os << line;
  }
  for (const auto& [u, v] : fg.edgeList()) {
    const bool bothFirst = fg.v2features[u].center == 0 && fg.v2features[v].center == 0;
    std::snprintf(line, sizeof line, "\tV%d -> V%d [color=%s label=\"%d\"];\n", static_cast<int>(u),
                  static_cast<int>(v), bothFirst ? "red" : "blue", fg.weight(u, v));
    os << line;
  }
  os << "}";
}

void FeatureThreadGraphSplit::dumpDot(const std::string& path) const {
  if (!debug) return;
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  if (os) writeDot(os);
}

// Each window with haplotypes needs at least one variant to give its locus. Features of one window
// come out together, which indexWindows relies on.
std::vector<Feature> windowFeatures(const std::deque<PhaseBlock>& windows) {
  std::vector<Feature> out;
  for (const PhaseBlock& w : windows)
    for (size_t c = 0; c < w.haps.size(); ++c)
      out.push_back({static_cast<Locus>(w.variants.front().pos), static_cast<int32_t>(c)});
  return out;
}

FeatureThread readFeatureThread(const std::deque<PhaseBlock>& windows, const char* name, Locus start, Locus end) {
  FeatureThread t;
  t.name = name;
  // Windows are disjoint and in order: skip those that end before the read.
  auto w0 = std::partition_point(windows.begin(), windows.end(), [&](const PhaseBlock& w) { return w.e <= start; });
  // For a read over [200, 260), a window [100, 200) is skipped because its end is not past the
  // start, and [250, 300) is taken.
  for (auto wi = w0; wi != windows.end() && wi->s < end; ++wi) {
    const PhaseBlock& w = *wi;
    int32_t center = -1;
    const auto it = w.readScores.find(t.name);
    if (it != w.readScores.end() && !it->second.scores.empty()) {
      const std::vector<double>& s = it->second.scores;
      const auto best = std::max_element(s.begin(), s.end());
      // Only a single highest score names a center: {7, 9, 4} gives 1, {7, 9, 9} stays -1.
      if (std::count(s.begin(), s.end(), *best) == 1) center = static_cast<int32_t>(best - s.begin());
    }
    // A window without a clear center still gets its entry, so neighbours in the thread are
    // neighbouring windows, as the window-by-window matching of threads expects.
    t.features.push_back({static_cast<Locus>(w.variants.front().pos), center});
  }
  return t;
}

}  // namespace PHASER
