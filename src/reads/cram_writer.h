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
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reads/parallel_read_writer.h"
#include "reads/read_writer.h"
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
