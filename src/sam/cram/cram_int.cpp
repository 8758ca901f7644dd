/*
 * Converts integers to and from the CRAM byte forms, in memory and on streams. The readers learn
 * the full length from the leading bits of the first byte, make sure that many bytes exist, and
 * then assemble the value. The size functions, encoders and decoders share one bit layout, so a
 * change to one has to be made in all of them.
 */
#include "sam/cram/cram_int.h"

#include "io/iohandle.h"

int itf8_size(int32_t value) {
  uint32_t v = (uint32_t)value;
  if (v < 0x80) return 1;
  if (v < 0x4000) return 2;
  if (v < 0x200000) return 3;
  if (v < 0x10000000) return 4;
  return 5;
}

int ltf8_size(int64_t value) {
  uint64_t v = (uint64_t)value;
  int n = 1;
  // Byte k of the form carries 7 * k value bits plus the tail; 8 and 9 bytes
  // carry 56 and 64.
  for (uint64_t limit = 0x80; n < 8 && v >= limit; limit <<= 7) ++n;
  // The loop stops at 8 bytes, which hold 56 bits; 1 << 56 is the smallest value that needs the
  // ninth.
  if (n == 8 && (v >> 56) != 0) n = 9;
  return n;
}

int itf8_encode(uint8_t* out, int32_t value) {
  uint32_t v = (uint32_t)value;
  switch (itf8_size(value)) {
    case 1:
      out[0] = v;
      return 1;
    case 2:
      // For example 300 (0x12C) is stored as 0x81 0x2C.
      out[0] = (v >> 8) | 0x80;
      out[1] = v & 0xFF;
      return 2;
    case 3:
      out[0] = (v >> 16) | 0xC0;
      out[1] = (v >> 8) & 0xFF;
      out[2] = v & 0xFF;
      return 3;
    case 4:
      out[0] = (v >> 24) | 0xE0;
      out[1] = (v >> 16) & 0xFF;
      out[2] = (v >> 8) & 0xFF;
      out[3] = v & 0xFF;
      return 4;
    default:
      // The split is uneven: the first and last bytes carry 4 bits each and the middle three carry
      // 8. -1 becomes FF FF FF FF 0F.
      out[0] = 0xF0 | ((v >> 28) & 0x0F);
      out[1] = (v >> 20) & 0xFF;
      out[2] = (v >> 12) & 0xFF;
      out[3] = (v >> 4) & 0xFF;
      out[4] = v & 0x0F;
      return 5;
  }
}

int ltf8_encode(uint8_t* out, int64_t value) {
  uint64_t v = (uint64_t)value;
  int n = ltf8_size(value);
  if (n == 9) {
    out[0] = 0xFF;
    for (int i = 1; i < 9; ++i) out[i] = (v >> (8 * (8 - i))) & 0xFF;
    return 9;
  }
  // n - 1 leading one bits, then the value's high bits in the first byte.
  uint8_t marker = n == 1 ? 0 : (uint8_t)(0xFF00 >> (n - 1));
  // At 8 bytes the marker (0xFE) fills the first byte and leaves no room for value bits.
  out[0] = marker | (uint8_t)(n == 8 ? 0 : (v >> (8 * (n - 1))));
  for (int i = 1; i < n; ++i) out[i] = (v >> (8 * (n - 1 - i))) & 0xFF;
  return n;
}

namespace {

// Length of an ITF8 value from its first byte's high nibble.
int itf8_length(uint8_t first) {
  // A first byte of 0x81 has high nibble 8, so the value takes two bytes.
  static const int8_t kLen[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 5};
  return kLen[first >> 4];
}

// One more than the number of leading one bits, capped at 9: 0xC0 gives 3 and 0xFF gives 9.
int ltf8_length(uint8_t first) {
  int n = 1;
  while (n < 9 && (first & (0x80 >> (n - 1)))) ++n;
  return n;
}

int32_t itf8_value(const uint8_t* p, int n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (int32_t)(((uint32_t)(p[0] & 0x3F) << 8) | p[1]);
    case 3:
      return (int32_t)(((uint32_t)(p[0] & 0x1F) << 16) | (uint32_t)p[1] << 8 | p[2]);
    case 4:
      return (int32_t)(((uint32_t)(p[0] & 0x0F) << 24) | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
    default:
      // The upper half of the fifth byte is ignored, matching the encoder, which leaves it zero.
      return (int32_t)(((uint32_t)(p[0] & 0x0F) << 28) | (uint32_t)p[1] << 20 | (uint32_t)p[2] << 12 |
                       (uint32_t)p[3] << 4 | (p[4] & 0x0F));
  }
}

int64_t ltf8_value(const uint8_t* p, int n) {
  // The mask strips the length marker; at 3 bytes it is 0x1F. From 8 bytes on, the first byte is
  // all marker.
  uint64_t v = n >= 8 ? 0 : (uint64_t)(p[0] & (0xFF >> n));
  for (int i = 1; i < n; ++i) v = (v << 8) | p[i];
  return (int64_t)v;
}

// Reads the rest of a value whose first byte is in buf[0].
int stream_tail(IOHandle* io, uint8_t* buf, int n, Crc32Stream* crc) {
  if (n > 1 && io->read(buf + 1, n - 1) != n - 1) return -1;
  // The checksum is fed once the value is complete, and buf[0], read by the caller, is included
  // here.
  if (crc) crc32_stream_update(crc, buf, n);
  return n;
}

}  // namespace

// On failure *value is left untouched.
int itf8_parse(const uint8_t* p, const uint8_t* end, int32_t* value) {
  if (p >= end) return -1;
  int n = itf8_length(p[0]);
  if (end - p < n) return -1;
  *value = itf8_value(p, n);
  return n;
}

int ltf8_parse(const uint8_t* p, const uint8_t* end, int64_t* value) {
  if (p >= end) return -1;
  int n = ltf8_length(p[0]);
  if (end - p < n) return -1;
  *value = ltf8_value(p, n);
  return n;
}

int itf8_read(IOHandle* io, int32_t* value, Crc32Stream* crc) {
  uint8_t buf[5];
  if (io->read(buf, 1) != 1) return -1;
  int n = stream_tail(io, buf, itf8_length(buf[0]), crc);
  // Bytes already taken from the stream are not put back after a failure.
  if (n < 0) return -1;
  *value = itf8_value(buf, n);
  return n;
}

int ltf8_read(IOHandle* io, int64_t* value, Crc32Stream* crc) {
  uint8_t buf[9];
  if (io->read(buf, 1) != 1) return -1;
  int n = stream_tail(io, buf, ltf8_length(buf[0]), crc);
  if (n < 0) return -1;
  *value = ltf8_value(buf, n);
  return n;
}

int int32_read(IOHandle* io, int32_t* value, Crc32Stream* crc) {
  uint8_t buf[4];
  if (io->read(buf, 4) != 4) return -1;
  if (crc) crc32_stream_update(crc, buf, 4);
  *value = (int32_t)int32_load(buf);
  return 4;
}

// Returns 0 on success, not the byte count that itf8_encode gives.
int itf8_write(IOHandle* io, int32_t value) {
  uint8_t buf[5];
  int n = itf8_encode(buf, value);
  return io->write(buf, n) == n ? 0 : -1;
}

int int32_write(IOHandle* io, int32_t value) {
  uint8_t buf[4];
  int32_store(buf, (uint32_t)value);
  return io->write(buf, 4) == 4 ? 0 : -1;
}
