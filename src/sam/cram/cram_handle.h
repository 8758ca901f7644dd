#pragma once
// The CRAM alignment file behind the BAMHandle interface: records decoded
// and encoded through the codec, virtual offsets of (container, slice),
// region reading through the CRAM index, independent readers for worker
// threads, and the options of --cram_read_options / cram_write_options.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "sam/bam_handle.h"
#include "sam/cram/cram_entry.h"
#include "sam/cram/cram_index.h"
#include "sam/cram/cram_ref.h"
#include "sam/cram/cram_slice_ahead.h"

class CRAMImpl : public BAMHandle {
 public:
  class FetchState : public BAMHandle::FetchState {
   public:
    using BAMHandle::FetchState::FetchState;
    // Narrows decoding to the region's contig from its start first, so that
    // containers and slices before it are stepped over. Not to its end: the
    // next region often reads on from where this one stops, and a decoder
    // that had stopped at a container past the end would give it nothing.
    // Records past the end are the fetch state's to tell.
    // A virtual offset names a slice, not a record: a region that does not
    // read on from the last one restarts the slice its first chunk names,
    // even the one being read, or records read past the last region would
    // be lost.
    void fetch(int tid, int start, int end, int minStart) override;
  };

  explicit CRAMImpl(const char* path);
  CRAMImpl(IOHandle* stream, const char* path);
  ~CRAMImpl() override;

  // Mode "r" or "w"; throws RuntimeError when the file cannot be opened.
  [[nodiscard]] int openFile(const char* mode) override;
  [[nodiscard]] int close() override;
  void setReference(FAHandle* reference) override;
  // Applies a key/value option map; an unknown key prints the option help
  // and throws InvalidArgument, a refused value throws too. Nothing is
  // applied unless every key is known.
  [[nodiscard]] bool setOptions(const std::map<std::string, std::string>& options) override;
  [[nodiscard]] BAMHandle* dup() override;
  // Reader: with a pool of two or more workers, the slices of the next
  // containers are read and decoded ahead on it (see CramSliceAhead);
  // records, errors and messages come as without. The
  // read limit (one slice, as the index gives chunks) is left: reading ahead
  // stops at the horizon instead, and at the end of the range's contig.
  void setAsync(thread_coop* pool, IOHandle::BlockDoneFn, void*, IOHandle::BudgetFn) override;
  void setReadHorizon(uint64_t end) override;
  BAMHandle::FetchState* newFetchState() override;
  [[nodiscard]] int readHeader() override;
  [[nodiscard]] int writeHeader() override;
  [[nodiscard]] int skipHeader() override;
  [[nodiscard]] int seekUnmapped() override;
  [[nodiscard]] int bam_read1(bam1_t*& record) override;
  [[nodiscard]] int writeRecord(const bam1_t* record) override;
  int64_t tell() override;
  [[nodiscard]] int seek(int64_t voffset) override;
  [[nodiscard]] int flush() override;
  void setIndex(BamIndexBase* index) override;
  void setHeader(bam_header* header) override;
  int eofSize() override { return 38; }
  std::string indexSuffix() override { return ".crai"; }
  int64_t indexedReadCount() override { return 0; }
  int isBgzf() override { return 0; }

  // The help of the read or write option list, on standard error.
  static void printOptionsHelp(bool write);
  // Checks an option list before any CRAM is open (a run whose inputs are
  // all BAM still refuses a list it could not honour): unknown keys print
  // the help and throw InvalidArgument, as setOptions does; so do values of
  // the read list's integer keys that are not whole integers.
  static void checkOptions(bool write, const std::map<std::string, std::string>& options);

  // Appends the index records of an encoded container that is about to be
  // written at the stream's current position.
  void collectIndexEntries(const cram_container_rec* c, std::deque<CraiRecord>& out);
  // Writes a container staged in another file (read from `staging` at
  // `position`), renumbering its records, and moves the records of `queue`
  // from *cursor that belong to it to the offsets written; 0 or -1.
  [[nodiscard]] int writeContainer(cram_container_rec* c, int64_t position, IOHandle* staging,
                                   std::deque<CraiRecord>& queue, size_t* cursor);

  cram_descriptor* descriptor() const { return fd_; }

 private:
  void setWriteError();
  // Starts reading ahead on pool_ anew (after what it decodes with changed),
  // or stops it.
  void restartAhead();
  void stopAhead();
  void applyOption(const std::string& list, const std::string& key, const std::string& value);

  cram_descriptor* fd_ = nullptr;
  RefHandle* ref_handle_ = nullptr;
  RefHandle* own_ref_handle_ = nullptr;  // a duplicate's own reader
  int32_t write_mode_ = 0;
  int32_t at_end_ = 0;
  // Reading stopped at the end of the data or range, or a new region must
  // seek: the position is past every chunk until the next seek.
  int32_t detached_ = 0;
  int32_t owns_header_ = 0;
  thread_coop* pool_ = nullptr;
  uint64_t horizon_ = UINT64_MAX;
  std::unique_ptr<CramSliceAhead> ahead_;
};
