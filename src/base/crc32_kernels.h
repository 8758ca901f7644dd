#pragma once
// The carry-less-multiply kernels behind crc32_folding, each in a file built
// with its instruction set. All take whole 16-byte blocks of a checksum that
// starts afresh and return the finished checksum.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// len >= 64; PCLMULQDQ and SSE4.1.
uint32_t crc32_pclmul_fold(const unsigned char* p, size_t len);
// Folds a 128-bit state on over p[0, len) and reduces it (PCLMULQDQ).
uint32_t crc32_pclmul_finish(__m128i x, const unsigned char* p, size_t len);
// len >= 256; AVX-512 and VPCLMULQDQ.
uint32_t crc32_vpclmul_fold(const unsigned char* p, size_t len);
