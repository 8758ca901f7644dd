/*
 * Grows one block's buffer, packs integers into it, and works out its stored header, checksum and
 * file size. Appends write at the `byte` index and move it on, and int32_take reads at that same
 * index, so a block is used either for writing or for reading. A writer has to seal the block
 * before taking its header, CRC or size, because those use comp_size and uncomp_size, not the
 * index.
 */
#include "sam/cram/cram_block.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/codec/crc32.h"
#include "sam/cram/cram_int.h"

cram_block_ptr cram_block_new(int32_t content_type, int32_t content_id) {
  auto b = std::make_unique<cram_block_rec>();
  b->content_type = content_type;
  b->content_id = content_id;
  return b;
}

const char* cram_method_name(int32_t method) {
  switch (method) {
    case RAW: return "RAW";
    case GZIP: return "GZIP";
    case BZIP2: return "BZIP2";
    case LZMA: return "LZMA";
    case RANS0: return "RANS0";
    case RANS1: return "RANS1";
    case GZIP_RLE: return "GZIP_RLE";
    default: return "?";
  }
}

const char* cram_content_type_name(int32_t type) {
  static const char* const kNames[] = {"FILE_HEADER", "COMPRESSION_HEADER", "MAPPED_SLICE",
                                       "UNMAPPED_SLICE", "EXTERNAL", "CORE"};
  return type >= 0 && type <= 5 ? kNames[type] : "?";
}

int cram_block_reserve(cram_block_rec* b, int64_t n) {
  if (n < 0) return -1;
  int64_t need = b->byte + n;
  if (need < b->alloc()) return 0;
  // Starting from 1 cannot shrink the buffer: need is at least alloc() here, so the power of two
  // found is too. With 131072 bytes allocated, byte 131000 and n 100 need 131100, and the size
  // becomes 262144.
  int64_t size = b->alloc() == 0 ? 131072 : 1;
  while (size < need) size <<= 1;
  try {
    b->data.resize((size_t)size);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  return 0;
}

int cram_block_append(cram_block_rec* b, const void* src, int64_t n) {
  if (cram_block_reserve(b, n) < 0) return -1;
  // The test lets an empty append pass a null src.
  if (n) memcpy(b->data.data() + b->byte, src, (size_t)n);
  b->byte += n;
  return 0;
}

int itf8_append(cram_block_rec* b, int32_t value) {
  uint8_t buf[5];
  int n = itf8_encode(buf, value);
  return cram_block_append(b, buf, n) < 0 ? -1 : n;
}

int int32_append(cram_block_rec* b, int32_t value) {
  uint8_t buf[4];
  int32_store(buf, (uint32_t)value);
  return cram_block_append(b, buf, 4);
}

int int32_take(cram_block_rec* b, int32_t* value) {
  // The smaller of declared size and buffer bounds the read, so a declared size beyond the buffer
  // cannot lead past it.
  int64_t end = std::min<int64_t>(b->uncomp_size, b->alloc());
  if (b->byte < 0 || end - b->byte < 4) return -1;
  *value = (int32_t)int32_load(b->data.data() + b->byte);
  b->byte += 4;
  return 4;
}

void cram_block_seal(cram_block_rec* b) {
  b->uncomp_size = (int32_t)b->byte;
  if (b->method == RAW) b->comp_size = b->uncomp_size;
}

int cram_block_header_encode(const cram_block_rec& b, uint8_t* out) {
  int n = 0;
  out[n++] = (uint8_t)b.method;
  out[n++] = (uint8_t)b.content_type;
  n += itf8_encode(out + n, b.content_id);
  n += itf8_encode(out + n, b.comp_size);
  n += itf8_encode(out + n, b.uncomp_size);
  return n;
}

uint32_t cram_block_crc(const cram_block_rec& b) {
  // Two single bytes and three ITF8 values of at most five bytes each.
  uint8_t head[17];
  int n = cram_block_header_encode(b, head);
  uint32_t crc = crc32_compute(0, head, n);
  int64_t len = std::min<int64_t>(b.storedSize(), b.alloc());
  if (len > 0) crc = crc32_compute(crc, b.data.data(), (size_t)len);
  return crc;
}

void cram_block_update_crc(cram_block_rec* b) { b->crc32 = cram_block_crc(*b); }

int64_t cram_block_size_written(const cram_block_rec& b, int version) {
  return 2 + itf8_size(b.content_id) + itf8_size(b.comp_size) + itf8_size(b.uncomp_size) + b.storedSize() +
         (version >= 0x300 ? 4 : 0);
}

int64_t cram_block_memsize(const cram_block_rec& b) { return (int64_t)sizeof(b) + b.alloc(); }
