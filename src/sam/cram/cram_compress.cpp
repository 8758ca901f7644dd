/*
 * Turns a block's bytes into a compressed form and back, in place, through zlib, libdeflate,
 * bzip2, liblzma and the rANS coder. With statistics, compression runs in cycles: a few trial
 * blocks go through each method still in the set, cram_method_choose picks a winner from the
 * summed sizes, and later blocks use that winner until the next trial. The statistics carry this
 * state from call to call, so calls that share one must not overlap, and their order affects the
 * choice. Uncompression picks a decoder by the block's method and demands exactly the recorded
 * size. The buffer functions return false on failure, whereas the block functions return -1.
 */
#include "sam/cram/cram_compress.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/errfmt.h"
#include "sam/cram/cram_io.h"
#include "sam/cram/rans.h"
#include "sam/cram/cram_notice.h"

namespace {

// Turns an allocation failure into false, so an oversized request fails one block instead of
// throwing through the callers.
bool resize(ByteBuffer* v, size_t n) {
  try {
    v->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Grows an output buffer for a streaming decoder: doubling, but never past
// the size the output must have (plus one byte, to see an overlong stream).
bool grow_output(ByteBuffer* out, size_t used, int64_t limit) {
  size_t want = std::max<size_t>(out->size() * 2, used + 65536);
  // With a limit of 100 and a full buffer of 101 bytes, want is cut to 101, which is no growth, so
  // the caller fails the overlong stream.
  if (limit >= 0) want = std::min<size_t>(want, (size_t)limit + 1);
  return want > out->size() && resize(out, want);
}

// The slot of a method identifier in the statistics' arrays.
int slot_of(int method) {
  switch (method) {
    case GZIP_RLE: return cram_method_stats::kGzipRle;
    case GZIP: return cram_method_stats::kGzip;
    case RANS0: return cram_method_stats::kRans0;
    case RANS1: return cram_method_stats::kRans1;
    case BZIP2: return cram_method_stats::kBzip2;
    case LZMA: return cram_method_stats::kLzma;
    default: return -1;
  }
}

// Indexed by slot, the inverse of slot_of; both must keep the same order. Method sets are bit
// masks over the identifiers stored here, not over slot numbers.
constexpr int kSlotMethod[cram_method_stats::kSlots] = {GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA};

// One method at a level; for GZIP the strategy says which zlib strategy.
bool compress_with(int method, int strategy, const cram_block_rec& b, int level, ByteBuffer* out) {
  const uint8_t* in = b.data.data();
  size_t n = (size_t)b.uncomp_size;
  switch (method) {
    case GZIP:
      // Only zlib takes a strategy, so RLE goes there; any other strategy value is dropped and
      // libdeflate does the work.
      return strategy == Z_RLE ? zlib_deflate_buffer(in, n, level, strategy, out)
                               : gzip_compress_buffer(in, n, level, out);
    case GZIP_RLE: return zlib_deflate_buffer(in, n, 1, Z_RLE, out);
    case BZIP2: return bzip2_compress_buffer(in, n, level, out);
    case LZMA: return lzma_compress_buffer(in, n, level, out);
    case RANS0: return rans_compress_O0(in, n, out);
    case RANS1: return rans_encode_order(in, n, out, true);
    default: return false;
  }
}

// Swaps rather than copies, so afterwards the caller's buffer holds the block's former bytes.
// uncomp_size stays as it was, since the decoder needs it.
void take_result(cram_block_rec* b, ByteBuffer* out, int method) {
  b->comp_size = (int32_t)out->size();
  b->data.swap(*out);
  b->method = method;
}

// Factors by slot that handicap some methods, more strongly at low levels. At level 3, LZMA with
// 1000 bytes counts as 1100 and loses to RANS0 with 1050; from level 7 on, the plain sizes decide.
double weight_of(int slot, int level) {
  static const double kLow[] = {1, 1.04, 1, 1.02, 1.08, 1.10};
  static const double kMid[] = {1, 1.02, 1, 1.01, 1.03, 1.05};
  if (level < 4) return kLow[slot];
  if (level <= 6) return kMid[slot];
  return 1;
}

}  // namespace

// Ends a trial cycle: weights the summed sizes, stores the smallest as the method to use, and
// drops methods that keep losing. An empty set leaves the previous choice in place.
void cram_method_choose(cram_method_stats* ms, int set, int fd_level) {
  for (int s = 0; s < cram_method_stats::kSlots; ++s)
    ms->sz[s] = (int32_t)(ms->sz[s] * weight_of(s, fd_level));
  int best = -1;
  int32_t best_sz = INT32_MAX;
  for (int s = 0; s < cram_method_stats::kSlots; ++s) {
    if (!(set & (1 << kSlotMethod[s]))) continue;
    if (s == cram_method_stats::kGzipRle && ms->sz[s] >= INT32_MAX) continue;
    if (best < 0 || ms->sz[s] < best_sz) {
      best = s;
      best_sz = ms->sz[s];
    }
  }
  if (best < 0) return;
  if (best == cram_method_stats::kGzipRle) {
    // RLE is a zlib strategy, not a block method of its own, so it is stored as GZIP plus Z_RLE.
    // use_chosen relies on this and rejects GZIP_RLE.
    ms->method = GZIP;
    ms->strat = Z_RLE;
  } else {
    ms->method = kSlotMethod[best];
    ms->strat = Z_FILTERED;
  }
  // A win wipes the record of losses, so only losses since a method's last win count towards
  // dropping it.
  ms->losses[best] = 0;
  ms->extra[best] = 0;
  for (int s = 0; s < cram_method_stats::kSlots; ++s) {
    if (s == best || !(set & (1 << kSlotMethod[s])) || ms->sz[s] <= best_sz) continue;
    // The first three losses are free; from the fourth on, the relative excess adds up. With a
    // best of 1000 and a method at 1150, the fourth loss gives 0.15 and the fifth 0.30, which
    // removes the method. The winner is skipped above, so the set never becomes empty here.
    if (++ms->losses[s] > 3) {
      ms->extra[s] += best_sz > 0 ? (double)ms->sz[s] / best_sz - 1 : 1;
      if (ms->extra[s] >= 0.2) set &= ~(1 << kSlotMethod[s]);
    }
  }
  ms->revised_method = set;
}

namespace {

// One block of a trial cycle: every method of the set, the smallest kept.
int trial_step(cram_descriptor* fd, cram_block_rec* b, cram_method_stats* ms, int method_set, int level,
               int* used) {
  // method_set only seeds the set; once revised_method is nonzero, the narrowed set is used
  // instead.
  if (!ms->revised_method) ms->revised_method = method_set;
  int set = ms->revised_method;
  // A new cycle begins: two trial blocks, then the countdown to the next one. Halving the old sums
  // lets earlier cycles still count, but with fading weight.
  if (ms->next_trial == 0) {
    ms->trials = 2;
    ms->next_trial = 50;
    for (int32_t& s : ms->sz) s /= 2;
  }
  int32_t sizes[cram_method_stats::kSlots] = {};
  ByteBuffer best, trial;
  int best_method = -1;
  int32_t best_sz = INT32_MAX;
  for (int s = 0; s < cram_method_stats::kSlots; ++s) {
    int m = kSlotMethod[s];
    if (!(set & (1 << m))) continue;
    if (!compress_with(m, Z_FILTERED, *b, level, &trial)) {
      // A failed method is charged twice the input plus 1000 bytes, so 500 bytes count as 2000.
      // Leaving zero would make the failure look like the best result.
      sizes[s] = (int32_t)std::min<int64_t>(INT32_MAX, (int64_t)b->uncomp_size * 2 + 1000);
      continue;
    }
    sizes[s] = (int32_t)std::min<size_t>(INT32_MAX, trial.size());
    if (sizes[s] < best_sz) {
      best_sz = sizes[s];
      best_method = m;
      // The swap hands the former best buffer to the next trial for reuse.
      best.swap(trial);
    }
  }
  if (best_method < 0) {
    fd->err_bits |= CRAM_ERR_COMPRESS;
    return -1;
  }
  take_result(b, &best, best_method == GZIP_RLE ? GZIP : best_method);
  *used = best_method;
  for (int s = 0; s < cram_method_stats::kSlots; ++s) ms->sz[s] += sizes[s];
  // The choice is made on the last trial block; until then the block just keeps its own smallest
  // result.
  if (--ms->trials <= 0) cram_method_choose(ms, set, fd->level);
  return 0;
}

int use_chosen(cram_descriptor* fd, cram_block_rec* b, cram_method_stats* ms, int level, int* used) {
  ByteBuffer out;
  if (slot_of(ms->method) < 0 || ms->method == GZIP_RLE ||
      !compress_with(ms->method, ms->strat, *b, level, &out)) {
    fd->err_bits |= CRAM_ERR_COMPRESS;
    return -1;
  }
  take_result(b, &out, ms->method);
  *used = ms->method;
  return 0;
}

}  // namespace

std::unique_ptr<cram_method_stats> cram_method_stats_new() {
  return std::unique_ptr<cram_method_stats>(new (std::nothrow) cram_method_stats);
}

// Compresses a RAW block and leaves others alone. An empty block, level 0 or an empty method set
// keeps the data raw with comp_size equal to uncomp_size. Without statistics, any nonempty set
// means GZIP.
int cram_block_compress(cram_descriptor* fd, cram_block_rec* b, cram_method_stats* ms, int method_set,
                        int level) {
  if (b->method != RAW) return 0;
  // Keeps the compressors from reading past the bytes the block really has.
  b->uncomp_size = (int32_t)std::min<int64_t>(b->uncomp_size, b->alloc());
  if (method_set != 0 && level != 0 && b->uncomp_size != 0) {
    int used = GZIP;  // the method identifier, RANS1 and GZIP_RLE included
    if (!ms) {
      ByteBuffer out;
      if (!gzip_compress_buffer(b->data.data(), (size_t)b->uncomp_size, level, &out)) {
        fputs(QM_FMT("Compression failed!\n"), stderr);
        fd->err_bits |= CRAM_ERR_COMPRESS;
        return -1;
      }
      take_result(b, &out, GZIP);
    } else {
      int rc;
      if (ms->trials > 0) {
        rc = trial_step(fd, b, ms, method_set, level, &used);
      } else if (--ms->next_trial > 0) {
        rc = use_chosen(fd, b, ms, level, &used);
      } else {
        rc = trial_step(fd, b, ms, method_set, level, &used);
      }
      if (rc < 0) return -1;
    }
    if (fd->verbose)
      fprintf(stderr, QM_FMT("Compressed block ID %d from %d to %d by method %s\n"), b->content_id,
              b->uncomp_size, b->comp_size, cram_method_name(used));
    // RANS1 exists only for choosing and reporting; the block stores RANS, the identifier that
    // uncompression accepts for both orders.
    if (b->method == RANS1) b->method = RANS;
  } else {
    b->comp_size = b->uncomp_size;
  }
  // Must come last, once the method, sizes and data are final.
  if (fd->version >= 0x300) cram_block_update_crc(b);
  return 0;
}

int cram_uncompress_block(cram_block_rec* b) {
  ByteBuffer out;
  return cram_uncompress_block_into(b, &out);
}

// On success the block owns the plain bytes and room holds the former compressed ones, so a caller
// can reuse its memory. On failure the block is unchanged.
int cram_uncompress_block_into(cram_block_rec* b, ByteBuffer* room) {
  if (b->uncomp_size == 0) {
    b->method = RAW;
    return 0;
  }
  if (b->method == RAW) return 0;
  if (b->uncomp_size < 0 || b->comp_size < 0 || b->comp_size > b->alloc()) return -1;
  ByteBuffer& out = *room;
  const uint8_t* in = b->data.data();
  size_t n = (size_t)b->comp_size;
  bool ok;
  switch (b->method) {
    case GZIP: ok = zlib_inflate_buffer(in, n, b->uncomp_size, &out); break;
    case BZIP2: ok = bzip2_uncompress_buffer(in, n, b->uncomp_size, &out); break;
    case LZMA: ok = lzma_uncompress_buffer(in, n, b->uncomp_size, &out); break;
    case RANS: ok = rans_decode_any(in, n, b->uncomp_size, &out); break;
    default: ok = false;
  }
  if (!ok || out.size() != (size_t)b->uncomp_size) return -1;
  b->data.swap(out);
  b->method = RAW;
  // Puts the read position back at the top bit of the first byte, since the old one referred to
  // other data.
  b->byte = 0;
  b->bit = 7;
  return 0;
}

bool zlib_deflate_buffer(const uint8_t* in, size_t size, int level, int strategy, ByteBuffer* out) {
  z_stream s{};
  if (!resize(out, std::max<size_t>((size_t)(size * 1.3), 4096))) return false;
  // Window bits 31 mean a 15-bit window plus 16 for a gzip wrapper.
  int rc = deflateInit2(&s, level, Z_DEFLATED, 31, 9, strategy);
  if (rc != Z_OK) {
    fprintf(stderr, QM_FMT("zlib deflateInit2 error: %s\n"), s.msg ? s.msg : "");
    return false;
  }
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = (uInt)size;
  s.next_out = out->data();
  s.avail_out = (uInt)out->size();
  while (s.avail_in) {
    if (s.avail_out == 0) {
      fputs(QM_FMT("Deflate produced larger output than expected. Abort\n"), stderr);
      deflateEnd(&s);
      return false;
    }
    if (deflate(&s, Z_NO_FLUSH) != Z_OK) {
      fprintf(stderr, QM_FMT("zlib deflate error: %s\n"), s.msg ? s.msg : "");
      break;
    }
  }
  rc = deflate(&s, Z_FINISH);
  size_t produced = s.total_out;
  // Z_FINISH gives Z_STREAM_END only if the whole stream fitted; any other code means incomplete
  // output.
  if (rc != Z_STREAM_END || deflateEnd(&s) != Z_OK) {
    fprintf(stderr, QM_FMT("zlib deflate error: %s\n"), s.msg ? s.msg : "");
    deflateEnd(&s);
    return false;
  }
  out->resize(produced);
  return true;
}

namespace {

// A compressor per thread and level: making one costs far more than a
// small block's compression.
struct DeflateCompressors {
  libdeflate_compressor* at[13] = {};
  ~DeflateCompressors() {
    for (libdeflate_compressor* c : at)
      if (c) libdeflate_free_compressor(c);
  }
};

}  // namespace

bool gzip_compress_buffer(const uint8_t* in, size_t size, int level, ByteBuffer* out) {
  // Slot 0 of the compressor table stays unused because levels start at 1 here. The table is per
  // thread, as a libdeflate compressor cannot serve two threads at once.
  level = std::clamp(level, 1, 12);
  thread_local DeflateCompressors compressors;
  libdeflate_compressor*& c = compressors.at[level];
  if (!c && !(c = libdeflate_alloc_compressor(level))) return false;
  if (!resize(out, libdeflate_gzip_compress_bound(c, size))) return false;
  size_t produced = libdeflate_gzip_compress(c, in, size, out->data(), out->size());
  if (produced == 0) return false;
  out->resize(produced);
  return true;
}

// A negative expected means the size is unknown; otherwise the output must match it exactly. Bytes
// after the end of the first stream are ignored.
bool zlib_inflate_buffer(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out) {
  z_stream s{};
  // Window bits 47 are 15 plus 32, which makes zlib detect a zlib or gzip header itself.
  if (inflateInit2(&s, 47) != Z_OK) {
    cram_notice(QM_FMT("zlib inflateInit error: %s\n"), s.msg ? s.msg : "");
    return false;
  }
  // The first buffer is capped at 1 MiB, so a huge claimed size costs memory only as real output
  // arrives. The extra byte exposes a stream longer than expected.
  size_t first = expected >= 0 ? (size_t)std::min<int64_t>(expected + 1, 1 << 20) : (size_t)(size * 1.2) + 100;
  bool ok = resize(out, std::max<size_t>(first, 1));
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = (uInt)size;
  int rc = Z_OK;
  while (ok) {
    s.next_out = out->data() + s.total_out;
    s.avail_out = (uInt)(out->size() - s.total_out);
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      cram_notice(QM_FMT("zlib inflate error: %s\n"), s.msg ? s.msg : "");
      ok = false;
      break;
    }
    // Input used up without the stream's end: the data are cut short.
    if (s.avail_in == 0 && s.avail_out != 0) {
      ok = false;
      break;
    }
    if (s.avail_out == 0) ok = grow_output(out, s.total_out, expected);
  }
  size_t produced = s.total_out;
  inflateEnd(&s);
  if (!ok) return false;
  out->resize(produced);
  return expected < 0 || (int64_t)produced == expected;
}

bool bzip2_compress_buffer(const uint8_t* in, size_t size, int level, ByteBuffer* out) {
  // One percent plus 600 bytes is the room libbzip2 asks for in the worst case.
  unsigned int n = (unsigned int)(size * 1.01 + 600);
  if (!resize(out, n)) return false;
  int block = std::clamp(level, 1, 9);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data()), &n,
                                    const_cast<char*>(reinterpret_cast<const char*>(in)), (unsigned)size, block, 0, 30);
  if (rc != BZ_OK || n > out->size()) return false;
  out->resize(n);
  return true;
}

