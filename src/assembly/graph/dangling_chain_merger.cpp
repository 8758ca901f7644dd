/*
 * Walks each dangling end to the vertex where it meets the rest of the graph, aligns its bases to
 * the reference path beside it and adds an edge where the two agree again. One helper carries the
 * vertex paths, their bases and the CIGAR from step to step. Both paths start at the shared
 * vertex, running downstream for tails and upstream for heads, so a base index is also a vertex
 * index as far as the path reaches. A head whose last mismatch lies beyond its path is first
 * lengthened with new vertices.
 */
#include "assembly/graph/dangling_chain_merger.h"

#include <algorithm>
#include <unordered_set>

#include "align/sw/sw_engine.h"
#include "assembly/cigar_utils.h"

namespace GRAPH {

namespace {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;

// Bases of a path: each vertex's last base; with expandSource a vertex
// without in-edges gives its whole k-mer backwards.
std::string bases_for_path(const std::vector<Vertex>& path, bool expandSource) {
  std::string s;
  for (Vertex v : path) {
    // Expanding the source makes the string k - 1 bases longer than the path: with k = 3, a path
    // of 4 vertices ending in a source gives 6 bases.
    if (expandSource && v->in.empty()) {
      std::string k = SeqKmerGraph::kmerText(*v);
      s.append(k.rbegin(), k.rend());
    } else {
      s += SeqKmerGraph::lastBase(*v);
    }
  }
  return s;
}

// Down: first reference out-edge, else the only out-edge not excluded. Up:
// first reference in-edge. A vertex is never visited twice.
std::vector<Vertex> reference_path(Vertex start, bool down, const SeqKmerGraph::EdgeList& excluded) {
  std::vector<Vertex> path{start};
  std::unordered_set<Vertex> seen{start};
  for (Vertex v = start;;) {
    Vertex next = nullptr;
    for (Edge e : down ? v->out : v->in)
      if (e->data.isRef) {
        next = down ? e->target : e->source;
        break;
      }
    if (!next && down) {
      Edge only = nullptr;
      int n = 0;
      for (Edge e : v->out)
        if (std::find(excluded.begin(), excluded.end(), e) == excluded.end()) {
          only = e;
          n++;
        }
      // With two or more candidates the continuation is ambiguous, and the path ends here.
      if (n == 1) next = only->target;
    }
    if (!next || !seen.insert(next).second) return path;
    path.push_back(next);
    v = next;
  }
}

// Walks from start while `next` gives an edge to follow (towards its source
// when up, else its target), collecting the vertices left; an edge below the
// prune factor forgets what was collected, its vertex included. Adds the
// vertex the walk stopped at and returns it, or null when the walk comes
// round to a vertex again.
template <class Next>
Vertex walk_chain(Vertex start, bool up, int pruneFactor, std::vector<Vertex>& path, Next next) {
  std::unordered_set<Vertex> seen;
  Vertex cur = start;
  while (Edge e = next(cur)) {
    if (!seen.insert(cur).second) return nullptr;
    if (e->data.pruningMultiplicity() < pruneFactor) {
      // Only the stretch between the last weak edge and the stopping vertex survives. If a, b, c
      // are walked and the edge followed from b is weak, the path holds c and the stopping vertex.
      path.clear();
    } else {
      path.push_back(cur);
    }
    cur = up ? e->source : e->target;
  }
  path.push_back(cur);
  return cur;
}

const SMITHWATERMAN::Parameters& merge_parameters() {
  static const SMITHWATERMAN::Parameters p(25, -50, -110, -6);
  return p;
}

}  // namespace

bool SeqKmerGraphDanglingChainMerger::isRefSource(Vertex v) const {
  return graph->refSource ? v == graph->refSource : graph->isRefSource(v);
}
bool SeqKmerGraphDanglingChainMerger::isRefSink(Vertex v) const {
  return graph->refSink ? v == graph->refSink : graph->isRefSink(v);
}

void SeqKmerGraphDanglingChainMerger::addEdgeIfMissing(Vertex s, Vertex t) {
  // An edge that already exists keeps its multiplicity.
  if (!SeqKmerGraph::find_edge(s, t)) graph->add_edge(s, t, graph->createEdge(false, 1));
}

bool SeqKmerGraphDanglingChainMerger::alignsSimply(DanglingChainMergeHelper& h, bool head) {
  // A head's strings read backwards from where it joins the reference, its
  // own source k-mer and the reference source's included.
  h.referencePathString = bases_for_path(h.referencePath, head);
  h.danglingPathString = bases_for_path(h.danglingPath, head);
  align(h);
  // The count is taken after align has dropped a trailing deletion.
  if (h.cigar.empty() || h.cigar.size() > 3) return false;
  return SMITHWATERMAN::cigarOp(head ? h.cigar.front() : h.cigar.back()) == SMITHWATERMAN::CIGAR_M;
}

void SeqKmerGraphDanglingChainMerger::align(DanglingChainMergeHelper& h) {
  h.cigar.clear();
  SMITHWATERMAN::SWPairwiseAlignmentResult result(&h.cigar);
  result.offset = 0;
  result.score = -1;
  SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::OVERHANG_LEADING_GAP);
  aligner.align(result, reinterpret_cast<const uint8_t*>(h.referencePathString.data()),
                static_cast<int32_t>(h.referencePathString.size()),
                reinterpret_cast<const uint8_t*>(h.danglingPathString.data()),
                static_cast<int32_t>(h.danglingPathString.size()), merge_parameters());
  // A trailing deletion covers only reference bases past the chain's end. Without it, 5M2D becomes
  // 5M, and the CIGAR's reference length ends at the last base paired with the chain.
  if (!h.cigar.empty() && SMITHWATERMAN::cigarOp(h.cigar.back()) == SMITHWATERMAN::CIGAR_D) h.cigar.pop_back();
}

