#pragma once
// The blocked gzip stream of BAM files, bgzip-compressed VCF and their
// indexes: a series of independent gzip members of at most 64 KiB whose
// headers carry their compressed size, so that a position is addressable as
// a virtual offset (compressed address of a block << 16 | offset in its
// uncompressed data). Stacked on another handle, which it owns.
//
// Error bits (error()): 1 undecodable block data ("zlib error", or "CRC32
// mismatch"), 2 "corrupted or invalid header", 4 I/O error on the inner
// handle or "truncated file", 8 usage error (cleared by the next call).
// Bits 1, 2 and 4 are permanent.
#include <atomic>
#include <cstring>
#include <memory>

#include "io/iohandle.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

class BGZFHandle : public IOHandle {
 public:
  enum ErrorBits : uint32_t { kZlibError = 1, kHeaderError = 2, kIOError = 4, kUsageError = 8 };

  static constexpr int kMaxBlockData = 0xff00;   // uncompressed bytes per block
  static constexpr int kMaxBlockSize = 0x10000;  // compressed bytes per block
  static constexpr int kHeaderSize = 18;
  static constexpr int kFooterSize = 8;
  // Buffer of a buffered inner reader: several blocks, so that most blocks
  // lie whole inside it and are inflated from there without a copy.
  static constexpr int kReadBufferSize = 4 * kMaxBlockSize;
  static const uint8_t kEofMarker[28];

  // A writer exactly when inner is one. Levels outside 0..9 become -1 (the
  // default, 6). Sets the inner handle's buffer to 64 KiB. Never fails
  // otherwise: callers check error().
  BGZFHandle(IOHandle* inner, int level);
  ~BGZFHandle() override;

  [[nodiscard]] IOHandle* dup() override;
  [[nodiscard]] IOHandle* open(const char* path, const char* mode) override;
  [[nodiscard]] int close() override;
  [[nodiscard]] int setBufferSize(size_t n) override;
  [[nodiscard]] ssize_t read(void* dst, size_t n) override;
  [[nodiscard]] ssize_t write(const void* src, size_t n) override;
  // Reader: SEEK_SET to a virtual offset; tell (0, SEEK_CUR) on both sides.
  [[nodiscard]] int64_t seek(int64_t voff, int whence) override;
  [[nodiscard]] ssize_t read_until(void* dst, size_t n, char delim) override;
  // Writer: ends the current block (compressing it, or handing it to the pool).
  [[nodiscard]] int flush() override;
  // Appends the virtual-offset range [begin, end) of another BGZF stream by
  // copying whole compressed blocks; offsets receives, for each piece, the
  // source offset where it starts -> where it landed here.
  [[nodiscard]] int copy(IOHandle* src, int64_t begin, int64_t end, std::map<int64_t, int64_t>* offsets) override;
  int64_t size() override;
  int64_t mtime() override;
  // Writer: compression on the pool. Reader: with a pool of two or more
  // workers, the blocks after the one being read are inflated ahead on it
  // (block_done and budget unused); the results, errors included, are those
  // of reading without it. 1 when the pool is taken on, 0 when not.
  [[nodiscard]] int setAsync(thread_coop* pool, BlockDoneFn block_done, void* user, BudgetFn budget) override;
  // Pseudo virtual offset of the next byte written: block number << 16 | offset.
  int64_t virtualOffset() override;
  int error() const override;
  const char* errorString() const override;

