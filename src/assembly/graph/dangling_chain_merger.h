#pragma once
// Rejoins dangling chains of a k-mer graph to the reference path: a tail
// that leaves the reference and never returns, or a head that joins it
// without leaving it, gets one new edge when its bases align simply
// against the neighbouring reference bases.
#include <string>
#include <vector>

#include "assembly/graph/graph.h"
#include "assembly/graph/kmer_dictionary.h"
#include "reads/read.h"

namespace GRAPH {

class SeqKmerGraphDanglingChainMerger {
 public:
  using Vertex = SeqKmerGraph::Vertex;

  SeqKmerGraphDanglingChainMerger(int maxMismatchesInDanglingHead, KMerFactory& factory, SeqKmerGraph& graph)
      : maxMismatchesInDanglingHead(maxMismatchesInDanglingHead), factory(&factory), graph(&graph) {}

  void recoverDanglingTails(int pruneFactor, int minDanglingBranchLength);
  void recoverDanglingHeads(int pruneFactor, int minDanglingBranchLength);

  struct DanglingChainMergeHelper {
    std::vector<Vertex> danglingPath;
    std::vector<Vertex> referencePath;
    std::string danglingPathString;
    std::string referencePathString;
    Cigar cigar;
  };

  int maxMismatchesInDanglingHead;  // 0 or less: derived from the match length
  KMerFactory* factory;
  SeqKmerGraph* graph;

 private:
  void recoverDanglingTail(Vertex v, int pruneFactor, int minLen);
  void recoverDanglingHead(Vertex v, int pruneFactor, int minLen);
  void mergeDanglingTail(DanglingChainMergeHelper& h);
  void mergeDanglingHead(DanglingChainMergeHelper& h);
  bool extendDanglingPathAgainstReference(DanglingChainMergeHelper& h, int n);
  // Aligns the chain's bases to the reference's; true when the alignment
  // has one to three elements and ends (tail) or starts (head) with a match.
  bool alignsSimply(DanglingChainMergeHelper& h, bool head);
  void align(DanglingChainMergeHelper& h);
  void addEdgeIfMissing(Vertex s, Vertex t);
  bool isRefSource(Vertex v) const;
  bool isRefSink(Vertex v) const;
};

}  // namespace GRAPH
