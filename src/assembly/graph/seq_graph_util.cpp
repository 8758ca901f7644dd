/*
 * Shrinks a sequence graph in place until its transforms settle. After one zip of unbranched
 * chains, a cycle tries diamonds, tails, suffix splitting, suffix merging and zipping, in that
 * order, and repeats while it reports a change, subject to a snapshot comparison and two cycle
 * limits. Transforms replace vertices rather than edit them, so a vertex pointer or list iterator
 * held across a successful one may be dead; hence the scans that restart and the lists gathered
 * before any change.
 */
#include "assembly/graph/seq_graph_util.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assembly/graph/split_shared_sequence.h"
#include "base/logger.h"

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::Vertex;

Logger& logger() {
  static Logger log("SeqGraphUtil");
  return log;
}

// Follows single edges down from start and ends before a vertex with other inputs, a self-loop or
// a change of reference flag. There is no visited set: start must have several or no inputs, or a
// branching predecessor, or a closed ring would be walked forever.
std::vector<Vertex> trace_chain(Vertex start) {
  std::vector<Vertex> chain{start};
  while (chain.back()->out.size() == 1) {
    Vertex last = chain.back();
    Vertex t = last->out[0]->target;
    if (t->in.size() != 1 || t == last || t->data.isRef != last->data.isRef) break;
    chain.push_back(t);
  }
  return chain;
}

bool merge_chain(SeqStringGraph& g, const std::vector<Vertex>& chain) {
  if (chain.size() < 2) return false;
  std::string seq;
  for (Vertex v : chain) seq += v->data.seq;
  Vertex merged = g.newVertex(std::move(seq));
  // Outgoing edges go first. If the tail leads back to the head, this adds an edge from merged to
  // the head, which the next loop sees among the head's inputs and turns into a self-loop on
  // merged.
  for (auto e : chain.back()->out) g.addEdgeOrIncrease(merged, e->target, e->data);
  for (auto e : chain.front()->in) g.addEdgeOrIncrease(e->source, merged, e->data);
  for (Vertex v : chain) g.removeVertex(v);
  return true;
}

// Runs `attempt` on every vertex in list order, from the first vertex again
// after every success; true when any attempt succeeded.
template <class Attempt>
bool scan_restarting(SeqStringGraph& g, Attempt attempt) {
  bool changed = false;
  for (auto it = g.vertices().begin(); it != g.vertices().end();) {
    if (attempt(&*it)) {
      changed = true;
      // The attempt may have removed the vertex under the iterator, so it can't be advanced. The
      // scan ends only if attempts stop succeeding.
      it = g.vertices().begin();
    } else {
      ++it;
    }
  }
  return changed;
}

void snapshot(const SeqStringGraph& g, const char* format, const std::string& prefix, int cycle, bool debug) {
  if (!debug) return;
  char name[1024];
  // The format must take a string and then an int. A name longer than the buffer is cut short.
  snprintf(name, sizeof name, format, prefix.c_str(), cycle);
  SeqStringGraphUtil::printGraphSimplification(g, name, debug);
}

}  // namespace

bool SeqStringGraphUtil::zipLinearChains(SeqStringGraph& g) {
  // Starts are gathered before merging because merging edits the vertex list. A start has an input
  // pattern that trace_chain won't step into, so no start is swallowed by another start's chain
  // and these pointers stay valid.
  std::vector<Vertex> starts;
  for (auto& n : g.vertices()) {
    if (n.out.size() != 1) continue;
    if (n.in.size() != 1 || n.in[0]->source->out.size() >= 2) starts.push_back(&n);
  }
  bool merged = false;
  // The merge stands left of the || so that it runs for every start, even after an earlier
  // success.
  for (Vertex s : starts) merged = merge_chain(g, trace_chain(s)) || merged;
  return merged;
}

