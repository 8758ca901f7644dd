#pragma once
// CRAM output: CramWriter writes a whole CRAM (header, containers, .crai
// and/or .bai) or a part file of one shard whose containers stay staged
// (body bytes in the file, headers in memory) until ParallelCramWriter
// writes them into the final file behind its one header, renumbering their
// records and moving their index records to the offsets written.
//
// Containers close at a reference change, when full (reads per slice x
// slices per container) or at the bases threshold; with a thread pool they
// are encoded on the pool (at most one pending container per block) once a
// container's block-method statistics could be kept as the starting point,
// and are always written in the order they were closed.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reads/parallel_read_writer.h"
#include "reads/read_writer.h"
#include "sam/cram/cram_compress.h"
#include "sam/cram/cram_handle.h"
#include "sam/cram/cram_index.h"

class FAHandle;
class thread_coop;

// What a finished part hands to the merge: its staged containers with
// where their bytes lie in the part file, and their index records.
class CramData : public WriterDataImpl {
 public:
  struct Staged {
    cram_container_ptr container;
    int64_t offset = 0;
  };
  ~CramData() override;
  void clear();

  std::deque<CraiRecord> records;
  std::vector<Staged> containers;
};

// Opens a CRAM output ("-": standard output) with its reference and
// options; with a header, the codec learns its references and, with
// writeHeader, the file definition and header are written. Throws on failure.
std::unique_ptr<CRAMImpl> open_cram_output(const std::string& path, FAHandle* reference,
                                           const std::map<std::string, std::string>& options, bam_header* header,
                                           int writeHeader);

// The block-method statistics that the shards' writers of one output
// start from. A fresh descriptor tries every compression method on the
// blocks of its first container, which on a genome cut into many small
// shards made a good part of all containers trial containers. The writer
// of one chosen shard publishes its statistics once its first container
// has been through the trials, and the other shards' writers wait for them
// before encoding their first container. Since they always take that one
// shard's statistics, never whichever shard finished first, the same
// command writes the same bytes at every run and thread count.
class CramMethodSeed {
 public:
  using Stats = std::vector<std::unique_ptr<cram_method_stats>>;
  // The first call wins; null: the chosen shard ended without statistics
  // worth keeping, and every writer runs its own trials.
  void publish(const Stats* stats);
  // Waits until published, running queued pool tasks meanwhile (pool may
  // be null). Copies the statistics over `to` and returns true, or returns
  // false when there are none.
  bool await(thread_coop* pool, Stats* to);

 private:
  std::mutex mutex_;
  std::condition_variable published_;
  bool done_ = false;
  std::vector<cram_method_stats> stats_;
};

class CramWriter : public ReadWriter {
 public:
  CramWriter(const std::string& path, FAHandle* reference, const std::map<std::string, std::string>& options);
  ~CramWriter() override;

  void open(const char* path, bam_header* header, int writeHeader, int makeIndex) override;
  // Closes the output: 0, or -1 with error()/errorString() set. A failure
  // while draining the pool throws RuntimeError.
  int doneBam() override;
  int write(bam1_t* record) override;
  // Attaches the pool containers are encoded on (null: detaches it, writing
  // every pending container; throws RuntimeError when one fails).
  void setThreadPool(thread_coop* pool) override;
  // From the next open on, shares block-method statistics through seed
  // (null: none): as the writer that publishes them (seeder), or as one
  // that waits for them before its first container. The caller must make
  // sure that the seeder's shard is under way or done whenever a waiting
  // writer blocks, and that the seeder never waits.
  void setMethodSeed(std::shared_ptr<CramMethodSeed> seed, bool seeder);

 private:
  struct Block {
    std::future<void> done;
    cram_container_ptr container;
    int result = 0;
  };
  struct EncodeQueue;

  int encodeContainer(cram_container_ptr c);
  int closeContainer();
  int flushContainer(cram_container_ptr c);
  // Writes the oldest pending block once its encoding is over (waiting for
  // it with wait); 1 when one was written, 0 none ready, -1 on failure.
  int retireOldest(bool wait);
  void feedIndex();
  void setFlushError();
  void setEncodeError();

  FAHandle* reference = nullptr;
  std::unique_ptr<CRAMImpl> output;
  std::unique_ptr<CramIndexHelper> indexer;
  bam_header* header = nullptr;
  std::unique_ptr<EncodeQueue> queue;
  std::unique_ptr<CramData> cramData;
  int64_t baseThreshold = 10485760;
  int64_t containerBases = 0;
  int32_t lastTid = -2;
  int32_t savedStats = 0;
  int32_t multiRefPerSlice = 0;
  std::string outputIndexFile;
  bool hasIndexName = false;
  std::shared_ptr<CramMethodSeed> methodSeed;
  bool seeder = false;
  bool seedPending = false;  // the first container still waits for the seed
  // Publishes this writer's statistics (null: none) when it is the seeder
  // and has not yet.
  void publishSeed(const CramMethodSeed::Stats* stats);
};

class ParallelCramWriter : public ParallelReadWriter {
 public:
  ParallelCramWriter(const std::string& path, FAHandle* reference, const std::map<std::string, std::string>& options);
  // Closes when that has not happened, ignoring a failure: an explicit
  // close reports it.
  ~ParallelCramWriter() override;

  // Throws InvalidArgument without a reference.
  void open(bam_header* header) override;
  void merge(std::unique_ptr<Result> result) override;
  // Writes the indexes and the end-of-file container; throws RuntimeError
  // when the file cannot be completed.
  void close() override;

 private:
  FAHandle* reference = nullptr;
  std::unique_ptr<CRAMImpl> output;
  std::unique_ptr<CramIndexHelper> indexer;
  std::string outputIndexFile;
  bool hasIndexName = false;
};
