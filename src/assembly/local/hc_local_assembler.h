#pragma once
// The read-threading assembler: one k-mer graph per k-mer size, cleaned and
// turned into a sequence graph, whose best paths become the candidate
// haplotypes, each aligned to the reference.
#include <memory>
#include <vector>

#include "assembly/local/assembler_base.h"

class HCLocalAssembler : public AssemblerBase {
 public:
  // kmerSizes is borrowed, tried in its order, and must not be empty.
  explicit HCLocalAssembler(const std::vector<int>* kmerSizes);

  GRAPH::ReadSequenceList* buildReadSequenceList(std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                                                 const std::vector<Haplotype*>& givenAlleles, FILE* debugFile,
                                                 int minLength);
  void runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype,
                        AssemblyResultSet& resultSet) override;

  // The attempts of every k-mer size tried, FAILED ones included.
  std::vector<std::unique_ptr<AssemblyResult>> assemble(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype);
  // Null when the size is rejected or no graph results.
  std::unique_ptr<AssemblyResult> createGraph(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype, int k,
                                              bool allowLowComplexity, bool allowNonUniqueKmersInRef,
                                              bool cycleCheckAfterPruning);
  AssemblyResult::AssemblyStatus cleanupSeqGraph(GRAPH::SeqStringGraph& graph);
  void findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                     AssemblyResultSet& resultSet);

  int maxPathsPerGraph = 128;
  bool recoverDanglingBranches = true;
  int minDanglingBranchLength = 4;
  const std::vector<int>* kmerSizes;
  bool fixedKmerSizes = false;
  int numPruningSamples = 1;
  bool removeUnreachableKmers = true;
  bool returnRawSeqGraph = false;
  bool allowNonUniqueKmersInRef = false;
  bool cycleCheckAfterPruning = false;
  GRAPH::IdFactory kmerGraphIds;
  GRAPH::IdFactory seqGraphIds;
  bool adaptivePruning = false;
  double initialErrorRate = 0.001;
  double chainLogOddsThreshold = 1.0;
  double seedLogOddsThreshold = 4.0;
  int maxUnprunedVariants = 100;

 private:
  void dumpStage(const GRAPH::SeqKmerGraph& g, const Haplotype& ref, const char* suffix) const;
  void dumpStage(const GRAPH::SeqStringGraph& g, const Haplotype& ref, const char* suffix) const;
  void dumpClean(const GRAPH::SeqStringGraph& g, const char* suffix) const;
};

// Adds the candidates that align end to end to the reference: a reference
// candidate as one M, the others through CigarUtils::calculateCigars, each
// dropped when its CIGAR has an N element or does not span the reference
// (reference length below 30 or other than the reference's).
void add_aligned_candidates(const std::vector<HaplotypeInfo>& candidates, const Haplotype& refHaplotype,
                            AssemblyResultSet& resultSet, bool logAdded, int kmerSize);
