// Splitting the feature thread graph at x shapes: where paths merge into a
// chain and part again, the reads that run through the chain say which way
// in belongs to which way out, and the chain is copied once per supported
// pairing.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <tuple>

#include "algo/phasing/feature_thread_graph.h"
#include "base/invariant.h"
#include "base/sysinfo.h"

namespace PHASER {

namespace {

using Vertex = FeatureThreadGraph::Vertex;
using XShapePtr = std::unique_ptr<XShape>;

// Heap order: the top is the x shape to split next, the lowest stage and
// then the shortest chain.
bool comesLater(const XShapePtr& a, const XShapePtr& b) {
  // The std heap functions keep the greatest element on top, so both comparisons are reversed to
  // bring the smallest there. An x shape of stage 0 with length 500 is still popped before one of
  // stage 1 with length 0.
  if (a->stage != b->stage) return a->stage > b->stage;
  return a->priority > b->priority;
}

// A heap over a plain vector, because std::priority_queue offers only a const top, from which a
// unique_ptr can't be moved out. pop hands ownership to the caller and needs a non-empty queue.
class XShapeQueue {
 public:
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  void push(XShapePtr x) {
    heap_.push_back(std::move(x));
    std::push_heap(heap_.begin(), heap_.end(), comesLater);
  }
  XShapePtr pop() {
    std::pop_heap(heap_.begin(), heap_.end(), comesLater);
    XShapePtr x = std::move(heap_.back());
    heap_.pop_back();
    return x;
  }

