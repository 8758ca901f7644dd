#pragma once
// The vector passes, written once over a lane type V and built by each
// instruction-set file with its own V (pairhmm_sse41.cpp, pairhmm_avx.cpp).
// Include only from those files: everything here has internal linkage so
// that no copy built for one instruction set stands in for another.
//
// V provides: T (float or double), vec, W (lanes), load/store (unaligned),
// set1, add, mul, select(mask, ifFalse, ifTrue), and match masks over W bases
// against one base, in memory order (matchMask) or reversed (matchMaskRev).
#include <xmmintrin.h>

#include "align/pairhmm/pairhmm_cells.h"

namespace pairhmm_kernels {

using pairhmm_cells::Frame;

template <class V>
static inline typename V::vec prior_lanes(typename V::vec mask, typename V::vec mismatch, typename V::vec match) {
  return V::select(mask, mismatch, match);
}

// The folds along the vector are serial chains of multiply-adds. Several
// rows (RH) or columns (HR) run as a wavefront, each one block behind the one
// before it, so that their chains overlap; every cell keeps its operation
// order. A row or column's block b needs blocks b and b - 1 of its
// predecessor, which the one-block lag guarantees.
constexpr int kWave = 4;

// RH forward, row i, the block of columns j .. j + W - 1.
template <class V>
static inline void rh_forward_block(const Frame<typename V::T>& f, int i, int j) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  const long stride = f.stride;
  const T* fmPrev = f.fm + i * stride;
  const T* fyPrev = f.fy + i * stride;
  T* fmCur = f.fm + (i + 1) * stride;
  T* fyCur = f.fy + (i + 1) * stride;
  const T* xs = i == 0 ? f.fm : f.fx;
  const vec m = V::load(fmPrev + j - 1), y = V::load(fyPrev + j - 1), x = V::load(xs + j - 1);
  const vec pr = prior_lanes<V>(V::matchMask(f.h + j - 1, f.r[i]), V::set1(f.mismatchPrior[i]), V::set1(f.matchPrior[i]));
  V::store(fmCur + j, V::mul(V::add(V::mul(V::add(y, x), V::set1(f.im[i])), V::mul(V::set1(f.mm[i]), m)), pr));
  V::store(f.fx + j - 1, V::add(V::mul(V::set1(f.mi[i]), m), V::mul(V::set1(f.ii[i]), x)));
  V::store(fyCur + j, V::mul(V::load(fmCur + j - 1), V::set1(f.md[i])));
  const T dd = f.dd[i];
  for (int c = j; c < j + W; ++c) fyCur[c] = fyCur[c - 1] * dd + fyCur[c];
}

// Forward: W haplotype columns of one read row per block; the deletion chain
// is folded lane by lane after the block's products are stored; the last
// (F - P) mod W columns of a row are scalar.
template <class V>
static void rh_forward(const Frame<typename V::T>& f) {
  constexpr int W = V::W;
  if (f.F <= f.P) return;
  const int blocks = (f.F - f.P) / W;
  const int tail = f.P + 1 + blocks * W;
  for (int i0 = 0; i0 < f.L; i0 += kWave) {
    const int rows = f.L - i0 < kWave ? f.L - i0 : kWave;
    for (int r = 0; r < rows; ++r) {
      const long stride = f.stride;
      _mm_prefetch(reinterpret_cast<const char*>(f.fm + (i0 + r + 1) * stride + f.P), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(f.fy + (i0 + r + 1) * stride + f.P), _MM_HINT_T0);
    }
    for (int step = 0; step < blocks + rows - 1; ++step) {
      for (int r = 0; r < rows; ++r) {
        const int b = step - r;
        if (b >= 0 && b < blocks) rh_forward_block<V>(f, i0 + r, f.P + 1 + b * W);
      }
    }
    for (int r = 0; r < rows; ++r) {
      pairhmm_cells::rh_forward_cells(f, i0 + r, tail, f.F);
      pairhmm_cells::rh_forward_deletions(f, i0 + r, tail, f.F);
    }
  }
}

