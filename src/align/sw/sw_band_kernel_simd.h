#pragma once
// The SIMD band kernel, included by the per-instruction-set translation units
// inside an unnamed namespace. `Vec` supplies the lane operations of one
// register width and score type (`score`: int32_t, or int16_t with
// saturating additions), and the profile rows of that type. The block recurrences are those of the full engines'
// 32-bit kernel: the diagonal and vertical candidates of a block at once, the
// horizontal gap as a prefix maximum of the gaps opened in the block joined
// with the gap carried in (opening from a cell whose score came from the
// horizontal gap never beats extending it, since gap_open <= gap_extend).
#include "align/sw/sw_band_kernel.h"

template <class Vec>
void bandRowsOf(SMITHWATERMAN::BandKernelArgs& k) {
  using namespace SMITHWATERMAN;
  using V = Vec;
  using T = typename V::score;
  constexpr int32_t W = V::kLanes;
  const auto open = V::set1(T(k.gap_open)), ext = V::set1(T(k.gap_extend));
  const auto extW = V::set1(T(W * k.gap_extend));
  const auto ramp = V::ramp(k.gap_extend);
  const auto one = V::set1(T(1));
  const auto bit_v = V::set1(T(STEP_INS_OPEN)), bit_h = V::set1(T(STEP_DEL_OPEN));
  const auto gaps = V::prefixSteps(k.gap_extend);
  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const BandRow b = bandRow(k, r, W);
    auto carry = V::set1(T(beginBandRow<T>(k, r, b)));
    const T* up = bandScoreRow<T>(k, (r - 1) & 1);
    T* row = bandScoreRow<T>(k, r & 1);
    T* vrow = reinterpret_cast<T*>(k.v);
    const T* prof = V::profile(k) + k.row_codes[r - 1] * k.prof_stride;
    uint8_t* steps = k.stepRow(r);
    for (int32_t c0 = b.lo; c0 <= b.hi; c0 += W) {
      const auto diag = V::add(V::load(up + c0 - 1), V::load(prof + c0));
      const auto v = V::load(vrow + c0);
      const auto hp = V::max(diag, v);
      const auto eo = V::add(hp, open);
      const auto x = V::gapsBefore(eo, gaps);
      const auto e = V::max(x, V::add(carry, ramp));
      const auto h = V::max(hp, e);
      const auto out = V::max(V::add(x, ext), eo);
      carry = V::max(V::broadcastLast(out), V::add(carry, extW));
      V::store(row + c0, h);
      const auto ho = V::add(h, open);
      const auto vx = V::add(v, ext);
      V::store(vrow + c0, V::max(ho, vx));
      const auto v_opened = V::gt(ho, vx);
      const auto h_opened = V::gt(ho, V::add(e, ext));
      // Source: diagonal when it ties or beats both gaps, then the
      // insertion (vertical) unless the deletion is strictly better.
      const auto not_diag = V::bor(V::gt(v, diag), V::gt(e, diag));
      const auto del_wins = V::gt(e, v);
      const auto src = V::band(not_diag, V::add(one, V::band(del_wins, one)));
      auto step = V::bor(src, V::band(v_opened, bit_v));
      step = V::bor(step, V::band(h_opened, bit_h));
      V::storeSteps(steps + (c0 - b.lo), step);
    }
    endBandRow<T>(k, r, b);
  }
}
