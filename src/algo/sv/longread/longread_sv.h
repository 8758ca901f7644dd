#pragma once
// LongReadSV: structural variants (insertions, deletions, breakends) from
// long reads. The shard pass cuts every accepted read alignment into
// aligned pieces; after the shards, three stages run on the main thread:
// collect (pieces to breakend signatures), cluster (signatures to
// candidates) and call (candidates to VCF records). The stages hand on
// tab-separated files, so that a run can be one stage (--stage 0, 1, 2).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/sv/longread/longread_param.h"
#include "algo/sv/longread/read_alignment.h"
#include "algo/sv/longread/sv_stage_records.h"
#include "vcf/vcf_header.h"

class LongReadSV : public Algo {
 public:
  class Engine;
  class Result;

  // The tuning values every stage reads; copied whole into each engine.
  using Param = LongReadSvParam;

  LongReadSV(AlgoContext* ctx, int argc, char** argv);
  ~LongReadSV() override;

  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  // Stage 0: the alignments become signatures; written with the align file
  // in stage 0, and in stage -1 with debug when a signature path is given.
  void collect();

  // Stage 1: the signatures (read from the signature file in stage 1)
  // become candidates, sorted by head; written in stage 1, and in stage -1
  // with debug when a candidate path is given.
  void clusterSignatures();

  // Stage 2: the candidates (read from the candidate file in stage 2) are
  // called and written to the output VCF, with the call file beside the
  // candidate file in stage 2 and in stage -1 with debug.
  void callCandidates();

  Param param;
  std::string signature;
  std::string candidate;
  std::string bnd_vcf;
  std::string bam_output;
  std::string output;
  std::vector<Contig> contigs;
  std::map<std::string, int> contigIndex;
  std::deque<ReadAlignment> alignments;
  std::deque<SvEdgeSignature> signatures;
  std::deque<SVCandidateWithReads> candidates;
  VCFHeader header;
  // The one sample column of the output: the reads' sample, or "SAMPLE"
  // when they name none.
  std::string sampleName = "SAMPLE";

 private:
  void parseOptions(int argc, char** argv);
  void checkSettings();
  void claimFiles();
  void setCommandLine(int argc, char** argv);
  // Whether collect writes the signature and align files.
  bool writesSignatures() const;
  void writeSignatureFiles();
  void readSignatureFile();
  void readCandidateFile();
};

class LongReadSV::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, LongReadSV& algo);

  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  Param param_;
  int32_t tid_ = -1;  // the shard contig's index in the reference list
  std::deque<ReadAlignment> alignments_;
  LongReadSV& owner_;
};

class LongReadSV::Result : public Algo::Result {
 public:
  std::deque<ReadAlignment> alignments;
};
