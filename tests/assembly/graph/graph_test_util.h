#pragma once
// Graphs for the assembly-graph tests: sequence graphs from a vertex and
// edge table, k-mer graphs threaded from a reference and reads, their dot
// text, and the check that Graphviz reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/graph/graph.h"
#include "assembly/graph/kmer_dictionary.h"
#include "assembly/graph/kmer_graph_builder.h"
#include "support/process.h"

namespace graph_test {

using GRAPH::SeqKmerGraph;
using GRAPH::SeqStringGraph;

struct EdgeSpec {
  int from, to, multiplicity;
  bool isRef;
};

// A sequence graph whose vertex i has sequence seqs[i] and id 100 + i (the
// factory continues from 200).
struct StringGraph {
  GRAPH::IdFactory ids{200};
  SeqStringGraph g{3, ids};
  std::vector<SeqStringGraph::Vertex> v;

  StringGraph(const std::vector<std::string>& seqs, const std::vector<EdgeSpec>& edges) {
    for (size_t i = 0; i < seqs.size(); i++) v.push_back(g.addVertex(seqs[i], 100 + int(i)));
    for (const EdgeSpec& e : edges)
      g.addEdgeOrIncrease(v[size_t(e.from)], v[size_t(e.to)], GRAPH::SimpleEdge(e.multiplicity, e.isRef));
  }
};

struct KmerEdgeSpec {
  std::string from, to;
  int multiplicity;
  bool isRef;
};

// A k-mer graph made by hand: one vertex per listed k-mer, in order.
struct KmerGraph {
  GRAPH::IdFactory ids;
  GRAPH::KMerFactory factory;
  std::vector<std::unique_ptr<std::string>> texts;
  SeqKmerGraph g;

  KmerGraph(int k, const std::vector<std::string>& kmers, const std::vector<KmerEdgeSpec>& edges) : g(k, ids, 1) {
    for (const std::string& s : kmers) add(s);
    for (const KmerEdgeSpec& e : edges) g.addNewEdge(at(e.from), at(e.to), e.isRef, e.multiplicity);
  }
  SeqKmerGraph::Vertex add(const std::string& kmer) {
    texts.push_back(std::make_unique<std::string>(kmer));
    const char* b = texts.back()->c_str();
    int id = factory.intern(b, long(kmer.size()), GRAPH::KMerFactory::hashOf(b, long(kmer.size())));
    return g.addKmerVertex(factory.kmer(id), id, ids.take());
  }
  SeqKmerGraph::Vertex at(const std::string& kmer) {
    for (auto& n : g.vertices())
      if (SeqKmerGraph::kmerText(n) == kmer) return &n;
    ADD_FAILURE() << "no vertex " << kmer;
    return nullptr;
  }
  // The k-mers of the vertices left, in vertex order.
  std::vector<std::string> kmers() const {
    std::vector<std::string> out;
    for (auto& n : g.vertices()) out.push_back(SeqKmerGraph::kmerText(n));
    return out;
  }
  // "from>to" for every edge left, in edge order.
  std::vector<std::string> edgeNames() const {
    std::vector<std::string> out;
    for (auto& e : g.edges()) out.push_back(SeqKmerGraph::kmerText(*e.source) + ">" + SeqKmerGraph::kmerText(*e.target));
    return out;
  }
};

template <class G>
std::string dot(const G& g, int pruneFactor = 0, bool header = true) {
  std::ostringstream out;
  g.writeDot(out, pruneFactor, header);
  return out.str();
}

// Graphviz reads the text without complaint.
inline void expectDotAccepts(const std::string& text) {
  ASSERT_TRUE(have_tool("dot")) << "Graphviz dot is missing (scripts/install-deps.sh installs it)";
  ProcessResult r = run_process({"dot", "-Tcanon"}, {}, text);
  EXPECT_EQ(r.status, 0) << r.err << "\n" << text;
  EXPECT_EQ(r.err, "") << text;
}

// Sequences of one region: the reference first, then the reads, all of one
// sample unless given.
struct Region {
  std::vector<std::unique_ptr<std::string>> texts;  // bases kept alive
  GRAPH::ReadSequenceList list;
  const char* sample = "S1";

  const char* keep(const std::string& s) {
    texts.push_back(std::make_unique<std::string>(s));
    return texts.back()->c_str();
  }
  Region& ref(const std::string& bases) {
    list.push("ref", sample, keep(bases), 0, int(bases.size()), 1, true);
    return *this;
  }
  Region& read(const std::string& bases, int count = 1, const char* sampleName = nullptr) {
    list.push("read", sampleName ? sampleName : sample, keep(bases), 0, int(bases.size()), count, false);
    return *this;
  }
};

struct BuildOptions {
  bool startAtExisting = false;
  bool allowNonUniqueRef = false;
  int samples = 1;
  int debugFlags = 0;
};

// A k-mer graph threaded from the region; the factory outlives the graph.
struct KmerBuild {
  GRAPH::KMerFactory factory;
  GRAPH::IdFactory ids;
  std::unique_ptr<SeqKmerGraph> graph;

  KmerBuild(const Region& region, int k, BuildOptions o = {}) {
    GRAPH::ReadSequenceKmerGraphBuilder b(factory, region.list, k, o.startAtExisting, false, 0, o.samples,
                                          o.allowNonUniqueRef);
    graph = b.buildGraph(ids, o.debugFlags);
  }
};

// The vertex whose k-mer is `kmer` (the first such in vertex order).
inline SeqKmerGraph::Vertex kmerVertex(SeqKmerGraph& g, const std::string& kmer) {
  for (auto& n : g.vertices())
    if (SeqKmerGraph::kmerText(n) == kmer) return &n;
  return nullptr;
}

inline int countKmerVertices(SeqKmerGraph& g, const std::string& kmer) {
  int n = 0;
  for (auto& v : g.vertices()) n += SeqKmerGraph::kmerText(v) == kmer;
  return n;
}

// The edge between the vertices of two k-mers, or null.
inline SeqKmerGraph::Edge kmerEdge(SeqKmerGraph& g, const std::string& from, const std::string& to) {
  for (auto& e : g.edges())
    if (SeqKmerGraph::kmerText(*e.source) == from && SeqKmerGraph::kmerText(*e.target) == to) return &e;
  return nullptr;
}

// Every path of a sequence graph from vertices without in-edges to vertices
// without out-edges, spelled out, in a stable order (acyclic graphs only).
inline void spell(SeqStringGraph::Vertex v, std::string prefix, std::vector<std::string>& out) {
  prefix += v->data.seq;
  if (v->out.empty()) out.push_back(prefix);
  for (auto e : v->out) spell(e->target, prefix, out);
}
inline std::vector<std::string> spelledPaths(SeqStringGraph& g) {
  std::vector<std::string> out;
  for (auto& n : g.vertices())
    if (n.in.empty()) spell(&n, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace graph_test
