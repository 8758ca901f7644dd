#pragma once
// Assembly of one BAM output from part files written by many workers.
//
// A BGZF file is a plain concatenation of independent blocks followed by a
// 28-byte end-of-file block. The header is written once into a header part;
// every part is then appended byte for byte without its own end-of-file
// block, its index entries shifted by the part's address in the final file,
// and one end-of-file block ends the file. The bytes go out through a
// dedicated writer thread while the merge thread reads the next part.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reads/read_writer.h"
#include "sam/bam_record.h"

class BamIndex;
class BamIndexHelper;
class FAHandle;

class ParallelReadWriter {
 public:
  // One finished part as it reaches the merge.
  struct Result {
    Result(std::string p, std::unique_ptr<WriterDataImpl> d);
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    virtual ~Result();
    std::string path;                      // the part file
    std::unique_ptr<WriterDataImpl> data;  // may be null
  };

  ParallelReadWriter(const std::string& path, const std::map<std::string, std::string>& options);
  ParallelReadWriter(const ParallelReadWriter&) = delete;
  ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;
  virtual ~ParallelReadWriter();

  // A ParallelBamWriter for format "bam" (any case), a ParallelCramWriter
  // for any other.
  static std::unique_ptr<ParallelReadWriter> create(const std::string& path, FAHandle* reference,
                                                    const std::map<std::string, std::string>& options,
                                                    const std::string& format);

  // Writes the header and prepares the final file and its index.
  virtual void open(bam_header* header) = 0;
  // Appends one part (in genome order) and removes its part file.
  virtual void merge(std::unique_ptr<Result> result) = 0;
  // Finishes the file and writes its index; safe to call twice.
  virtual void close() = 0;

 protected:
  std::string path;
  int compression = -1;
  std::map<std::string, std::string> options;
};

// Writes buffers to a FILE on its own thread; a failed write is reported
// when that buffer is taken again, or at finish.
class AsyncFileWriter {
 public:
  struct Buffer {
    static constexpr int64_t kCapacity = 65536;
    std::unique_ptr<uint8_t[]> data{new uint8_t[kCapacity]};
    int64_t capacity = kCapacity;
    int64_t written = 0;
    int32_t len = 0;
    int32_t error = 0;
  };

  AsyncFileWriter(FILE* file, const std::string& path);
  AsyncFileWriter(const AsyncFileWriter&) = delete;
  AsyncFileWriter& operator=(const AsyncFileWriter&) = delete;
  // Finishes when that has not happened, ignoring its errors.
  ~AsyncFileWriter();

  // An empty buffer; throws RuntimeError when its last write was short.
  Buffer* takeBuffer();
  // Queues a filled buffer for writing.
  void submit(Buffer* b);
  // Returns a taken buffer unused.
  void giveBack(Buffer* b);
  // Drains the queue, joins the thread; throws on any short write.
  void finish();

 private:
  class BufferQueue {
   public:
    // Null closes the queue.
    void push(Buffer* b);
    // Null once the queue is closed and empty.
    Buffer* pop();

   private:
    std::deque<Buffer*> items_;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    bool closed_ = false;
  };

  void run();

  FILE* file_;
  std::string path_;
  std::vector<std::unique_ptr<Buffer>> buffers_;  // owns all sixteen
  BufferQueue freeQueue_;
  BufferQueue fullQueue_;
  std::thread thread_;
  bool finished_ = false;
};

class ParallelBamWriter : public ParallelReadWriter {
 public:
  ParallelBamWriter(const std::string& path, const std::map<std::string, std::string>& options);
  ~ParallelBamWriter() override;

  void open(bam_header* header) override;
  void merge(std::unique_ptr<Result> result) override;
  void close() override;

 private:
  std::unique_ptr<AsyncFileWriter> fileWriter;
  FILE* out = nullptr;
  int64_t offset = 0;  // bytes of the final file so far, end-of-file block excluded
  uint8_t eofBlock[28] = {};
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> helper;
};
