#include "io/bgzf/bgzf_handle.h"

#include <libdeflate.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/codec/crc32.h"
#include "base/errfmt.h"
#include "io/bgzf/bgzf_async.h"
#include "io/bgzf/bgzf_readahead.h"
#include "io/iohandle_open.h"

const uint8_t BGZFHandle::kEofMarker[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                            0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

// Compressed bytes of a block being read, copied or compressed on this thread.
uint8_t* scratch_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buf;
  if (!buf) buf.reset(new uint8_t[BGZFHandle::kMaxBlockSize]);
  return buf.get();
}

// The checksum of a whole block: libdeflate's unless our 512-bit kernel runs
// here, which is faster still. Every block written and read passes through it.
uint32_t block_crc(const void* data, size_t len) {
  return crc32_wide_supported() ? crc32_folding(0, data, len) : libdeflate_crc32(0, data, len);
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// The fixed fields of a block header; BSIZE is checked by the caller.
bool valid_header(const uint8_t* h) {
  return h[0] == 31 && h[1] == 139 && h[2] == 8 && (h[3] & 4) != 0 && le16(h + 10) == 6 && h[12] == 'B' &&
         h[13] == 'C' && le16(h + 14) == 2;
}

std::mutex& stats_mutex() {
  static std::mutex m;
  return m;
}

bool dump_stats_enabled() {
  static const bool on = getenv("BGZF_DUMPSTAT") != nullptr;
  return on;
}

}  // namespace

bool bgzf_stream_complete(IOHandle* h) {
  auto* bgzf = dynamic_cast<BGZFHandle*>(h);
  return bgzf && !bgzf->isWriter() && bgzf->checkEOF();
}

IOHandle* open_iohandle_gz(const char* name, const char* mode) {
  IOHandle* h = open_iohandle(name, mode);
  if (!h) return nullptr;
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  if (dot && strcmp(dot, ".gz") == 0) return new BGZFHandle(h, -1);
  return h;
}

libdeflate_compressor* BGZFHandle::newCompressor(int level) {
  return libdeflate_alloc_compressor(level < 0 || level > 9 ? 6 : level);
}

libdeflate_compressor* BGZFHandle::threadCompressor(int level) {
  // A compressor carries nothing from one block to the next, so any will
  // do for any block. One per thread instead of one per writer and per
  // block in flight: at about 0.7 MB each, those were the larger part of a
  // many-threaded run's memory.
  struct Cache {
    libdeflate_compressor* byLevel[10] = {};
    ~Cache() {
      for (libdeflate_compressor* c : byLevel) libdeflate_free_compressor(c);
    }
  };
  thread_local Cache cache;
  const int l = level < 0 || level > 9 ? 6 : level;
  if (!cache.byLevel[l]) cache.byLevel[l] = newCompressor(l);
  return cache.byLevel[l];
}

int BGZFHandle::compressBlock(libdeflate_compressor* c, const void* data, int len, uint8_t* out) {
  static const uint8_t header[kHeaderSize] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C', 2, 0, 0, 0};
  memcpy(out, header, kHeaderSize);
  size_t room = kMaxBlockSize - kHeaderSize - kFooterSize;
  size_t clen = libdeflate_deflate_compress(c, data, static_cast<size_t>(len), out + kHeaderSize, room);
  if (clen == 0) return -1;
  int total = static_cast<int>(kHeaderSize + clen + kFooterSize);
  uint8_t* footer = out + kHeaderSize + clen;
  put32(footer, block_crc(data, static_cast<size_t>(len)));
  put32(footer + 4, static_cast<uint32_t>(len));
  put16(out + 16, static_cast<uint32_t>(total - 1));
  return total;
}

BGZFHandle::BGZFHandle(IOHandle* inner, int level)
    : inner_(inner), level_(level < 0 || level > 9 ? -1 : level), block_(new uint8_t[kMaxBlockSize]) {
  mode_ = inner && inner->isWriter() ? kWriteMode : 0;
  initCodec();
  if (!inner_) return;
  buffered_ = isWriter() ? nullptr : dynamic_cast<BufferIOHandle*>(inner_);
  // A size hint: a stream just opened has nothing to flush, and a failure
  // is left in the inner handle's error.
  (void)inner_->setBufferSize(buffered_ ? kReadBufferSize : kMaxBlockSize);
}

