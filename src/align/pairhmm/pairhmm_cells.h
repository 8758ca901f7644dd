#pragma once
// The cell recurrences of the forward engines, shared by the plain engines
// and by the plain edges of the vector kernels. Everything here has internal
// linkage: the kernel files build it with their own instruction-set flags,
// and no copy may leak into code that runs on every processor.
//
// Coordinates: forward cell (i, j) has consumed i read bases and j haplotype
// bases from the start; backward cell (k, l) has k read bases and l haplotype
// bases left to the end. RH stores rows of read positions (stride H + 1),
// HR rows of haplotype positions (stride R + 1); backward HR cell (l, i) is
// RH cell (L - i, l).

namespace pairhmm_cells {

// Per-read arrays and the six matrices, as one engine holds them.
template <class T>
struct Frame {
  const T *mm, *im, *mi, *ii, *md, *dd;  // transitions per read position
  const T *matchPrior, *mismatchPrior;
  T *fm, *fx, *fy;  // fx: one value per haplotype column
  T *bm, *bx, *by;  // bx: RH row buffer
  T* work;            // vector passes: stripe_work_values(R, H) values
  char* bytes;        // vector passes: H + R + 64 bytes
  long steps;         // vector passes: H + 16
  long maxRead;       // R
  int stride;
  T kH;  // the start value scaled down by the longest haplotype
  int L, N, P, S, F, B;
  const char* r;
  const char* h;
};

// Haplotype-major rows c - 1 and c of a match and a deletion matrix.
template <class T>
struct ColumnPair {
  const T *prevM, *prevY;
  T *curM, *curY;
};

template <class T>
static inline ColumnPair<T> column_pair(T* m, T* y, long stride, int c) {
  return {m + (c - 1) * stride, y + (c - 1) * stride, m + c * stride, y + c * stride};
}

// The vector passes keep the cells of a stripe of W read positions one
// vector per anti-diagonal step (pairhmm_kernels.h): stripe s, step t, lane
// n of a plane at (s * steps + t) * W + n, for the forward and backward
// match and deletion matrices, after one value per column.
template <class T>
struct StripePlanes {
  T* edge;  // one value per column: the insertion entering the next stripe
  T *fm, *fy, *bm, *by;
  long steps;
};

// Values of the work area for reads of R and haplotypes of H bases.
static inline long stripe_work_values(long R, long H) { return (H + 16) + 4 * (R + 16) * (H + 16); }

template <class T>
static inline StripePlanes<T> stripe_planes(T* work, long R, long steps) {
  const long plane = (R + 16) * steps;
  T* d = work + steps;
  return {work, d, d + plane, d + 2 * plane, d + 3 * plane, steps};
}

template <class T>
static inline StripePlanes<T> stripe_planes(const Frame<T>& f) {
  return stripe_planes(f.work, f.maxRead, f.steps);
}

// The stored cell of stripe row k (the k-th position a stripe pass reaches)
// in column c.
template <class T>
static inline T stripe_cell(const T* plane, long steps, int W, int k, int c) {
  const int s = k / W, n = k % W;
  return plane[(s * steps + c + n) * W + n];
}

static inline bool bases_match(char a, char b) { return a == b || a == 'N' || b == 'N'; }

template <class T>
static inline T prior_of(const Frame<T>& f, int i, char hb) {
  return bases_match(f.r[i], hb) ? f.matchPrior[i] : f.mismatchPrior[i];
}

// RH forward row i, columns [j0, j1]: the match cells of row i + 1 and the
// insertion values; the deletion chain is rh_forward_deletions.
template <class T>
static inline void rh_forward_cells(const Frame<T>& f, int i, int j0, int j1) {
  const T* fmPrev = f.fm + static_cast<long>(i) * f.stride;
  const T* fyPrev = f.fy + static_cast<long>(i) * f.stride;
  T* fmCur = f.fm + static_cast<long>(i + 1) * f.stride;
  const T* xs = i == 0 ? f.fm : f.fx;  // row 0 of fm holds the zero insertions of row 0
  const T mm = f.mm[i], im = f.im[i], mi = f.mi[i], ii = f.ii[i];
  for (int j = j0; j <= j1; ++j) {
    T x = xs[j - 1];
    T pr = prior_of(f, i, f.h[j - 1]);
    fmCur[j] = ((fyPrev[j - 1] + x) * im + mm * fmPrev[j - 1]) * pr;
    f.fx[j - 1] = mi * fmPrev[j - 1] + ii * x;
  }
}

template <class T>
static inline void rh_forward_deletions(const Frame<T>& f, int i, int j0, int j1) {
  T* fmCur = f.fm + static_cast<long>(i + 1) * f.stride;
  T* fyCur = f.fy + static_cast<long>(i + 1) * f.stride;
  const T md = f.md[i], dd = f.dd[i];
  for (int j = j0; j <= j1; ++j) fyCur[j] = fyCur[j - 1] * dd + fmCur[j - 1] * md;
}

// RH backward row k, column 0 (only while nothing is shared at the end).
template <class T>
static inline void rh_backward_col0(const Frame<T>& f, int k) {
  const int p = f.L - k;
  const T* xs = k == 1 ? f.bm : f.bx;
  T x = xs[0];
  f.bm[static_cast<long>(k) * f.stride] = x * f.mi[p];
  if (k < f.L) f.bx[0] = x * f.ii[p];
}

// RH backward row k, columns [l0, l1].
template <class T>
static inline void rh_backward_cells(const Frame<T>& f, int k, int l0, int l1) {
  const int p = f.L - k;
  const T* bmPrev = f.bm + static_cast<long>(k - 1) * f.stride;
  T* bmCur = f.bm + static_cast<long>(k) * f.stride;
  T* byCur = f.by + static_cast<long>(k) * f.stride;
  const T* xs = k == 1 ? f.bm : f.bx;
  const T mm = f.mm[p], im = f.im[p], mi = f.mi[p], ii = f.ii[p];
  if (k < f.L) {
    const T md = f.md[p - 1], dd = f.dd[p - 1];
    for (int l = l0; l <= l1; ++l) {
      T pr = prior_of(f, p, f.h[f.N - l]);
      T x = xs[l];
      T diag = bmPrev[l - 1];
      bmCur[l] = ((diag * pr) * mm + x * mi) + byCur[l - 1] * md;
      f.bx[l] = (diag * pr) * im + x * ii;
      byCur[l] = (pr * diag) * im + byCur[l - 1] * dd;
    }
  } else {
    for (int l = l0; l <= l1; ++l) {
      T pr = prior_of(f, p, f.h[f.N - l]);
      T diag = bmPrev[l - 1];
      bmCur[l] = (diag * pr) * mm + xs[l] * mi;
      byCur[l] = (pr * diag) * im;
    }
  }
}

// HR forward column j, read positions [i0, i1]; x carries the insertion
// value from position to position.
template <class T>
static inline void hr_forward_positions(const Frame<T>& f, int j, int i0, int i1, T& x) {
  const auto [prevM, prevY, curM, curY] = column_pair(f.fm, f.fy, f.stride, j);
  const char hb = f.h[j - 1];
  for (int i = i0; i <= i1; ++i) {
    T pr = prior_of(f, i, hb);
    curM[i + 1] = ((prevY[i] + x) * f.im[i] + prevM[i] * f.mm[i]) * pr;
    x = x * f.ii[i] + prevM[i] * f.mi[i];
    curY[i + 1] = prevM[i + 1] * f.md[i] + prevY[i + 1] * f.dd[i];
  }
}

// HR backward column 0 (only while nothing is shared at the end).
template <class T>
static inline void hr_backward_col0(const Frame<T>& f) {
  T x = f.kH;
  for (int i = f.L - 1; i >= 0; --i) {
    f.bm[i] = f.mi[i] * x;
    x = x * f.ii[i];
  }
}

// HR backward column l, read positions from i1 down to i0 (i0 >= 1).
template <class T>
static inline void hr_backward_positions(const Frame<T>& f, int l, int i1, int i0, T& x) {
  const auto [prevM, prevY, curM, curY] = column_pair(f.bm, f.by, f.stride, l);
  const char hb = f.h[f.N - l];
  for (int i = i1; i >= i0; --i) {
    T pr = prior_of(f, i, hb);
    T diag = prevM[i + 1];
    curM[i] = ((diag * pr) * f.mm[i] + f.mi[i] * x) + prevY[i] * f.md[i - 1];
    T t = (pr * diag) * f.im[i];
    x = x * f.ii[i] + t;
    curY[i] = t + prevY[i] * f.dd[i - 1];
  }
}

// HR backward column l, read position 0.
template <class T>
static inline void hr_backward_first(const Frame<T>& f, int l, T x) {
  const T* prevM = f.bm + static_cast<long>(l - 1) * f.stride;
  T* curM = f.bm + static_cast<long>(l) * f.stride;
  T* curY = f.by + static_cast<long>(l) * f.stride;
  T pr = prior_of(f, 0, f.h[f.N - l]);
  T diag = prevM[1];
  curM[0] = x * f.mi[0] + (diag * pr) * f.mm[0];
  curY[0] = (pr * diag) * f.im[0];
}

}  // namespace pairhmm_cells
