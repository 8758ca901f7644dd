#pragma once
// Applies a genotype model to a whole VCF stream read once from front to
// back, without an index: the input is read in large blocks and parsed in
// place, cut into contigs and windows of 10,000 bases (with 1000-base
// margins of neighbours), the windows are scored in parallel on the pool by
// one predictor per worker, and the rescored records are written strictly
// in input order to one output with its index. DNAModelApply streams a file
// or standard input through it; Ferrovan streams its own output while it is
// being written.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_apply.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record_rules.h"

class IOHandle;
class VCFWriter;
class thread_coop;

class DNAModelApply::Streamer {
 public:
  static constexpr Locus kWindow = 10000;
  static constexpr Locus kMargin = 1000;
  static constexpr size_t kBlockSize = 1u << 20;

  // Opens the input ("" standard input, "&N" descriptor N, else a name for
  // open_iohandle; a name ending in ".gz" is read as BGZF), reads its
  // header, loads the model and writes the output header. `name` begins
  // every message; an empty command line adds no command-line header line.
  Streamer(const std::string& input, const std::string& output, const std::string& modelPath,
           const std::string& name, const std::string& commandLine);
  // Completes the output and its index, and closes the input (and with it
  // an adopted descriptor).
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Rescores the whole input with at most `slots` windows in flight (at
  // least 1). Returns when every record has been written; throws on the
  // first failure, after every task already queued has ended. The
  // prediction tasks run on `pool`'s workers only.
  void run(thread_coop* pool, int slots);
  // Completes the output and its index now (the destructor's work), so that
  // a failure to finish them is reported rather than lost.
  void close();

  // For tests: a prediction hook that replaces the model's scoring (the
  // window's contig, begin, end, records and entries, as predict takes them).
  using PredictHook = void (*)(const char*, Locus, Locus, const std::vector<const VCFCache::Event*>&,
                               std::vector<Prediction>&);
  PredictHook predictHook = nullptr;
  // For tests: block size in bytes (at least 64).
  size_t blockSize = kBlockSize;

  const Model& model() const { return model_; }

 private:
  struct Block;
  struct Group;
  struct Slot;
  struct RunState;

  void readInput(RunState& st);
  // Scans the complete lines of the current block; false when the input
  // has ended.
  void scanBlock(RunState& st, size_t filled);
  // Cuts the windows whose records are all read, and hands them to tasks.
  void schedule(RunState& st);
  void scheduleWindows(RunState& st);
  void submitPending(RunState& st);
  Slot& claimSlot(RunState& st);
  void completeSlot(RunState& st, Slot& slot);
  // Predicts and formats consecutive windows on one worker; each window's
  // outcome (its failure too) is set on it.
  void predictBatch(const std::vector<Slot*>& batch,
                    const std::vector<std::shared_ptr<std::promise<void>>>& outcomes);
  void releaseBlocks(RunState& st, Group& g, Locus windowEnd);
  // Waits for every task still queued, however run ends.
  static void drain(RunState& st) noexcept;
  [[noreturn]] void fail(const std::string& text) const;
  // Throws for the data line numbered `line` (header lines counted).
  [[noreturn]] void failLine(uint64_t line, VcfLineFault fault, const std::string& detail) const;

  std::string name_;
  std::string inputName_;  // the input as messages name it
  VCFHeader header_;
  VcfRecordRules rules_;
  // Contig lengths from the header's contig lines, when they are one set.
  std::map<std::string, uint32_t, std::less<>> contigLengths_;
  std::unique_ptr<IOHandle> input_;
  bool namedInput_ = false;  // neither standard input nor a descriptor
  std::unique_ptr<VCFWriter> output_;
  Model model_;
  std::vector<std::unique_ptr<Predictor>> predictors_;
};
