/*
 * Finds the n best-scoring source-to-sink paths of a sequence graph and spells out their bases.
 * The search runs backwards from the sink: each vertex gets a best-first list of at most n tails,
 * merged through a heap from the finished lists of its successors. The source's list is the
 * answer. Vertex scratch fields serve as indices into the search tables, so they must not change
 * while it runs.
 */
#include "assembly/local/best_paths.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::Vertex;

// One out-edge during the merge: its log weight, the target's tail list, and the position of the
// next unused tail there. Its score is that tail's score plus the edge's.
struct Candidate {
  bool isRef;
  double logWeight;
  const std::vector<HaplotypeInfo>* list;
  size_t next;
  double score;
  // Scores are compared as integers in steps of 1e-8, so tiny floating-point differences count as
  // ties and the sift rules settle the order.
  int64_t priority() const { return std::llround(score * 1e8); }
};

// A binary max-heap with the sift rules that fix the order of equal
// priorities: up while the parent is smaller; down to the left child unless
// the right one is greater, while that child is greater.
class CandidateHeap {
 public:
  bool empty() const { return items_.empty(); }
  void push(const Candidate& c) {
    items_.push_back(c);
    size_t i = items_.size() - 1;
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      if (items_[parent].priority() >= items_[i].priority()) break;
      std::swap(items_[parent], items_[i]);
      i = parent;
    }
  }
  // The heap must not be empty.
  Candidate pop() {
    Candidate top = items_.front();
    items_.front() = items_.back();
    items_.pop_back();
    size_t i = 0;
    for (;;) {
      size_t left = 2 * i + 1;
      if (left >= items_.size()) break;
      size_t child = left;
      if (left + 1 < items_.size() && items_[left + 1].priority() > items_[left].priority()) child = left + 1;
      if (items_[child].priority() <= items_[i].priority()) break;
      std::swap(items_[child], items_[i]);
      i = child;
    }
    return top;
  }
  void clear() { items_.clear(); }

 private:
  std::vector<Candidate> items_;
};

// Prefers the end recorded in the graph. Otherwise it takes the first vertex with a reference edge
// on the inner side and none on the outer; a lone vertex is both source and sink. Null means that
// no end was found.
Vertex findEnd(SeqStringGraph& g, bool source) {
  Vertex cached = source ? g.refSource : g.refSink;
  if (cached) return cached;
  if (g.num_vertices() == 1) return &g.vertices().front();
  for (auto& n : g.vertices()) {
    bool outerRef = false, innerRef = false;
    for (auto e : source ? n.in : n.out) outerRef = outerRef || e->data.isRef;
    for (auto e : source ? n.out : n.in) innerRef = innerRef || e->data.isRef;
    if (!outerRef && innerRef) return &n;
  }
  return nullptr;
}

struct Search {
  size_t k;
  Vertex sink;
  std::vector<std::vector<HaplotypeInfo>> memo;
  std::vector<uint8_t> state;  // 0 not filled, 1 being filled, 2 done
  CandidateHeap heap;

  void fill(Vertex root);
  void fillOne(Vertex v);
};

// Post-order over the out-edges without recursion: a vertex is filled once
// all its successors are. An edge into a vertex still open (a cycle) is left
// out, so the search ends on any graph.
void Search::fill(Vertex root) {
  std::vector<std::pair<Vertex, size_t>> stack;
  state[root->scratch] = 1;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    // These references point into the stack and die when emplace_back grows it, so next is
    // advanced before the push and nothing is read from them afterwards.
    auto& [v, next] = stack.back();
    if (next < v->out.size()) {
      Vertex t = v->out[next++]->target;
      if (state[t->scratch] == 0) {
        state[t->scratch] = 1;
        stack.emplace_back(t, 0);
      }
      continue;
    }
    // Copied because pop_back destroys the entry that v refers to.
    Vertex done = v;
    stack.pop_back();
    fillOne(done);
    state[done->scratch] = 2;
  }
}

void Search::fillOne(Vertex v) {
  std::vector<HaplotypeInfo>& list = memo[v->scratch];
  if (v->out.empty()) {
    // The sink's tail is its own sequence with score 0, a log10 of 1. Another dead end keeps an
    // empty list, which its predecessors skip.
    if (v == sink) list.push_back(HaplotypeInfo{0, v->data.seq, true, false, false});
    return;
  }
  heap.clear();
  double sum = 0;
  size_t total = 0;
  std::vector<Candidate> pending;
  for (auto e : v->out) {
    Vertex t = e->target;
    // Besides leaving out cycles, this ensures that the list pointed to is complete and is not the
    // one being written here.
    if (state[t->scratch] != 2) continue;
    const std::vector<HaplotypeInfo>& tail = memo[t->scratch];
    if (tail.empty()) continue;
    // Keeps the logarithm finite for an edge without support while leaving it passable.
    double w = e->data.multiplicity < 1 ? 0.5 : e->data.multiplicity;
    double lw = std::log10(w);
    sum += w;
    total += tail.size();
    pending.push_back(Candidate{e->data.isRef, lw, &tail, 0, lw + tail.front().score});
  }
  if (pending.empty()) return;
  // Only edges that lead to the sink share the sum. Multiplicities 3 and 1 become log10(0.75) and
  // log10(0.25), about -0.125 and -0.602.
  double norm = std::log10(sum);
  for (Candidate& c : pending) {
    c.logWeight -= norm;
    c.score -= norm;
    heap.push(c);
  }
  // Bounded by the number of tails available, so a very large n does not reserve memory for paths
  // that cannot exist.
  list.reserve(std::min(k, total));
  // Each edge has at most one candidate in the heap, its best unused tail. As the tail lists are
  // already sorted, the top is the best remaining path, and the edge then returns with its next
  // tail.
  for (size_t i = 0; i < k && !heap.empty(); i++) {
    Candidate c = heap.pop();
    const HaplotypeInfo& entry = (*c.list)[c.next];
    HaplotypeInfo h;
    h.score = c.logWeight + entry.score;
    h.bases.reserve(v->data.seq.size() + entry.bases.size());
    h.bases = v->data.seq;
    h.bases += entry.bases;
    // A path is the reference only if each of its edges is a reference edge.
    h.isRef = c.isRef && entry.isRef;
    list.push_back(std::move(h));
    if (++c.next < c.list->size()) {
      c.score = c.logWeight + (*c.list)[c.next].score;
      heap.push(c);
    }
  }
}

}  // namespace

void findKBestPaths(SeqStringGraph& graph, int n, std::vector<HaplotypeInfo>& out, bool debug) {
  out.clear();
  // Tested before n is cast to size_t, where a negative value would become huge.
  if (n < 1 || graph.num_vertices() == 0) return;
  size_t index = 0;
  for (auto& v : graph.vertices()) v.scratch = index++;
  Vertex source = findEnd(graph, true);
  Vertex sink = findEnd(graph, false);
  if (!source || !sink) return;
  Search s{static_cast<size_t>(n), sink, std::vector<std::vector<HaplotypeInfo>>(index),
           std::vector<uint8_t>(index, 0), {}};
  s.fill(source);
  // Empty when no path connects source and sink.
  out = std::move(s.memo[source->scratch]);
  if (debug)
    for (size_t i = 0; i < out.size(); i++) fprintf(stderr, "path %zu %s\n", i, haplotype_info_text(out[i]).c_str());
}

}  // namespace GRAPH
