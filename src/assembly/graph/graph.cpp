/*
 * Implements edge counting and Graphviz output for the k-mer and sequence graphs. A k-mer edge is
 * set up by init through createEdge, gathers crossings in a running count and hands that count to
 * a small heap at the end of a sample. The smallest count in the heap is the one pruning reads.
 * Both writeDot methods share one template and differ in the vertex name and label they pass in.
 */
#include "assembly/graph/graph.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace GRAPH {

void MultiSampleEdge::init(bool ref, size_t m, size_t capacity) {
  QM_REQUIRE(capacity > 0);
  isRef = ref;
  multiplicity = static_cast<int>(m);
  singleSampleCapacity = capacity;
  singleSampleMultiplicities.clear();
  singleSampleMultiplicities.push_back(m);
  currentSingleSampleMultiplicity = m;
}

// Pushes the count before trimming, so a new count smaller than those held is itself dropped. With
// capacity 2, an edge made with weight 1 and raised to 5 holds {1}, then {1, 5} after the first
// sample; a second sample of 3 evicts the 1, and pruning then reads 3.
void MultiSampleEdge::flushSingleSampleMultiplicity() {
  auto& heap = singleSampleMultiplicities;
  heap.push_back(currentSingleSampleMultiplicity);
  std::push_heap(heap.begin(), heap.end(), std::greater<size_t>());
  currentSingleSampleMultiplicity = 0;
  if (heap.size() == singleSampleCapacity + 1) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<size_t>());
    heap.pop_back();
  }
}

std::string MultiSampleEdge::dotLabel() const {
  char buf[32];
  snprintf(buf, sizeof buf, "/%d", pruningMultiplicity());
  return SimpleEdge::dotLabel() + buf;
}

namespace {

// The dot text shared by both graph kinds; name and label come from the
// graph's own rules.
template <class G, class NameFn, class LabelFn>
void write_dot(const G& g, std::ostream& out, int pruneFactor, bool withHeader, NameFn name,
               LabelFn label) {
  if (withHeader) out << "digraph assemblyGraphs {\n";
  for (const auto& e : g.edges()) {
    std::string s = name(*e.source), t = name(*e.target);
    out << '\t' << s << " -> " << t << " [";
    // A zero multiplicity is drawn solid, and a pruneFactor of 0 dots no edge.
    if (e.data.multiplicity > 0 && e.data.multiplicity < pruneFactor) out << "style=dotted,color=grey,";
    out << "label=\"" << e.data.dotLabel() << "\"];\n";
    // A reference edge is written a second time, so it shows as a red arrow beside its labelled
    // one.
    if (e.data.isRef) out << '\t' << s << " -> " << t << " [color=red];\n";
  }
  for (const auto& v : g.vertices()) {
    out << '\t' << name(v) << " [label=\"" << label(v);
    if (v.data.tag) out << v.data.tag;
    out << "\",shape=box]\n";
  }
  if (withHeader) out << "}\n";
}

}  // namespace

SeqStringGraph::Edge SeqStringGraph::addEdgeOrIncrease(Vertex s, Vertex t, const SimpleEdge& e) {
  if (Edge found = find_edge(s, t)) {
    found->data.multiplicity += e.multiplicity;
    found->data.isRef = found->data.isRef || e.isRef;
    return found;
  }
  Edge added = add_edge(s, t, SimpleEdge(e.multiplicity, e.isRef));
  if (e.isRef) {
    s->data.isRef = true;
    t->data.isRef = true;
  }
  return added;
}

std::string SeqStringGraph::dotName(const VertexNode& v) {
  return "SV_" + std::to_string(v.data.id) + "_" + v.data.seq;
}

void SeqStringGraph::writeDot(std::ostream& out, int pruneFactor, bool withHeader) const {
  write_dot(*this, out, pruneFactor, withHeader, dotName,
            [](const VertexNode& v) { return v.data.seq; });
}

// A capacity of 0 passes the graph's constructor and is rejected by init once the first edge is
// made.
MultiSampleEdge SeqKmerGraph::createEdge(bool isRef, int multiplicity) const {
  MultiSampleEdge e;
  e.init(isRef, static_cast<size_t>(multiplicity), static_cast<size_t>(singleSampleCapacity));
  return e;
}

SeqKmerGraph::Edge SeqKmerGraph::addNewEdge(Vertex s, Vertex t, bool isRef, int multiplicity) {
  Edge e = add_edge(s, t, createEdge(isRef, multiplicity));
  if (isRef) {
    s->data.isRef = true;
    t->data.isRef = true;
  }
  return e;
}

SeqKmerGraph::Vertex SeqKmerGraph::addKmerVertex(const Kmer* kmer, int kmerIndex, int id) {
  MultiSampleKmerVertex v;
  v.kmer = kmer;
  v.kmerIndex = kmerIndex;
  v.id = id;
  return add_vertex(v);
}

std::string SeqKmerGraph::dotName(const VertexNode& v) {
  return "MV_" + std::to_string(v.data.id) + "_" + kmerText(v);
}

void SeqKmerGraph::writeDot(std::ostream& out, int pruneFactor, bool withHeader) const {
  write_dot(*this, out, pruneFactor, withHeader, dotName, [](const VertexNode& v) {
    return v.in.empty() ? kmerText(v) : std::string(1, lastBase(v));
  });
}

}  // namespace GRAPH
