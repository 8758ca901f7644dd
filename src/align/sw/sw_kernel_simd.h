#pragma once
// The SIMD row kernels, included by the per-instruction-set translation units
// inside an unnamed namespace (so each copy keeps its own code and flags).
// `Ops` supplies what differs between instruction sets (the 32-bit maximum
// and the broadcast of the last 16-bit lane).
//
// A row is cut into blocks of columns. Within a block the diagonal and
// vertical candidates are computed at once; the horizontal gap, which depends
// on the cell to its left, is a prefix maximum of the gaps opened in the block
// (lane shifts) joined with the gap carried in from the block before. Opening
// from a cell whose score came from the horizontal gap never beats extending
// that gap (gap_open <= gap_extend, checked by the caller), so the prefix
// maximum may use the scores before the horizontal gap is added.
//
// rowsSimd: four 32-bit lanes of absolute scores, for any weights.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "align/sw/sw_kernel.h"

template <class Ops>
void rowsSimd(SMITHWATERMAN::RowKernelArgs& k) {
  using namespace SMITHWATERMAN;
  constexpr int32_t kNeg = -(1 << 29);
  const int32_t open = k.gap_open, ext = k.gap_extend;
  const __m128i v_open = _mm_set1_epi32(open);
  const __m128i v_ext = _mm_set1_epi32(ext);
  const __m128i v_ext4 = _mm_set1_epi32(4 * ext);
  const __m128i ramp = _mm_setr_epi32(0, ext, 2 * ext, 3 * ext);
  const __m128i add0 = _mm_setr_epi32(kNeg, 0, 0, 0);
  const __m128i add1 = _mm_setr_epi32(kNeg, ext, ext, ext);
  const __m128i add2 = _mm_setr_epi32(kNeg, kNeg, 2 * ext, 2 * ext);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi32(1);
  const __m128i bit_v = _mm_set1_epi32(k.ins_vertical ? STEP_INS_OPEN : STEP_DEL_OPEN);
  const __m128i bit_h = _mm_set1_epi32(k.ins_vertical ? STEP_DEL_OPEN : STEP_INS_OPEN);
  const __m128i bit_z = _mm_set1_epi32(k.local ? STEP_ZERO : 0);
  const bool local = k.local, ins_vertical = k.ins_vertical;

  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const int32_t* up = k.hRow(r - 1);
    int32_t* row = k.hRow(r);
    const int32_t* vin = k.vRow(r);
    int32_t* vout = k.vRow(r + 1);
    const int32_t* prof = k.profileRow(r);
    uint8_t* steps = k.stepRow(r);
    row[0] = k.border(r);
    __m128i carry = _mm_set1_epi32(row[0] + open);
    __m128i row_max = zero;
    for (int32_t c0 = 1; c0 <= k.cols; c0 += 4) {
      const __m128i diag = _mm_add_epi32(_mm_loadu_si128((const __m128i*)(up + c0 - 1)),
                                         _mm_loadu_si128((const __m128i*)(prof + c0)));
      const __m128i v = _mm_loadu_si128((const __m128i*)(vin + c0));
      __m128i hp = Ops::max(diag, v);
      if (local) hp = Ops::max(hp, zero);
      const __m128i eo = _mm_add_epi32(hp, v_open);
      __m128i x = _mm_add_epi32(_mm_slli_si128(eo, 4), add0);
      x = Ops::max(x, _mm_add_epi32(_mm_slli_si128(x, 4), add1));
      x = Ops::max(x, _mm_add_epi32(_mm_slli_si128(x, 8), add2));
      const __m128i e = Ops::max(x, _mm_add_epi32(carry, ramp));
      const __m128i h = Ops::max(hp, e);
      const __m128i out = Ops::max(_mm_add_epi32(x, v_ext), eo);
      carry = Ops::max(_mm_shuffle_epi32(out, 0xff), _mm_add_epi32(carry, v_ext4));
      _mm_storeu_si128((__m128i*)(row + c0), h);

      const __m128i ho = _mm_add_epi32(h, v_open);
      const __m128i vx = _mm_add_epi32(v, v_ext);
      const __m128i v_opened = _mm_cmpgt_epi32(ho, vx);
      _mm_storeu_si128((__m128i*)(vout + c0), Ops::max(ho, vx));
      const __m128i h_opened = _mm_cmpgt_epi32(ho, _mm_add_epi32(e, v_ext));

      // Source: diagonal when it ties or beats both gaps, then the insertion.
      const __m128i not_diag = _mm_or_si128(_mm_cmpgt_epi32(v, diag), _mm_cmpgt_epi32(e, diag));
      const __m128i del_wins = ins_vertical ? _mm_cmpgt_epi32(e, v) : _mm_cmpgt_epi32(v, e);
      const __m128i src = _mm_and_si128(not_diag, _mm_add_epi32(one, _mm_and_si128(del_wins, one)));
      __m128i step = _mm_or_si128(src, _mm_and_si128(v_opened, bit_v));
      step = _mm_or_si128(step, _mm_and_si128(h_opened, bit_h));
      if (local) {
        step = _mm_or_si128(step, _mm_and_si128(_mm_cmpeq_epi32(h, zero), bit_z));
        row_max = Ops::max(row_max, h);
      }
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(step, step), zero);
      const int32_t bytes = _mm_cvtsi128_si32(packed);
      memcpy(steps + c0 - 1, &bytes, 4);
    }
    k.last_col[r] = row[k.cols];
    if (local) {
      row_max = Ops::max(row_max, _mm_shuffle_epi32(row_max, 0x4e));
      row_max = Ops::max(row_max, _mm_shuffle_epi32(row_max, 0xb1));
      const int32_t best = _mm_cvtsi128_si32(row_max);
      if (best > 0 && best >= k.best_score) k.offerLocalRow(r, row, best);
    }
  }
  copyFinalRow(k);
}

