#pragma once
// Row kernels of the reference-row and alternate-row engines. A kernel fills
// the score rows and one step byte per cell of a matrix whose rows follow one
// sequence (the row sequence) and whose columns follow the other; the engine
// turns the bytes into a CIGAR. Scalar and SIMD kernels give identical bytes
// except in local alignments, where they may differ only in bits the
// traceback never reads: every bit but STEP_ZERO of a cell the floor stops,
// and a gap-opening bit whose gap is worth 0 or less (a path entering that
// gap would stop at the floor first).
#include <cstddef>
#include <cstdint>

namespace SMITHWATERMAN {

// Step byte of a cell: where its score came from, whether the insertion or
// deletion gap of the next cell was opened here (strictly better than
// extending), and whether the local floor stopped the alignment here.
enum StepBits : uint8_t {
  STEP_DIAG = 0,
  STEP_INS = 1,
  STEP_DEL = 2,
  STEP_SRC_MASK = 3,
  STEP_INS_OPEN = 4,
  STEP_DEL_OPEN = 8,
  STEP_ZERO = 16,
};

// Profile entries of padding columns: low enough never to win, high enough
// not to overflow.
constexpr int32_t kPadScore = -(1 << 24);

// Weights up to this magnitude keep eight neighbouring cells of a row well
// within 16-bit differences (neighbours differ by a few weights at most);
// larger ones take the 32-bit lanes.
constexpr int32_t kNarrowWeightLimit = 500;

// A score saturated to the 16-bit lanes.
inline int16_t clamp16(int32_t x) { return (int16_t)(x < -32768 ? -32768 : x > 32767 ? 32767 : x); }

struct RowKernelArgs {
  const uint8_t* row_codes;  // profile row of every row base (R entries)
  int32_t* profile;          // row k at profile + k * prof_stride, column c at [c]
  size_t prof_stride;
  int32_t rows;              // R
  int32_t cols;              // C
  int32_t row_from;          // first row to compute (>= 1); row row_from - 1 is filled
  int32_t gap_open, gap_extend;
  bool local;                // floor 0
  bool gap_border;           // borders open + (k - 1) * extend, else 0
  bool ins_vertical;         // rows follow the alternate (insertions run down)
  // Lane width of the SIMD kernels: 32-bit absolute scores; 16-bit relative
  // to a base per block; 16-bit absolute scores (every score of the matrix
  // fits, rows stored as int16).
  enum Lanes : uint8_t { LANES_32, LANES_16_BASED, LANES_16_ABSOLUTE } lanes;
  int16_t* profile16;        // the profile as int16 (LANES_16_ABSOLUTE)
  // Score rows: row r at h + (keep_rows ? r : r & 1) * h_stride, element 0
  // the border. Vertical gaps entering row r: v + (keep_rows ? r : 0) * h_stride.
  int32_t* h;
  int32_t* v;
  size_t h_stride;
  bool keep_rows;
  uint8_t* steps;            // row r at steps + (r - 1 - step_base) * step_stride, column c at [c - 1]
  size_t step_stride;
  int32_t step_base;         // rows before the first whose steps are held
  int32_t* last_col;         // last_col[r] = score of (r, C)
  int32_t* final_row;        // out: scores of the last row, columns 0..C
  // Local alignment: best cell so far, in reference (i) / alternate (j) terms.
  int32_t best_score, best_i, best_j;

  int32_t border(int32_t k) const {
    return (k == 0 || !gap_border) ? 0 : gap_open + (k - 1) * gap_extend;
  }
  int32_t* hRow(int32_t r) const { return h + (keep_rows ? (size_t)r : (size_t)(r & 1)) * h_stride; }
  int32_t* vRow(int32_t r) const { return v + (keep_rows ? (size_t)r : 0) * h_stride; }
  // The same rows holding int16 lanes (the 16-bit kernels).
  int16_t* hRow16(int32_t r) const { return reinterpret_cast<int16_t*>(hRow(r)); }
  int16_t* vRow16(int32_t r) const { return reinterpret_cast<int16_t*>(vRow(r)); }
  // The profile row of row r's base, and row r's step bytes (column c at [c - 1]).
  const int32_t* profileRow(int32_t r) const { return profile + row_codes[r - 1] * prof_stride; }
  const int16_t* profileRow16(int32_t r) const { return profile16 + row_codes[r - 1] * prof_stride; }
  uint8_t* stepRow(int32_t r) const { return steps + (size_t)(r - 1 - step_base) * step_stride; }

  // Local alignment: the end cell is the best score, then nearest the
  // diagonal, then the smaller reference index, then the smaller alternate
  // index (the reference engine's row-by-row scan).
  void offerLocalCell(int32_t r, int32_t c, int32_t value) {
    if (value < best_score || value <= 0) return;
    int32_t i = ins_vertical ? c : r, j = ins_vertical ? r : c;
    int32_t d = i > j ? i - j : j - i, bd = best_i > best_j ? best_i - best_j : best_j - best_i;
    if (value > best_score || d < bd || (d == bd && (i < best_i || (i == best_i && j < best_j)))) {
      best_score = value;
      best_i = i;
      best_j = j;
    }
  }
  // Offers every cell of row r that scores `value`.
  void offerLocalRow(int32_t r, const int32_t* row, int32_t value) {
    for (int32_t c = 1; c <= cols; ++c)
      if (row[c] == value) offerLocalCell(r, c, value);
  }
};

using RowKernelFn = void (*)(RowKernelArgs&);

// Scores of the last row for kernels that keep int32 rows.
inline void copyFinalRow(RowKernelArgs& k) {
  const int32_t* row = k.hRow(k.rows);
  for (int32_t c = 0; c <= k.cols; ++c) k.final_row[c] = row[c];
}

void rowsScalar(RowKernelArgs& k);
void rowsSse2(RowKernelArgs& k);
void rowsSse41(RowKernelArgs& k);
// Sixteen-lane blocks for the based 16-bit lanes, rowsSse41 for the others;
// only on processors with AVX2 (see haveAvx2).
void rowsAvx2(RowKernelArgs& k);
bool haveAvx2();

}  // namespace SMITHWATERMAN