BGZFHandle::BGZFHandle(SharedTag, IOHandle* inner, BGZFHandle* source)
    : inner_(inner), level_(source->level_), block_(new uint8_t[kMaxBlockSize]) {
  mode_ = kShared;
  stats_target_ = source;
  if (source->cache_) cache_.reset(new uint8_t[kMaxBlockSize]);
  initCodec();
  buffered_ = dynamic_cast<BufferIOHandle*>(inner_);
  // A size hint on a fresh reader, which has nothing to flush.
  (void)inner_->setBufferSize(buffered_ ? kReadBufferSize : kMaxBlockSize);
}

void BGZFHandle::initCodec() {
  if (isWriter()) {
    libdeflate_compressor* c = threadCompressor(level_);
    // Every block must fit its 64 KiB frame whatever the data.
    if (c)
      assert(libdeflate_deflate_compress_bound(c, kMaxBlockData) <=
                 static_cast<size_t>(kMaxBlockSize - kHeaderSize - kFooterSize) &&
             "compressBound(0xff00) < 0x10000");
    if (!c) errbits_ |= kZlibError;
  } else {
    decompressor_ = libdeflate_alloc_decompressor();
    if (!decompressor_) errbits_ |= kZlibError;
  }
}

BGZFHandle::~BGZFHandle() {
  if (!closed_) {
    try {
      (void)close();  // a destructor has no one to tell; callers that care close first
    } catch (...) {
      // A compression task failed with an exception nobody waited for:
      // the stream is incomplete, which close's result could not report here.
    }
  }
  reportStats();
  libdeflate_free_decompressor(decompressor_);
  delete inner_;
}

void BGZFHandle::reportStats() {
  if (!dump_stats_enabled()) return;
  uint64_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = stats_[i].load();
  std::lock_guard<std::mutex> lock(stats_mutex());
  if (stats_target_) {
    for (int i = 0; i < 4; ++i) stats_target_->stats_[i] += s[i];
    return;
  }
  if (!isWriter() && s[0] != 0) {
    fprintf(stderr, QM_FMT("bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n"), (unsigned long)s[0],
            (unsigned long)s[1], (unsigned long)s[2], (unsigned long)s[3], (long)(inner_ ? inner_->size() : -1));
  } else if (isWriter() && s[0] != 0) {
    fprintf(stderr, QM_FMT("bgzf: %lu/%lu/%lu writes/cwaits/dwaits\n"), (unsigned long)s[0], (unsigned long)s[1],
            (unsigned long)s[2]);
  }
}

void BGZFHandle::setInnerError(int bits) {
  errbits_ |= static_cast<uint32_t>(bits);
  error_ = inner_ ? inner_->error() : EBADF;
}

IOHandle* BGZFHandle::dup() {
  if (isWriter() || !inner_) {
    errbits_ |= kUsageError;
    return nullptr;
  }
  IOHandle* d = inner_->dup();
  if (!d) {
    setInnerError(kIOError);
    return nullptr;
  }
  return new BGZFHandle(SharedTag{}, d, this);
}

IOHandle* BGZFHandle::open(const char* path, const char* mode) {
  if (!inner_) {
    errbits_ |= kUsageError;
    return nullptr;
  }
  IOHandle* h = inner_->open(path, mode);
  if (!h) return nullptr;
  bool given = mode && (strchr(mode, 'u') || strpbrk(mode, "0123456789"));
  return new BGZFHandle(h, given ? bgzf_mode_level(mode) : level_);
}

int BGZFHandle::setBufferSize(size_t n) {
  if (!inner_) return 0;
  if (isWriter() && flush() != 0) return -1;
  return inner_->setBufferSize(n);
}

int64_t BGZFHandle::size() { return inner_ ? inner_->size() : -1; }

int64_t BGZFHandle::mtime() { return inner_ ? inner_->mtime() : -1; }

int64_t BGZFHandle::virtualOffset() { return (block_index_ << 16) | block_offset_; }

int BGZFHandle::error() const { return static_cast<int>(errbits_); }

const char* BGZFHandle::errorString() const {
  if (errbits_ & kIOError) {
    if (error_ == 0) return "truncated file";
    return inner_ ? inner_->errorString() : strerror(error_);
  }
  if (errbits_ & kHeaderError) return "corrupted or invalid header";
  if (errbits_ & kZlibError) return crc_mismatch_ ? "CRC32 mismatch" : "zlib error";
  if (errbits_ & kUsageError) return "usage error";
  return inner_ ? inner_->errorString() : strerror(error_);
}