// The 16-bit kernels: eight lanes per block of columns. Both keep their rows
// as int16 in the row memory; the based kernel adds one int32 base per block.
struct Lanes16 {
  __m128i open16, ext16, ext8, ramp, add0, add1, add2, add4, one, bit_v, bit_h;
  bool local, ins_vertical;

  explicit Lanes16(const SMITHWATERMAN::RowKernelArgs& k) {
    using namespace SMITHWATERMAN;
    const int16_t open = (int16_t)k.gap_open, ext = (int16_t)k.gap_extend;
    const int16_t e2 = (int16_t)(2 * ext), e4 = (int16_t)(4 * ext);
    constexpr int16_t kLow = -32768;
    open16 = _mm_set1_epi16(open);
    ext16 = _mm_set1_epi16(ext);
    ext8 = _mm_set1_epi16((int16_t)(8 * ext));
    ramp = _mm_setr_epi16(0, ext, e2, (int16_t)(3 * ext), e4, (int16_t)(5 * ext),
                          (int16_t)(6 * ext), (int16_t)(7 * ext));
    add0 = _mm_setr_epi16(kLow, 0, 0, 0, 0, 0, 0, 0);
    add1 = _mm_setr_epi16(kLow, ext, ext, ext, ext, ext, ext, ext);
    add2 = _mm_setr_epi16(kLow, kLow, e2, e2, e2, e2, e2, e2);
    add4 = _mm_setr_epi16(kLow, kLow, kLow, kLow, e4, e4, e4, e4);
    one = _mm_set1_epi16(1);
    bit_v = _mm_set1_epi16(k.ins_vertical ? STEP_INS_OPEN : STEP_DEL_OPEN);
    bit_h = _mm_set1_epi16(k.ins_vertical ? STEP_DEL_OPEN : STEP_INS_OPEN);
    local = k.local;
    ins_vertical = k.ins_vertical;
  }
};

