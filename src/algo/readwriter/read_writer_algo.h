#pragma once
// The "ReadWriter" algo: writes the reads it is given, in coordinate order,
// to one BAM or CRAM file, optionally filtered by flags or mapping quality.
// Every worker's engine writes each shard into a part file of its own; the
// merge thread appends the parts to the output in shard order. Algos that
// rewrite reads derive from it for its output handling, program record and
// output filters.
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "reads/parallel_read_writer.h"

class Read;
class ReadFilter;
struct OptionDef;
class ReadWriter;
struct OutputHeader;
struct bam1_t;
struct bam_header;

class CramMethodSeed;

class ReadWriterAlgo : public Algo {
 public:
  class Engine;
  // One shard's part file and the index data its writer collected, handed
  // on to the parallel writer's merge.
  class Result : public Algo::Result, public ParallelReadWriter::Result {
   public:
    Result(std::string path, std::unique_ptr<WriterDataImpl> data)
        : ParallelReadWriter::Result(std::move(path), std::move(data)) {}
    int parts() const override { return 1; }
  };

  // The "ReadWriter" constructor: parses the segment's words.
  ReadWriterAlgo(AlgoContext* ctx, int argc, char** argv);
  // For derived algos: context and name only; they parse their own words,
  // set `output` and call setCommandLine and claimOutputFiles.
  ReadWriterAlgo(AlgoContext* ctx, const char* name);
  ~ReadWriterAlgo() override;

  void start() override;
  void finish() override;
  void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
  std::unique_ptr<Algo::Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) override;
  bool ignoreNoCoor() const override { return false; }
  void report(std::map<std::string, std::vector<std::string>>& stats) override;

  // commandLine = buildCommandLine(ctx->commandLine, argc, argv).
  virtual void setCommandLine(int argc, char** argv);
  // Claims `output`, its index and its part files (Algo::claimOutput,
  // Algo::claimParts) once `output` and the writer options are set.
  void claimOutputFiles();
  // Adds this algo's @PG record to the output header description.
  virtual void addProgramRecord(OutputHeader& header);
  // The read when every output filter keeps it, else null.
  virtual Read* filterRead(Read* read);

  // The @PG command line: the driver's line without its --shard options,
  // " --algo", the segment's words and the output, which a sharded run
  // names "QUILLMAR_SHARDED_BAM_OUTPUT" because its file is only a piece.
  static std::string buildCommandLine(const std::string& driverLine, int argc, char** argv);

  // The option rows every read-writing algo shares.
  static const OptionDef kOptions[];

  bam_header* outHeader = nullptr;  // owned; built by start, freed by finish
  std::string commandLine;
  std::string output;
  std::string outputFormat;  // "bam" or "cram" once started
  std::map<std::string, std::string> writerOptions;
  std::unique_ptr<ParallelReadWriter> writer;
  // Shared by the shards' CRAM writers of this output (unused for BAM).
  std::shared_ptr<CramMethodSeed> cramSeed;
  int flagMask = 0;
  std::vector<std::unique_ptr<ReadFilter>> outputFilters;

 protected:
  // Handles one row of kOptions (by its name) for derived parsers; false for
  // a name that is not one of them. Throws InvalidArgument for a filter
  // option whose filter cannot be made.
  bool parseOption(const char* name, const char* arg);

 private:
  void addOutputFilter(const char* filterName, const char* label, const char* arg);
  // The writers read "bam_compression" (0-9) and "async_pool_mem" (bytes)
  // as numbers: a value they would misread throws InvalidArgument here,
  // while the options are parsed.
  void checkWriterNumbers() const;
};

class ReadWriterAlgo::Engine : public Algo::Engine {
 public:
  Engine(const AlgoContext* ctx, ReadWriterAlgo& algo, std::unique_ptr<ReadWriter> partWriter);
  ~Engine() override;

  void prepare() override;
  void exec(Locus begin, Locus end) override;
  void exec_no_coor() override;
  std::unique_ptr<Algo::Result> done() override;
  // Writes one record to this shard's part file; negative on failure.
  virtual int writeRead(bam1_t* record);

  std::unique_ptr<ReadWriter> partWriter;

 protected:
  // Writes the reads of `reads` that the output filters keep and that start
  // at or after minStart.
  void writeReads(Locus minStart);
  [[noreturn]] void failWrite();

  ReadWriterAlgo& owner;
  std::list<Read*> reads;  // reused by every step
  bam1_t* record;          // reused by every read
};