// Folds identical predecessors into bottom: two vertices "AC" above "GT" become one "ACGT" that
// takes over the inputs of both. Each predecessor must lead only to bottom and have an input
// itself, so graph sources are not folded away.
bool SeqStringGraphUtil::mergeCommonSuffix(SeqStringGraph& g, Vertex bottom) {
  std::vector<Vertex> preds;
  for (auto e : bottom->in) preds.push_back(e->source);
  if (preds.empty()) return false;
  const std::string& common = preds[0]->data.seq;
  for (Vertex p : preds)
    if (p->data.seq != common || p->out.size() != 1 || p->in.empty()) return false;
  Vertex merged = g.newVertex(common + bottom->data.seq);
  std::vector<SeqStringGraph::Edge> removals;
  for (Vertex p : preds)
    for (auto e : p->in) {
      g.addEdgeOrIncrease(e->source, merged, e->data);
      // Removal waits until the loops end, since removing an edge here would change the input list
      // being walked.
      removals.push_back(e);
    }
  for (auto e : bottom->out) g.addEdgeOrIncrease(merged, e->target, e->data);
  for (auto e : removals) g.remove_edge(e);
  for (Vertex p : preds) g.removeVertex(p);
  g.removeVertex(bottom);
  return true;
}

bool SeqStringGraphUtil::mergeTails(SeqStringGraph& g, Vertex top) {
  std::vector<Vertex> tails;
  for (auto e : top->out) tails.push_back(e->target);
  if (tails.size() < 2) return false;
  for (Vertex t : tails)
    if (!t->out.empty() || t->in.size() != 1) return false;
  SplitSharedSequence splitter(g, tails);
  // Leaves are split only for at least 10 shared bases at one end. The suffix is measured on what
  // the prefix leaves over, so the two lengths never count the same base twice.
  if (splitter.prefix().size() < 10 && splitter.suffix().size() < 10) return false;
  splitter.split();
  splitter.update(top, nullptr);
  return true;
}

// Handles a top whose middles all lead to one bottom. With middles "ACT" and "AGT", the split
// gives "A", then "C" or "G", then "T".
bool SeqStringGraphUtil::mergeDiamonds(SeqStringGraph& g) {
  auto attempt = [&](Vertex top) {
    std::vector<Vertex> middles;
    for (auto e : top->out) middles.push_back(e->target);
    if (middles.size() < 2) return false;
    Vertex bottom = nullptr;
    for (Vertex m : middles) {
      if (m->out.empty() || m->in.size() != 1) return false;
      for (auto e : m->out) {
        if (bottom && e->target != bottom) return false;
        bottom = e->target;
      }
    }
    // Bottom may have no inputs besides the middles, or the shared suffix would not hold for every
    // path into it.
    if (bottom->in.size() != middles.size()) return false;
    SplitSharedSequence splitter(g, middles);
    if (splitter.prefix().empty() && splitter.suffix().empty()) {
      // The prefix and suffix vertices a split would have drawn.
      g.idFactory.take();
      g.idFactory.take();
      return false;
    }
    splitter.split();
    splitter.update(top, bottom);
    return true;
  };
  return scan_restarting(g, attempt);
}

void SeqStringGraphUtil::printGraphSimplification(const SeqStringGraph& g, const std::string& name, bool debug) {
  if (!debug) return;
  fprintf(stderr, "%s\n", name.c_str());
  fflush(stderr);
  std::ostringstream text;
  g.writeDot(text, 0, true);
  fputs(text.str().c_str(), stderr);
}