// The 16-bit lane operations the block recurrences use, for one register
// width (Vec128 here; the AVX2 kernel brings its own).
struct Vec128 {
  using vec = __m128i;
  static constexpr int32_t kLanes = 8;
  static vec set1(int16_t x) { return _mm_set1_epi16(x); }
  static vec load(const int16_t* p) { return _mm_loadu_si128((const __m128i*)p); }
  static void store(int16_t* p, vec x) { _mm_storeu_si128((__m128i*)p, x); }
  static vec subs(vec a, vec b) { return _mm_subs_epi16(a, b); }
  static vec withFirst(vec x, int16_t first) { return _mm_insert_epi16(x, first, 0); }
  static int16_t first(vec x) { return (int16_t)_mm_extract_epi16(x, 0); }
  static int16_t last(vec x) { return (int16_t)_mm_extract_epi16(x, 7); }
  static bool any(vec mask) { return _mm_movemask_epi8(mask) != 0; }
  static void storeSteps(uint8_t* p, vec step) {
    _mm_storel_epi64((__m128i*)p, _mm_packs_epi16(step, step));
  }
  static bool mayEnd(vec h, vec need) { return _mm_movemask_epi8(_mm_cmpgt_epi16(need, h)) != 0xffff; }
  static vec max(vec a, vec b) { return _mm_max_epi16(a, b); }
  static vec adds(vec a, vec b) { return _mm_adds_epi16(a, b); }
  static vec sub(vec a, vec b) { return _mm_sub_epi16(a, b); }
  static vec gt(vec a, vec b) { return _mm_cmpgt_epi16(a, b); }
  static vec eq(vec a, vec b) { return _mm_cmpeq_epi16(a, b); }
  static vec band(vec a, vec b) { return _mm_and_si128(a, b); }
  static vec bor(vec a, vec b) { return _mm_or_si128(a, b); }
};

template <class Vec>
struct BlockOf {
  typename Vec::vec h;     // scores
  typename Vec::vec out;   // last lane: the horizontal gap entering the next block, before the carry
  typename Vec::vec vout;  // vertical gaps entering the next row
  typename Vec::vec step;  // step bytes (one per 16-bit lane)
};
using Block16 = BlockOf<Vec128>;

// The horizontal gap opened in the block before each lane: a prefix maximum
// of the opened gaps by shifts of one, two and four lanes.
inline __m128i gapsBefore(const Lanes16& K, __m128i eo) {
  __m128i x = _mm_adds_epi16(_mm_slli_si128(eo, 2), K.add0);
  x = _mm_max_epi16(x, _mm_adds_epi16(_mm_slli_si128(x, 2), K.add1));
  x = _mm_max_epi16(x, _mm_adds_epi16(_mm_slli_si128(x, 4), K.add2));
  return _mm_max_epi16(x, _mm_adds_epi16(_mm_slli_si128(x, 8), K.add4));
}

// One block of a row, all lanes relative to one base. The horizontal gap,
// which depends on the cell to its left, is the prefix maximum of the gaps
// opened in the block (gapsBefore) joined with the gap carried in (carry,
// every lane); opening from a cell whose score came from that gap never
// beats extending it (gap_open <= gap_extend).
template <class Vec, class Lanes>
inline BlockOf<Vec> blockOf(const Lanes& K, typename Vec::vec diag, typename Vec::vec v,
                            typename Vec::vec carry, typename Vec::vec floor16) {
  using V = Vec;
  auto hp = V::max(diag, v);
  if (K.local) hp = V::max(hp, floor16);
  const auto eo = V::adds(hp, K.open16);
  const auto x = gapsBefore(K, eo);
  const auto e = V::max(x, V::adds(carry, K.ramp));
  BlockOf<Vec> b;
  b.h = V::max(hp, e);
  b.out = V::max(V::adds(x, K.ext16), eo);
  const auto ho = V::adds(b.h, K.open16);
  const auto vx = V::adds(v, K.ext16);
  const auto v_opened = V::gt(ho, vx);
  b.vout = V::max(ho, vx);
  const auto h_opened = V::gt(ho, V::adds(e, K.ext16));
  // Source: diagonal when it ties or beats both gaps, then the insertion.
  // A score above the diagonal's came from a gap, unless the local floor
  // raised it; such a cell is marked as the end of the traceback below,
  // which then reads no other bit of it.
  const auto not_diag = V::gt(b.h, diag);
  const auto del_wins = K.ins_vertical ? V::gt(e, v) : V::gt(v, e);
  // del_wins is -1 or 0: one minus it is the deletion's 2 or the insertion's 1.
  auto step = V::band(not_diag, V::sub(K.one, del_wins));
  step = V::bor(step, V::band(v_opened, K.bit_v));
  step = V::bor(step, V::band(h_opened, K.bit_h));
  // A cell the local floor stops gets every bit (the signed pack below
  // keeps 0xff); the traceback tests STEP_ZERO first and reads no other.
  if (K.local) step = V::bor(step, V::eq(b.h, floor16));
  b.step = step;
  return b;
}

