#pragma once
// The vector passes, written once over a lane type V and built by each
// instruction-set file with its own V (pairhmm_sse41.cpp, pairhmm_avx.cpp,
// pairhmm_avx512.cpp).
// Include only from those files: everything here has internal linkage so
// that no copy built for one instruction set stands in for another.
//
// V provides: T (float or double), vec, W (lanes), load/store (unaligned),
// set1, add, mul, select(mask, ifFalse, ifTrue), fromLane(k, a, b) (lanes
// below k from a, the rest from b), matchLanes (lane n set where byte n of two
// base strings match), shiftIn (lanes moved up one, a scalar
// into lane 0), last (lane W - 1), reverse, and blendLane<n> (lane n from the
// second vector).
#include <algorithm>
#include <cstring>

#include "align/pairhmm/pairhmm_cells.h"

namespace pairhmm_kernels {

using pairhmm_cells::Frame;
using pairhmm_cells::stripe_planes;
using pairhmm_cells::StripePlanes;

// Both loop orders' passes, along anti-diagonals. A stripe of W consecutive
// read positions sweeps the haplotype columns with each lane one column
// behind the lane before it: at step t lane n computes read position i0 + n
// of column t - n. Every input of a lane then comes from an earlier step (its
// own lane, or the lane before it shifted in), so no chain runs along the
// vector and every cell keeps the plain engine's operations in the plain
// engine's order. The read's last positions fill a stripe of their own,
// whose upper lanes compute values nobody reads: lanes pass values only
// upwards, so the lanes below never see them, and a vector step costs less
// than a column of the plain code for even a few positions.
//
// The cells of a stripe stay where the steps left them, one vector per step
// (pairhmm_cells::StripePlanes): gathering every column back into the matrix
// would cost a quarter of the pass, and only three sets of cells are read
// there: the read's last row (and backward position 1, where position 0's
// plain cells continue), the split column (the join of the two passes) and,
// through stripe_cell, the checks. Lanes whose column lies in the part shared with the haplotype
// before keep the stored lanes of the same step instead of computing them;
// lanes past the last column compute values nobody reads.
//
// RH selects the matrices' layout: read-major rows (RH) or haplotype-major
// rows (HR). Forward matrix index i (read bases consumed) is row i or column
// offset i; backward index i (HR's, read position) is row L - i in RH.
template <bool RH>
struct Layout {
  long stride;
  int L;
  long fwd(int col, int i) const { return RH ? long(i) * stride + col : long(col) * stride + i; }
  long bwd(int col, int i) const { return RH ? long(L - i) * stride + col : long(col) * stride + i; }
};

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

// Lane n of v.
template <class V>
static inline typename V::T lane_of(typename V::vec v, int n) {
  alignas(64) typename V::T lanes[V::W];
  V::store(lanes, v);
  return lanes[n];
}

// Lanes whose column t - n is at most last keep what is known of them: the
// same step's stored lanes from before and column 0 from the matrix (index
// first + dir * n); left of column 0 zero. Lanes from valid on hold no read
// position and take zero.
template <class V, class Index>
static inline typename V::vec known_lanes(typename V::vec v, const typename V::T* stored, const typename V::T* mat,
                                          Index at, int t, int last, int first, int dir, int valid) {
  using T = typename V::T;
  // Lanes from t - last on lie in the known part; once every lane's column
  // is past column 0 they are all the stored ones, a blend away.
  const int from = t - last > 0 ? t - last : 0;
  if (from >= V::W) return v;
  if (t >= V::W) return V::fromLane(from, v, V::load(stored));
  alignas(64) T lanes[V::W];
  V::store(lanes, v);
  for (int n = 0; n < V::W; ++n) {
    const int col = t - n;
    if (col > last) continue;
    lanes[n] = n >= valid ? T(0) : col > 0 ? stored[n] : col == 0 ? mat[at(0, first + dir * n)] : T(0);
  }
  return V::load(lanes);
}

// The join reads the split column c from the matrix: the first `rows`
// positions the stripes cover. Forward stripe s holds indices first + s W +
// n, backward stripe s indices first - s W - n.
template <class V, class Index>
static void store_column(const typename V::T* plane, long steps, int rows, int c, typename V::T* mat, Index at,
                         int first, int dir) {
  using T = typename V::T;
  constexpr int W = V::W;
  if (c < 1) return;  // column 0 is the matrix's own
  alignas(64) T lanes[W];
  for (int s = 0; s * W < rows; ++s) {
    const T* d = plane + (s * steps + c) * W;
    V::store(lanes, diagonal<V>(d, V::load(d)));
    // A whole stripe's copy has a fixed length, which the compiler turns
    // into vector moves.
    if (rows - s * W >= W) {
      for (int n = 0; n < W; ++n) mat[at(c, first + dir * (s * W + n))] = lanes[n];
    } else {
      for (int n = 0; n < rows - s * W; ++n) mat[at(c, first + dir * (s * W + n))] = lanes[n];
    }
  }
}

// Forward: the stripe's read position i0 + n is matrix index i0 + n + 1.
template <class V, bool RH>
static void forward_stripes(const Frame<typename V::T>& f) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  if (f.F <= f.P) return;
  const int P = f.P, F = f.F, N = f.N;
  const Layout<RH> lay{f.stride, f.L};
  const auto at = [&lay](int col, int i) { return lay.fwd(col, i); };
  const StripePlanes<T> pl = stripe_planes(f);
  const long steps = pl.steps;
  T* xb = pl.edge;
  // The haplotype reversed, so that lane n's base h[t - 1 - n] is byte n of
  // the W bytes at hrev + N - t; zero bytes pad both ends. Steps P + 1 to
  // F + W - 1 read only the bytes from N - F - W + 1 to N - P + W - 2.
  char* hrev = f.bytes + W;
  for (int k = N - F - W + 1, e = N - P + W - 1; k < e; ++k) hrev[k] = k >= 0 && k < N ? f.h[N - 1 - k] : 0;
  for (int j = P + 1; j <= F; ++j) xb[j] = 0;
  const int stripes = (f.L + W - 1) / W;
  for (int s = 0; s < stripes; ++s) {
    const int i0 = s * W;
    const int top = std::min(W, f.L - i0) - 1;  // the last lane on the read
    T* dm = pl.fm + s * steps * W;
    T* dy = pl.fy + s * steps * W;
    const T* um = s > 0 ? dm - steps * W : nullptr;  // the stripe above
    const T* uy = s > 0 ? dy - steps * W : nullptr;
    const vec mm = V::load(f.mm + i0), im = V::load(f.im + i0), mi = V::load(f.mi + i0), ii = V::load(f.ii + i0);
    const vec md = V::load(f.md + i0), dd = V::load(f.dd + i0);
    const vec mp = V::load(f.matchPrior + i0), xp = V::load(f.mismatchPrior + i0);
    const char* rb = f.r + i0;
    char tail[W] = {};  // the read ends inside the stripe: its bases, then zeros
    if (top < W - 1) rb = static_cast<const char*>(std::memcpy(tail, rb, static_cast<size_t>(top + 1)));
    auto known = [&](vec v, const T* d, const T* mat, int t) {
      return known_lanes<V>(v, t >= 0 ? d + t * W : nullptr, mat, at, t, P, i0 + 1, 1, top + 1);
    };
    vec m1 = known(V::set1(0), dm, f.fm, P), y1 = known(V::set1(0), dy, f.fy, P);
    vec m2 = known(V::set1(0), dm, f.fm, P - 1), y2 = known(V::set1(0), dy, f.fy, P - 1);
    vec x1 = V::set1(0);
    for (int t = P + 1; t <= F + top; ++t) {
      // Lane 0 takes the stripe above's last lane (the border on top).
      T m0 = 0, y0 = f.kH, x0 = 0;
      if (t <= F) {
        if (um) m0 = um[(t + W - 2) * W + W - 1], y0 = uy[(t + W - 2) * W + W - 1];
        x0 = xb[t];
      }
      const vec sm = V::shiftIn(m2, m0), sy = V::shiftIn(y2, y0), sx = V::shiftIn(x1, x0);
      const vec pr = V::select(V::matchLanes(hrev + N - t, rb), xp, mp);
      vec m = V::mul(V::add(V::mul(V::add(sy, sx), im), V::mul(sm, mm)), pr);
      const vec x = V::add(V::mul(sx, ii), V::mul(sm, mi));
      vec y = V::add(V::mul(m1, md), V::mul(y1, dd));
      if (t - W + 1 <= P) m = known(m, dm, f.fm, t), y = known(y, dy, f.fy, t);
      V::store(dm + t * W, m);
      V::store(dy + t * W, y);
      const int lastCol = t - top;
      if (lastCol > P && lastCol <= F) xb[lastCol] = top == W - 1 ? V::last(x) : lane_of<V>(x, top);
      m2 = m1, y2 = y1, m1 = m, y1 = y, x1 = x;
    }
  }
  // The read's last row, which the sum reads from the matrix, and the
  // insertions leaving it.
  const int top = f.L - (stripes - 1) * W - 1;
  const T* dm = pl.fm + (stripes - 1) * steps * W;
  const T* dy = pl.fy + (stripes - 1) * steps * W;
  for (int j = P + 1; j <= F; ++j) {
    f.fm[at(j, f.L)] = dm[(j + top) * W + top];
    f.fy[at(j, f.L)] = dy[(j + top) * W + top];
    f.fx[j - 1] = xb[j];
  }
}

