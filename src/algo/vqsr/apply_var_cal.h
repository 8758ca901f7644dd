#pragma once
// ApplyVarCal: writes a VCF again with what VarCal learned. Each record
// recalibrated by a model takes the VQSLOD, culprit and training flags of
// its recal record and a FILTER verdict from the model's tranches (or its
// cutoff); every other record is written with its FILTER as it was. Shards
// write pieces that the merge appends in genome order; the header is the
// input's with the models' definitions and the command lines added.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/vqsr/recal_model.h"
#include "algo/vqsr/variant_datum.h"
#include "vcf/vcf_writer.h"

class IOHandle;
class VCFCache;

class ApplyVarCal : public Algo {
 public:
  class Engine;
  class Result;

  ApplyVarCal(AlgoContext* ctx, int argc, char** argv);
  ~ApplyVarCal() override;

  // Loads the models, opens the output and writes its header.
  void start() override;
  // Closes the output with its index and tells how many records no model
  // could apply to for want of an alternate allele.
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  std::vector<std::unique_ptr<RecalModel>> models;  // in option order
  std::string output;
  std::string vcfPath;
  std::unique_ptr<VCFCache> input;
  std::unique_ptr<VCFWriter> writer;
  std::unique_ptr<FilterSet> ignoreFilters;
  std::vector<Contig> contigs;
  std::map<std::string, int> contigIndex;
  std::string commandLine;  // unquoted
  // Records written as they came because no ALT allele differs from REF.
  std::atomic<uint64_t> noAltRecords{0};

 private:
  void parseOptions(int argc, char** argv, std::map<std::string, std::string>& single);
  void addVqsrModel(const char* arg);
  void buildSingleModel(const std::map<std::string, std::string>& single);
  void writeCommandLineHeader(IOHandle* out, const std::vector<std::string>& taken) const;
};

// A shard's piece and its contig index.
class ApplyVarCal::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::string tempPath;
  // The message of the record that ended the shard, which the merge
  // throws; empty when every record was written.
  std::string fault;
};

// One per worker: its own input reader, model copies and writer clone.
class ApplyVarCal::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, ApplyVarCal& owner);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  std::unique_ptr<Algo::Result> done() override;

 private:
  void handle(const VCFEvent& event);
  void writeLine(Locus start, Locus end);

  ApplyVarCal& owner_;
  std::unique_ptr<VCFCache> input_;
  std::vector<std::unique_ptr<RecalModel>> models_;
  std::unique_ptr<VCFWriter> writer_;
  std::string tempPath_;
  std::vector<const VCFEvent*> events_;
  RecordView view_;
  std::string line_;
  uint64_t noAlt_ = 0;
  std::string fault_;  // of this shard, handed to its result
};