inline Block16 block16(const Lanes16& K, __m128i diag, __m128i v, __m128i carry,
                       __m128i floor16) {
  return blockOf<Vec128>(K, diag, v, carry, floor16);
}

using SMITHWATERMAN::clamp16;

inline void storeSteps(uint8_t* p, __m128i step) { Vec128::storeSteps(p, step); }

// Local alignment: whether a cell of the block may end the alignment
// (positive and at least the best so far); `need` holds that bound relative
// to the lanes' base.
inline bool mayEndLocal(__m128i h, __m128i need) { return Vec128::mayEnd(h, need); }

inline int32_t localBound(const SMITHWATERMAN::RowKernelArgs& k) {
  return k.best_score > 0 ? k.best_score : 1;
}

// Absolute scores: for pairs whose every score fits in int16.
template <class Ops>
void rowsSimd16Absolute(SMITHWATERMAN::RowKernelArgs& k) {
  using namespace SMITHWATERMAN;
  const Lanes16 K(k);
  const __m128i zero = _mm_setzero_si128();
  if (k.row_from == 1) {
    int16_t* h0 = k.hRow16(0);
    int16_t* v1 = k.vRow16(1);
    for (size_t c = 0; c < 2 * k.h_stride; ++c) {
      const int32_t b = k.border((int32_t)c);
      h0[c] = clamp16(b);
      v1[c] = clamp16(b + k.gap_open);
    }
  }
  __m128i need = _mm_set1_epi16(clamp16(localBound(k)));
  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const int16_t* up = k.hRow16(r - 1);
    int16_t* row = k.hRow16(r);
    const int16_t* vin = k.vRow16(r);
    int16_t* vout = k.vRow16(r + 1);
    const int16_t* prof = k.profileRow16(r);
    uint8_t* steps = k.stepRow(r);
    row[0] = clamp16(k.border(r));
    __m128i carry = _mm_set1_epi16(clamp16(row[0] + k.gap_open));
    for (int32_t c0 = 1; c0 <= k.cols; c0 += 8) {
      const __m128i diag = _mm_adds_epi16(_mm_loadu_si128((const __m128i*)(up + c0 - 1)),
                                          _mm_loadu_si128((const __m128i*)(prof + c0)));
      const __m128i v = _mm_loadu_si128((const __m128i*)(vin + c0));
      const Block16 b = block16(K, diag, v, carry, zero);
      carry = _mm_max_epi16(Ops::broadcastLast16(b.out), _mm_adds_epi16(carry, K.ext8));
      _mm_storeu_si128((__m128i*)(row + c0), b.h);
      _mm_storeu_si128((__m128i*)(vout + c0), b.vout);
      storeSteps(steps + c0 - 1, b.step);
      if (K.local && mayEndLocal(b.h, need)) {
        const int32_t last = c0 + 7 < k.cols ? c0 + 7 : k.cols;
        for (int32_t c = c0; c <= last; ++c) k.offerLocalCell(r, c, row[c]);
        need = _mm_set1_epi16(clamp16(localBound(k)));
      }
    }
    k.last_col[r] = row[k.cols];
  }
  const int16_t* last = k.hRow16(k.rows);
  for (int32_t c = 0; c <= k.cols; ++c) k.final_row[c] = last[c];
}

