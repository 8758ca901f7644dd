#pragma once
// The BAM reader and writer: header and records in the BAM layout over a
// BGZF stream, positioning by virtual offsets, and independent readers on
// the same file for worker threads.
#include <cstdint>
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
  void setAsync(thread_coop* pool, IOHandle::BlockDoneFn block_done, void* user,
                IOHandle::BudgetFn budget) override;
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

 private:
  void copyStreamError();
  // Reads exactly n bytes; false on a short read or a stream error.
  [[nodiscard]] bool readFully(void* dst, size_t n);

  BGZFHandle* bgzf_ = nullptr;  // owned
  int32_t owns_header_ = 0;
};

// Sanity test of a record before it is written or used.
bool bam_record_valid(const BAMHandle* handle, const bam1_t* record);