void SeqKmerGraphDanglingChainMerger::recoverDanglingTails(int pruneFactor, int minLen) {
  for (auto it = graph->vertices().begin(); it != graph->vertices().end();) {
    Vertex v = &*it;
    ++it;
    if (v->out.empty() && !isRefSink(v)) recoverDanglingTail(v, pruneFactor, minLen);
  }
}

void SeqKmerGraphDanglingChainMerger::recoverDanglingTail(Vertex v, int pruneFactor, int minLen) {
  QM_REQUIRE(graph->out_degree(v) == 0);
  DanglingChainMergeHelper h;
  std::vector<Vertex>& path = h.danglingPath;
  // Up to the lowest common ancestor with the reference.
  Vertex ancestor = walk_chain(v, true, pruneFactor, path, [](Vertex c) {
    // The climb goes on through vertices with one way in and no second way out, so it stops at a
    // branch, a join or a source.
    return c->in.size() == 1 && c->out.size() < 2 ? c->in[0] : nullptr;
  });
  // Only a vertex with a second out-edge offers another path to rejoin.
  if (!ancestor || ancestor->out.size() < 2) return;
  std::reverse(path.begin(), path.end());
  // At least two vertices must remain, since path[1] is read below.
  if (path.empty() || isRefSource(path[0]) || std::max(1, minLen) >= static_cast<int>(path.size())) return;

  // Excluding the in-edges of path[1] keeps the reference path from following the tail itself.
  h.referencePath = reference_path(path[0], true, path[1]->in);
  if (alignsSimply(h, false)) mergeDanglingTail(h);
}

void SeqKmerGraphDanglingChainMerger::mergeDanglingTail(DanglingChainMergeHelper& h) {
  uint32_t last = h.cigar.back();
  QM_REQUIRE(SMITHWATERMAN::cigarOp(last) == SMITHWATERMAN::CIGAR_M);
  long lastRefIndex = cigar_ref_length(h.cigar) - 1;
  if (lastRefIndex < 0) return;
  const std::string& alt = h.danglingPathString;
  const std::string& ref = h.referencePathString;
  long matched = 0;
  for (long a = static_cast<long>(alt.size()) - 1, r = lastRefIndex; a >= 0 && r >= 0 && alt[a] == ref[r]; a--, r--)
    matched++;
  // The comparison of bases may run on past the last match element, so the suffix is capped at
  // that element's length.
  long matchingSuffix = std::min<long>(matched, SMITHWATERMAN::cigarLen(last));
  if (matchingSuffix == 0) return;
  // The edge leaves the last chain vertex before the matching suffix and enters the first
  // reference vertex inside it. For ACTGG against ACGGGT with 5M the suffix is 2, giving altIndex
  // 2 and refIndex 3.
  long altIndex = std::max<long>(cigar_query_length(h.cigar) - matchingSuffix - 1, 0);
  long refIndex = lastRefIndex - matchingSuffix + 1;
  uint32_t first = h.cigar.front();
  // Here the whole chain matches after a leading deletion, so altIndex was clamped to 0 and that
  // vertex's own base is part of the match. The target moves on by one: 2D3M gives refIndex 3
  // instead of 2.
  if (SMITHWATERMAN::cigarOp(first) == SMITHWATERMAN::CIGAR_D &&
      static_cast<long>(SMITHWATERMAN::cigarLen(first)) + matchingSuffix == lastRefIndex + 1)
    refIndex++;
  // Index 0 is the vertex the tail leaves from, and an edge into it would close a cycle.
  if (refIndex == 0) return;
  if (altIndex >= static_cast<long>(h.danglingPath.size()) || refIndex >= static_cast<long>(h.referencePath.size()))
    return;
  addEdgeIfMissing(h.danglingPath[static_cast<size_t>(altIndex)], h.referencePath[static_cast<size_t>(refIndex)]);
}

