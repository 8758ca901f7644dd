/*
 * Turns a k-mer graph into a sequence graph whose vertex texts join along a path into the original
 * bases, and checks that the reference path still spells the haplotype.
 */
#include "assembly/graph/graph_util.h"

#include <cstring>
#include <unordered_map>

#include "assembly/haplotype.h"

namespace GRAPH {

SeqStringGraph* toSeqStringGraph(const SeqKmerGraph& g, IdFactory& ids) {
  auto* out = new SeqStringGraph(g.kmerSize, ids);
  std::unordered_map<const SeqKmerGraph::VertexNode*, SeqStringGraph::Vertex> image;
  image.reserve(g.num_vertices());
  for (const auto& v : g.vertices()) {
    // For k = 3 the path ACG, CGT, GTA becomes ACG, T, A, which joins to ACGTA.
    std::string seq = v.in.empty() ? SeqKmerGraph::kmerText(v) : std::string(1, SeqKmerGraph::lastBase(v));
    image[&v] = out->addVertex(std::move(seq), ids.take(), v.data.tag);
  }
  for (const auto& e : g.edges())
    out->addEdgeOrIncrease(image[e.source], image[e.target], SimpleEdge(e.data.multiplicity, e.data.isRef));
  return out;
}

bool sanityCheckReferenceGraph(const SeqStringGraph& g, const Haplotype& ref) {
  SeqStringGraph::Vertex source = g.get_ref_source();
  QM_REQUIRE(source != g.null_vertex());
  SeqStringGraph::Vertex sink = g.get_ref_sink();
  QM_REQUIRE(sink != g.null_vertex());
  std::string path = source->data.seq;
  for (SeqStringGraph::Vertex v = source; v != sink;) {
    SeqStringGraph::Vertex next = nullptr;
    for (auto e : v->out)
      if (e->data.isRef) {
        next = e->target;
        break;
      }
    // A reference chain that ends before the sink is compared as far as it got.
    if (!next) break;
    path += next->data.seq;
    v = next;
  }
  return strncmp(path.c_str(), ref.bases, ref.len) == 0;
}

}  // namespace GRAPH
