#pragma once
// Row kernels of the banded engine (sw_banded.h). The rows follow the
// alternate and the columns the reference, as in the alternate-row engines,
// and the recurrences, tie rules and step bytes are theirs; a row only fills
// the whole blocks of columns that cover its diagonals of the band, and any
// cell outside them reads as kBandNeg. Scores are 32-bit: a band is narrow,
// so the lanes saved by 16-bit scores matter less than their range.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "align/sw/sw_kernel.h"

namespace SMITHWATERMAN {

// The score of a cell no alignment in the band reaches: far below any real
// score, far enough above the int32 limit that a row of additions stays
// inside it.
constexpr int32_t kBandNeg = -(1 << 28);

struct BandKernelArgs {
  const uint8_t* row_codes;  // profile row of every row base (rows entries)
  const int32_t* profile;    // row k at profile + k * prof_stride, column c at [c]
  const int16_t* profile16;  // the same as int16 (16-bit rows)
  size_t prof_stride;
  int32_t rows, cols;
  int32_t row_from;          // first row to compute (>= 1); the rows before it are filled
  int32_t gap_open, gap_extend;
  bool gap_border;           // borders open + (k - 1) * extend, else 0
  // The band: diagonals d = row - column from dlo to dhi.
  int32_t dlo, dhi;
  // Score rows by parity, column c at [c], and the vertical gaps entering
  // the next row (updated in place); 16-bit rows use the same memory.
  int32_t* h[2];
  int32_t* v;
  uint8_t* steps;            // row r at steps + (r - row_from) * step_stride, column c at [c - row_lo[r]]
  size_t step_stride;
  int32_t* row_lo;           // first and last filled column of each row
  int32_t* row_hi;           // (row_hi < row_lo: none)
  int32_t* last_col;         // last_col[r] = score of (r, cols)
  int32_t* final_row;        // scores of the last row, columns 0..cols (copyBandFinalRow)
  // Scores at or below this belong to no alignment in the band (16-bit rows:
  // lowest-score cells raised by the matches along a diagonal).
  int32_t floor;
  // Columns of each score row that may hold a value other than kBandNeg
  // (column 0 aside, which every row sets).
  int32_t dirty_lo[2], dirty_hi[2];

  int32_t border(int32_t k) const {
    return (k == 0 || !gap_border) ? 0 : gap_open + (k - 1) * gap_extend;
  }
  uint8_t* stepRow(int32_t r) const { return steps + size_t(r - row_from) * step_stride; }
};

using BandKernelFn = void (*)(BandKernelArgs&);

void bandRowsScalar(BandKernelArgs& k);
void bandRowsSse41(BandKernelArgs& k);
// Eight 32-bit lanes; only on processors with AVX2 (see haveAvx2).
void bandRowsAvx2(BandKernelArgs& k);
// 16-bit rows: eight lanes with SSE4.1, sixteen with AVX2.
void bandRows16Sse41(BandKernelArgs& k);
void bandRows16Avx2(BandKernelArgs& k);

// The columns one row fills: whole blocks of `lanes` columns, counted from
// column 1, that cover the row's band columns within 1..cols.
struct BandRow {
  int32_t lo, hi;  // hi < lo: none
  bool col0;       // the border cell of the row lies in the band
};

inline BandRow bandRow(const BandKernelArgs& k, int32_t r, int32_t lanes) {
  const int64_t first = std::max<int64_t>(int64_t(r) - k.dhi, 1);
  const int64_t last = std::min<int64_t>(int64_t(r) - k.dlo, k.cols);
  BandRow b{1, 0, k.dlo <= r && r <= k.dhi};
  if (first > last) return b;
  b.lo = int32_t(1 + (first - 1) / lanes * lanes);
  b.hi = int32_t(1 + (last - 1) / lanes * lanes + lanes - 1);
  return b;
}

// The two kinds of score rows: 32-bit, and 16-bit added with saturation
// (chosen only where every score of the pair fits well inside int16, see
// narrowBandFits).
template <class T>
struct BandScores;
template <>
struct BandScores<int32_t> {
  static constexpr int32_t kNeg = kBandNeg;
  static int32_t add(int32_t a, int32_t b) { return a + b; }
};
template <>
struct BandScores<int16_t> {
  static constexpr int16_t kNeg = -32768;
  static int16_t add(int32_t a, int32_t b) { return clamp16(a + b); }
};

template <class T>
T* bandScoreRow(const BandKernelArgs& k, int p) {
  return reinterpret_cast<T*>(k.h[p]);
}

// A kept score for the end choice: kBandNeg for a cell no alignment in
// the band reaches (at or below the floor).
inline int32_t bandKept(const BandKernelArgs& k, int32_t x) { return x <= k.floor ? kBandNeg : x; }

// Readies row r's score row: the cells that the row two back filled and
// this one does not go back to the lowest score, so that the next row reads
// either this row's values or that; column 0 gets the border when the band
// holds it. Returns the horizontal gap entering the first block.
template <class T>
int32_t beginBandRow(BandKernelArgs& k, int32_t r, const BandRow& b) {
  using S = BandScores<T>;
  const int p = r & 1;
  T* row = bandScoreRow<T>(k, p);
  const int32_t lo = k.dirty_lo[p], hi = k.dirty_hi[p];
  if (b.hi < b.lo) {
    if (lo <= hi) std::fill(row + lo, row + hi + 1, S::kNeg);
  } else {
    if (lo < b.lo && lo <= hi) std::fill(row + lo, row + std::min(hi + 1, b.lo), S::kNeg);
    if (hi > b.hi && lo <= hi) std::fill(row + std::max(lo, b.hi + 1), row + hi + 1, S::kNeg);
  }
  k.dirty_lo[p] = b.lo;
  k.dirty_hi[p] = b.hi;
  row[0] = b.col0 ? S::add(k.border(r), 0) : S::kNeg;
  return b.lo == 1 ? S::add(row[0], k.gap_open) : S::kNeg;
}

template <class T>
void endBandRow(BandKernelArgs& k, int32_t r, const BandRow& b) {
  k.row_lo[r] = b.lo;
  k.row_hi[r] = b.hi;
  const T* row = bandScoreRow<T>(k, r & 1);
  k.last_col[r] = b.lo <= k.cols && k.cols <= b.hi ? bandKept(k, row[k.cols]) : kBandNeg;
}

template <class T>
void copyBandFinalRow(BandKernelArgs& k) {
  const T* last = bandScoreRow<T>(k, k.rows & 1);
  for (int32_t c = 0; c <= k.cols; ++c) k.final_row[c] = bandKept(k, last[c]);
}

}  // namespace SMITHWATERMAN
