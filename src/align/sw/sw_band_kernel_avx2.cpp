// AVX2 band kernels (built with -mavx2 -mfma; chosen only on processors that
// report both): eight 32-bit or sixteen 16-bit lanes per block of columns.
#include <immintrin.h>

#include <cstring>

#include "align/sw/sw_band_kernel.h"

namespace {

using SMITHWATERMAN::BandKernelArgs;

// The register moved up by B bytes (towards higher columns) across both
// halves, zeros coming in at the bottom.
template <int B>
__m256i shiftBytes(__m256i x) {
  const __m256i low_up = _mm256_permute2x128_si256(x, x, 0x08);  // [0, low half]
  if constexpr (B == 16)
    return low_up;
  else
    return _mm256_alignr_epi8(x, low_up, 16 - B);
}

template <int N>
__m256i shiftLanes(__m256i x) {
  return shiftBytes<4 * N>(x);
}

struct Vec8 {
  using vec = __m256i;
  using score = int32_t;
  static const int32_t* profile(const BandKernelArgs& k) { return k.profile; }
  static constexpr int32_t kLanes = 8;
  static constexpr int32_t kLow = -(1 << 29);  // lanes no gap reaches
  struct Prefix {
    vec add0, add1, add2, add4;
  };
  static vec set1(int32_t x) { return _mm256_set1_epi32(x); }
  static vec load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(int32_t* p, vec x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
  static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
  static vec max(vec a, vec b) { return _mm256_max_epi32(a, b); }
  static vec gt(vec a, vec b) { return _mm256_cmpgt_epi32(a, b); }
  static vec band(vec a, vec b) { return _mm256_and_si256(a, b); }
  static vec bor(vec a, vec b) { return _mm256_or_si256(a, b); }
  static vec ramp(int32_t ext) {
    return _mm256_setr_epi32(0, ext, 2 * ext, 3 * ext, 4 * ext, 5 * ext, 6 * ext, 7 * ext);
  }
  // Lanes below `from` at kLow, the others at `value`.
  static vec fromLane(int from, int32_t value) {
    alignas(32) int32_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) v[i] = i < from ? kLow : value;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
  }
  static Prefix prefixSteps(int32_t ext) {
    return {fromLane(1, 0), fromLane(1, ext), fromLane(2, 2 * ext), fromLane(4, 4 * ext)};
  }
  // Lane l: the best gap opened in an earlier lane of the block, extended to l.
  static vec gapsBefore(vec eo, const Prefix& p) {
    vec x = _mm256_add_epi32(shiftLanes<1>(eo), p.add0);
    x = _mm256_max_epi32(x, _mm256_add_epi32(shiftLanes<1>(x), p.add1));
    x = _mm256_max_epi32(x, _mm256_add_epi32(shiftLanes<2>(x), p.add2));
    return _mm256_max_epi32(x, _mm256_add_epi32(shiftLanes<4>(x), p.add4));
  }
  static vec broadcastLast(vec x) { return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7)); }
  static void storeSteps(uint8_t* p, vec step) {
    // Each half packs its four lanes into its low four bytes.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(step, step), _mm256_setzero_si256());
    const int32_t low = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
    const int32_t high = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
    std::memcpy(p, &low, 4);
    std::memcpy(p + 4, &high, 4);
  }
};

// Sixteen-bit scores, added with saturation.
struct Vec16x16 {
  using vec = __m256i;
  using score = int16_t;
  static constexpr int32_t kLanes = 16;
  static constexpr int16_t kLow = -32768;
  struct Prefix {
    vec add0, add1, add2, add4, add8;
  };
  static const int16_t* profile(const BandKernelArgs& k) { return k.profile16; }
  static vec set1(int16_t x) { return _mm256_set1_epi16(x); }
  static vec load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(int16_t* p, vec x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
  static vec add(vec a, vec b) { return _mm256_adds_epi16(a, b); }
  static vec max(vec a, vec b) { return _mm256_max_epi16(a, b); }
  static vec gt(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
  static vec band(vec a, vec b) { return _mm256_and_si256(a, b); }
  static vec bor(vec a, vec b) { return _mm256_or_si256(a, b); }
  static vec ramp(int32_t ext) {
    alignas(32) int16_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) v[i] = int16_t(i * ext);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
  }
  // Lanes below `from` at kLow, the others at `value`.
  static vec fromLane(int from, int32_t value) {
    alignas(32) int16_t v[kLanes];
    for (int i = 0; i < kLanes; ++i) v[i] = i < from ? kLow : int16_t(value);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
  }
  static Prefix prefixSteps(int32_t ext) {
    return {fromLane(1, 0), fromLane(1, ext), fromLane(2, 2 * ext), fromLane(4, 4 * ext), fromLane(8, 8 * ext)};
  }
  static vec gapsBefore(vec eo, const Prefix& p) {
    vec x = _mm256_adds_epi16(shiftBytes<2>(eo), p.add0);
    x = _mm256_max_epi16(x, _mm256_adds_epi16(shiftBytes<2>(x), p.add1));
    x = _mm256_max_epi16(x, _mm256_adds_epi16(shiftBytes<4>(x), p.add2));
    x = _mm256_max_epi16(x, _mm256_adds_epi16(shiftBytes<8>(x), p.add4));
    return _mm256_max_epi16(x, _mm256_adds_epi16(shiftBytes<16>(x), p.add8));
  }
  static vec broadcastLast(vec x) {
    // Every 64-bit lane takes the top one; then every word its last word.
    const __m256i top = _mm256_permute4x64_epi64(x, 0xff);
    return _mm256_shuffle_epi8(top, _mm256_set1_epi16(0x0706));
  }
  static void storeSteps(uint8_t* p, vec step) {
    // Each half packs its eight lanes into its low eight bytes.
    const __m256i packed = _mm256_packs_epi16(step, step);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), _mm256_extracti128_si256(packed, 1));
  }
};

#include "align/sw/sw_band_kernel_simd.h"

}  // namespace

namespace SMITHWATERMAN {
void bandRowsAvx2(BandKernelArgs& k) { bandRowsOf<Vec8>(k); }
void bandRows16Avx2(BandKernelArgs& k) { bandRowsOf<Vec16x16>(k); }
}  // namespace SMITHWATERMAN