  // Reader: read for callers that hold this class: bytes that lie inside the
  // current block are copied inline (record fields, mostly), anything else
  // goes through read.
  [[nodiscard]] ssize_t readFast(void* dst, size_t n) {
    if (const uint8_t* p = readInPlace(n)) {
      std::memcpy(dst, p, n);
      return static_cast<ssize_t>(n);
    }
    return read(dst, n);
  }
  // Reader: the next n bytes in place, consumed, when the current block holds
  // more than n of them; null (nothing consumed) otherwise. The bytes stay
  // valid until the next read moves to another block.
  [[nodiscard]] const uint8_t* readInPlace(size_t n) {
    if (errbits_ != 0 || block_offset_ >= block_length_ || n >= static_cast<size_t>(block_length_ - block_offset_))
      return nullptr;
    const uint8_t* p = block_.get() + block_offset_;
    block_offset_ += static_cast<int32_t>(n);
    return p;
  }
  // Reader: the virtual offset of the next byte, as seek(0, SEEK_CUR) gives it.
  int64_t tellRead() const { return (block_address_ << 16) | block_offset_; }
  // Reader: seeks to `voff` and returns where the next byte read from there
  // lies: voff itself, or, when voff is the end of its block (the way an
  // index may spell the end of a stretch), the start of the next block that
  // holds data; the end of the data at the end of the file. Two virtual
  // offsets name the same place exactly when their places are equal.
  // Leaves the reader there; -1 on failure.
  [[nodiscard]] int64_t seekPlace(int64_t voff);
  // Reader: the bytes from the reader's place to the end of its block (of
  // the next block that holds data, at the end of one) in place, consumed:
  // their number, 0 at the end of the data, -1 on failure. They stay valid
  // until the next call that reads or seeks.
  [[nodiscard]] ssize_t nextInBlock(const uint8_t** data);

  // Writer: room for up to n bytes in the current block, for text written
  // in place rather than built apart and copied by write; nullptr when they
  // would not fit (write them then). Valid until the next call.
  [[nodiscard]] char* writeSpace(size_t n) {
    if ((errbits_ & ~kUsageError) || !isWriter() || n > static_cast<size_t>(kMaxBlockData - block_offset_))
      return nullptr;
    return reinterpret_cast<char*>(block_.get() + block_offset_);
  }
  // Writer: the first n bytes at writeSpace's place are written, with the
  // blocks write would make of them: n, or -1.
  [[nodiscard]] ssize_t commitSpace(size_t n);
  // Writer: ends the current block first when n more bytes would not fit.
  [[nodiscard]] int reserve(size_t n);
  // Reader: turns the one-block cache on or off.
  void setCache(bool on);
  // Writer: waits for every queued block and accounts it; -1 on any failure.
  [[nodiscard]] int sync();
  // Writer: hands every complete block written so far on to the file,
  // leaving the current block open (the bytes written are those of a run
  // without it), so that a reader following the growing file sees them.
  [[nodiscard]] int pushBlocks();
  // Whether the inner data ends with the end-of-file marker.
  bool checkEOF();

  // Compresses len <= kMaxBlockData bytes into one complete block at out
  // (kMaxBlockSize bytes of room); the block size, or -1.
  [[nodiscard]] static int compressBlock(libdeflate_compressor* c, const void* data, int len, uint8_t* out);
  // The compressor for a level (-1..9); nullptr when it cannot be made.
  static libdeflate_compressor* newCompressor(int level);
  // The calling thread's compressor for a level (-1..9), made on first use
  // and kept until the thread ends; nullptr when it cannot be made.
  static libdeflate_compressor* threadCompressor(int level);

  // Writer: the blocks compression on the pool has made so far (0 without
  // it); each holds kMaxBlockSize bytes twice.
  int asyncBlocks() const;
  // Reader: the most blocks the read-ahead held at once since it was set up
  // (0 without one); never above kMaxAheadBlocks.
  int aheadPeak() const;
  // Inflating a block costs a small part of what compressing one does, so
  // a few blocks ahead keep a reader fed even when few readers share the
  // pool; each one more is 128 kB held per reader for the whole run.
  static constexpr int kMaxAheadBlocks = 8;
  // Reader: the read-ahead queues no block that starts past compressed
  // address (the end of the stretch the reader was sent to read); reading
  // on past it still works, block by block. A hint that stays until changed.
  void setReadLimit(int64_t address) { ahead_limit_ = address; }
  // Reader: blocks inflated ahead that the reader never took (dropped by
  // seeks or left at the end), for the statistics.
  int64_t aheadWasted() const { return ahead_wasted_; }

  class AsyncState;
  class ReadAhead;