// Where the bases of a row begin: after the lanes of columns 0 to the last
// whole block of sixteen, in int32 words. It follows the row memory, not
// k.cols, so a refill of fewer columns finds the bases where they were kept.
inline size_t basesAt(const SMITHWATERMAN::RowKernelArgs& k) { return k.h_stride / 2 - 1; }

// Scores relative to one int32 base per block of columns (Vec::kLanes), for
// larger scores whose neighbouring cells still lie within int16 of each
// other. A block's lanes stay on its base from row to row until they drift
// more than kRebase away, then the base moves to the first lane. The
// horizontal gap carried between blocks is absolute (int32). The bases of a
// row follow its lanes from int32 word base_at on.
template <class Vec, class Lanes>
void rowsBasedOf(SMITHWATERMAN::RowKernelArgs& k, size_t base_at) {
  using namespace SMITHWATERMAN;
  using V = Vec;
  constexpr int32_t W = Vec::kLanes;
  constexpr int16_t kRebase = 8192;
  const Lanes K(k);
  const auto high = V::set1(kRebase), low = V::set1(-kRebase);
  auto bases = [&](int32_t r) { return k.hRow(r) + base_at; };
  if (k.row_from == 1) {
    int16_t* h0 = k.hRow16(0);
    int16_t* v1 = k.vRow16(1);
    int32_t* b0 = bases(0);
    for (int32_t c0 = 1; c0 <= k.cols; c0 += W) {
      const int32_t base = k.border(c0);
      b0[(c0 - 1) / W] = base;
      for (int32_t c = c0; c < c0 + W; ++c) {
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
    for (int32_t c0 = 1, blk = 0; c0 <= k.cols; c0 += W, ++blk) {
      const int32_t base = up_base[blk];
      // Lane 0's diagonal source is the previous block's last cell, on that
      // block's base: it comes in as a scalar.
      const auto src = V::withFirst(V::load(up + c0 - 1), clamp16(left - base));
      left = base + up[c0 + W - 1];
      const auto diag = V::adds(src, V::load(prof + c0));
      const auto v = V::load(vin + c0);
      const auto floor16 = V::set1(K.local ? clamp16(-base) : 0);
      BlockOf<Vec> b = blockOf<Vec>(K, diag, v, V::set1(clamp16(carry - base)), floor16);
      carry = std::max(base + V::last(b.out), carry + W * k.gap_extend);
      V::storeSteps(steps + c0 - 1, b.step);
      const bool may_end = K.local && V::mayEnd(b.h, V::set1(clamp16(localBound(k) - base)));
      int32_t new_base = base;
      if (V::any(V::bor(V::gt(b.h, high), V::gt(low, b.h)))) {
        const int16_t shift = V::first(b.h);
        const auto s = V::set1(shift);
        b.h = V::subs(b.h, s);
        b.vout = V::subs(b.vout, s);
        new_base += shift;
      }
      row_base[blk] = new_base;
      V::store(row + c0, b.h);
      V::store(vout + c0, b.vout);
      if (may_end) {
        const int32_t last = std::min(c0 + W - 1, k.cols);
        for (int32_t c = c0; c <= last; ++c) k.offerLocalCell(r, c, new_base + row[c]);
      }
    }
    k.last_col[r] = row_base[(k.cols - 1) / W] + row[k.cols];
  }
  const int16_t* last = k.hRow16(k.rows);
  const int32_t* last_base = bases(k.rows);
  k.final_row[0] = k.border(k.rows);
  for (int32_t c = 1; c <= k.cols; ++c) k.final_row[c] = last_base[(c - 1) / W] + last[c];
}

template <class Ops>
void rowsSimd16Based(SMITHWATERMAN::RowKernelArgs& k) {
  rowsBasedOf<Vec128, Lanes16>(k, basesAt(k));
}

// Offers every cell of row r that scores `best` (the row's largest score),
// looking only into the runs of four blocks whose maximum is `best`.
inline void offerLocalRow16(SMITHWATERMAN::RowKernelArgs& k, int32_t r, const int16_t* row,
                            const __m128i* group_max, int32_t groups, int32_t best) {
  const __m128i want = _mm_set1_epi16((int16_t)best);
  const int32_t cols = k.cols;
  for (int32_t g = 0; g < groups; ++g) {
    if (!_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(group_max + g), want))) continue;
    const int32_t end = std::min(32 * g + 33, cols + 1);
    for (int32_t b0 = 32 * g + 1; b0 < end; b0 += 8) {
      uint32_t hits = (uint32_t)_mm_movemask_epi8(
          _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i*)(row + b0)), want));
      while (hits) {
        const int32_t bit = __builtin_ctz(hits);
        hits &= ~(3u << bit);
        if (b0 + bit / 2 <= cols) k.offerLocalCell(r, b0 + bit / 2, best);
      }
    }
  }
}

