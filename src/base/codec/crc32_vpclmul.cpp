// The folding of crc32_pclmul.cpp four times as wide: 512-bit registers fold
// four 128-bit lanes at once, and four of them keep 256 bytes in flight, so
// the multiplier's latency is hidden. BGZF checks every inflated block, and
// there the narrow kernel cost a few percent of a whole-file read. Built
// with AVX-512 and VPCLMULQDQ; called only after the processor was checked.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/codec/crc32_kernels.h"

namespace {

// x^(2048+32), x^(2048-32) mod P: folds 2048 bits ahead
alignas(16) const uint64_t kFold16[2] = {0x011542778a, 0x01322d1430};

inline __m512i fold(__m512i acc, __m512i k, __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_ternarylogic_epi64(lo, hi, next, 0x96);
}

inline __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

// The same pair in every lane.
inline __m512i constant(const uint64_t k[2]) {
  return _mm512_set_epi64(k[1], k[0], k[1], k[0], k[1], k[0], k[1], k[0]);
}

// Lane n (the masked forms: the plain ones trip GCC's uninitialised check).
template <int n>
inline __m128i lane(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(0xF, x, n);
}

}  // namespace

uint32_t crc32_vpclmul_fold(const unsigned char* p, size_t len) {
  // a fresh checksum: the running value's complement of 0 is all ones
  __m512i x0 = _mm512_xor_si512(load(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(~0)));
  __m512i x1 = load(p + 64);
  __m512i x2 = load(p + 128);
  __m512i x3 = load(p + 192);
  p += 256;
  len -= 256;

  __m512i k = constant(kFold16);
  while (len >= 256) {
    x0 = fold(x0, k, load(p));
    x1 = fold(x1, k, load(p + 64));
    x2 = fold(x2, k, load(p + 128));
    x3 = fold(x3, k, load(p + 192));
    p += 256;
    len -= 256;
  }

  k = constant(kCrcFold4);
  x0 = fold(x0, k, x1);
  x0 = fold(x0, k, x2);
  x0 = fold(x0, k, x3);
  while (len >= 64) {
    x0 = fold(x0, k, load(p));
    p += 64;
    len -= 64;
  }

  // the four lanes, earliest first, into one
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kCrcFold1));
  __m128i x = lane<0>(x0);
  x = fold(x, k1, lane<1>(x0));
  x = fold(x, k1, lane<2>(x0));
  x = fold(x, k1, lane<3>(x0));
  return crc32_pclmul_finish(x, p, len);
}