// Backward: a stripe runs down from read position itop, lane n at itop - n;
// positions 1 .. L - 1 go in stripes, position 0 is plain.
template <class V, bool RH>
static void backward_stripes(const Frame<typename V::T>& f) {
  using T = typename V::T;
  using vec = typename V::vec;
  constexpr int W = V::W;
  const int S = f.S, B = f.B, N = f.N, L = f.L;
  if (S == 0) {
    if constexpr (RH) {
      for (int k = 1; k <= L; ++k) pairhmm_cells::rh_backward_col0(f, k);
    } else {
      pairhmm_cells::hr_backward_col0(f);
    }
  }
  if (B <= S) return;
  const Layout<RH> lay{f.stride, f.L};
  const auto at = [&lay](int col, int i) { return lay.bwd(col, i); };
  const StripePlanes<T> pl = stripe_planes(f);
  const long steps = pl.steps;
  T* xb = pl.edge;
  // Lane n's haplotype base h[N - t + n] is byte n at hp + N - t; lane n's
  // read base r[itop - n] is byte n at rrev + L - 1 - itop.
  // Steps S + 1 to B + W - 1 read only the bytes from N - B - W + 1 to
  // N - S + W - 2.
  char* hp = f.bytes + W;
  for (int k = N - B - W + 1, e = N - S + W - 1; k < e; ++k) hp[k] = k >= 0 && k < N ? f.h[k] : 0;
  char* rrev = hp + N + W;
  for (int k = 0; k < L; ++k) rrev[k] = f.r[L - 1 - k];
  for (int l = S + 1; l <= B; ++l) xb[l] = f.kH;
  const int stripes = (L - 1 + W - 1) / W;
  for (int s = 0; s < stripes; ++s) {
    const int itop = L - 1 - s * W, ilow = itop - W + 1;
    const int top = std::min(W, itop) - 1;  // the last lane at a position from 1 up
    T* dm = pl.bm + s * steps * W;
    T* dy = pl.by + s * steps * W;
    const T* um = s > 0 ? dm - steps * W : nullptr;
    const vec mm = V::reverse(V::load(f.mm + ilow)), im = V::reverse(V::load(f.im + ilow));
    const vec mi = V::reverse(V::load(f.mi + ilow)), ii = V::reverse(V::load(f.ii + ilow));
    const vec md = V::reverse(V::load(f.md + ilow - 1)), dd = V::reverse(V::load(f.dd + ilow - 1));
    const vec mp = V::reverse(V::load(f.matchPrior + ilow)), xp = V::reverse(V::load(f.mismatchPrior + ilow));
    const char* rb = rrev + L - 1 - itop;
    auto known = [&](vec v, const T* d, const T* mat, int t) {
      return known_lanes<V>(v, t >= 0 ? d + t * W : nullptr, mat, at, t, S, itop, -1, top + 1);
    };
    vec m1 = known(V::set1(0), dm, f.bm, S), y1 = known(V::set1(0), dy, f.by, S);
    vec m2 = known(V::set1(0), dm, f.bm, S - 1);
    vec x1 = V::set1(0);
    for (int t = S + 1; t <= B + top; ++t) {
      // Lane 0 takes the stripe above's last lane (the border at the end).
      T m0 = 0, x0 = 0;
      if (t <= B) m0 = um ? um[(t + W - 2) * W + W - 1] : f.kH, x0 = xb[t];
      const vec diag = V::shiftIn(m2, m0), sx = V::shiftIn(x1, x0);
      const vec pr = V::select(V::matchLanes(hp + N - t, rb), xp, mp);
      vec m = V::add(V::add(V::mul(V::mul(diag, pr), mm), V::mul(mi, sx)), V::mul(y1, md));
      const vec tt = V::mul(V::mul(pr, diag), im);
      const vec x = V::add(V::mul(sx, ii), tt);
      vec y = V::add(tt, V::mul(y1, dd));
      if (t - W + 1 <= S) m = known(m, dm, f.bm, t), y = known(y, dy, f.by, t);
      V::store(dm + t * W, m);
      V::store(dy + t * W, y);
      const int lastCol = t - top;
      if (lastCol > S && lastCol <= B) xb[lastCol] = top == W - 1 ? V::last(x) : lane_of<V>(x, top);
      m2 = m1, m1 = m, y1 = y, x1 = x;
    }
  }
  if (stripes > 0) {
    // Position 1, where position 0's plain cells continue.
    const int top = L - 1 - (stripes - 1) * W - 1;
    const T* dm = pl.bm + (stripes - 1) * steps * W;
    const T* dy = pl.by + (stripes - 1) * steps * W;
    for (int l = S + 1; l <= B; ++l) {
      f.bm[at(l, 1)] = dm[(l + top) * W + top];
      f.by[at(l, 1)] = dy[(l + top) * W + top];
    }
  }
  if constexpr (RH) {
    // Row buffer bx carries the insertions from row to row; row 1 reads the
    // border row instead.
    if (stripes > 0)
      for (int l = S + 1; l <= B; ++l) f.bx[l] = xb[l];
    pairhmm_cells::rh_backward_cells(f, L, S + 1, B);
  } else {
    for (int l = S + 1; l <= B; ++l) pairhmm_cells::hr_backward_first(f, l, xb[l]);
  }
}