 private:
  // What reading a compressed block found wrong: error bits and, with
  // kIOError, the code for errorString (0: truncated file).
  struct Fault {
    uint32_t bits = 0;
    int code = 0;
  };
  struct SharedTag {};
  BGZFHandle(SharedTag, IOHandle* inner, BGZFHandle* source);
  void initCodec();
  [[nodiscard]] ssize_t transfer(void* dst, size_t n, int delim);
  // Reads and checks one whole compressed block: its size, 0 at the end of
  // data, -1 with *fault set. *block is where its bytes are: inside the
  // inner handle's buffer when they lie whole there (valid until the next
  // call on the inner handle), else copied into buf (kMaxBlockSize bytes).
  [[nodiscard]] int readRawBlock(uint8_t* buf, const uint8_t** block, Fault* fault);
  void takeFault(const Fault& f);
  // Inflates a whole compressed block of total bytes into out (kMaxBlockSize
  // bytes of room) and checks its CRC: the error bits (0 when sound) and
  // whether the CRC was what failed; *length is the data length.
  static uint32_t inflateBlock(libdeflate_decompressor* d, const uint8_t* raw, int total, uint8_t* out,
                               int32_t* length, bool* crc_mismatch);
  // The read-ahead's side of setAsync, readBlock and seek (bgzf_readahead.cpp).
  [[nodiscard]] int setReadAhead(thread_coop* pool);
  [[nodiscard]] int readAheadBlock(uint8_t* target);
  // Queues the blocks after those queued until the read-ahead is full, none
  // starting past the read limit but, with need, the one the reader needs.
  void fillAhead(bool need);
  // Whether seeking to address needs no inner seek: the block is queued.
  bool aheadHolds(int64_t address) const;
  void dropAhead();
  // Loads the next block, inflating it into target (kMaxBlockSize bytes of
  // room; the block buffer or a caller's): 1, 0 at the end of data, -1 on error.
  [[nodiscard]] int readBlock(uint8_t* target);
  // The current block is used up: the next one becomes current.
  void retireBlock();
  void cacheCurrent();
  bool swapInCache(int64_t address);
  [[nodiscard]] int flushAsync();
  [[nodiscard]] int finishAsync();
  void setInnerError(int bits);
  void reportStats();

  IOHandle* inner_;
  BufferIOHandle* buffered_ = nullptr;  // inner_, when it is a buffered reader
  uint32_t errbits_ = 0;
  bool crc_mismatch_ = false;
  bool closed_ = false;
  int32_t level_;
  libdeflate_decompressor* decompressor_ = nullptr;
  std::unique_ptr<uint8_t[]> block_;
  int32_t block_length_ = 0;
  int32_t block_offset_ = 0;
  int64_t block_address_ = 0;
  int64_t next_address_ = 0;
  std::unique_ptr<uint8_t[]> cache_;
  int32_t cache_length_ = 0;
  int64_t cache_address_ = 0;
  int64_t cache_next_ = 0;
  int64_t block_index_ = 0;
  int64_t blocks_written_ = 0;
  std::unique_ptr<AsyncState> async_;
  std::unique_ptr<ReadAhead> ahead_;
  int64_t ahead_limit_ = INT64_MAX;
  int64_t ahead_wasted_ = 0;
  BlockDoneFn block_done_ = nullptr;
  BudgetFn budget_ = nullptr;
  void* user_ = nullptr;
  // Reader: seeks, reads, caches, hits. Writer: writes, cwaits, dwaits, 0.
  std::atomic<uint64_t> stats_[4] = {};
  BGZFHandle* stats_target_ = nullptr;
};

// Whether `h` is a BGZF reader whose data ends with the end-of-file block,
// as every writer that finished its stream leaves it; false for any other
// handle.
bool bgzf_stream_complete(IOHandle* h);

// As open_iohandle, then a BGZF layer (default level) when the last path
// component ends in exactly ".gz".
[[nodiscard]] IOHandle* open_iohandle_gz(const char* name, const char* mode);
