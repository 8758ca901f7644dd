#pragma once
// "RNASplitReadsAtJunction": writes every read to one BAM or CRAM output in
// coordinate order, a read with N operations as one record per exon
// segment, segment ends that overhang into an intron without matching the
// reference hard-clipped, and one MAPQ value optionally mapped to another.
// The output side (part files merged in shard order, program record,
// index) is the ReadWriter's. Per-step counts of pieces and junctions are
// gathered into two histograms, reported at finish.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/readwriter/read_writer_algo.h"
#include "algo/rna/junction_split.h"

// Steps seen per count (pieces, or distinct junctions, in one step).
using StepHistogram = std::map<int32_t, int32_t>;

// The text of a histogram file: one "lower-bound steps" line per bin, bins
// of a round width from 0 to the largest key; empty for an empty histogram.
std::string format_step_histogram(const StepHistogram& hist);
// Width of the bins for a histogram whose largest key is n: a round number
// near n / 20, and 1 when n is below 10.
int32_t step_histogram_bin_width(int32_t n);

class RNASplitReadsAtJunction : public ReadWriterAlgo {
 public:
  class Engine;
  class Result;

  RNASplitReadsAtJunction(AlgoContext* ctx, int argc, char** argv);

  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;

  int32_t readbehind = 600;
  int32_t readahead = 300;
  bool ignore_overhang = false;
  int32_t overhang_max_bases = 40;
  int32_t overhang_max_mismatches = 1;
  int32_t mapq_from = -1;  // -1: no reassignment
  int32_t mapq_to = -1;
  std::string reads_hist;
  std::string splices_hist;
  StepHistogram readsHist;
  StepHistogram splicesHist;

 private:
  void parseReassignMapq(const char* arg);
  void writeHistogram(const std::string& path, const StepHistogram& hist) const;
};

class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
 public:
  using ReadWriterAlgo::Result::Result;
  StepHistogram readsHist;
  StepHistogram splicesHist;
};

class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(const AlgoContext* ctx, RNASplitReadsAtJunction& algo, std::unique_ptr<ReadWriter> partWriter);

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;
  // Splits and clips the reads of one step; out gets the pieces whose reads
  // overlap [outStart, outEnd), in record order.
  void splitStep(Locus outStart, Locus outEnd, std::list<Read*>& stepReads, std::vector<SplitPiece>& out);

  int32_t refStart = 0;
  int32_t refEnd = 0;
  std::vector<char> refBases;

 private:
  void writePieces(Locus lower, Locus outEnd);

  RNASplitReadsAtJunction& rna_;
  JunctionContext junctions_;
  std::deque<SplitPiece> plain_;  // the pieces when no junction is kept
  std::vector<SplitPiece> out_;
  // The record order of the step's pieces, and records for pieces that are
  // not BAMReads; reused by every step.
  struct RecordFree {
    void operator()(bam1_t* b) const;
  };
  std::vector<std::pair<const bam1_t*, size_t>> order_;
  std::vector<std::unique_ptr<bam1_t, RecordFree>> scratch_;
  std::vector<SplitPiece> sorted_;
  StepHistogram readsHist_;
  StepHistogram splicesHist_;
};
