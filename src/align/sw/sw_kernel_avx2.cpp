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
  __m256i open16, ext16, ramp, add0, add1, add2, add4, add8, one, bit_v, bit_h, keep_above0;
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
    keep_above0 = _mm256_insert_epi16(_mm256_set1_epi16(-1), 0, 0);
    local = k.local;
    ins_vertical = k.ins_vertical;
  }
};

struct Vec256 {
  using vec = __m256i;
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

inline void storeSteps(uint8_t* p, __m256i step) {
  const __m128i packed =
      _mm_packs_epi16(_mm256_castsi256_si128(step), _mm256_extracti128_si256(step, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
}

inline bool mayEndLocal(__m256i h, __m256i need) {
  return (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi16(need, h)) != 0xffffffffu;
}

// Scores relative to one int32 base per block of sixteen columns, rebased to
// the first lane once a lane drifts more than kRebase away. The row memory
// holds the lanes of columns 0 to cols_pad, then the bases.
void rowsBased16(RowKernelArgs& k) {
  constexpr int16_t kRebase = 8192;
  const Wide16 K(k);
  const __m256i high = _mm256_set1_epi16(kRebase), low = _mm256_set1_epi16(-kRebase);
  const int32_t cols = k.cols;
  const int32_t cols_pad = (cols + kLanes - 1) / kLanes * kLanes;
  const size_t base_at = (size_t)cols_pad / 2 + 1;  // int32 words after the lanes
  auto bases = [&](int32_t r) { return k.hRow(r) + base_at; };
  if (k.row_from == 1) {
    int16_t* h0 = k.hRow16(0);
    int16_t* v1 = k.vRow16(1);
    int32_t* b0 = bases(0);
    for (int32_t c0 = 1; c0 <= cols; c0 += kLanes) {
      const int32_t base = k.border(c0);
      b0[(c0 - 1) / kLanes] = base;
      for (int32_t c = c0; c < c0 + kLanes; ++c) {
        h0[c] = clamp16(k.border(c) - base);
        v1[c] = clamp16(k.border(c) + k.gap_open - base);
      }
    }
  }
  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const int16_t* up = k.hRow16(r - 1);
    const int32_t* up_base = bases(r - 1);
    int16_t* row = k.hRow16(r);
    int32_t* row_base = bases(r);
    const int16_t* vin = k.vRow16(r);
    int16_t* vout = k.vRow16(r + 1);
    const int16_t* prof = k.profileRow16(r);
    uint8_t* steps = k.stepRow(r);
    int32_t carry = k.border(r) + k.gap_open;
    int32_t left = k.border(r - 1);  // score of the diagonal source of lane 0
    for (int32_t c0 = 1, blk = 0; c0 <= cols; c0 += kLanes, ++blk) {
      const int32_t base = up_base[blk];
      // Lane 0's diagonal source is the previous block's last cell, on that
      // block's base: it comes in as a scalar.
      const __m256i shifted = _mm256_loadu_si256((const __m256i*)(up + c0 - 1));
      const __m256i first = _mm256_zextsi128_si256(_mm_cvtsi32_si128((uint16_t)clamp16(left - base)));
      const __m256i src = _mm256_or_si256(_mm256_and_si256(shifted, K.keep_above0), first);
      left = base + up[c0 + kLanes - 1];
      const __m256i diag = _mm256_adds_epi16(src, _mm256_loadu_si256((const __m256i*)(prof + c0)));
      const __m256i v = _mm256_loadu_si256((const __m256i*)(vin + c0));
      const __m256i floor16 = _mm256_set1_epi16(K.local ? clamp16(-base) : 0);
      BlockOf<Vec256> b =
          blockOf<Vec256>(K, diag, v, _mm256_set1_epi16(clamp16(carry - base)), floor16);
      const int32_t out_last = base + (int16_t)_mm256_extract_epi16(b.out, kLanes - 1);
      carry = std::max(out_last, carry + kLanes * k.gap_extend);
      storeSteps(steps + c0 - 1, b.step);
      const bool may_end =
          K.local && mayEndLocal(b.h, _mm256_set1_epi16(clamp16(localBound(k) - base)));
      int32_t new_base = base;
      if (_mm256_movemask_epi8(
              _mm256_or_si256(_mm256_cmpgt_epi16(b.h, high), _mm256_cmpgt_epi16(low, b.h)))) {
        const int16_t shift = (int16_t)_mm256_extract_epi16(b.h, 0);
        const __m256i s = _mm256_set1_epi16(shift);
        b.h = _mm256_subs_epi16(b.h, s);
        b.vout = _mm256_subs_epi16(b.vout, s);
        new_base += shift;
      }
      row_base[blk] = new_base;
      _mm256_storeu_si256((__m256i*)(row + c0), b.h);
      _mm256_storeu_si256((__m256i*)(vout + c0), b.vout);
      if (may_end) {
        const int32_t last = std::min(c0 + kLanes - 1, cols);
        for (int32_t c = c0; c <= last; ++c) k.offerLocalCell(r, c, new_base + row[c]);
      }
    }
    k.last_col[r] = row_base[(cols - 1) / kLanes] + row[cols];
  }
  const int16_t* last = k.hRow16(k.rows);
  const int32_t* last_base = bases(k.rows);
  k.final_row[0] = k.border(k.rows);
  for (int32_t c = 1; c <= cols; ++c) k.final_row[c] = last_base[(c - 1) / kLanes] + last[c];
}

}  // namespace

namespace SMITHWATERMAN {
void rowsAvx2(RowKernelArgs& k) {
  if (k.lanes == RowKernelArgs::LANES_16_BASED)
    rowsBased16(k);
  else
    rowsSse41(k);
}
}  // namespace SMITHWATERMAN
