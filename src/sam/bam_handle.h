#pragma once
// The abstract handle on one alignment file (BAM, or CRAM once that reader
// exists), the region cursor that walks its records through the file's
// index, and the abstract index and index builder the formats implement.
//
// Handles report failures by return value and keep an error code and text
// (codes of the BAM reader: 32, 64, 128, 256); the fetch state and the other
// callers turn them into exceptions naming the file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/iohandle.h"
#include "sam/bam_record.h"

class FAHandle;
class thread_coop;

// (begin, end) BGZF virtual offsets of a stretch of the file.
using BamChunk = std::pair<uint64_t, uint64_t>;
using BamChunkList = std::vector<BamChunk>;

struct BamQueryResult {
  BamChunkList chunks;
};

// What an index records of one contig's records: the virtual offsets where
// they begin and end, and how many there are.
struct BamContigSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  int64_t records = 0;
};

// The index of one alignment file.
class BamIndexBase {
 public:
  // Writes the index file when the index was built while writing.
  virtual void save() = 0;
  virtual ~BamIndexBase() = default;
  virtual int queryResult(int tid, uint32_t beg, uint32_t end, BamQueryResult& result) = 0;
  // Appends the chunks that may hold records overlapping [beg, end) of tid.
  virtual int query(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) = 0;
  // The span of tid's records, when the index records it.
  virtual bool contigSpan(int /*tid*/, BamContigSpan& /*span*/) const { return false; }
  // The number of records without coordinates, -1 when the index does not say.
  virtual int64_t noCoorCount() const { return -1; }
  // The index file, for messages.
  virtual const char* fileName() const { return ""; }
};

// Warns, once per file for the whole run (not per worker's duplicate nor
// per reopening), that the file at path lacks `marker` (the end-of-file
// block or container of its format) and is probably cut short. Reading goes
// on, as samtools does.
void warn_missing_eof(const std::string& path, const char* marker);

class BAMHandle {
 public:
  // Per-handle counters, in this order.
  enum Stat { kFills, kSeeks, kFseeks, kRecords, kSkipped, kDropped, kFetched, kNumStats };

  class FetchState {
   public:
    explicit FetchState(BAMHandle* handle);
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;
    // Starts [start, end) of contig tid (tid < 0: records without
    // coordinates); records starting before minStart are not returned.
    virtual void fetch(int tid, int start, int end, int minStart);
    // Repositions the handle at voffset (no-op when already there); 0.
    [[nodiscard]] virtual int seek(int64_t voffset);
    virtual ~FetchState();
    // Reads the next record of the region into cur (null when exhausted).
    void next();
    // The header records are checked against: the handle's own unless
    // given (a duplicate has none).
    void setHeader(const bam_header* header) { header_ = header; }
    // The reading of contig tid will not go much past position pos (the end
    // of a shard): a handle reading ahead stops about the end of the index
    // chunks that hold the records there. A hint; reading never stops early.
    void setHorizon(int32_t tid, uint32_t pos);

    BAMHandle* handle;
    bam1_t* cur = nullptr;   // the record to take next; reused buffer
    bam1_t* last = nullptr;  // record read past the previous region
    int32_t tid = 0;
    int32_t start = -1;
    int32_t end = -1;
    int32_t minStart = -1;
    int32_t chunkIndex = -1;
    int32_t sequential = 0;
    BamChunkList chunks;

   private:
    // Negative: before the region; 0: inside; positive: past it.
    int classify(const bam1_t* b) const;
    bool readNoCoor();
    bool readChunk();
    void clear();
    [[noreturn]] void fail(const char* text) const;
    // A failed seek: what the handle says went wrong, else damage.
    [[noreturn]] void failSeek() const;

    // Every record read is checked against its contig's length and, in
    // file order, against the record before it; the first one of an index
    // chunk must be on the contig asked for. A record out of place would
    // otherwise end its contig's reading early and lose those after it.
    void check(const bam1_t* b);
    // Where a record sorts: contigs in header order, records without
    // coordinates last (their positions, all -1, in any order).
    static uint64_t sortKey(const bam1_core_t& c) {
      return uint64_t(uint32_t(c.tid)) << 32 | (c.tid < 0 ? 0u : uint32_t(c.pos) + 1u);
    }
    // Throws what check found wrong with b.
    [[noreturn, gnu::cold, gnu::noinline]] void refuse(const bam1_t* b) const;
    // Moves to index chunk k, noting whether reading goes on in file order.
    void enterChunk(int32_t k);
    // Tells the handle how far reading may go: end, or the horizon when
    // that comes first.
    void limitReading(uint64_t end);
    // The records of contig tid are over: next is the record after them
    // (null at the end of the file). Checks them against the index.
    void contigEnded(const bam1_t* next);
    void loadSpan();
    // "contig:position" (1-based), or "*" without a contig.
    std::string where(int32_t tid, int64_t pos) const;
    const char* contigName(int32_t t) const;

    const bam_header* header_ = nullptr;
    // The sort key of the record read last, when the next one follows it in
    // the file (else 0, which every record passes).
    uint64_t prevKey_ = 0;
    bool chunkStart_ = false;  // the next record read begins an index chunk
    // A pass over tid's records from the first one, in file order: counted
    // against the index.
    bool counting_ = false;
    int64_t passRecords_ = 0;
    int32_t spanTid_ = -1;
    bool hasSpan_ = false;
    BamContigSpan span_;
    // The same for the records without coordinates.
    bool countingNoCoor_ = false;
    int32_t horizonTid_ = -1;
    uint64_t horizon_ = UINT64_MAX;
  };