bool bzip2_uncompress_buffer(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  size_t first = expected >= 0 ? (size_t)std::min<int64_t>(expected + 1, 1 << 20) : size * 4 + 1024;
  bool ok = resize(out, std::max<size_t>(first, 1));
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  s.avail_in = (unsigned)size;
  size_t produced = 0;
  while (ok) {
    s.next_out = reinterpret_cast<char*>(out->data() + produced);
    s.avail_out = (unsigned)(out->size() - produced);
    int rc = BZ2_bzDecompress(&s);
    produced = out->size() - s.avail_out;
    if (rc == BZ_STREAM_END) break;
    // libbzip2 reports BZ_OK when input runs out, so a truncated stream has to be recognised by
    // spare output room; otherwise the loop would not end.
    if (rc != BZ_OK || (s.avail_in == 0 && s.avail_out != 0)) {
      ok = false;
      break;
    }
    if (s.avail_out == 0) ok = grow_output(out, produced, expected);
  }
  BZ2_bzDecompressEnd(&s);
  if (!ok) return false;
  out->resize(produced);
  return expected < 0 || (int64_t)produced == expected;
}

bool lzma_compress_buffer(const uint8_t* in, size_t size, int level, ByteBuffer* out) {
  if (!resize(out, lzma_stream_buffer_bound(size))) return false;
  size_t pos = 0;
  uint32_t preset = (uint32_t)std::clamp(level, 0, 9);
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr, in, size, out->data(), &pos, out->size()) !=
      LZMA_OK)
    return false;
  out->resize(pos);
  return true;
}