// ---- reading ----

void BGZFHandle::takeFault(const Fault& f) {
  errbits_ |= f.bits;
  if (f.bits & kIOError) error_ = f.code;
}

int BGZFHandle::readRawBlock(uint8_t* buf, const uint8_t** block, Fault* fault) {
  if (buffered_) {
    const uint8_t* head = reinterpret_cast<const uint8_t*>(buffered_->peek(kHeaderSize));
    if (head && valid_header(head)) {
      int total = le16(head + 16) + 1;
      if (total >= kHeaderSize + kFooterSize &&
          reinterpret_cast<const uint8_t*>(buffered_->peek(static_cast<size_t>(total))) == head) {
        buffered_->consume(static_cast<size_t>(total));
        *block = head;
        return total;
      }
    }
    // A block that runs past the buffer, a damaged header or the end of
    // the data: the copying path below reads on and reports.
  }
  *block = buf;
  ssize_t got = inner_->read(buf, kHeaderSize);
  if (got == 0) return 0;
  if (got < 0) {
    *fault = {kIOError, inner_->error()};
    return -1;
  }
  int bsize = got == kHeaderSize ? le16(buf + 16) : 0;
  // Fewer than 26 bytes cannot hold the fixed fields of a block.
  if (got != kHeaderSize || !valid_header(buf) || bsize + 1 < kHeaderSize + kFooterSize) {
    *fault = {kHeaderError, 0};
    return -1;
  }
  size_t rest = static_cast<size_t>(bsize + 1 - kHeaderSize);
  got = inner_->read(buf + kHeaderSize, rest);
  if (got != static_cast<ssize_t>(rest)) {
    *fault = {kIOError, got < 0 ? inner_->error() : 0};  // a short count is a truncated file
    return -1;
  }
  return bsize + 1;
}

int BGZFHandle::readBlock(uint8_t* target) {
  if (!inner_) {
    errbits_ |= kUsageError;
    return -1;
  }
  if (cache_ && swapInCache(next_address_)) return 1;
  if (errbits_ & ~kUsageError) return -1;
  if (ahead_) return readAheadBlock(target);
  const uint8_t* raw = nullptr;
  block_address_ = next_address_;
  Fault fault;
  int total = readRawBlock(scratch_buffer(), &raw, &fault);
  if (total <= 0) {
    takeFault(fault);
    block_length_ = 0;
    return total;
  }
  next_address_ += total;
  stats_[1]++;
  bool crc = false;
  if (uint32_t bits = inflateBlock(decompressor_, raw, total, target, &block_length_, &crc)) {
    block_length_ = 0;
    crc_mismatch_ = crc_mismatch_ || crc;
    errbits_ |= bits;
    return -1;
  }
  return 1;
}

uint32_t BGZFHandle::inflateBlock(libdeflate_decompressor* d, const uint8_t* raw, int total, uint8_t* out,
                                  int32_t* length, bool* crc_mismatch) {
  size_t clen = static_cast<size_t>(total - kHeaderSize - kFooterSize);
  const uint8_t* footer = raw + total - kFooterSize;
  uint32_t isize = le32(footer + 4);
  size_t produced = 0;
  *length = 0;
  if (isize > static_cast<uint32_t>(kMaxBlockSize) ||
      libdeflate_deflate_decompress(d, raw + kHeaderSize, clen, out, kMaxBlockSize, &produced) !=
          LIBDEFLATE_SUCCESS ||
      produced != isize)
    return kZlibError;
  if (block_crc(out, produced) != le32(footer)) {
    *crc_mismatch = true;
    return kZlibError;
  }
  *length = static_cast<int32_t>(produced);
  return 0;
}

// Moves the current block into the cache when that keeps the later of the two.
void BGZFHandle::cacheCurrent() {
  if (cache_address_ < block_address_ && block_length_ > 0) {
    std::swap(cache_, block_);
    cache_length_ = block_length_;
    cache_address_ = block_address_;
    cache_next_ = next_address_;
    stats_[2]++;
  }
}