  BAMHandle(const char* path, const std::string& format);
  BAMHandle(IOHandle* stream, const char* path, const std::string& format);
  BAMHandle(const BAMHandle&) = delete;
  BAMHandle& operator=(const BAMHandle&) = delete;
  virtual ~BAMHandle();

  [[nodiscard]] virtual int openFile(const char* mode) = 0;
  [[nodiscard]] virtual int close() = 0;
  virtual void setReference(FAHandle* reference) { reference_ = reference; }
  [[nodiscard]] virtual bool setOptions(const std::map<std::string, std::string>& options);
  [[nodiscard]] virtual BAMHandle* dup() = 0;
  virtual int error() { return error_; }
  virtual const char* errorString() { return error_text_.c_str(); }
  virtual void setAsync(thread_coop* pool, IOHandle::BlockDoneFn block_done, void* user,
                        IOHandle::BudgetFn budget) = 0;
  // Whether a reader that reads ahead (setAsync) also reads and checks the
  // records ahead on the pool, or only inflates blocks there (on by default;
  // set before setAsync). A hint: records come out the same either way.
  virtual void setRecordsAhead(bool /*on*/) {}
  virtual FetchState* newFetchState() = 0;
  [[nodiscard]] virtual int readHeader() = 0;
  [[nodiscard]] virtual int writeHeader() = 0;
  [[nodiscard]] virtual int skipHeader() = 0;
  [[nodiscard]] virtual int seekUnmapped() = 0;
  [[nodiscard]] virtual int bam_read1(bam1_t*& record) = 0;
  [[nodiscard]] virtual int writeRecord(const bam1_t* record) = 0;
  virtual int64_t tell() = 0;
  [[nodiscard]] virtual int seek(int64_t voffset) = 0;
  [[nodiscard]] virtual int flush() = 0;
  virtual void setIndex(BamIndexBase* index);
  virtual void setHeader(bam_header* header) { header_ = header; }
  virtual int eofSize() = 0;
  virtual std::string indexSuffix() = 0;
  virtual int64_t indexedReadCount() { return 0; }
  virtual int isBgzf() { return 0; }
  // A reader that reads ahead (see setAsync) need not go past virtual
  // offset end (UINT64_MAX: no end known) until the next seek; a hint only.
  virtual void setReadLimit(uint64_t /*end*/) {}
  // Reading will not go much past virtual offset end (about the end of a
  // shard; UINT64_MAX: no such bound). A hint for readers whose read limit
  // is too near to read ahead by.
  virtual void setReadHorizon(uint64_t /*end*/) {}

  // The header, read on first use; null when reading fails.
  bam_header* header();
  // The header held now, without reading it.
  bam_header* currentHeader() const { return header_; }
  BamIndexBase* index() const { return index_; }
  const std::string& path() const { return path_; }
  const std::string& format() const { return format_; }
  FAHandle* reference() const { return reference_; }

  // What bam_aux_find(record, "RG") gives, as the reader found it while
  // checking the record: true when record is the one the last bam_read1
  // filled and still holds that data; false (nothing known) otherwise.
  bool knownReadGroup(const bam1_t* record, const uint8_t*& value) const {
    if (!record || record != hint_.record || record->data != hint_.data || record->data_len != hint_.length)
      return false;
    value = hint_.readGroup ? record->data + (hint_.readGroup - hint_.data) : nullptr;
    return true;
  }

  // Counters: a duplicate counts into its own, added to its source's when it
  // is destroyed.
  void count(Stat s, int64_t n = 1) { stats_[s] += n; }
  int64_t stat(Stat s) const { return stats_[s]; }

  // Opens an input for reading, by the file's magic; with loadIndex its
  // index must exist. Throws on failure. Choosing the format needs every
  // format, so these live above them, in reads/alignment_open.cpp.
  static std::unique_ptr<BAMHandle> open(const char* path, FAHandle* reference, bool loadIndex);
  // The same on an open stream (taken over); format "CRAM" (any case) or BAM.
  static std::unique_ptr<BAMHandle> open(IOHandle* stream, const char* path, const std::string& format,
                                         FAHandle* reference, bool loadIndex);

 protected:
  void setError(int code, const char* text) {
    error_ = code;
    error_text_ = text ? text : "";
  }
  // Makes this handle's counters flow into source's on destruction.
  void shareStatsWith(BAMHandle* source) { shared_stats_ = source->stats_; }
  // Readers: notes the RG value found in the record just read (null: none),
  // or forgets it (record null).
  void noteReadGroup(const bam1_t* record, const uint8_t* value) {
    hint_.record = record;
    hint_.data = record ? record->data : nullptr;
    hint_.length = record ? record->data_len : 0;
    hint_.readGroup = value;
  }

  std::string path_;
  std::string format_;
  bam_header* header_ = nullptr;
  BamIndexBase* index_ = nullptr;
  int32_t owns_index_ = 0;
  FAHandle* reference_ = nullptr;
  IOHandle* stream_ = nullptr;
  int32_t error_ = 0;
  std::string error_text_;
  int64_t stats_[kNumStats] = {};
  int64_t* shared_stats_ = nullptr;

 private:
  struct ReadGroupHint {
    const bam1_t* record = nullptr;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    const uint8_t* readGroup = nullptr;
  } hint_;
};