// Local alignment with absolute 16-bit scores (non-positive gap weights).
// No cell of a local matrix scores below 0, and a gap worth 0 or less can
// neither raise a cell nor lie on a traced path: the cell it would enter
// scores 0 and ends the traceback, whose other bits are never read. So every
// score and gap is kept as max(value, 0): the penalties are subtracted with
// unsigned saturation, which applies the floor for free (for a penalty
// p >= 0, max(a, 0) - p saturated is max(a - p, 0)), and lanes shifted in
// as 0 stand for "no gap". Positive values, the only ones a traceback
// reads, stay exact, and so do the comparisons that set the bits it reads.
// The end cell is looked for once per row, from the row's largest score.
template <class Ops, bool kInsVertical>
void rowsSimd16Local(SMITHWATERMAN::RowKernelArgs& k) {
  using namespace SMITHWATERMAN;
  const int16_t open = (int16_t)-k.gap_open, ext = (int16_t)-k.gap_extend;
  const __m128i open16 = _mm_set1_epi16(open);
  const __m128i ext1 = _mm_set1_epi16(ext);
  const __m128i ext2 = _mm_set1_epi16((int16_t)(2 * ext));
  const __m128i ext4 = _mm_set1_epi16((int16_t)(4 * ext));
  const __m128i ext8 = _mm_set1_epi16((int16_t)(8 * ext));
  const __m128i ramp = _mm_setr_epi16(0, ext, (int16_t)(2 * ext), (int16_t)(3 * ext),
                                      (int16_t)(4 * ext), (int16_t)(5 * ext), (int16_t)(6 * ext),
                                      (int16_t)(7 * ext));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i bit_v = _mm_set1_epi16(kInsVertical ? STEP_INS_OPEN : STEP_DEL_OPEN);
  const __m128i bit_h = _mm_set1_epi16(kInsVertical ? STEP_DEL_OPEN : STEP_INS_OPEN);
  const int32_t cols = k.cols;
  // Columns of the last block that exist (the others are padding).
  const int32_t tail_from = ((cols - 1) & ~7) + 1;
  const __m128i tail = _mm_cmpgt_epi16(_mm_set1_epi16((int16_t)(cols - tail_from + 1)),
                                       _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  // The maxima of the runs of four blocks of the current row live in
  // final_row (room for cols / 2 + 4 of them) until the kernel's end.
  const int32_t groups = (cols + 31) / 32;
  __m128i* group_max = reinterpret_cast<__m128i*>(k.final_row);
  if (k.row_from == 1) {
    memset(k.hRow16(0), 0, 2 * k.h_stride * sizeof(int16_t));
    memset(k.vRow16(1), 0, 2 * k.h_stride * sizeof(int16_t));
  }
  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const int16_t* up = k.hRow16(r - 1);
    int16_t* row = k.hRow16(r);
    const int16_t* vin = k.vRow16(r);
    int16_t* vout = k.vRow16(r + 1);
    const int16_t* prof = k.profileRow16(r);
    uint8_t* steps = k.stepRow(r);
    row[0] = 0;
    __m128i carry = _mm_setzero_si128();  // horizontal gap entering the block
    __m128i row_max = _mm_setzero_si128();
    auto block = [&](int32_t c0) __attribute__((always_inline)) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i diag = _mm_adds_epi16(_mm_loadu_si128((const __m128i*)(up + c0 - 1)),
                                          _mm_loadu_si128((const __m128i*)(prof + c0)));
      const __m128i v = _mm_loadu_si128((const __m128i*)(vin + c0));
      const __m128i hp = _mm_max_epi16(diag, v);  // v >= 0: the floor
      const __m128i eo = _mm_subs_epu16(hp, open16);
      // Most cells of a local matrix score too little to open a gap worth
      // more than 0; in a block without one the horizontal gap is the one
      // carried in, and no prefix maximum is needed.
      __m128i e;
      if (Ops::allZero(eo)) {
        e = _mm_subs_epu16(carry, ramp);
        carry = _mm_subs_epu16(carry, ext8);
      } else {
        __m128i x = _mm_slli_si128(eo, 2);
        x = _mm_max_epi16(x, _mm_subs_epu16(_mm_slli_si128(x, 2), ext1));
        x = _mm_max_epi16(x, _mm_subs_epu16(_mm_slli_si128(x, 4), ext2));
        x = _mm_max_epi16(x, _mm_subs_epu16(_mm_slli_si128(x, 8), ext4));
        e = _mm_max_epi16(x, _mm_subs_epu16(carry, ramp));
        const __m128i out = _mm_max_epi16(_mm_subs_epu16(x, ext1), eo);
        carry = _mm_max_epi16(Ops::broadcastLast16(out), _mm_subs_epu16(carry, ext8));
      }
      const __m128i h = _mm_max_epi16(hp, e);
      const __m128i ho = _mm_subs_epu16(h, open16);
      const __m128i vx = _mm_subs_epu16(v, ext1);
      const __m128i v_opened = _mm_cmpgt_epi16(ho, vx);
      const __m128i h_opened = _mm_cmpgt_epi16(ho, _mm_subs_epu16(e, ext1));
      _mm_storeu_si128((__m128i*)(row + c0), h);
      _mm_storeu_si128((__m128i*)(vout + c0), _mm_max_epi16(ho, vx));
      const __m128i not_diag = _mm_cmpgt_epi16(h, diag);
      const __m128i del_wins = kInsVertical ? _mm_cmpgt_epi16(e, v) : _mm_cmpgt_epi16(v, e);
      __m128i step = _mm_and_si128(not_diag, _mm_sub_epi16(one, del_wins));
      step = _mm_or_si128(step, _mm_and_si128(v_opened, bit_v));
      step = _mm_or_si128(step, _mm_and_si128(h_opened, bit_h));
      step = _mm_or_si128(step, _mm_cmpeq_epi16(h, zero));
      storeSteps(steps + c0 - 1, step);
      return h;
    };
    // The row's largest score, and that of each run of four blocks (the
    // padding lanes of the last block left out).
    for (int32_t c0 = 1, g = 0; g < groups; ++g) {
      const int32_t end = c0 + 32, stop = std::min(end, tail_from);
      __m128i m = _mm_setzero_si128();
      for (; c0 < stop; c0 += 8) m = _mm_max_epi16(m, block(c0));
      if (c0 == tail_from && c0 < end) {
        m = _mm_max_epi16(m, _mm_and_si128(block(c0), tail));
        c0 += 8;
      }
      _mm_storeu_si128(group_max + g, m);
      row_max = _mm_max_epi16(row_max, m);
    }
    k.last_col[r] = row[cols];
    row_max = _mm_max_epi16(row_max, _mm_shuffle_epi32(row_max, 0x4e));
    row_max = _mm_max_epi16(row_max, _mm_shuffle_epi32(row_max, 0xb1));
    row_max = _mm_max_epi16(row_max, _mm_shufflelo_epi16(row_max, 0xb1));
    const int32_t best = (int16_t)_mm_cvtsi128_si32(row_max);
    if (best > 0 && best >= k.best_score) offerLocalRow16(k, r, row, group_max, groups, best);
  }
  const int16_t* last = k.hRow16(k.rows);
  for (int32_t c = 0; c <= k.cols; ++c) k.final_row[c] = last[c];
}