// Makes the cached block at address current: true on a hit.
bool BGZFHandle::swapInCache(int64_t address) {
  if (cache_address_ != address || cache_length_ <= 0) return false;
  std::swap(cache_, block_);
  std::swap(cache_length_, block_length_);
  std::swap(cache_address_, block_address_);
  std::swap(cache_next_, next_address_);
  // The read-ahead moves the inner handle itself, when it must.
  if (!ahead_ && inner_->seek(next_address_, SEEK_SET) < 0) {
    setInnerError(kIOError);
    return false;
  }
  stats_[3]++;
  return true;
}

void BGZFHandle::retireBlock() {
  if (cache_) cacheCurrent();
  block_address_ = next_address_;
  block_length_ = 0;
  block_offset_ = 0;
}

ssize_t BGZFHandle::transfer(void* dst, size_t n, int delim) {
  errbits_ &= ~kUsageError;
  if (errbits_) return -1;
  if (n == 0) return 0;
  if (isWriter()) {
    errbits_ |= kUsageError;
    return -1;
  }
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t total = 0;
  while (n > 0) {
    if (block_length_ == 0 && block_offset_ == 0 && delim < 0 && !cache_ && n >= kMaxBlockSize) {
      // The whole next block fits the caller's buffer: inflate it there and
      // skip the copy through the block buffer.
      int r = readBlock(out + total);
      if (r < 0) return -1;
      if (r == 0) break;
      total += static_cast<size_t>(block_length_);
      n -= static_cast<size_t>(block_length_);
      retireBlock();
      continue;
    }
    if (block_length_ == 0) {
      int r = readBlock(block_.get());
      if (r < 0) return -1;
      if (r == 0) break;
    }
    if (block_offset_ > block_length_) {
      // A virtual offset past the end of its block addresses nothing.
      errbits_ |= kUsageError;
      return -1;
    }
    size_t take = static_cast<size_t>(block_length_ - block_offset_);
    if (n < take) take = n;
    const uint8_t* from = block_.get() + block_offset_;
    if (delim >= 0 && take > 0) {
      const void* hit = memchr(from, delim, take);
      if (hit) {
        take = static_cast<size_t>(static_cast<const uint8_t*>(hit) - from) + 1;
        n = take;
      }
    }
    memcpy(out + total, from, take);
    block_offset_ += static_cast<int32_t>(take);
    total += take;
    n -= take;
    if (block_offset_ == block_length_) retireBlock();
  }
  return static_cast<ssize_t>(total);
}

ssize_t BGZFHandle::read(void* dst, size_t n) { return transfer(dst, n, -1); }

ssize_t BGZFHandle::read_until(void* dst, size_t n, char delim) {
  return transfer(dst, n, static_cast<unsigned char>(delim));
}

int64_t BGZFHandle::seek(int64_t voff, int whence) {
  if (voff == 0 && whence == SEEK_CUR) {
    // A writer without blocks in flight or errors has nothing to wait for:
    // the index asks for its place after every line.
    if (isWriter() && (async_ || block_done_ || errbits_) && sync() < 0) return -1;
    return (block_address_ << 16) | block_offset_;
  }
  errbits_ &= ~kUsageError;
  if (whence != SEEK_SET || isWriter() || !inner_ || voff < 0) {
    errbits_ |= kUsageError;
    return -1;
  }
  int64_t a = voff >> 16;
  int32_t o = static_cast<int32_t>(voff & 0xffff);
  if (a == block_address_) {
    block_offset_ = o;
    return voff;
  }
  stats_[0]++;
  if (cache_ && cache_address_ == a && cache_length_ > 0) {
    if (!swapInCache(a)) return -1;
    block_offset_ = o;
    return voff;
  }
  if (cache_) cacheCurrent();
  block_address_ = next_address_ = a;
  block_offset_ = o;
  block_length_ = 0;
  // A block the read-ahead holds is served from there, wherever the inner
  // handle stands; anything else starts it afresh from here.
  if (ahead_ && aheadHolds(a)) return voff;
  if (ahead_) dropAhead();
  if (inner_->seek(a, SEEK_SET) < 0) {
    setInnerError(kIOError);
    return -1;
  }
  if (ahead_) ahead_->setInnerAt(a);
  return voff;
}

