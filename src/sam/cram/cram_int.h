#pragma once
// The integer encodings of CRAM: ITF8 (1 to 5 bytes for 32 bits), LTF8 (1 to
// 9 bytes for 64 bits) and little-endian int32.
//
// Every reader here is bounded: a value cut short by the end of its buffer
// or stream is a failure (-1), never a read past the end, because a damaged
// file must not steer us outside the bytes it actually holds.
#include <cstddef>
#include <cstdint>

#include "base/codec/crc32.h"

class IOHandle;

// Bytes an ITF8 value takes: 1 below 0x80, 2 below 0x4000, 3 below 0x200000,
// 4 below 0x10000000, else 5 (negative values, compared as unsigned, take 5).
int itf8_size(int32_t value);
// Bytes an LTF8 value takes (negative values take 9).
int ltf8_size(int64_t value);

// Writes the value at out (room for 5 bytes); returns the bytes written.
int itf8_encode(uint8_t* out, int32_t value);
// Writes the value at out (room for 9 bytes); returns the bytes written.
int ltf8_encode(uint8_t* out, int64_t value);

// Reads one value from [p, end): the bytes consumed, or -1 when the value is
// cut short (no bytes at all included).
[[nodiscard]] int itf8_parse(const uint8_t* p, const uint8_t* end, int32_t* value);
[[nodiscard]] int ltf8_parse(const uint8_t* p, const uint8_t* end, int64_t* value);

// Stream forms: the bytes consumed, or -1 when any byte of the value is
// missing. The bytes read are added to crc when one is given.
[[nodiscard]] int itf8_read(IOHandle* io, int32_t* value, Crc32Stream* crc = nullptr);
[[nodiscard]] int ltf8_read(IOHandle* io, int64_t* value, Crc32Stream* crc = nullptr);
// 4, or -1 when fewer than 4 bytes move.
[[nodiscard]] int int32_read(IOHandle* io, int32_t* value, Crc32Stream* crc = nullptr);
[[nodiscard]] int itf8_write(IOHandle* io, int32_t value);
[[nodiscard]] int int32_write(IOHandle* io, int32_t value);

inline void int32_store(uint8_t* out, uint32_t v) {
  out[0] = v & 0xFF;
  out[1] = (v >> 8) & 0xFF;
  out[2] = (v >> 16) & 0xFF;
  out[3] = v >> 24;
}
inline uint32_t int32_load(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A bounded reader over [p, end): a value cut short, or a take past the
// end, clears ok and yields 0 / null from then on.
struct cram_byte_reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  template <typename T>
  T parsed(int (*parse)(const uint8_t*, const uint8_t*, T*)) {
    T v = 0;
    int n = ok ? parse(p, end, &v) : -1;
    ok = n >= 0;
    p += ok ? n : 0;
    return ok ? v : 0;
  }
  int32_t itf8() { return parsed<int32_t>(itf8_parse); }
  int64_t ltf8() { return parsed<int64_t>(ltf8_parse); }
  const uint8_t* take(int64_t n) {
    ok = ok && n >= 0 && n <= end - p;
    if (!ok) return nullptr;
    const uint8_t* at = p;
    p += n;
    return at;
  }
  bool done() const { return ok && p == end; }
};