 private:
  std::vector<XShapePtr> heap_;
};

void printVertexList(const FeatureThreadGraph& g, const char* label, const std::vector<Vertex>& vs) {
  std::fprintf(stderr, " %s %d :", label, static_cast<int>(vs.size()));
  for (Vertex v : vs)
    std::fprintf(stderr, " V%d_P%d/%d", static_cast<int>(v), static_cast<int>(g.v2features[v].locus),
                 g.v2features[v].center);
}

void printInOut(const FeatureThreadGraph& g, const XShape& x) {
  printVertexList(g, "in", x.in_vs);
  printVertexList(g, "out", x.out_vs);
}

void printCells(const XShape& x, bool link) {
  for (const auto& row : x.in_out_cnt)
    for (const InOutCell& c : row) std::fprintf(stderr, " %d", link ? static_cast<int>(c.link) : static_cast<int>(c.count));
}

}  // namespace

void XShape::print(std::ostream& os) const {
  char buf[128];
  os << 'V';
  for (size_t i = 0; i < vs.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%d" : "%d", static_cast<int>(vs[i]));
    os << buf;
  }
  os << " P";
  for (size_t i = 0; i < features.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%d/%d" : "%d/%d", static_cast<int>(features[i].locus), features[i].center);
    os << buf;
  }
  std::snprintf(buf, sizeof buf, " len=%d stage=%d priority=%f", static_cast<int>(len), stage, priority);
  os << buf;
  os.flush();
}

// Tells whether v opens an x shape: v has at least two ways in, and single out edges lead from it
// to a vertex with at least two ways out. One vertex with both is a chain of its own. On false,
// x.vs may hold a partial walk, so x is usable only after true.
bool FeatureThreadGraphSplit::findXShape(Vertex v, XShape& x) const {
  const FeatureThreadGraph& g = *graph;
  if (g.inDegree(v) < 2) return false;
  x.vs.clear();
  for (Vertex c = v;;) {
    if (g.outDegree(c) == 0) return false;
    x.vs.push_back(c);
    if (g.outDegree(c) >= 2) break;
    c = g.outTarget(c, 0);
    // Each later chain vertex needs in-degree 1: with a second way in, paths could join the chain
    // without passing v. Coming back to v would mean a loop without a fork.
    if (g.outDegree(c) == 0 || c == v || g.inDegree(c) != 1) return false;
  }
  x.stage = 0;
  x.features.clear();
  for (Vertex c : x.vs) x.features.push_back(g.v2features[c]);
  // A chain of one vertex gets length 0 and so goes ahead of longer ones in its stage.
  x.len = x.features.back().locus - x.features.front().locus;
  x.priority = static_cast<double>(x.len);
  return true;
}

// Runs when the x shape leaves the queue, since splits made in the meantime may have changed the
// edges at its ends. Row i of in_out_cnt stands for in_vs[i] and column j for out_vs[j].
bool FeatureThreadGraphSplit::prepareXShape(XShape& x) const {
  const FeatureThreadGraph& g = *graph;
  x.n_in = g.inDegree(x.vs.front());
  x.n_out = g.outDegree(x.vs.back());
  if (x.n_in < 2 || x.n_out < 2) return false;
  x.in_out_cnt.assign(x.n_in, std::vector<InOutCell>(x.n_out));
  x.in_vs = g.inSources(x.vs.front());
  x.out_vs = g.outTargets(x.vs.back());
  return true;
}

// Finds the edges of v that fit the read from pos on, forward or backward. Each result pairs an
// edge's index with the vertices reached through it. The caller has an answer only if exactly one
// edge is left; none or several mean the read can't decide.
void FeatureThreadGraphSplit::match(Vertex v, const FeatureThread& r, int pos, bool forward, MatchResult& result,
                                    bool) const {
  QM_REQUIRE((pos >= 0) && (pos < (int)r.size()));
  const FeatureThreadGraph& g = *graph;
  auto next = [&](Vertex x) { return forward ? g.outTargets(x) : g.inSources(x); };
  result.clear();
  const std::vector<Vertex> first = next(v);
  for (size_t e = 0; e < first.size(); ++e)
    if (g.v2features[first[e]] == r[static_cast<size_t>(pos)]) result.push_back({e, {first[e]}});
  const int step = forward ? 1 : -1;
  // Several vertices may carry the same feature, so the read is followed further until it tells
  // the edges apart. With one edge left the loop ends, and the rest of the read is not compared.
  for (int k = pos + step; result.size() >= 2 && k >= 0 && k < static_cast<int>(r.size()); k += step) {
    const Feature& want = r[static_cast<size_t>(k)];
    MatchResult kept;
    for (auto& [e, frontier] : result) {
      std::set<Vertex> reached;
      for (Vertex x : frontier)
        for (Vertex w : next(x))
          if (g.v2features[w] == want) reached.insert(w);
      // An edge stays a candidate while any path behind it still fits the read; the set keeps a
      // vertex reached over two paths from being listed twice.
      if (!reached.empty()) kept.push_back({e, std::vector<size_t>(reached.begin(), reached.end())});
    }
    result.swap(kept);
  }
}

// Fills the count table by looking up the places where the chain's first feature occurs in reads.
// prepareXShape must have run before, as it sizes the table and fixes the order of rows and
// columns that the edge indices from match refer to.
void FeatureThreadGraphSplit::countInOut(XShape& x) const {
  if (debug) std::fputc('\n', stderr);
  x.counted.clear();
  const auto idx = feature_index.find(x.features.front());
  if (idx == feature_index.end()) return;
  const size_t chain = x.vs.size();
  MatchResult fwd, bwd;
  for (const auto& [t, m] : feature_occurrences[idx->second]) {
    const FeatureThread& r = (*threads)[t];
    // The read must show the whole chain with a feature on each side.
    if (!(chain < r.size() - m)) continue;
    bool onChain = true;
    for (size_t k = 0; k < chain && onChain; ++k) onChain = r[m + k] == x.features[k];
    if (!onChain || m == 0) continue;
    match(x.vs.back(), r, static_cast<int>(m + chain), true, fwd, false);
    if (fwd.size() != 1) continue;
    match(x.vs.front(), r, static_cast<int>(m) - 1, false, bwd, false);
    if (bwd.size() != 1) continue;
    // The backward match gives the row, the forward match the column. A read in which the chain's
    // first feature occurs at several places is tested at each of them.
    const size_t i = bwd.front().first, j = fwd.front().first;
    ++x.in_out_cnt[i][j].count;
    x.counted.push_back({i, j, t, m});
    if (debug) {
      std::fprintf(stderr, "rid_pos (%d,%d), thread :", static_cast<int>(t), static_cast<int>(m));
      for (const Feature& f : r.features) std::fprintf(stderr, " %d/%d", static_cast<int>(f.locus), f.center);
      std::fprintf(stderr, " in %d out %d\n", static_cast<int>(i), static_cast<int>(j));
    }
  }
}

// Decides which pairings get a chain and returns whether the x shape may be split now. The links
// are set even when it returns false.
bool FeatureThreadGraphSplit::linkCells(XShape& x, uint64_t& tot) const {
  tot = 0;
  for (const auto& row : x.in_out_cnt)
    for (const InOutCell& c : row) tot += c.count;
  if (tot >= 10) {
    // Enough reads to trust the counts: a pairing too weak to be linked
    // loses its connection to the chain.
    const double minShare = static_cast<double>(tot) * prune_ratio;
    // Either test is enough for a link. With 20 reads and a ratio of 0.1, two reads reach the
    // share. A negative prune_factor is raised to 0 before the cast, which would otherwise turn it
    // into a huge unsigned number; at 0 every cell is linked.
    for (auto& row : x.in_out_cnt)
      for (InOutCell& c : row)
        c.link = c.count >= static_cast<uint64_t>(std::max(prune_factor, 0)) || c.count >= minShare;
    return true;
  }
  // Few reads: every read counts, and every way in and out must be covered.
  std::vector<bool> colLinked(x.n_out, false);
  // Counts of {3,0} and {0,1} cover both rows and both columns, so the split goes ahead. With
  // {3,0} and {1,0} the second way out has no read, and the answer is false.
  bool rowsLinked = true;
  for (auto& row : x.in_out_cnt) {
    bool any = false;
    for (size_t j = 0; j < row.size(); ++j) {
      row[j].link = row[j].count >= 1;
      any = any || row[j].link;
      colLinked[j] = colLinked[j] || row[j].link;
    }
    rowsLinked = rowsLinked && any;
  }
  return rowsLinked && std::all_of(colLinked.begin(), colLinked.end(), [](bool b) { return b; });
}

std::vector<SplitLink> FeatureThreadGraphSplit::splitXShape(const XShape& x) {
  FeatureThreadGraph& g = *graph;
  const Vertex F = x.vs.front(), L = x.vs.back();
  // The outer edges all go first, so a way in or out without a link ends up detached from the
  // chain. The edges inside the chain stay, as the first link reuses them.
  for (Vertex in : x.in_vs) g.removeEdge(in, F);
  for (Vertex out : x.out_vs) g.removeEdge(L, out);
  std::vector<SplitLink> links;
  for (size_t in = 0; in < x.in_out_cnt.size(); ++in) {
    for (size_t out = 0; out < x.in_out_cnt[in].size(); ++out) {
      const InOutCell& cell = x.in_out_cnt[in][out];
      if (!cell.link) continue;
      const int32_t c = static_cast<int32_t>(cell.count);
      Vertex s = F, t = L;
      // With links at (0,0) and (1,1), the first keeps the vertices F to L and the second gets new
      // ones with the same features.
      if (!links.empty()) {
        // A later pairing gets its own copy of the chain.
        for (size_t k = 0; k < x.vs.size(); ++k) {
          const Vertex copy = g.addNode(g.v2features[x.vs[k]]);
          if (k == 0)
            s = copy;
          else
            g.addEdge(t, copy, c);
          t = copy;
        }
      }
      g.addEdge(x.in_vs[in], s, c);
      const XShape* xshape = &x;
      // The chain of this link must not be its own way in or out, as it would be if an edge ran
      // from its end back to its start.
      QM_REQUIRE((xshape->in_vs[in] != t) && (s != xshape->out_vs[out]));
      g.addEdge(t, x.out_vs[out], c);
      links.push_back({in, out, x.in_vs[in], s, t, x.out_vs[out]});
    }
  }
  if (debug) {
    std::fputs("Split result : ", stderr);
    printCells(x, true);
    std::fputc(' ', stderr);
    for (const SplitLink& l : links)
      std::fprintf(stderr, " V%d=>(V%d..V%d)=>V%d", static_cast<int>(l.in), static_cast<int>(l.s),
                   static_cast<int>(l.t), static_cast<int>(l.out));
    std::fputc('\n', stderr);
  }
  return links;
}

// Walks back from x over single in edges to the first vertex whose in-degree is not 1, the only
// place where an x shape running through x can start. False means the walk came back to x or, with
// checkOutDegree, met a fork.
bool FeatureThreadGraphSplit::runHead(Vertex x, bool checkOutDegree, Vertex& head) const {
  const FeatureThreadGraph& g = *graph;
  head = x;
  if (g.inDegree(x) != 1) return true;
  for (Vertex cur = x;;) {
    head = g.inSource(cur, 0);
    // Tested before the fork check, so a head that has several ways out itself is still accepted.
    if (g.inDegree(head) != 1) return true;
    if (head == x || (checkOutDegree && g.outDegree(head) != 1)) return false;
    cur = head;
  }
}

void FeatureThreadGraphSplit::splitByReadThread() {
  FeatureThreadGraph& g = *graph;
  XShapeQueue queue;
  // First vertices of the x shapes now in the queue. It must change together with the queue, or
  // rescan would queue a shape twice or pass over a new one.
  std::set<Vertex> xshape_vs;
  auto spare = std::make_unique<XShape>();
  int dumpCount = 0;

  // Expects spare to have just been filled by findXShape for v. The queue takes it over, and a new
  // one replaces it for the next search.
  auto queueSpare = [&](Vertex v, const char* what) {
    if (debug) {
      std::fprintf(stderr, "%s in %d out %d : ", what, static_cast<int>(g.inDegree(v)),
                   static_cast<int>(g.outDegree(spare->vs.back())));
      spare->print(std::cerr);
      std::fputc('\n', stderr);
    }
    queue.push(std::move(spare));
    xshape_vs.insert(v);
    spare = std::make_unique<XShape>();
  };
  // New x shapes reached from the ends of a split.
  auto rescan = [&](const std::set<Vertex>& around, bool checkOutDegree) {
    for (Vertex x : around) {
      Vertex b;
      // runHead also succeeds at a vertex without any way in, hence the in-degree test.
      if (runHead(x, checkOutDegree, b) && g.inDegree(b) >= 2 && !xshape_vs.count(b) && findXShape(b, *spare))
        queueSpare(b, "Find a new x shape");
    }
  };

  for (Vertex v = 0; v < g.numVertices(); ++v)
    if (findXShape(v, *spare)) queueSpare(v, "Find a x shape");

  while (!queue.empty()) {
    XShapePtr x = queue.pop();
    if (!prepareXShape(*x)) {
      if (debug) {
        std::fputs("Remove a invalid x shape : ", stderr);
        x->print(std::cerr);
        printInOut(g, *x);
        std::fputc('\n', stderr);
      }
      xshape_vs.erase(x->vs.front());
      continue;
    }
    if (debug) {
      std::fputs("Split a x shape : ", stderr);
      x->print(std::cerr);
      printInOut(g, *x);
      std::fputc(' ', stderr);
    }
    // An x shape that could not be split at its first turn never is.
    if (x->stage == 1) {
      if (debug) std::fputs("can't split for stage 1\n", stderr);
      // Stage 0 sorts first, so once a stage 1 shape is on top nothing is left to split, and the
      // loop only drains the queue.
      xshape_vs.erase(x->vs.front());
      continue;
    }
    countInOut(*x);
    uint64_t tot = 0;
    const bool split = linkCells(*x, tot);
    if (debug) {
      std::fputs(" in_out_cnt:", stderr);
      printCells(*x, false);
      std::fprintf(stderr, " tot_cnt:%d spliited:%c ", static_cast<int>(tot), split ? 't' : 'f');
      std::fputs(" in_out_link:", stderr);
      printCells(*x, true);
      std::fputc('\n', stderr);
    }
    if (!split) {
      if (debug) std::fputs("Can't be splitted.\n", stderr);
      // Moves it behind all shapes of stage 0. Its first vertex stays in xshape_vs, so rescan
      // can't queue it again meanwhile.
      ++x->stage;
      queue.push(std::move(x));
      continue;
    }
    const std::vector<SplitLink> links = splitXShape(*x);
    if (after_split) after_split(*x, links);
    xshape_vs.erase(x->vs.front());
    // Only these vertices changed their edges outside the chain: a way in linked to two ways out
    // now has two chains to lead to and may have become a fork that completes a new x shape.
    std::set<Vertex> around(x->in_vs.begin(), x->in_vs.end());
    around.insert(x->out_vs.begin(), x->out_vs.end());
    rescan(around, true);
    if (!debug) continue;
    // Every x shape of the graph should now be queued; one that is not was
    // missed by the walk that stops at forks, and the plain walk finds it.
    std::fprintf(stderr, "Double check %d xshapes : ", static_cast<int>(queue.size()));
    int found = 0;
    XShape probe;
    for (Vertex v = 0; v < g.numVertices(); ++v) {
      if (!findXShape(v, probe)) continue;
      ++found;
      probe.print(std::cerr);
      std::fputc(' ', stderr);
    }
    std::fprintf(stderr, " peakmem=%d\n", static_cast<int>(peak_rss_bytes() >> 20));
    if (found != static_cast<int>(queue.size()) || found != static_cast<int>(xshape_vs.size())) {
      std::fprintf(stderr, "Mismatch exp %d real %d xshape_vs %d :", found, static_cast<int>(queue.size()),
                   static_cast<int>(xshape_vs.size()));
      for (Vertex v : xshape_vs)
        std::fprintf(stderr, " V%d_P%d/%d", static_cast<int>(v), static_cast<int>(g.v2features[v].locus),
                     g.v2features[v].center);
      std::fputc('\n', stderr);
      rescan(around, false);
    }
    dumpDot("split_" + name + "_" + std::to_string(dumpCount++) + ".dot");
  }
}

}  // namespace PHASER
