// SSE4.1 band kernels (built with -msse4.1 -mssse3; chosen only on processors
// that report both): four 32-bit or eight 16-bit lanes per block of columns.
#include <smmintrin.h>

#include <cstring>

#include "align/sw/sw_band_kernel.h"

namespace {

using SMITHWATERMAN::BandKernelArgs;

struct Vec4 {
  using vec = __m128i;
  using score = int32_t;
  static const int32_t* profile(const BandKernelArgs& k) { return k.profile; }
  static constexpr int32_t kLanes = 4;
  // Additions in these lanes wrap, so this stays well above the int32 minimum, leaving room to add
  // gap extensions to it.
  static constexpr int32_t kLow = -(1 << 29);  // lanes no gap reaches
  struct Prefix {
    vec add0, add1, add2;
  };
  static vec set1(int32_t x) { return _mm_set1_epi32(x); }
  // Unaligned, because a block starts at whatever column the band does and the diagonal is read
  // one column to its left.
  static vec load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int32_t* p, vec x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static vec add(vec a, vec b) { return _mm_add_epi32(a, b); }
  static vec max(vec a, vec b) { return _mm_max_epi32(a, b); }
  static vec gt(vec a, vec b) { return _mm_cmpgt_epi32(a, b); }
  static vec band(vec a, vec b) { return _mm_and_si128(a, b); }
  static vec bor(vec a, vec b) { return _mm_or_si128(a, b); }
  static vec ramp(int32_t ext) { return _mm_setr_epi32(0, ext, 2 * ext, 3 * ext); }
  static Prefix prefixSteps(int32_t ext) {
    // The byte shifts in gapsBefore bring zeros into the low lanes; kLow there keeps those zeros
    // from winning the maximum over negative gap scores.
    return {_mm_setr_epi32(kLow, 0, 0, 0), _mm_setr_epi32(kLow, ext, ext, ext),
            _mm_setr_epi32(kLow, kLow, 2 * ext, 2 * ext)};
  }
  // Lane l: the best gap opened in an earlier lane of the block, extended to l.
  static vec gapsBefore(vec eo, const Prefix& p) {
    // With ext -1 and eo 10, 0, 0, 0 the three steps give kLow, 10, 0, 0, then kLow, 10, 9, 0,
    // then kLow, 10, 9, 8.
    vec x = _mm_add_epi32(_mm_slli_si128(eo, 4), p.add0);
    x = _mm_max_epi32(x, _mm_add_epi32(_mm_slli_si128(x, 4), p.add1));
    return _mm_max_epi32(x, _mm_add_epi32(_mm_slli_si128(x, 8), p.add2));
  }
  static vec broadcastLast(vec x) { return _mm_shuffle_epi32(x, 0xff); }
  static void storeSteps(uint8_t* p, vec step) {
    // Two narrowings bring the four steps into the low four bytes; memcpy then writes just those,
    // at any alignment.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(step, step), _mm_setzero_si128());
    const int32_t bytes = _mm_cvtsi128_si32(packed);
    std::memcpy(p, &bytes, 4);
  }
};

// Sixteen-bit scores, added with saturation.
struct Vec8x16 {
  using vec = __m128i;
  using score = int16_t;
  static constexpr int32_t kLanes = 8;
  static constexpr int16_t kLow = -32768;
  struct Prefix {
    vec add0, add1, add2, add4;
  };
  static const int16_t* profile(const BandKernelArgs& k) { return k.profile16; }
  static vec set1(int16_t x) { return _mm_set1_epi16(x); }
  static vec load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, vec x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  // A sum below -32768 stays there; wrapped, it would turn into a high score and win the maximum.
  static vec add(vec a, vec b) { return _mm_adds_epi16(a, b); }
  static vec max(vec a, vec b) { return _mm_max_epi16(a, b); }
  static vec gt(vec a, vec b) { return _mm_cmpgt_epi16(a, b); }
  static vec band(vec a, vec b) { return _mm_and_si128(a, b); }
  static vec bor(vec a, vec b) { return _mm_or_si128(a, b); }
  static vec ramp(int32_t ext) {
    alignas(16) int16_t v[kLanes];
    // The cast does not saturate, so 7 * ext has to fit int16_t.
    for (int i = 0; i < kLanes; ++i) v[i] = int16_t(i * ext);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
  }
  // Lanes below `from` at kLow, the others at `value`.
  static vec fromLane(int from, int32_t value) {
    alignas(16) int16_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) v[i] = i < from ? kLow : int16_t(value);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
  }
  static Prefix prefixSteps(int32_t ext) {
    return {fromLane(1, 0), fromLane(1, ext), fromLane(2, 2 * ext), fromLane(4, 4 * ext)};
  }
  static vec gapsBefore(vec eo, const Prefix& p) {
    // Shifts count bytes, two per lane. The steps let a lane see 1, 2, 4 and at last 8 lanes back,
    // which covers the block.
    vec x = _mm_adds_epi16(_mm_slli_si128(eo, 2), p.add0);
    x = _mm_max_epi16(x, _mm_adds_epi16(_mm_slli_si128(x, 2), p.add1));
    x = _mm_max_epi16(x, _mm_adds_epi16(_mm_slli_si128(x, 4), p.add2));
    return _mm_max_epi16(x, _mm_adds_epi16(_mm_slli_si128(x, 8), p.add4));
  }
  // Bytes 14 and 15 are lane 7; this byte shuffle is an SSSE3 instruction.
  static vec broadcastLast(vec x) { return _mm_shuffle_epi8(x, _mm_set1_epi16(0x0f0e)); }
  static void storeSteps(uint8_t* p, vec step) {
    // Signed narrowing keeps a step value only up to 127; just the low eight bytes are written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi16(step, step));
  }
};

#include "align/sw/sw_band_kernel_simd.h"

}  // namespace

namespace SMITHWATERMAN {
void bandRowsSse41(BandKernelArgs& k) { bandRowsOf<Vec4>(k); }
// Reads the score rows and k.v as int16_t and the profile from profile16, so fill must have
// prepared them in that type.
void bandRows16Sse41(BandKernelArgs& k) { bandRowsOf<Vec8x16>(k); }
}  // namespace SMITHWATERMAN
