/*
 * Factors the sequence that sibling vertices share out into vertices of its own.
 * SplitSharedSequence measures the shared ends on construction, split() draws the replacement in a
 * separate graph, and update() then swaps it in for the originals, so the calls must come in that
 * order. SplitCommonSuffix instead edits the graph directly and gives each predecessor its own
 * copy of the suffix, leaving identical siblings that a later merge can join.
 */
#include "assembly/graph/split_shared_sequence.h"

#include <algorithm>
#include <unordered_map>

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::Vertex;

// The limit must not exceed the shortest sequence, as the index is not checked; the same holds for
// common_suffix.
size_t common_prefix(const std::vector<Vertex>& vs, size_t limit) {
  const std::string& a = vs[0]->data.seq;
  size_t n = 0;
  for (; n < limit; n++)
    for (Vertex v : vs)
      if (v->data.seq[n] != a[n]) return n;
  return n;
}

size_t common_suffix(const std::vector<Vertex>& vs, size_t limit) {
  const std::string& a = vs[0]->data.seq;
  size_t n = 0;
  for (; n < limit; n++)
    for (Vertex v : vs) {
      const std::string& s = v->data.seq;
      if (s[s.size() - 1 - n] != a[a.size() - 1 - n]) return n;
    }
  return n;
}

size_t shortest(const std::vector<Vertex>& vs) {
  size_t m = vs[0]->data.seq.size();
  for (Vertex v : vs) m = std::min(m, v->data.seq.size());
  return m;
}

// With no edge or several, no single count applies, so the count is 0 and the reference flag comes
// from the vertex. A leaf's missing output is the usual case.
SimpleEdge only_edge_or(const SeqStringGraph::EdgeList& edges, bool vertexRef) {
  if (edges.size() == 1) return SimpleEdge(edges[0]->data.multiplicity, edges[0]->data.isRef);
  return SimpleEdge(0, vertexRef);
}

}  // namespace

SplitSharedSequence::SplitSharedSequence(SeqStringGraph& graph, std::vector<Vertex>& toSplits)
    : graph_(graph), toSplits_(toSplits) {
  QM_REQUIRE(toSplits.size() >= 2);
  size_t m = shortest(toSplits);
  size_t p = common_prefix(toSplits, m);
  // The suffix may use only what the prefix left of the shortest sequence, or they could overlap.
  // For "AAA" and "AAAA" the prefix takes 3, the limit is 0 and the suffix is empty.
  size_t s = common_suffix(toSplits, m - p);
  const std::string& first = toSplits[0]->data.seq;
  prefix_ = first.substr(0, p);
  suffix_ = first.substr(first.size() - s);
}

void SplitSharedSequence::split() {
  // Sharing the id factory lets update() carry these vertices over under the same ids without
  // clashing with the graph's own.
  splitGraph_ = std::make_unique<SeqStringGraph>(graph_.kmerSize, graph_.idFactory);
  newMiddles_.clear();
  SeqStringGraph& sg = *splitGraph_;
  prefixV_ = sg.newVertex(prefix_);
  suffixV_ = sg.newVertex(suffix_);
  for (Vertex mid : toSplits_) {
    SimpleEdge toMid = only_edge_or(mid->in, mid->data.isRef);
    SimpleEdge fromMid = only_edge_or(mid->out, mid->data.isRef);
    long rest = static_cast<long>(mid->data.seq.size()) - static_cast<long>(prefix_.size() + suffix_.size());
    if (rest > 0) {
      Vertex n = sg.newVertex(mid->data.seq.substr(prefix_.size(), static_cast<size_t>(rest)));
      newMiddles_.push_back(n);
      sg.addEdgeOrIncrease(prefixV_, n, toMid);
      sg.addEdgeOrIncrease(n, suffixV_, fromMid);
    } else {
      // This middle is nothing but prefix and suffix, so its two edges collapse into one with
      // their counts added: 3 in and 3 out give 6.
      sg.addEdgeOrIncrease(prefixV_, suffixV_,
                           SimpleEdge(toMid.multiplicity + fromMid.multiplicity, toMid.isRef || fromMid.isRef));
    }
  }
}