void SeqKmerGraphDanglingChainMerger::recoverDanglingHeads(int pruneFactor, int minLen) {
  // Extending a head adds vertices: collect first.
  std::vector<Vertex> heads;
  for (auto& n : graph->vertices())
    if (n.in.empty() && !isRefSource(&n)) heads.push_back(&n);
  for (Vertex v : heads) recoverDanglingHead(v, pruneFactor, minLen);
}

void SeqKmerGraphDanglingChainMerger::recoverDanglingHead(Vertex v, int pruneFactor, int minLen) {
  DanglingChainMergeHelper h;
  std::vector<Vertex>& path = h.danglingPath;
  // Down to the highest common descendant on the reference.
  Vertex descendant = walk_chain(v, false, pruneFactor, path, [](Vertex c) {
    // The descent stops at the first reference vertex, at a fork or at a dead end; the caller
    // accepts only the first of these.
    return !c->data.isRef && c->out.size() == 1 ? c->out[0] : nullptr;
  });
  if (!descendant || !descendant->data.isRef) return;
  std::reverse(path.begin(), path.end());
  if (isRefSink(path[0]) || minLen >= static_cast<int>(path.size())) return;

  h.referencePath = reference_path(path[0], false, {});
  if (alignsSimply(h, true)) mergeDanglingHead(h);
}

void SeqKmerGraphDanglingChainMerger::mergeDanglingHead(DanglingChainMergeHelper& h) {
  uint32_t first = h.cigar.front();
  QM_REQUIRE(SMITHWATERMAN::cigarOp(first) == SMITHWATERMAN::CIGAR_M);
  long n = SMITHWATERMAN::cigarLen(first);
  // Without a configured limit, one mismatch is allowed per full k matched bases, and at least
  // one: 60 bases with k = 25 allow 2.
  int maxMismatches = maxMismatchesInDanglingHead > 0 ? maxMismatchesInDanglingHead
                                                      : std::max(1, static_cast<int>(n / graph->kmerSize));
  const std::string& alt = h.danglingPathString;
  const std::string& ref = h.referencePathString;
  long limit = std::min<long>({n, static_cast<long>(alt.size()), static_cast<long>(ref.size())});
  int mismatches = 0;
  long position = -1;
  for (long i = 0; i < limit; i++)
    if (alt[i] != ref[i]) {
      mismatches++;
      // Ends as the mismatch farthest from the junction; beyond it the compared bases agree.
      position = i;
    }
  if (mismatches > maxMismatches) return;
  // No mismatch leaves -1, and 0 is the shared vertex itself. The upper bound keeps position + 1
  // inside the reference path.
  if (position <= 0 || position >= static_cast<long>(h.referencePath.size()) - 1) return;
  // The extension drops one vertex and adds n, so the path ends exactly at position. With 4
  // vertices and position 5, n is 3 and the new size is 6.
  if (position >= static_cast<long>(h.danglingPath.size()) &&
      !extendDanglingPathAgainstReference(h, static_cast<int>(position - static_cast<long>(h.danglingPath.size()) + 2)))
    return;
  // Both paths run upstream, so the reference vertex at position + 1 comes just before the chain
  // vertex at position.
  addEdgeIfMissing(h.referencePath[static_cast<size_t>(position + 1)], h.danglingPath[static_cast<size_t>(position)]);
}

bool SeqKmerGraphDanglingChainMerger::extendDanglingPathAgainstReference(DanglingChainMergeHelper& h, int n) {
  size_t refIndex = h.danglingPath.size() - 1 + static_cast<size_t>(n);
  if (refIndex >= h.referencePath.size()) return false;
  Vertex s = h.danglingPath.back();
  // The checks come before any change, so a false return leaves the graph and the path as they
  // were.
  if (s->out.size() != 1) return false;
  h.danglingPath.pop_back();
  const Kmer* refKmer = h.referencePath[refIndex]->data.kmer;
  const Kmer* sKmer = s->data.kmer;
  // The n reference bases that precede the chain's last k-mer are put in front of it; the new
  // k-mers are windows of this text.
  std::string text(refKmer->bases, static_cast<size_t>(n));
  text.append(sKmer->bases, static_cast<size_t>(sKmer->length));
  const char* bases = factory->own(std::move(text));

  Edge out = s->out[0];
  // The multiplicity and target are read before the edge is removed.
  int multiplicity = out->data.multiplicity;
  Vertex t = out->target;
  graph->remove_edge(out);
  long k = graph->kmerSize;
  // The window at n repeats the k-mer of s as a new vertex, and each further step moves one base
  // upstream. The window at 0 is left out, because the caller's edge comes from the reference
  // vertex there.
  for (int i = n; i >= 1; i--) {
    int id = factory->intern(bases + i, k, KMerFactory::hashOf(bases + i, k));
    Vertex added = graph->addKmerVertex(factory->kmer(id), id, graph->idFactory.take());
    addEdgeIfMissing(added, t);
    SeqKmerGraph::find_edge(added, t)->data.multiplicity = multiplicity;
    h.danglingPath.push_back(added);
    t = added;
  }
  return true;
}

}  // namespace GRAPH
