#pragma once
// One CRAM block in memory: its method, content type and id, sizes, CRC32
// and the bytes, with a read or write index and a bit index for the bit
// codecs.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/byte_buffer.h"

enum cram_block_method : int32_t {
  RAW = 0,
  GZIP = 1,
  BZIP2 = 2,
  LZMA = 3,
  RANS = 4,
  // Choices inside method selection only; written as 4, 4 and 1.
  RANS0 = 4,
  RANS1 = 10,
  GZIP_RLE = 11,
};

enum cram_content_type : int32_t {
  FILE_HEADER = 0,
  COMPRESSION_HEADER = 1,
  MAPPED_SLICE = 2,
  UNMAPPED_SLICE = 3,
  EXTERNAL = 4,
  CORE = 5,
};

struct cram_block_rec {
  int32_t method = RAW;
  int32_t orig_method = RAW;
  int32_t content_type = 0;
  int32_t content_id = 0;
  int32_t comp_size = 0;
  int32_t uncomp_size = 0;
  uint32_t crc32 = 0;
  int32_t idx = 0;
  // The buffer; its size is the allocation. Growth leaves the new bytes
  // unset: only those before the write index are ever read.
  ByteBuffer data;
  int64_t byte = 0;  // read or write index
  int32_t bit = 7;   // 7 = most significant bit of the current byte

  int64_t alloc() const { return (int64_t)data.size(); }
  // Bytes held: comp_size unless RAW, then uncomp_size.
  int32_t storedSize() const { return method == RAW ? uncomp_size : comp_size; }
};

using cram_block_ptr = std::unique_ptr<cram_block_rec>;

cram_block_ptr cram_block_new(int32_t content_type, int32_t content_id);

// "RAW", "GZIP", "BZIP2", "LZMA", "RANS0", "RANS1", "GZIP_RLE"; "?" otherwise.
const char* cram_method_name(int32_t method);
// "FILE_HEADER" .. "CORE"; "?" otherwise.
const char* cram_content_type_name(int32_t type);

// Makes room for n more bytes at `byte`: the smallest power of two that holds
// byte + n, at least 131072 for a first allocation. -1 when it cannot grow
// (the block is unchanged).
[[nodiscard]] int cram_block_reserve(cram_block_rec* b, int64_t n);
// Appends bytes at `byte` (growth rule above); 0 or -1.
[[nodiscard]] int cram_block_append(cram_block_rec* b, const void* src, int64_t n);
// Appends one ITF8 value: the bytes appended, or -1.
[[nodiscard]] int itf8_append(cram_block_rec* b, int32_t value);
[[nodiscard]] int int32_append(cram_block_rec* b, int32_t value);
// Takes 4 bytes at `byte`: 4, or -1 when fewer than 4 remain before uncomp_size.
[[nodiscard]] int int32_take(cram_block_rec* b, int32_t* value);
// Sets uncomp_size (and comp_size, for RAW blocks) to the write index.
void cram_block_seal(cram_block_rec* b);

// The block's header as stored (method, content type, ITF8 content id,
// comp_size, uncomp_size) at out (room for 17 bytes); the bytes written.
int cram_block_header_encode(const cram_block_rec& b, uint8_t* out);
// The CRC32 over the block's header fields and stored bytes.
uint32_t cram_block_crc(const cram_block_rec& b);
void cram_block_update_crc(cram_block_rec* b);
// Bytes the block takes in the file (version 3 adds the CRC32).
int64_t cram_block_size_written(const cram_block_rec& b, int version);
// Rough memory the block holds.
int64_t cram_block_memsize(const cram_block_rec& b);