// RH backward, row k, the block of columns l .. l + W - 1; lane n holds
// column l + n and so haplotype base N - l - n (the bases run against the
// lanes).
template <class V>
static inline void rh_backward_block(const Frame<typename V::T>& f, int k, int l) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  const int p = f.L - k;
  const long stride = f.stride;
  const T* bmPrev = f.bm + (k - 1) * stride;
  T* bmCur = f.bm + k * stride;
  T* byCur = f.by + k * stride;
  const T* xs = k == 1 ? f.bm : f.bx;
  const vec pr = prior_lanes<V>(V::matchMaskRev(f.h + f.N - l - W + 1, f.r[p]), V::set1(f.mismatchPrior[p]),
                                V::set1(f.matchPrior[p]));
  const vec diag = V::load(bmPrev + l - 1), x = V::load(xs + l);
  if (k < f.L) {
    const vec t = V::mul(V::mul(diag, V::set1(f.im[p])), pr);
    V::store(byCur + l, t);
    const T dd = f.dd[p - 1];
    for (int c = l; c < l + W; ++c) byCur[c] = byCur[c - 1] * dd + byCur[c];
    const vec left = V::load(byCur + l - 1);
    V::store(bmCur + l, V::add(V::mul(V::mul(diag, V::set1(f.mm[p])), pr),
                               V::add(V::mul(x, V::set1(f.mi[p])), V::mul(left, V::set1(f.md[p - 1])))));
    V::store(f.bx + l, V::add(t, V::mul(x, V::set1(f.ii[p]))));
  } else {
    // read position 0: no deletion terms, no insertion values needed later
    V::store(bmCur + l, V::add(V::mul(V::mul(diag, V::set1(f.mm[p])), pr), V::mul(x, V::set1(f.mi[p]))));
    V::store(byCur + l, V::mul(V::mul(diag, V::set1(f.im[p])), pr));
  }
}

// Backward: W haplotype columns per block from S + 1 upward, the last
// (B - S) mod W columns of a row scalar; column 0 (nothing shared at the end)
// scalar before the row's first block.
template <class V>
static void rh_backward(const Frame<typename V::T>& f) {
  constexpr int W = V::W;
  const bool col0 = f.S == 0;
  if (!col0 && f.B <= f.S) return;
  const int blocks = f.B > f.S ? (f.B - f.S) / W : 0;
  const int tail = f.S + 1 + blocks * W;
  for (int k0 = 1; k0 <= f.L; k0 += kWave) {
    const int rows = f.L - k0 + 1 < kWave ? f.L - k0 + 1 : kWave;
    for (int r = 0; r < rows; ++r) {
      const long stride = f.stride;
      _mm_prefetch(reinterpret_cast<const char*>(f.bm + (k0 + r) * stride + f.S), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(f.by + (k0 + r) * stride + f.S), _MM_HINT_T0);
    }
    for (int step = 0; step < blocks + rows - 1 || (blocks == 0 && step < rows); ++step) {
      for (int r = 0; r < rows; ++r) {
        const int b = step - r;
        if (b == 0 && col0) pairhmm_cells::rh_backward_col0(f, k0 + r);
        if (b >= 0 && b < blocks) rh_backward_block<V>(f, k0 + r, f.S + 1 + b * W);
      }
    }
    for (int r = 0; r < rows; ++r) pairhmm_cells::rh_backward_cells(f, k0 + r, tail, f.B);
  }
}

// HR forward, column j, the block of read positions i .. i + W - 1; x
// carries the insertion chain.
template <class V>
static inline void hr_forward_block(const Frame<typename V::T>& f, int j, int i, typename V::T& x) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  alignas(32) T prods[W];
  alignas(32) T xin[W];
  const auto [prevM, prevY, curM, curY] = pairhmm_cells::column_pair(f.fm, f.fy, f.stride, j);
  const vec m = V::load(prevM + i);
  V::store(prods, V::mul(m, V::load(f.mi + i)));
  for (int n = 0; n < W; ++n) {
    xin[n] = x;
    x = x * f.ii[i + n] + prods[n];
  }
  const vec pr = prior_lanes<V>(V::matchMask(f.r + i, f.h[j - 1]), V::load(f.mismatchPrior + i), V::load(f.matchPrior + i));
  V::store(curM + i + 1, V::mul(V::add(V::mul(V::add(V::load(prevY + i), V::load(xin)), V::load(f.im + i)),
                                       V::mul(m, V::load(f.mm + i))),
                                pr));
  V::store(curY + i + 1, V::add(V::mul(V::load(prevM + i + 1), V::load(f.md + i)),
                                V::mul(V::load(prevY + i + 1), V::load(f.dd + i))));
}

