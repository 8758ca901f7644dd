#pragma once
// The multi-k-mer assembler: the reads are threaded once, at the smallest
// k-mer size, into a graph that is compressed into a k-mer path graph and
// then rewritten for k + 1, k + 2 ... until it has neither loops nor
// over-long indels; its source-to-sink chains, cut down to the most useful
// by the reads they explain, are aligned to the reference. The smallest
// k-mer size and the prune factor adapt to the region's depth.
#include <memory>
#include <vector>

#include "assembly/local/assembler_base.h"

class MultiKmerAssembler : public AssemblerBase {
 public:
  struct Param {
    double af = 0.2;
    double missProb = 1e-9;
    double log10MissProb = -9.0;
    double zThreshold = 3.0;
    int minDepth = 200;

    // Derives minDepth and zThreshold: the depth from which an allele at
    // fraction af keeps `count` k-mers of size minKmerSize in reads of
    // readLength bases except with probability missProb, and the normal
    // quantile of 1 - missProb. Throws InvalidArgument for values that
    // leave either search without an end.
    static void calibrate(int minKmerSize, int count, Param& param, double af, double missProb, double readLength);
  };

  MultiKmerAssembler() = default;

  void setParam(const Param& p, int minDepthOfRegion);
  GRAPH::ReadSequenceList* buildReadSequenceList(std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                                                 const std::vector<Haplotype*>& givenAlleles, FILE* debugFile,
                                                 int minLength, const std::vector<double>& values);
  void runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype,
                        AssemblyResultSet& resultSet) override;

  void estimateParameter(int avgReadLen);
  std::unique_ptr<AssemblyResult> assembleKmerPathGraph(GRAPH::ReadSequenceList& list, const Haplotype& refHaplotype);
  void findHaplotypes(AssemblyResult& result, const Haplotype& refHaplotype, AssemblyResultSet& resultSet,
                      const GRAPH::ReadSequenceList& list);
  // Keeps the maxHaplotypes candidates that explain the most reads, most
  // useful first; all of them when there are too many to compare.
  void selectHaplotypes(std::vector<HaplotypeInfo>& candidates, const Haplotype& refHaplotype,
                        const GRAPH::ReadSequenceList& list) const;

  int minKmerSize = 10;
  int maxKmerSize = 10;
  int maxIndelLength = 100;
  int maxHaplotypes = 16;
  int maxNonPathVertices = 100000;
  int minDp = 10;
  Param param;
  double maskThreshold = 0.0;
  bool maskMismatches = false;
  bool realignDanglingEnds = false;
  bool iterativeCigar = false;

 protected:
  void readListDebugHeader(FILE* out, const Haplotype& refHaplotype) const override;
  bool maskClipQualities(const ReadClip& clip, const Haplotype& refHaplotype, std::vector<char>& quals) const override;

 private:
  const std::vector<double>* maskValues_ = nullptr;
};

// One pass of the path graph from size k to k + 1 (target is reset).
// False when the source graph is inconsistent with its own reference
// occurrences, in which case the target is unusable.
bool fixupKmerPathGraph(GRAPH::KmerPathGraph& source, GRAPH::KmerPathGraph& target,
                        std::vector<HaplotypeInfo>& fragments, bool grow, bool debug, bool linkSingles);
