#pragma once
// The carry-less-multiply kernels behind crc32_folding, each in a file built
// with its instruction set. All take whole 16-byte blocks of a checksum that
// starts afresh and return the finished checksum.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Folding constants for the reflected polynomial: x^(d+32) and x^(d-32)
// mod P fold d bits ahead. Plain data, shared by the kernels of every width.
// x^(4*128+32), x^(4*128-32) mod P: folds 512 bits ahead
alignas(16) inline constexpr uint64_t kCrcFold4[2] = {0x0154442bd4, 0x01c6e41596};
// x^(128+32), x^(128-32) mod P: folds 128 bits ahead
alignas(16) inline constexpr uint64_t kCrcFold1[2] = {0x01751997d0, 0x00ccaa009e};

// len >= 64; PCLMULQDQ and SSE4.1.
uint32_t crc32_pclmul_fold(const unsigned char* p, size_t len);
// Folds a 128-bit state on over p[0, len) and reduces it (PCLMULQDQ).
uint32_t crc32_pclmul_finish(__m128i x, const unsigned char* p, size_t len);
// len >= 256; AVX-512 and VPCLMULQDQ.
uint32_t crc32_vpclmul_fold(const unsigned char* p, size_t len);