// Forward: W read positions of one haplotype column per block; the insertion
// chain is folded lane by lane from the block's products; the last L mod W
// positions are scalar.
template <class V>
static void hr_forward(const Frame<typename V::T>& f) {
  using T = typename V::T;
  constexpr int W = V::W;
  const int blocks = f.L / W;
  for (int j0 = f.P + 1; j0 <= f.F; j0 += kWave) {
    const int cols = f.F - j0 + 1 < kWave ? f.F - j0 + 1 : kWave;
    T x[kWave] = {};
    for (int step = 0; step < blocks + cols - 1; ++step) {
      for (int c = 0; c < cols; ++c) {
        const int b = step - c;
        if (b >= 0 && b < blocks) hr_forward_block<V>(f, j0 + c, b * W, x[c]);
      }
    }
    for (int c = 0; c < cols; ++c) {
      pairhmm_cells::hr_forward_positions(f, j0 + c, blocks * W, f.L - 1, x[c]);
      f.fx[j0 + c - 1] = x[c];
    }
  }
}

// HR backward, column l, the block of read positions i0 .. i0 + W - 1.
template <class V>
static inline void hr_backward_block(const Frame<typename V::T>& f, int l, int i0, typename V::T& x) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  alignas(32) T prods[W];
  alignas(32) T xin[W];
  const auto [prevM, prevY, curM, curY] = pairhmm_cells::column_pair(f.bm, f.by, f.stride, l);
  const vec diag = V::load(prevM + i0 + 1);
  const vec pr = prior_lanes<V>(V::matchMask(f.r + i0, f.h[f.N - l]), V::load(f.mismatchPrior + i0),
                                V::load(f.matchPrior + i0));
  const vec t = V::mul(V::mul(diag, V::load(f.im + i0)), pr);
  V::store(prods, t);
  for (int n = W - 1; n >= 0; --n) {
    xin[n] = x;
    x = x * f.ii[i0 + n] + prods[n];
  }
  const vec left = V::load(prevY + i0);
  V::store(curM + i0, V::add(V::mul(V::mul(diag, V::load(f.mm + i0)), pr),
                             V::add(V::mul(V::load(xin), V::load(f.mi + i0)), V::mul(left, V::load(f.md + i0 - 1)))));
  V::store(curY + i0, V::add(t, V::mul(left, V::load(f.dd + i0 - 1))));
}

// Backward: whole blocks of W read positions from the top of the read down,
// the lowest (L - 1) mod W positions and position 0 by the scalar code.
template <class V>
static void hr_backward(const Frame<typename V::T>& f) {
  using T = typename V::T;
  constexpr int W = V::W;
  if (f.S == 0) pairhmm_cells::hr_backward_col0(f);
  const int blocks = (f.L - 1) / W;
  const int low = f.L - blocks * W;  // the lowest position a block covers
  for (int l0 = f.S + 1; l0 <= f.B; l0 += kWave) {
    const int cols = f.B - l0 + 1 < kWave ? f.B - l0 + 1 : kWave;
    T x[kWave];
    for (int c = 0; c < cols; ++c) x[c] = f.kH;
    for (int step = 0; step < blocks + cols - 1; ++step) {
      for (int c = 0; c < cols; ++c) {
        const int b = step - c;
        if (b >= 0 && b < blocks) hr_backward_block<V>(f, l0 + c, f.L - (b + 1) * W, x[c]);
      }
    }
    for (int c = 0; c < cols; ++c) {
      if (low - 1 >= 1) pairhmm_cells::hr_backward_positions(f, l0 + c, low - 1, 1, x[c]);
      pairhmm_cells::hr_backward_first(f, l0 + c, x[c]);
    }
  }
}

}  // namespace pairhmm_kernels
