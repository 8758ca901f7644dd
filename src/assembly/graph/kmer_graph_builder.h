#pragma once
// Threads the sequences of one active region into a k-mer graph. A k-mer
// unique within every sequence is a merge point where reads join; a k-mer
// repeated inside any sequence is spelled out along each read's own chain.
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "assembly/graph/graph.h"
#include "assembly/graph/kmer_dictionary.h"

namespace GRAPH {

struct KmerThreadingInfo {
  int value = 0;
  struct Occurrence {
    const ReadSequenceWithKmerCache* sequence;
    int position;
  };
  std::vector<Occurrence> occurrences;
};

class ReadSequenceKmerGraphBuilder {
 public:
  using Vertex = SeqKmerGraph::Vertex;

  ReadSequenceKmerGraphBuilder(KMerFactory& factory, const ReadSequenceList& list, int kmerSize,
                               bool startThreadingOnlyAtExistingVertex, bool, char, int numPruningSamples,
                               bool allowNonUniqueKmersInRef);
  ~ReadSequenceKmerGraphBuilder();
  ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
  ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;

  // The caller's graph, or null when the reference repeats a k-mer and that
  // is not allowed. Bit 0x20 of debugFlags dumps the graph to standard error
  // after every sequence.
  std::unique_ptr<SeqKmerGraph> buildGraph(IdFactory& ids, int debugFlags);
  // For the path graph: every k-mer may merge, and a graph always results.
  std::unique_ptr<SeqKmerGraph> buildGraphForPathGraph(IdFactory& ids, int debugFlags);
  void handleReadSequence(SeqKmerGraph& graph, const ReadSequenceWithKmerCache& seq);
  void collectKmerOccurrences(const int* nodeOfKmer, std::deque<KmerThreadingInfo>& infos, int offset) const;
  void getInvEvidence(const std::set<int>& ids, KmerThreadingInfo& info) const;
  // Per k-mer id: how many sequences repeat it, and its merge vertex.
  const std::vector<int>& nonUniqueCountsView() const { return nonUniqueCounts; }
  const std::vector<Vertex>& uniqueKmersView() const { return uniqueKmers; }
  std::string toString() const { return "ReadThreadingAssembler{kmerSize=" + std::to_string(kmerSize) + "}"; }

  int kmerSize;
  int numPruningSamples;
  bool alreadyBuilt = false;
  bool increaseCountsBackwards = true;
  bool increaseCountsThroughBranches = false;
  bool allowNonUniqueKmersInRef;
  bool startThreadingOnlyAtExistingVertex;
  bool mergeAtAnyUniqueVertex = false;
  int refSourceIdx = -1;

 private:
  struct Group {
    const char* sample;
    std::vector<const ReadSequenceWithKmerCache*> sequences;  // into caches_
  };

  void prepare();
  bool determineNonUniques();
  void startBuild(SeqKmerGraph*& graph, IdFactory& ids);
  void threadAll(SeqKmerGraph& graph, int debugFlags);
  void clearPending();
  Vertex newVertex(SeqKmerGraph& graph, long kmerId);
  void increaseCountsInMatchedKmers(const ReadSequence& seq, Vertex v, const Kmer* startKmer, int offset);

  KMerFactory* factory;
  const ReadSequenceList* list;
  int dumpCounter = 0;
  IdFactory* ids_ = nullptr;
  std::vector<int> nonUniqueCounts;
  std::vector<Vertex> uniqueKmers;
  std::vector<int> kmerStamps;
  std::vector<ReadSequenceWithKmerCache> caches_;  // every sequence's, in list order
  std::vector<Group> pending;
};

}  // namespace GRAPH
