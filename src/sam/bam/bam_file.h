#pragma once
// The BAM reader and writer: header and records in the BAM layout over a
// BGZF stream, positioning by virtual offsets, and independent readers on
// the same file for worker threads.
#include <cstdint>
#include <memory>
#include <string>

#include "sam/bam_handle.h"

class BGZFHandle;

class BAMImpl : public BAMHandle {
 public:
  class FetchState : public BAMHandle::FetchState {
   public:
    using BAMHandle::FetchState::FetchState;
  };

  explicit BAMImpl(const char* path);
  BAMImpl(IOHandle* stream, const char* path);
  ~BAMImpl() override;

  // Opens the file (mode "r", or "w" with an optional level digit or 'u');
  // throws RuntimeError when it cannot be opened.
  [[nodiscard]] int openFile(const char* mode) override;
  [[nodiscard]] int close() override;
  [[nodiscard]] BAMHandle* dup() override;
  // Writer: compression on the pool. Reader: with a pool of two or more
  // workers, the blocks ahead are inflated on it and (unless set off by
  // setRecordsAhead) the records after the one taken are read and checked
  // on it in batches; bam_read1, tell and seek give what they give without
  // (errors included, at the same record).
  void setAsync(thread_coop* pool, IOHandle::BlockDoneFn block_done, void* user,
                IOHandle::BudgetFn budget) override;
  void setRecordsAhead(bool on) override { recordsAhead_ = on; }
  BAMHandle::FetchState* newFetchState() override;
  [[nodiscard]] int readHeader() override;
  [[nodiscard]] int writeHeader() override;
  [[nodiscard]] int skipHeader() override;
  [[nodiscard]] int seekUnmapped() override;
  // Bytes read, 0 at end of file, -1 with the handle's error set. Every
  // length is checked against the record's block before it is used.
  [[nodiscard]] int bam_read1(bam1_t*& record) override;
  [[nodiscard]] int writeRecord(const bam1_t* record) override;
  int64_t tell() override;
  [[nodiscard]] int seek(int64_t voffset) override;
  [[nodiscard]] int flush() override;
  // Also refuses a header whose contigs are too long for a BAI index.
  void setIndex(BamIndexBase* index) override;
  int eofSize() override { return 28; }
  std::string indexSuffix() override { return ".bai"; }
  int64_t indexedReadCount() override;
  int isBgzf() override { return 1; }

  // Writes one record from record's core and the given data block; the
  // bytes written (dataLength + 36) or -1.
  [[nodiscard]] virtual int writeRaw(const bam1_t* record, int32_t dataLength, const uint8_t* data);
  // Keeps the next n bytes inside one BGZF block; throws on failure.
  void reserve(int64_t n);

  BGZFHandle* stream() const { return bgzf_; }

  // Reading ahead (see setAsync) need not go past virtual offset end.
  void setReadLimit(uint64_t end) override;

  class RecordAhead;
  // What reading one record found, kept until the record is taken.
  struct Outcome {
    int ret = 0;  // bam_read1's result
    int code = 0;
    std::string text;  // with code, the handle's error when ret < 0
    const uint8_t* readGroup = nullptr;
    bool tidWarning = false;  // the out-of-bound tid is also printed
    int64_t at = 0;           // virtual offsets before and after the record
    int64_t after = 0;
  };

 private:
  void copyStreamError();
  // The stream's error as the outcome's (EIO when it has none).
  void streamError(Outcome& o) const;
  // Reads one record from the stream into b, reporting into o alone: the
  // handle's state is left to apply, so that this can run ahead on a pool
  // task while the handle's user works on the records before.
  void readRecord(bam1_t*& b, Outcome& o) const;
  // Makes an outcome the handle's: its error, read group and warning.
  int apply(const bam1_t* b, const Outcome& o);
  // Waits for the records read ahead and drops them; the stream then stands
  // where the handle's user does.
  void settleAhead();
  // Reads exactly n bytes; false on a short read or a stream error.
  [[nodiscard]] bool readFully(void* dst, size_t n);

  BGZFHandle* bgzf_ = nullptr;  // owned
  int32_t owns_header_ = 0;
  std::unique_ptr<RecordAhead> ahead_;
  bool recordsAhead_ = true;
};

// Sanity test of a record before it is written or used.
bool bam_record_valid(const BAMHandle* handle, const bam1_t* record);
