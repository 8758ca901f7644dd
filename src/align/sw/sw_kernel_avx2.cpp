// AVX2 row kernel (built with -mavx2 -mfma; chosen only on processors that
// report both). It widens the based 16-bit kernel, the one long haplotypes
// against their window take, to sixteen lanes per block of columns; every
// other lane width runs the SSE4.1 kernel, which AVX2 processors also have.
//
// The cells, scores and step bytes are those of the eight-lane kernel: the
// same recurrences over wider blocks. Neighbouring cells of a row differ by
// at most match - gap_open (two narrow weights), so sixteen of them still
// lie well within int16 of their block's base.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "align/sw/sw_kernel.h"

namespace {
#include "align/sw/sw_kernel_simd.h"

using SMITHWATERMAN::clamp16;
using SMITHWATERMAN::RowKernelArgs;

constexpr int32_t kLanes = 16;

// Shifts the sixteen 16-bit lanes up by N (towards higher columns) across
// both halves, zeros coming in at lane 0.
template <int N>
__m256i shiftLanes(__m256i x) {
  const __m256i low_up = _mm256_permute2x128_si256(x, x, 0x08);  // [0, low half]
  if constexpr (N == 8)
    return low_up;
  else
    return _mm256_alignr_epi8(x, low_up, 16 - 2 * N);
}

// Lanes below `from` at the lowest value (with saturation they stay there),
// the others at `value`.
__m256i fromLane(int from, int16_t value) {
  alignas(32) int16_t v[kLanes];
  for (int i = 0; i < kLanes; ++i) v[i] = i < from ? int16_t(-32768) : value;
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

struct Wide16 {
  __m256i open16, ext16, ramp, add0, add1, add2, add4, add8, one, bit_v, bit_h;
  bool local, ins_vertical;

  explicit Wide16(const RowKernelArgs& k) {
    using namespace SMITHWATERMAN;
    const int16_t open = (int16_t)k.gap_open, ext = (int16_t)k.gap_extend;
    open16 = _mm256_set1_epi16(open);
    ext16 = _mm256_set1_epi16(ext);
    alignas(32) int16_t r[kLanes];
    for (int i = 0; i < kLanes; ++i) r[i] = (int16_t)(i * ext);
    ramp = _mm256_load_si256(reinterpret_cast<const __m256i*>(r));
    add0 = fromLane(1, 0);
    add1 = fromLane(1, ext);
    add2 = fromLane(2, (int16_t)(2 * ext));
    add4 = fromLane(4, (int16_t)(4 * ext));
    add8 = fromLane(8, (int16_t)(8 * ext));
    one = _mm256_set1_epi16(1);
    bit_v = _mm256_set1_epi16(k.ins_vertical ? STEP_INS_OPEN : STEP_DEL_OPEN);
    bit_h = _mm256_set1_epi16(k.ins_vertical ? STEP_DEL_OPEN : STEP_INS_OPEN);
    local = k.local;
    ins_vertical = k.ins_vertical;
  }
};

struct Vec256 {
  using vec = __m256i;
  static constexpr int32_t kLanes = 16;
  static vec set1(int16_t x) { return _mm256_set1_epi16(x); }
  static vec load(const int16_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
  static void store(int16_t* p, vec x) { _mm256_storeu_si256((__m256i*)p, x); }
  static vec subs(vec a, vec b) { return _mm256_subs_epi16(a, b); }
  static vec withFirst(vec x, int16_t first) {
    const __m256i lane0 = _mm256_zextsi128_si256(_mm_cvtsi32_si128((uint16_t)first));
    return _mm256_or_si256(_mm256_and_si256(x, _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                 -1, -1, -1, -1, -1, -1, -1)),
                           lane0);
  }
  static int16_t first(vec x) { return (int16_t)_mm256_extract_epi16(x, 0); }
  static int16_t last(vec x) { return (int16_t)_mm256_extract_epi16(x, 15); }
  static bool any(vec mask) { return _mm256_movemask_epi8(mask) != 0; }
  static void storeSteps(uint8_t* p, vec step) {
    const __m128i packed =
        _mm_packs_epi16(_mm256_castsi256_si128(step), _mm256_extracti128_si256(step, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
  }
  static bool mayEnd(vec h, vec need) {
    return (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi16(need, h)) != 0xffffffffu;
  }
  static vec max(vec a, vec b) { return _mm256_max_epi16(a, b); }
  static vec adds(vec a, vec b) { return _mm256_adds_epi16(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_epi16(a, b); }
  static vec gt(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
  static vec eq(vec a, vec b) { return _mm256_cmpeq_epi16(a, b); }
  static vec band(vec a, vec b) { return _mm256_and_si256(a, b); }
  static vec bor(vec a, vec b) { return _mm256_or_si256(a, b); }
};

// The prefix maximum of the eight-lane kernels with one more doubling.
inline __m256i gapsBefore(const Wide16& K, __m256i eo) {
  __m256i x = _mm256_adds_epi16(shiftLanes<1>(eo), K.add0);
  x = _mm256_max_epi16(x, _mm256_adds_epi16(shiftLanes<1>(x), K.add1));
  x = _mm256_max_epi16(x, _mm256_adds_epi16(shiftLanes<2>(x), K.add2));
  x = _mm256_max_epi16(x, _mm256_adds_epi16(shiftLanes<4>(x), K.add4));
  return _mm256_max_epi16(x, _mm256_adds_epi16(shiftLanes<8>(x), K.add8));
}

}  // namespace

namespace SMITHWATERMAN {
void rowsAvx2(RowKernelArgs& k) {
  if (k.lanes != RowKernelArgs::LANES_16_BASED) return rowsSse41(k);
  rowsBasedOf<Vec256, Wide16>(k, basesAt(k));
}
}  // namespace SMITHWATERMAN