int64_t BGZFHandle::seekPlace(int64_t voff) {
  if (seek(voff, SEEK_SET) < 0) return -1;
  // Load the block (a seek inside the current one keeps it) and step over
  // the ends of blocks, empty blocks among them, as a read would.
  for (;;) {
    if (block_length_ == 0) {
      const int r = readBlock(block_.get());
      if (r < 0) return -1;
      if (r == 0) break;
    }
    if (block_offset_ > block_length_) {
      errbits_ |= kUsageError;
      return -1;
    }
    if (block_offset_ < block_length_) break;
    retireBlock();
  }
  return tellRead();
}

ssize_t BGZFHandle::nextInBlock(const uint8_t** data) {
  if (isWriter() || seekPlace(tellRead()) < 0) return -1;
  if (block_offset_ >= block_length_) return 0;
  *data = block_.get() + block_offset_;
  const ssize_t n = block_length_ - block_offset_;
  block_offset_ = block_length_;
  return n;
}

void BGZFHandle::setCache(bool on) {
  if (isWriter()) return;
  if (on && !cache_) {
    cache_.reset(new uint8_t[kMaxBlockSize]);
    cache_length_ = 0;
    cache_address_ = -1;
  } else if (!on) {
    cache_.reset();
    cache_length_ = 0;
  }
}

bool BGZFHandle::checkEOF() {
  if (!inner_) return false;
  int64_t here = inner_->seek(0, SEEK_CUR);
  if (here < 0) return false;
  uint8_t tail[sizeof kEofMarker];
  bool ok = inner_->seek(-static_cast<int64_t>(sizeof tail), SEEK_END) >= 0 &&
            inner_->read(tail, sizeof tail) == static_cast<ssize_t>(sizeof tail) &&
            memcmp(tail, kEofMarker, sizeof tail) == 0;
  if (inner_->seek(here, SEEK_SET) < 0) return false;
  return ok;
}

// ---- writing ----

