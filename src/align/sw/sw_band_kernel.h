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
  size_t prof_stride;
  int32_t rows, cols;
  int32_t gap_open, gap_extend;
  bool gap_border;           // borders open + (k - 1) * extend, else 0
  // The band: diagonals d = row - column from dlo to dhi.
  int32_t dlo, dhi;
  int32_t* h[2];             // score rows by parity; column c at [c]
  int32_t* v;                // vertical gaps entering the next row, updated in place
  uint8_t* steps;            // row r at steps + (r - 1) * step_stride, column c at [c - row_lo[r]]
  size_t step_stride;
  int32_t* row_lo;           // first and last filled column of each row
  int32_t* row_hi;           // (row_hi < row_lo: none)
  int32_t* last_col;         // last_col[r] = score of (r, cols)
  int32_t* final_row;        // out: scores of the last row, columns 0..cols
  // Columns of each score row that may hold a value other than kBandNeg
  // (column 0 aside, which every row sets).
  int32_t dirty_lo[2], dirty_hi[2];

  int32_t border(int32_t k) const {
    return (k == 0 || !gap_border) ? 0 : gap_open + (k - 1) * gap_extend;
  }
};

using BandKernelFn = void (*)(BandKernelArgs&);

void bandRowsScalar(BandKernelArgs& k);
void bandRowsSse41(BandKernelArgs& k);
// Eight 32-bit lanes; only on processors with AVX2 (see haveAvx2).
void bandRowsAvx2(BandKernelArgs& k);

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

// Readies row r's score row: the cells that the row two back filled and
// this one does not go back to kBandNeg, so that the next row reads either
// this row's values or kBandNeg; column 0 gets the border when the band
// holds it. Returns the horizontal gap entering the first block.
inline int32_t beginBandRow(BandKernelArgs& k, int32_t r, const BandRow& b) {
  const int p = r & 1;
  int32_t* row = k.h[p];
  const int32_t lo = k.dirty_lo[p], hi = k.dirty_hi[p];
  if (b.hi < b.lo) {
    if (lo <= hi) std::fill(row + lo, row + hi + 1, kBandNeg);
  } else {
    if (lo < b.lo && lo <= hi) std::fill(row + lo, row + std::min(hi + 1, b.lo), kBandNeg);
    if (hi > b.hi && lo <= hi) std::fill(row + std::max(lo, b.hi + 1), row + hi + 1, kBandNeg);
  }
  k.dirty_lo[p] = b.lo;
  k.dirty_hi[p] = b.hi;
  row[0] = b.col0 ? k.border(r) : kBandNeg;
  return b.lo == 1 ? row[0] + k.gap_open : kBandNeg;
}

inline void endBandRow(BandKernelArgs& k, int32_t r, const BandRow& b) {
  k.row_lo[r] = b.lo;
  k.row_hi[r] = b.hi;
  k.last_col[r] = b.lo <= k.cols && k.cols <= b.hi ? k.h[r & 1][k.cols] : kBandNeg;
}

inline void copyBandFinalRow(BandKernelArgs& k) {
  const int32_t* last = k.h[k.rows & 1];
  std::copy(last, last + k.cols + 1, k.final_row);
}

}  // namespace SMITHWATERMAN
