#pragma once
// The directed graphs of local assembly: a storage with stable vertex
// handles, in- and out-edge lists in insertion order and one graph-wide edge
// list (all nodes in a per-graph arena), the k-mer graph the reads are
// threaded into, the sequence graph it is turned into, and their Graphviz
// text.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "assembly/graph/node_storage.h"
#include "base/invariant.h"

namespace GRAPH {

// Numbers the vertices of all graphs of one assembly.
struct IdFactory {
  int next = 0;
  int take() { return next++; }
};

// Colours the cleaning passes leave in vertices and edges.
enum : int { WHITE = 0, GREY = 1, BLACK = 4 };

// Adjacency storage. Vertices live in a list (a handle is a stable pointer),
// each with lists of its out- and in-edges in insertion order; every edge
// is also in one graph-wide list in insertion order. The nodes of both
// lists come from the graph's own arena. Parallel edges are not prevented
// here: the operations that add edges avoid them where they must.
template <class V, class E>
class DirectedGraph {
 public:
  struct VertexNode;
  struct EdgeNode;
  using Vertex = VertexNode*;
  using Edge = EdgeNode*;
  using EdgeList = InlineList<Edge>;

  struct VertexNode {
    V data;
    int color = WHITE;
    uint64_t scratch = 0;
    EdgeList out;
    EdgeList in;
    typename ArenaList<VertexNode>::iterator self;
  };
  struct EdgeNode {
    E data;
    int color = WHITE;
    Vertex source = nullptr;
    Vertex target = nullptr;
    typename ArenaList<EdgeNode>::iterator self;
  };

  DirectedGraph() = default;
  DirectedGraph(const DirectedGraph&) = delete;
  DirectedGraph& operator=(const DirectedGraph&) = delete;
  virtual ~DirectedGraph() = default;

  static Vertex null_vertex() { return nullptr; }

  Vertex add_vertex(V data) {
    vertices_.emplace_back();
    auto it = std::prev(vertices_.end());
    it->data = std::move(data);
    it->self = it;
    return &*it;
  }
  // Appends the edge to the source's out-list, the target's in-list and the
  // graph-wide list.
  Edge add_edge(Vertex s, Vertex t, E data) {
    edges_.emplace_back(EdgeNode{std::move(data), WHITE, s, t, {}});
    auto it = std::prev(edges_.end());
    it->self = it;
    Edge e = &*it;
    s->out.push_back(e);
    t->in.push_back(e);
    return e;
  }
  void remove_edge(Edge e) {
    detach(e->source->out, e);
    detach(e->target->in, e);
    edges_.erase(e->self);
  }

  // Removes v with every incident edge, each exactly once (a self-loop sits
  // in both lists). False for the null handle.
  virtual bool removeVertex(Vertex v) {
    if (!v) return false;
    while (!v->out.empty()) remove_edge(v->out.back());
    while (!v->in.empty()) remove_edge(v->in.back());
    vertices_.erase(v->self);
    return true;
  }

  ArenaList<VertexNode>& vertices() { return vertices_; }
  const ArenaList<VertexNode>& vertices() const { return vertices_; }
  ArenaList<EdgeNode>& edges() { return edges_; }
  const ArenaList<EdgeNode>& edges() const { return edges_; }
  size_t num_vertices() const { return vertices_.size(); }
  size_t num_edges() const { return edges_.size(); }
  static size_t out_degree(Vertex v) { return v->out.size(); }
  static size_t in_degree(Vertex v) { return v->in.size(); }

  // The first out-edge from s to t, or null.
  static Edge find_edge(Vertex s, Vertex t) {
    for (Edge e : s->out)
      if (e->target == t) return e;
    return nullptr;
  }

 private:
  static void detach(EdgeList& list, Edge e) {
    for (size_t i = 0; i < list.size(); i++) {
      if (list[i] == e) {
        list.eraseAt(i);
        return;
      }
    }
    QM_REQUIRE(!"edge missing from its vertex list");
  }

  // Declared before the lists, which give their nodes back as they go.
  NodeArena arena_;
  ArenaList<VertexNode> vertices_{ArenaAllocator<VertexNode>(&arena_)};
  ArenaList<EdgeNode> edges_{ArenaAllocator<EdgeNode>(&arena_)};
};

struct SimpleEdge {
  int multiplicity = 0;
  bool isRef = false;

  SimpleEdge() = default;
  SimpleEdge(int m, bool ref) : multiplicity(m), isRef(ref) {}
  virtual ~SimpleEdge() = default;
  virtual std::string dotLabel() const { return std::to_string(multiplicity); }
  // The count the fixed-threshold pruning reads.
  int pruningMultiplicity() const { return multiplicity; }
};

// An edge of the k-mer graph: besides the total, the counts of the samples
// threaded so far, of which the largest `singleSampleCapacity` are kept in a
// min-heap whose top is the count pruning reads.
struct MultiSampleEdge : SimpleEdge {
  size_t currentSingleSampleMultiplicity = 0;
  size_t singleSampleCapacity = 1;
  InlineList<size_t, 3> singleSampleMultiplicities;  // a min-heap