ssize_t BGZFHandle::write(const void* src, size_t n) {
  errbits_ &= ~kUsageError;
  if (errbits_) return -1;
  if (!isWriter()) {
    errbits_ = kUsageError;
    return -1;
  }
  const uint8_t* in = static_cast<const uint8_t*>(src);
  size_t left = n;
  while (left > 0) {
    size_t room = static_cast<size_t>(kMaxBlockData - block_offset_);
    size_t take = left < room ? left : room;
    memcpy(block_.get() + block_offset_, in, take);
    block_offset_ += static_cast<int32_t>(take);
    in += take;
    left -= take;
    if (block_offset_ == kMaxBlockData && flush() < 0) return -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t BGZFHandle::commitSpace(size_t n) {
  errbits_ &= ~kUsageError;
  if (errbits_) return -1;
  if (!isWriter() || n > static_cast<size_t>(kMaxBlockData - block_offset_)) {
    errbits_ = kUsageError;
    return -1;
  }
  block_offset_ += static_cast<int32_t>(n);
  // A full block goes at once, as write sends it.
  if (block_offset_ == kMaxBlockData && flush() < 0) return -1;
  return static_cast<ssize_t>(n);
}

int BGZFHandle::reserve(size_t n) {
  if (static_cast<size_t>(block_offset_) + n > static_cast<size_t>(kMaxBlockData)) return flush();
  return 0;
}

int BGZFHandle::flush() {
  errbits_ &= ~kUsageError;
  if (errbits_) return -1;
  if (!isWriter() || !inner_) {
    errbits_ = kUsageError;
    return -1;
  }
  if (block_offset_ == 0) return 0;
  if (async_) return flushAsync();
  uint8_t* out = scratch_buffer();
  libdeflate_compressor* c = threadCompressor(level_);
  int total = c ? compressBlock(c, block_.get(), block_offset_, out) : -1;
  if (total < 0) {
    errbits_ |= kZlibError;
    return -1;
  }
  if (inner_->write(out, static_cast<size_t>(total)) != total) {
    setInnerError(kIOError);
    return -1;
  }
  if (block_done_)
    block_done_(user_, static_cast<uint64_t>((blocks_written_ << 16) | block_offset_),
                static_cast<uint64_t>((block_address_ << 16) | block_offset_));
  block_address_ += total;
  blocks_written_++;
  block_index_++;
  block_offset_ = 0;
  return 0;
}

int BGZFHandle::pushBlocks() {
  errbits_ &= ~kUsageError;
  if (errbits_) return -1;
  if (!isWriter() || !inner_) {
    errbits_ = kUsageError;
    return -1;
  }
  // Once the queue is drained no pool task writes to the inner handle, so
  // flushing it from this thread races with nothing.
  if (sync() < 0) return -1;
  if (inner_->flush() < 0) {
    setInnerError(kIOError);
    return -1;
  }
  return 0;
}

int BGZFHandle::close() {
  if (closed_) return errbits_ & ~kUsageError ? -1 : 0;
  closed_ = true;
  if (!inner_) return 0;
  int result = 0;
  if (isWriter()) {
    int r = flush();
    // The pool must not keep compressing into a handle that is going away.
    if ((async_ || block_done_) && finishAsync() < 0) r = -1;
    if (r < 0) {
      result = -1;
    } else if (inner_->write(kEofMarker, sizeof kEofMarker) != static_cast<ssize_t>(sizeof kEofMarker) ||
               inner_->flush() != 0) {
      setInnerError(kIOError);
      result = -1;
    } else {
      block_address_ += sizeof kEofMarker;
      blocks_written_++;
      block_index_++;
      block_offset_ = 0;
    }
  } else {
    errbits_ &= ~kUsageError;
    ahead_.reset();
    libdeflate_free_decompressor(decompressor_);
    decompressor_ = nullptr;
    if (errbits_) result = -1;
  }
  if (inner_->close() != 0) {
    if (result == 0) setInnerError(kIOError);
    result = -1;
  }
  return result;
}

// ---- copying whole blocks ----

int BGZFHandle::copy(IOHandle* srcHandle, int64_t begin, int64_t end, std::map<int64_t, int64_t>* offsets) {
  auto* src = dynamic_cast<BGZFHandle*>(srcHandle);
  if (!src || !src->inner_) {
    error_ = EINVAL;
    return -1;
  }
  if (src->seek(begin, SEEK_SET) < 0) return -2;
  if (begin >= end) return 0;
  int64_t end_block = end >> 16;
  int32_t end_offset = static_cast<int32_t>(end & 0xffff);
  auto note = [offsets](int64_t key, int64_t value) {
    if (offsets) offsets->emplace(key, value);
  };

  if (src->block_offset_ > 0) {
    // The range starts inside a block: recompress its tail.
    if (src->block_length_ == 0 && src->readBlock(src->block_.get()) <= 0) return -2;
    bool same = end_block == src->block_address_;
    int32_t stop = same ? end_offset : src->block_length_;
    if (stop > src->block_length_ || stop < src->block_offset_) return -2;
    int32_t n = stop - src->block_offset_;
    if (block_offset_ + n > kMaxBlockData && flush() < 0) return -3;
    if (sync() < 0) return -3;
    note(begin, (block_address_ << 16) | block_offset_);
    if (write(src->block_.get() + src->block_offset_, static_cast<size_t>(n)) != n) return -3;
    if (same) {
      src->block_offset_ += n;
      return 0;
    }
    src->block_address_ = src->next_address_;
    src->block_length_ = src->block_offset_ = 0;
    begin = src->next_address_ << 16;
  }

  if (flush() < 0 || sync() < 0) return -3;
  note(begin, block_address_ << 16);
  // Whole blocks go past the source's read-ahead, which starts afresh after.
  if (src->ahead_) src->dropAhead();
  if (src->inner_->seek(src->block_address_, SEEK_SET) < 0) {
    src->setInnerError(kIOError);
    return -2;
  }
  src->block_length_ = 0;
  src->block_offset_ = end_offset;
  src->next_address_ = end_block;

  uint8_t* scratch = scratch_buffer();
  while (src->block_address_ < end_block) {
    const uint8_t* raw = nullptr;
    Fault fault;
    int total = src->readRawBlock(scratch, &raw, &fault);
    if (total <= 0) {
      // At the end of data the source ends before the range does.
      src->takeFault(total == 0 ? Fault{kIOError, 0} : fault);
      return -2;
    }
    src->block_address_ += total;
    if (inner_->write(raw, static_cast<size_t>(total)) != total) {
      setInnerError(kIOError);
      return -3;
    }
    block_address_ += total;
    blocks_written_++;
    block_index_++;
  }
  if (async_) async_->restartAt(block_index_);

  if (end_offset > 0) {
    if (src->readBlock(src->block_.get()) <= 0) return -2;
    if (end_offset > src->block_length_) return -2;
    if (write(src->block_.get(), static_cast<size_t>(end_offset)) != end_offset) return -3;
  }
  return 0;
}
