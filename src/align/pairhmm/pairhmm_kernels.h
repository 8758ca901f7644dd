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

// HR passes, along anti-diagonals. A stripe of W consecutive read positions
// sweeps the haplotype columns with each lane one column behind the lane
// before it: at step t lane n computes read position i0 + n of column t - n.
// Every input of a lane then comes from an earlier step (its own lane, or the
// lane before it shifted in), so no chain runs along the vector and every
// cell keeps the plain engine's operations in the plain engine's order. A
// step's vectors are kept by step; once the stripe is done each column is
// gathered from W steps (one lane of each) and stored. The rows below the
// last whole stripe are scalar.
//
// Lanes whose column lies in the part shared with the haplotype before take
// the stored cells instead of computing them; lanes past the last column
// compute values nobody reads.

// Lane n of the column that starts at step d[0]: lane n of step n.
template <class V, int n = 1>
static inline typename V::vec diagonal(const typename V::T* d, typename V::vec c) {
  if constexpr (n == V::W) {
    (void)d;
    return c;
  } else {
    return diagonal<V, n + 1>(d, V::template blendLane<n>(c, V::load(d + n * V::W)));
  }
}

// Lanes whose column t - n is at most last take the stored cell of read
// index first - n (backward) or first + n (forward), zero left of column 0.
template <class V>
static inline typename V::vec stored_lanes(typename V::vec v, const typename V::T* mat, long stride, int t, int last,
                                           int first, int dir) {
  using T = typename V::T;
  alignas(32) T lanes[V::W];
  V::store(lanes, v);
  for (int n = 0; n < V::W; ++n) {
    const int col = t - n;
    if (col <= last) lanes[n] = col >= 0 ? mat[col * stride + first + dir * n] : T(0);
  }
  return V::load(lanes);
}

// Scratch of the HR passes in Frame::work and Frame::bytes: a value per
// column, then the M and Y vectors of every step of a stripe.
template <class T>
struct HrScratch {
  T* edge;
  T* dm;
  T* dy;
};

template <class V>
static inline HrScratch<typename V::T> hr_scratch(const Frame<typename V::T>& f) {
  const long steps = static_cast<long>(f.N) + V::W;
  return {f.work, f.work + f.N + 2, f.work + f.N + 2 + steps * V::W};
}

// Forward: the stripe's read position i0 + n is matrix index i0 + n + 1.
template <class V>
static void hr_forward(const Frame<typename V::T>& f) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  if (f.F <= f.P) return;
  const int P = f.P, F = f.F, N = f.N;
  const long stride = f.stride;
  const auto [xb, dm, dy] = hr_scratch<V>(f);
  // The haplotype reversed, so that lane n's base h[t - 1 - n] is byte n of
  // the W bytes at hrev + N - t; zero bytes pad both ends.
  char* hrev = f.bytes + W;
  for (int k = -W; k < N + W; ++k) hrev[k] = k >= 0 && k < N ? f.h[N - 1 - k] : 0;
  for (int j = P + 1; j <= F; ++j) xb[j] = 0;
  const int stripes = f.L / W;
  for (int s = 0; s < stripes; ++s) {
    const int i0 = s * W;
    const vec mm = V::load(f.mm + i0), im = V::load(f.im + i0), mi = V::load(f.mi + i0), ii = V::load(f.ii + i0);
    const vec md = V::load(f.md + i0), dd = V::load(f.dd + i0);
    const vec mp = V::load(f.matchPrior + i0), xp = V::load(f.mismatchPrior + i0);
    const char* rb = f.r + i0;
    vec m1 = stored_lanes<V>(V::set1(0), f.fm, stride, P, P, i0 + 1, 1);
    vec y1 = stored_lanes<V>(V::set1(0), f.fy, stride, P, P, i0 + 1, 1);
    vec m2 = stored_lanes<V>(V::set1(0), f.fm, stride, P - 1, P, i0 + 1, 1);
    vec y2 = stored_lanes<V>(V::set1(0), f.fy, stride, P - 1, P, i0 + 1, 1);
    vec x1 = V::set1(0);
    for (int t = P + 1; t < F + W; ++t) {
      const bool inside = t <= F;
      const T* above = f.fm + (t - 1) * stride + i0;
      const vec sm = V::shiftIn(m2, inside ? *above : T(0));
      const vec sy = V::shiftIn(y2, inside ? f.fy[(t - 1) * stride + i0] : T(0));
      const vec sx = V::shiftIn(x1, inside ? xb[t] : T(0));
      const vec pr = V::select(V::matchLanes(hrev + N - t, rb), xp, mp);
      vec m = V::mul(V::add(V::mul(V::add(sy, sx), im), V::mul(sm, mm)), pr);
      const vec x = V::add(V::mul(sx, ii), V::mul(sm, mi));
      vec y = V::add(V::mul(m1, md), V::mul(y1, dd));
      if (t - W + 1 <= P) {
        m = stored_lanes<V>(m, f.fm, stride, t, P, i0 + 1, 1);
        y = stored_lanes<V>(y, f.fy, stride, t, P, i0 + 1, 1);
      }
      V::store(dm + static_cast<long>(t - P - 1) * W, m);
      V::store(dy + static_cast<long>(t - P - 1) * W, y);
      const int lastCol = t - W + 1;
      if (lastCol > P && lastCol <= F) xb[lastCol] = V::last(x);
      m2 = m1, y2 = y1, m1 = m, y1 = y, x1 = x;
    }
    for (int j = P + 1; j <= F; ++j) {
      const T* dmj = dm + static_cast<long>(j - P - 1) * W;
      const T* dyj = dy + static_cast<long>(j - P - 1) * W;
      V::store(f.fm + j * stride + i0 + 1, diagonal<V>(dmj, V::load(dmj)));
      V::store(f.fy + j * stride + i0 + 1, diagonal<V>(dyj, V::load(dyj)));
    }
  }
  const int done = stripes * W;
  for (int j = P + 1; j <= F; ++j) {
    T x = xb[j];
    if (done < f.L) pairhmm_cells::hr_forward_positions(f, j, done, f.L - 1, x);
    f.fx[j - 1] = x;
  }
}