bool SeqStringGraphUtil::simplifyGraphOnce(SeqStringGraph& g, int cycle, const std::string& prefix, bool debug) {
  snapshot(g, "%ssimplifyGraph.%d.1.dot", prefix, cycle, debug);
  bool changed = mergeDiamonds(g);
  snapshot(g, "%ssimplifyGraph.%d.2.diamonds.dot", prefix, cycle, debug);
  // Without debug, a cycle ends at the first transform that changed something, so the next one
  // begins with diamonds again and zipping is reached only when nothing earlier applied. With
  // debug, all the steps run in one cycle so that each snapshot is printed.
  if (changed && !debug) return true;

  bool tails = scan_restarting(g, [&](Vertex v) { return mergeTails(g, v); });
  changed = changed || tails;
  snapshot(g, "%ssimplifyGraph.%d.2.tails.dot", prefix, cycle, debug);
  if (changed && !debug) return true;

  // Each vertex id gets one attempt per cycle, although the scan restarts after every split.
  // Without this, restarts would repeat failed attempts, and those can draw ids from the factory.
  std::unordered_set<int> tried;
  bool split = scan_restarting(g, [&](Vertex v) {
    if (!tried.insert(v->data.id).second) return false;
    return SplitCommonSuffix::split(g, v);
  });
  changed = changed || split;
  snapshot(g, "%ssimplifyGraph.%d.3.split_suffix.dot", prefix, cycle, debug);
  if (changed && !debug) return true;

  bool suffix = scan_restarting(g, [&](Vertex v) { return mergeCommonSuffix(g, v); });
  changed = changed || suffix;
  snapshot(g, "%ssimplifyGraph.%d.4.merge_suffix.dot", prefix, cycle, debug);
  if (changed && !debug) return true;

  bool zipped = zipLinearChains(g);
  return changed || zipped;
}

// Vertices and edges are added in the source's list order and keep their ids, which graphEquals
// relies on when it pairs elements by position. The copy uses the same id factory.
std::unique_ptr<SeqStringGraph> SeqStringGraphUtil::copyGraph(const SeqStringGraph& g) {
  auto copy = std::make_unique<SeqStringGraph>(g.kmerSize, g.idFactory);
  std::unordered_map<const SeqStringGraph::VertexNode*, Vertex> image;
  for (const auto& v : g.vertices()) image[&v] = copy->addVertex(v.data.seq, v.data.id, v.data.tag);
  for (const auto& e : g.edges()) copy->addEdgeOrIncrease(image[e.source], image[e.target], e.data);
  return copy;
}

// The size checks come first because the loops below test only a's iterators for the end. Vertex
// sequences are not compared.
bool SeqStringGraphUtil::graphEquals(const SeqStringGraph& a, const SeqStringGraph& b) {
  if (a.kmerSize != b.kmerSize || a.num_vertices() != b.num_vertices() || a.num_edges() != b.num_edges())
    return false;
  std::unordered_map<const SeqStringGraph::VertexNode*, const SeqStringGraph::VertexNode*> pair;
  for (auto x = a.vertices().begin(), y = b.vertices().begin(); x != a.vertices().end(); ++x, ++y) {
    if (x->data.id != y->data.id) return false;
    pair[&*x] = &*y;
  }
  for (auto x = a.edges().begin(), y = b.edges().begin(); x != a.edges().end(); ++x, ++y) {
    if (x->data.multiplicity != y->data.multiplicity || x->data.isRef != y->data.isRef) return false;
    if (pair[x->source] != y->source || pair[x->target] != y->target) return false;
  }
  return true;
}

bool SeqStringGraphUtil::simplifyGraph(bool debug, SeqStringGraph& g, const std::string& prefix, int maxCycles,
                                       CycleFn cycleFn) {
  zipLinearChains(g);
  if (maxCycles <= 0) return true;
  std::unique_ptr<SeqStringGraph> saved;
  for (int i = 0;; i++) {
    if (!cycleFn(g, i, prefix, debug)) return true;
    // Cycles can report changes yet leave the graph as it was. The first copy is taken at i = 6
    // and first compared at i = 7; only successive cycles are compared, so a longer alternation
    // runs on to the limit.
    if (i > 5) {
      if (saved && graphEquals(*saved, g)) return true;
      saved = copyGraph(g);
    }
    // Tested before the convergence guard, so a maxCycles of 101 returns true after its last
    // cycle, while a larger one gives false at that point.
    if (i + 1 == maxCycles) return true;
    if (i + 1 == 101) {
      if (debug) {
        logger().warn("Infinite loop detected in simpliciation routines.  Writing current graph to debugMeMark.dot");
        std::ofstream out(prefix + "debugMeMark.dot");
        if (out) g.writeDot(out, 0, true);
      }
      return false;
    }
  }
}

}  // namespace GRAPH
