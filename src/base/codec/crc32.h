#pragma once
// CRC-32 as zlib and gzip compute it (reflected polynomial 0xEDB88320, the
// running value carries the initial and final complement, so a fresh checksum
// starts from 0 and checksums chain by passing the previous result).
//
// zlib's crc32 is the default; setting the environment variable
// crc32_impl=intel before the first checksum selects the carry-less-multiply
// folding kernel, used where the processor has PCLMULQDQ, SSSE3 and SSE4.1,
// in its 512-bit form where it also has AVX-512 and VPCLMULQDQ.
#include <cstddef>
#include <cstdint>

using Crc32Fn = unsigned (*)(unsigned crc, const void* data, size_t len);

// The checksum through the implementation chosen for this process.
unsigned crc32_compute(unsigned crc, const void* data, size_t len);

// zlib's crc32.
unsigned crc32_zlib(unsigned crc, const void* data, size_t len);
// The folding implementation: the kernel for fresh checksums (crc == 0) on
// processors that have it, zlib's crc32 otherwise.
unsigned crc32_folding(unsigned crc, const void* data, size_t len);
// The implementation for a value of the crc32_impl variable (null if unset).
Crc32Fn crc32_choose(const char* env_value);
// Whether the processor reports what the folding kernel needs.
bool crc32_folding_supported();
// Whether it also runs the 512-bit form (then crc32_folding outruns every
// other checksum here on fresh blocks of a few hundred bytes and more).
bool crc32_wide_supported();

// Feeds a checksum in whole 64-byte blocks wherever it can.
struct Crc32Stream {
  unsigned char buf[64];
  int32_t count;  // bytes waiting in buf, 0..64
  uint32_t crc;   // checksum of the bytes already consumed
};

void crc32_stream_init(Crc32Stream* s);
void crc32_stream_update(Crc32Stream* s, const void* data, size_t len);
unsigned crc32_stream_final(unsigned* out, Crc32Stream* s);