// Backward: a stripe runs down from read position itop, lane n at itop - n;
// positions 1 .. L - 1 go in stripes, the rest and position 0 are scalar.
template <class V>
static void hr_backward(const Frame<typename V::T>& f) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  if (f.S == 0) pairhmm_cells::hr_backward_col0(f);
  if (f.B <= f.S) return;
  const int S = f.S, B = f.B, N = f.N, L = f.L;
  const long stride = f.stride;
  const auto [xb, dm, dy] = hr_scratch<V>(f);
  // Lane n's haplotype base h[N - t + n] is byte n at hp + N - t; lane n's
  // read base r[itop - n] is byte n at rrev + L - 1 - itop.
  char* hp = f.bytes + W;
  for (int k = -W; k < N + W; ++k) hp[k] = k >= 0 && k < N ? f.h[k] : 0;
  char* rrev = hp + N + W;
  for (int k = 0; k < L; ++k) rrev[k] = f.r[L - 1 - k];
  for (int l = S + 1; l <= B; ++l) xb[l] = f.kH;
  const int stripes = (L - 1) / W;
  for (int s = 0; s < stripes; ++s) {
    const int itop = L - 1 - s * W, ilow = itop - W + 1;
    const vec mm = V::reverse(V::load(f.mm + ilow)), im = V::reverse(V::load(f.im + ilow));
    const vec mi = V::reverse(V::load(f.mi + ilow)), ii = V::reverse(V::load(f.ii + ilow));
    const vec md = V::reverse(V::load(f.md + ilow - 1)), dd = V::reverse(V::load(f.dd + ilow - 1));
    const vec mp = V::reverse(V::load(f.matchPrior + ilow)), xp = V::reverse(V::load(f.mismatchPrior + ilow));
    const char* rb = rrev + L - 1 - itop;
    vec m1 = stored_lanes<V>(V::set1(0), f.bm, stride, S, S, itop, -1);
    vec y1 = stored_lanes<V>(V::set1(0), f.by, stride, S, S, itop, -1);
    vec m2 = stored_lanes<V>(V::set1(0), f.bm, stride, S - 1, S, itop, -1);
    vec x1 = V::set1(0);
    for (int t = S + 1; t < B + W; ++t) {
      const bool inside = t <= B;
      const vec diag = V::shiftIn(m2, inside ? f.bm[(t - 1) * stride + itop + 1] : T(0));
      const vec sx = V::shiftIn(x1, inside ? xb[t] : T(0));
      const vec pr = V::select(V::matchLanes(hp + N - t, rb), xp, mp);
      vec m = V::add(V::add(V::mul(V::mul(diag, pr), mm), V::mul(mi, sx)), V::mul(y1, md));
      const vec tt = V::mul(V::mul(pr, diag), im);
      const vec x = V::add(V::mul(sx, ii), tt);
      vec y = V::add(tt, V::mul(y1, dd));
      if (t - W + 1 <= S) {
        m = stored_lanes<V>(m, f.bm, stride, t, S, itop, -1);
        y = stored_lanes<V>(y, f.by, stride, t, S, itop, -1);
      }
      V::store(dm + static_cast<long>(t - S - 1) * W, m);
      V::store(dy + static_cast<long>(t - S - 1) * W, y);
      const int lastCol = t - W + 1;
      if (lastCol > S && lastCol <= B) xb[lastCol] = V::last(x);
      m2 = m1, m1 = m, y1 = y, x1 = x;
    }
    for (int l = S + 1; l <= B; ++l) {
      const T* dml = dm + static_cast<long>(l - S - 1) * W;
      const T* dyl = dy + static_cast<long>(l - S - 1) * W;
      V::store(f.bm + l * stride + ilow, V::reverse(diagonal<V>(dml, V::load(dml))));
      V::store(f.by + l * stride + ilow, V::reverse(diagonal<V>(dyl, V::load(dyl))));
    }
  }
  const int rest = L - 1 - stripes * W;  // the highest position left to the scalar code
  for (int l = S + 1; l <= B; ++l) {
    T x = xb[l];
    if (rest >= 1) pairhmm_cells::hr_backward_positions(f, l, rest, 1, x);
    pairhmm_cells::hr_backward_first(f, l, x);
  }
}

}  // namespace pairhmm_kernels