  void init(bool ref, size_t multiplicity, size_t capacity);
  // A crossing of the sample being threaded.
  void increment(int w) {
    multiplicity += w;
    currentSingleSampleMultiplicity += static_cast<size_t>(w);
  }
  // End of a sample: its count joins the heap, which keeps the largest.
  void flushSingleSampleMultiplicity();
  int pruningMultiplicity() const { return static_cast<int>(singleSampleMultiplicities.front()); }
  std::string dotLabel() const override;
};

struct SeqStringVertex {
  std::string seq;
  char tag = 0;
  bool isRef = false;
  int id = -1;
};

// An interned k-mer; owned by the assembly's KMerFactory.
struct Kmer {
  long length;
  const char* bases;
  long hash;
};

struct MultiSampleKmerVertex {
  const Kmer* kmer = nullptr;
  char tag = 0;
  bool isRef = false;
  int id = -1;
  int kmerIndex = -1;
};

template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
 public:
  using Base = DirectedGraph<V, E>;
  using Vertex = typename Base::Vertex;
  using Edge = typename Base::Edge;

  SeqBaseGraph(int k, IdFactory& ids) : kmerSize(k), idFactory(ids) { QM_REQUIRE(kmerSize >= 1); }

  // The cached vertex, else the first that passes the reference-source rule:
  // no reference in-edge, and a reference out-edge or the graph's only vertex.
  Vertex get_ref_source() const { return refSource ? refSource : firstWhere(&SeqBaseGraph::isRefSource); }
  Vertex get_ref_sink() const { return refSink ? refSink : firstWhere(&SeqBaseGraph::isRefSink); }
  bool isRefSource(Vertex v) const { return isRefEnd(v->in, v->out); }
  bool isRefSink(Vertex v) const { return isRefEnd(v->out, v->in); }

  // Colours black every vertex reachable from start along the chosen
  // directions (start included), every other vertex white.
  void markReachable(Vertex start, bool followIncoming, bool followOutgoing) {
    for (auto& n : this->vertices()) n.color = WHITE;
    std::vector<Vertex> stack;
    stack.reserve(this->num_vertices() > 3 ? this->num_vertices() / 2 : 1);
    stack.push_back(start);
    start->color = GREY;
    while (!stack.empty()) {
      Vertex v = stack.back();
      stack.pop_back();
      if (followOutgoing)
        for (auto e : v->out)
          if (e->target->color == WHITE) {
            e->target->color = GREY;
            stack.push_back(e->target);
          }
      if (followIncoming)
        for (auto e : v->in)
          if (e->source->color == WHITE) {
            e->source->color = GREY;
            stack.push_back(e->source);
          }
      v->color = BLACK;
    }
  }

  int kmerSize;
  Vertex refSource = nullptr;  // cached reference source; null when unset
  Vertex refSink = nullptr;
  IdFactory& idFactory;

 private:
  // No reference edge on the outer side, and one on the inner side or the
  // graph's only vertex.
  bool isRefEnd(const typename Base::EdgeList& outer, const typename Base::EdgeList& inner) const {
    for (auto e : outer)
      if (e->data.isRef) return false;
    for (auto e : inner)
      if (e->data.isRef) return true;
    return this->num_vertices() == 1;
  }
  Vertex firstWhere(bool (SeqBaseGraph::*rule)(Vertex) const) const {
    for (auto& n : this->vertices())
      if ((this->*rule)(const_cast<Vertex>(&n))) return const_cast<Vertex>(&n);
    return nullptr;
  }
};

class SeqStringGraph : public SeqBaseGraph<SeqStringVertex, SimpleEdge> {
 public:
  using SeqBaseGraph::SeqBaseGraph;

  Vertex addVertex(std::string seq, int id, char tag = 0) {
    SeqStringVertex v;
    v.seq = std::move(seq);
    v.id = id;
    v.tag = tag;
    return add_vertex(std::move(v));
  }
  // A vertex with the next id of the graph's factory.
  Vertex newVertex(std::string seq) { return addVertex(std::move(seq), idFactory.take()); }

  // Adds e's count (and its reference flag) to the existing edge s -> t, or
  // adds a new edge; only a new reference edge marks its two vertices.
  Edge addEdgeOrIncrease(Vertex s, Vertex t, const SimpleEdge& e);

  // Graphviz text; edges with 0 < multiplicity < pruneFactor are dotted.
  void writeDot(std::ostream& out, int pruneFactor, bool withHeader) const;
  static std::string dotName(const VertexNode& v);
};

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
 public:
  SeqKmerGraph(int k, IdFactory& ids, int capacity)
      : SeqBaseGraph(k, ids), singleSampleCapacity(capacity) {}

  virtual MultiSampleEdge createEdge(bool isRef, int multiplicity) const;
  // Adds a new edge made by createEdge; a reference edge marks both vertices.
  Edge addNewEdge(Vertex s, Vertex t, bool isRef, int multiplicity);
  Vertex addKmerVertex(const Kmer* kmer, int kmerIndex, int id);

  void writeDot(std::ostream& out, int pruneFactor, bool withHeader) const;
  static std::string dotName(const VertexNode& v);
  static std::string kmerText(const VertexNode& v) {
    return std::string(v.data.kmer->bases, static_cast<size_t>(v.data.kmer->length));
  }
  static char lastBase(const VertexNode& v) { return v.data.kmer->bases[v.data.kmer->length - 1]; }

  int singleSampleCapacity;
  int refSourceKmerIndex = -1;
  int refSinkKmerIndex = -1;
};

}  // namespace GRAPH
