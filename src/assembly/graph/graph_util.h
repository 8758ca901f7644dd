#pragma once
// Cleaning of the assembly graphs: cycle test, linear chains, pruning of
// weak chains by a fixed threshold, removal of what does not lie between
// the reference ends, and the k-mer graph to sequence graph conversion.
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "assembly/graph/graph.h"

class Haplotype;

namespace GRAPH {

template <class V, class E>
struct SeqBaseGraphUtil {
  using Graph = SeqBaseGraph<V, E>;
  using Vertex = typename Graph::Vertex;
  using Edge = typename Graph::Edge;

  struct Chain {
    Vertex last = nullptr;
    std::vector<Edge> edges;  // in path order; never empty
    int weight = 0;           // summed multiplicity
    Vertex first() const { return edges.front()->source; }
  };

  // True when the graph holds a directed cycle (a self-loop included).
  static bool hasCycle(Graph& g) {
    for (auto& n : g.vertices()) n.color = WHITE;
    std::vector<std::pair<Vertex, size_t>> stack;
    for (auto& n : g.vertices()) {
      if (n.color != WHITE) continue;
      n.color = GREY;
      stack.emplace_back(&n, 0);
      while (!stack.empty()) {
        auto& [v, next] = stack.back();
        if (next == v->out.size()) {
          v->color = BLACK;
          stack.pop_back();
          continue;
        }
        Vertex t = v->out[next++]->target;
        if (t->color == GREY) return true;
        if (t->color == WHITE) {
          t->color = GREY;
          stack.emplace_back(t, 0);
        }
      }
    }
    return false;
  }

  // The maximal unbranched chains, breadth first from the vertices without
  // in-edges; what no such vertex reaches yields no chain. Uses the
  // vertices' scratch field.
  static std::vector<Chain> collectChains(Graph& g) {
    std::vector<Chain> chains;
    std::vector<Vertex> queue;  // read from `head` on: breadth first
    size_t head = 0;
    for (auto& n : g.vertices()) {
      n.scratch = 0;  // 1 once the vertex ended a chain
      if (n.in.empty()) queue.push_back(&n);
    }
    while (head < queue.size()) {
      Vertex s = queue[head++];
      for (Edge e : s->out) {
        Chain c;
        c.edges.push_back(e);
        c.last = e->target;
        c.weight = e->data.multiplicity;
        while (c.last->in.size() <= 1 && c.last->out.size() == 1 && c.last != s) {
          Edge next = c.last->out[0];
          c.edges.push_back(next);
          c.last = next->target;
          c.weight += next->data.multiplicity;
        }
        if (!c.last->scratch) {
          c.last->scratch = 1;
          queue.push_back(c.last);
        }
        chains.push_back(std::move(c));
      }
    }
    return chains;
  }

  // Removes every edge coloured black, in graph-wide order.
  static void removeMarkedEdges(Graph& g) {
    for (auto it = g.edges().begin(); it != g.edges().end();) {
      Edge e = &*it;
      ++it;
      if (e->color == BLACK) g.remove_edge(e);
    }
  }
  static void clearEdgeColors(Graph& g) {
    for (auto& e : g.edges()) e.color = WHITE;
  }

  // Removes the chains with no reference edge and no edge whose pruning
  // multiplicity reaches pruneFactor.
  static void pruneLowWeightChains(Graph& g, int pruneFactor) {
    std::vector<Chain> chains = collectChains(g);
    clearEdgeColors(g);
    for (const Chain& c : chains) {
      bool keep = false;
      for (Edge e : c.edges) keep = keep || e->data.isRef || e->data.pruningMultiplicity() >= pruneFactor;
      if (!keep)
        for (Edge e : c.edges) e->color = BLACK;
    }
    removeMarkedEdges(g);
    removeSingletonOrphanVertices(g);
  }

  // Colours black the edges of the chains worth keeping; the caller clears
  // the colours first and removes the rest.
  static void markKeptChains(Graph& g, int pruneFactor) {
    Vertex refSource = g.get_ref_source();
    for (auto& n : g.vertices()) {
      Vertex v = &n;
      bool start = v->in.size() >= 2 || v->out.size() >= 2 || v == refSource ||
                   (v->in.empty() && v->out.size() == 1);
      if (!start) continue;
      for (Edge e : v->out) {
        std::vector<Edge> chain{e};
        bool keep = e->data.pruningMultiplicity() >= pruneFactor || e->data.isRef;
        Vertex last = e->target;
        while (last->out.size() == 1 && last->in.size() <= 1 && last != refSource) {
          Edge next = last->out[0];
          chain.push_back(next);
          keep = keep || next->data.pruningMultiplicity() >= pruneFactor || next->data.isRef;
          last = next->target;
        }
        if (keep)
          for (Edge c : chain) c->color = BLACK;
      }
    }
  }

  // Removes the vertices without edges, sparing the reference source.
  static void removeSingletonOrphanVertices(Graph& g) {
    for (auto it = g.vertices().begin(); it != g.vertices().end();) {
      Vertex v = &*it;
      ++it;
      if (!v->in.empty() || !v->out.empty()) continue;
      bool source = g.refSource ? v == g.refSource : g.isRefSource(v);
      if (!source) g.removeVertex(v);
    }
  }

  // Removes every vertex that lies on no path from the reference source to
  // the reference sink.
  static void removePathsNotConnectedToRef(Graph& g) {
    Vertex source = g.get_ref_source();
    Vertex sink = g.get_ref_sink();
    QM_REQUIRE(source != g.null_vertex());
    QM_REQUIRE(sink != g.null_vertex());
    g.markReachable(source, false, true);
    for (auto& n : g.vertices()) n.scratch = n.color == BLACK;
    g.markReachable(sink, true, false);
    for (auto it = g.vertices().begin(); it != g.vertices().end();) {
      Vertex v = &*it;
      ++it;
      if (!(v->scratch && v->color == BLACK)) g.removeVertex(v);
    }
  }

  // Removes the non-reference branches before the reference source and
  // after the reference sink.
  static void trimNonRefFlanks(Graph& g) {
    Vertex source = g.get_ref_source();
    Vertex sink = g.get_ref_sink();
    if (!source || !sink) return;
    trimFlank(g, source, true);
    trimFlank(g, sink, false);
    removeSingletonOrphanVertices(g);
  }

 private:
  static void trimFlank(Graph& g, Vertex end, bool upstream) {
    std::deque<Edge> work;
    std::unordered_set<Edge> entered;
    auto enqueue = [&](const typename Graph::EdgeList& edges) {
      for (Edge e : edges)
        if (entered.insert(e).second) work.push_back(e);
    };
    enqueue(upstream ? end->in : end->out);
    while (!work.empty()) {
      Edge e = work.front();
      work.pop_front();
      if (e->data.isRef) continue;
      enqueue(upstream ? e->source->in : e->target->out);
      g.remove_edge(e);
    }
  }
};

using KmerGraphUtil = SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>;
using StringGraphUtil = SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>;

// A new sequence graph (the caller's) with one vertex per k-mer vertex: the
// whole k-mer for a vertex without in-edges, else its last base.
SeqStringGraph* toSeqStringGraph(const SeqKmerGraph& g, IdFactory& ids);

// True when the chain of first reference out-edges from the reference
// source spells the reference haplotype. The graph must have both ends.
bool sanityCheckReferenceGraph(const SeqStringGraph& g, const Haplotype& ref);

}  // namespace GRAPH
