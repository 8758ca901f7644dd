// Carry-less-multiply folding of CRC-32 (reflected polynomial 0xEDB88320),
// after Gopal et al., "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction". Built with -mpclmul -msse4.1; called only after the
// processor was checked.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/codec/crc32_kernels.h"

namespace {

// x^64 mod P: 64 bits down to 32
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124, 0};
// P' and mu = floor(x^64 / P) for the Barrett reduction
alignas(16) const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

uint32_t crc32_pclmul_fold(const unsigned char* p, size_t len) {
  // a fresh checksum: the running value's complement of 0 is all ones
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(~0u));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  len -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kCrcFold4));
  while (len >= 64) {
    x1 = fold(x1, k, load(p));
    x2 = fold(x2, k, load(p + 16));
    x3 = fold(x3, k, load(p + 32));
    x4 = fold(x4, k, load(p + 48));
    p += 64;
    len -= 64;
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kCrcFold1));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  return crc32_pclmul_finish(x1, p, len);
}

uint32_t crc32_pclmul_finish(__m128i x1, const unsigned char* p, size_t len) {
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kCrcFold1));
  while (len >= 16) {
    x1 = fold(x1, k, load(p));
    p += 16;
    len -= 16;
  }

  // 128 -> 64 bits
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  // 64 -> 32 bits
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  // Barrett reduction to the 32-bit remainder
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return ~static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