bool lzma_uncompress_buffer(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Caps the decoder's memory at 50,000,000 bytes; a stream that needs more ends in the error
  // branch below.
  if (lzma_stream_decoder(&s, 50000000, 0) != LZMA_OK) return false;
  size_t first = expected >= 0 ? (size_t)std::min<int64_t>(expected + 1, 1 << 20) : size * 4 + 32768;
  bool ok = resize(out, std::max<size_t>(first, 1));
  s.next_in = in;
  s.avail_in = size;
  size_t produced = 0;
  while (ok) {
    s.next_out = out->data() + produced;
    s.avail_out = out->size() - produced;
    // LZMA_FINISH says no more input will come, so a truncated stream ends in an error code rather
    // than endless LZMA_OK.
    lzma_ret rc = lzma_code(&s, s.avail_in ? LZMA_RUN : LZMA_FINISH);
    produced = out->size() - s.avail_out;
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) {
      cram_notice(QM_FMT("r=%d\n"), (int)rc);
      cram_notice(QM_FMT("mem=%ldd\n"), (long)lzma_memusage(&s));
      ok = false;
      break;
    }
    if (s.avail_out == 0) ok = grow_output(out, produced, expected);
  }
  lzma_end(&s);
  if (!ok) return false;
  out->resize(produced);
  return expected < 0 || (int64_t)produced == expected;
}