void SplitSharedSequence::update(Vertex top, Vertex bot) {
  QM_REQUIRE(splitGraph_ != nullptr);
  // The originals can go first because split() has already read their edge counts. The caller's
  // pointers to them are dead from here on.
  for (Vertex v : toSplits_) graph_.removeVertex(v);
  std::unordered_map<Vertex, Vertex> copy;
  for (Vertex m : newMiddles_) copy[m] = graph_.addVertex(m->data.seq, m->data.id, m->data.tag);
  // True when no middle kept any sequence of its own. An empty end without a neighbour then needs
  // no joining vertex.
  bool directOnly = prefixV_->out.size() == 1 && prefixV_->out[0]->target == suffixV_;

  Vertex from = top;
  if (!prefix_.empty() || (!top && !directOnly)) {
    from = graph_.addVertex(prefixV_->data.seq, prefixV_->data.id, prefixV_->data.tag);
    if (top) {
      bool ref = std::any_of(prefixV_->out.begin(), prefixV_->out.end(), [](auto e) { return e->data.isRef; });
      graph_.addEdgeOrIncrease(top, from, SimpleEdge(1, ref));
    }
  }
  Vertex to = bot;
  // With no bottom, an empty suffix still gets a vertex if middles remain, to gather them. Tails
  // "ACGTACGTACG" and "ACGTACGTACTT" give a 10-base prefix, middles "G" and "TT", and an empty
  // vertex below both.
  if (!suffix_.empty() || (!bot && !directOnly)) {
    to = graph_.addVertex(suffixV_->data.seq, suffixV_->data.id, suffixV_->data.tag);
    if (bot) {
      bool ref = std::any_of(suffixV_->in.begin(), suffixV_->in.end(), [](auto e) { return e->data.isRef; });
      graph_.addEdgeOrIncrease(to, bot, SimpleEdge(1, ref));
    }
  }
  if (from) {
    for (auto e : prefixV_->out) {
      if (e->target == suffixV_) {
        if (to) graph_.addEdgeOrIncrease(from, to, e->data);
      } else {
        graph_.addEdgeOrIncrease(from, copy[e->target], e->data);
      }
    }
  }
  if (to) {
    // The direct edge from prefix to suffix was added in the loop above, so it is skipped here.
    for (auto e : suffixV_->in)
      if (e->source != prefixV_) graph_.addEdgeOrIncrease(copy[e->source], to, e->data);
  }
}

bool SplitCommonSuffix::split(SeqStringGraph& graph, Vertex v) {
  QM_REQUIRE(v != graph.null_vertex());
  std::vector<Vertex> toSplit;
  for (auto e : v->in) toSplit.push_back(e->source);
  if (toSplit.size() < 2) return false;
  for (Vertex m : toSplit) {
    // Rejects self-loops, predecessors that also lead elsewhere and, below, any that v leads back
    // to. Edges gathered later therefore never start at a vertex that is being replaced.
    if (m == v || m->out.size() != 1 || m->out[0]->target != v) return false;
    for (auto e : v->out)
      if (e->target == m) return false;
  }
  size_t suffixLen = common_suffix(toSplit, shortest(toSplit));
  const std::string& first = toSplit[0]->data.seq;
  std::string suffix = first.substr(first.size() - suffixLen);
  graph.idFactory.take();  // the template vertex of the suffix
  if (suffix.empty()) return false;
  for (Vertex m : toSplit) {
    if (graph.refSource ? m == graph.refSource : graph.isRefSource(m)) {
      // A reference source made up wholly of the suffix would lose its separate start, so the
      // split is refused.
      if (m->data.seq.size() == suffixLen) return false;
      break;
    }
  }
  // If every predecessor already equals the suffix, splitting would only recreate the same shape.
  if (std::all_of(toSplit.begin(), toSplit.end(), [&](Vertex m) { return m->data.seq.size() == suffixLen; }))
    return false;

  std::vector<SeqStringGraph::Edge> removals;
  for (Vertex mid : toSplit) {
    SeqStringGraph::Edge out = mid->out[0];
    Vertex suffixV = graph.newVertex(suffix);
    Vertex incoming = suffixV;
    // "ACGT" and "TCGT" share "CGT", leaving prefixes "A" and "T". A predecessor equal to the
    // suffix gets no prefix vertex, and its inputs go straight to its suffix copy.
    if (mid->data.seq.size() > suffixLen) {
      Vertex prefixV = graph.newVertex(mid->data.seq.substr(0, mid->data.seq.size() - suffixLen));
      graph.addEdgeOrIncrease(prefixV, suffixV, SimpleEdge(1, out->data.isRef));
      removals.push_back(out);
      incoming = prefixV;
    }
    graph.addEdgeOrIncrease(suffixV, v, SimpleEdge(out->data.multiplicity, out->data.isRef));
    for (auto in : mid->in) {
      graph.addEdgeOrIncrease(in->source, incoming, in->data);
      removals.push_back(in);
    }
  }
  for (auto e : removals) graph.remove_edge(e);
  for (Vertex m : toSplit) graph.removeVertex(m);
  return true;
}

}  // namespace GRAPH
