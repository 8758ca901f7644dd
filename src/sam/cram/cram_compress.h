#pragma once
// Block compression and decompression (RAW, GZIP, BZIP2, LZMA, rANS) and
// the per-series choice of a method by trial.
//
// A series' `cram_method_stats` runs trials (every allowed method on the
// same block) on its first block, chooses the smallest after weighting the
// slower methods, uses that choice for 49 blocks, then runs a two-block
// trial cycle with halved aggregates, and drops methods that keep losing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sam/cram/cram_block.h"

struct cram_descriptor;

// Method sets: bit (1 << identifier).
constexpr int kMethodGzip = 1 << GZIP;
constexpr int kMethodBzip2 = 1 << BZIP2;
constexpr int kMethodLzma = 1 << LZMA;
constexpr int kMethodRans0 = 1 << RANS0;
constexpr int kMethodRans1 = 1 << RANS1;
constexpr int kMethodGzipRle = 1 << GZIP_RLE;

struct cram_method_stats {
  // Aggregates, losses and ratios are kept in this order.
  enum Slot { kGzipRle, kGzip, kRans0, kRans1, kBzip2, kLzma, kSlots };
  int32_t trials = 1;          // trials left in the current cycle
  int32_t next_trial = 50;     // blocks until the next trial cycle
  int32_t sz[kSlots] = {};     // aggregate compressed sizes
  int32_t method = 0;          // chosen method
  int32_t strat = 0;           // chosen zlib strategy
  int32_t losses[kSlots] = {};
  int32_t revised_method = 0;  // 0 while not yet set
  double extra[kSlots] = {};
};

std::unique_ptr<cram_method_stats> cram_method_stats_new();

// The choice at the end of a trial cycle: aggregates weighted by the
// descriptor's level (below 4: RANS1 1.02, GZIP 1.04, BZIP2 1.08, LZMA 1.10;
// 4-6: 1.01, 1.02, 1.03, 1.05; 7 and above none), the smallest of the set
// wins (the earlier in GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA on ties),
// and a method losing from its fourth time on by an accumulated 20% leaves
// the set, which is stored as the revised set.
void cram_method_choose(cram_method_stats* ms, int method_set, int fd_level);

// Compresses a RAW block in place (see the file comment); a block already
// compressed is left alone. In version 3 the block's CRC32 is computed.
// -1 with error bit 0x1 on the descriptor when compression fails.
[[nodiscard]] int cram_block_compress(cram_descriptor* fd, cram_block_rec* b, cram_method_stats* ms,
                                      int method_set, int level);
// Replaces the block's data by its decompressed form and makes it RAW. The
// result must have exactly the block's uncompressed size.
[[nodiscard]] int cram_uncompress_block(cram_block_rec* b);
// The same, decoding into the storage of *room (grown only when too small);
// *room gets the block's compressed bytes in exchange.
[[nodiscard]] int cram_uncompress_block_into(cram_block_rec* b, ByteBuffer* room);

// Buffer codecs; false on failure. Decompressors take the exact size the
// output must have and refuse anything else.
[[nodiscard]] bool zlib_deflate_buffer(const uint8_t* in, size_t size, int level, int strategy,
                                       ByteBuffer* out);
// A gzip stream by libdeflate at the level (clamped to 1-12), with its
// compressor kept per thread.
[[nodiscard]] bool gzip_compress_buffer(const uint8_t* in, size_t size, int level, ByteBuffer* out);
// Expected size < 0: unknown, the output grows as needed.
[[nodiscard]] bool zlib_inflate_buffer(const uint8_t* in, size_t size, int64_t expected, ByteBuffer* out);
[[nodiscard]] bool bzip2_compress_buffer(const uint8_t* in, size_t size, int level, ByteBuffer* out);
[[nodiscard]] bool bzip2_uncompress_buffer(const uint8_t* in, size_t size, int64_t expected,
                                           ByteBuffer* out);
[[nodiscard]] bool lzma_compress_buffer(const uint8_t* in, size_t size, int level, ByteBuffer* out);
[[nodiscard]] bool lzma_uncompress_buffer(const uint8_t* in, size_t size, int64_t expected,
                                          ByteBuffer* out);