template <class V, bool RH>
static void forward_pass(const Frame<typename V::T>& f) {
  const StripePlanes<typename V::T> pl = stripe_planes(f);
  const Layout<RH> lay{f.stride, f.L};
  const auto at = [&lay](int col, int i) { return lay.fwd(col, i); };
  forward_stripes<V, RH>(f);
  store_column<V>(pl.fm, pl.steps, f.L, f.F, f.fm, at, 1, 1);
  store_column<V>(pl.fy, pl.steps, f.L, f.F, f.fy, at, 1, 1);
}

template <class V, bool RH>
static void backward_pass(const Frame<typename V::T>& f) {
  const StripePlanes<typename V::T> pl = stripe_planes(f);
  const Layout<RH> lay{f.stride, f.L};
  const auto at = [&lay](int col, int i) { return lay.bwd(col, i); };
  backward_stripes<V, RH>(f);
  // The join meets the forward split at backward column N - F, which is B
  // unless the shared parts overlap.
  const int c = f.N - f.F;
  store_column<V>(pl.bm, pl.steps, f.L - 1, c, f.bm, at, f.L - 1, -1);
  store_column<V>(pl.by, pl.steps, f.L - 1, c, f.by, at, f.L - 1, -1);
}

}  // namespace pairhmm_kernels
