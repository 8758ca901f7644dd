#include "align/sw/sw_engine_base.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "align/sw/sw_tables.h"

namespace SMITHWATERMAN {

uint8_t* WorkBuffer::reserve(size_t bytes) {
  if (size_ < bytes) {
    // Freed first, so the old and the new buffer are never held together.
    bytes_.reset();
    size_ = 0;
    const size_t want = bytes + bytes / 4;
    bytes_.reset(new uint8_t[want]);
    size_ = want;
  }
  uintptr_t p = reinterpret_cast<uintptr_t>(bytes_.get());
  return bytes_.get() + ((64 - (p & 63)) & 63);
}

int32_t stepBlockRows(int32_t rows, size_t row_bytes, int32_t forced) {
  if (forced > 0) return std::min(forced, rows);
  if (size_t(rows) * row_bytes <= kWholeStepBytes) return rows;
  return std::min(rows, std::max(16, int32_t(std::ceil(std::sqrt(8.0 * rows)))));
}

SWEngineBase::Layout SWEngineBase::makeLayout(bool ar, int32_t n, int32_t m, const Parameters& p) {
  Layout l;
  l.ar = ar;
  l.n = n;
  l.m = m;
  l.rows = ar ? m : n;
  l.cols = ar ? n : m;
  // Whole blocks of the widest kernel (sixteen columns) stay inside a row.
  l.cols_pad = (l.cols + 15) & ~15;
  l.prof_stride = (size_t)l.cols_pad + 4;
  l.h_stride = (size_t)l.cols_pad + 4;
  l.codes = (p.alphabet_map && p.alphabet_size > 0) ? p.alphabet_size : 5;
  return l;
}

size_t SWEngineBase::carve(const Layout& l, bool keep_rows, uint8_t* base, RowKernelArgs& k,
                           uint8_t** row_codes, StepBlocks* blocks) {
  BufferCarver c(base);
  k.profile = c.take<int32_t>(l.codes * l.prof_stride);
  k.prof_stride = l.prof_stride;
  k.h = c.take<int32_t>((keep_rows ? (size_t)l.rows + 1 : 2) * l.h_stride);
  k.v = c.take<int32_t>((keep_rows ? (size_t)l.rows + 2 : 1) * l.h_stride);
  k.h_stride = l.h_stride;
  k.keep_rows = keep_rows;
  k.steps = c.take<uint8_t>((size_t)(blocks ? blocks->rows : l.rows) * l.cols_pad);
  k.step_stride = l.cols_pad;
  if (blocks && blocks->count > 1) {
    // A score row and the vertical gaps entering the next.
    blocks->state_words = 2 * l.h_stride;
    blocks->saved = c.take<int32_t>((size_t)blocks->count * blocks->state_words);
  }
  k.last_col = c.take<int32_t>((size_t)l.rows + 1);
  k.final_row = c.take<int32_t>(l.h_stride);
  k.profile16 = c.take<int16_t>(l.codes * l.prof_stride);
  *row_codes = c.take<uint8_t>((size_t)l.rows);
  k.row_codes = *row_codes;
  return c.used();
}

void SWEngineBase::buildProfile(const Layout& l, const uint8_t* col_seq, const Parameters& p,
                                int32_t* profile, int16_t* profile16) {
  // Runs once per alignment over codes x columns cells: every loop below is
  // a plain pass without per-cell tests of the weighting scheme. Only the
  // profile the kernel reads is built (the other pointer is null).
  const char* letters = p.alphabet ? p.alphabet : "ACGTN";
  const bool matrix = p.w_matrix && p.alphabet_map;
  const int16_t pad16 = clamp16(kPadScore);
  for (int32_t code = 0; code < l.codes; ++code) {
    int32_t* row = profile ? profile + code * l.prof_stride : nullptr;
    int16_t* row16 = profile16 ? profile16 + code * l.prof_stride : nullptr;
    if (matrix) {
      // Rows follow the alternate in AR (code = alternate base).
      const int32_t size = p.alphabet_size;
      const uint8_t* map = p.alphabet_map;
      const int32_t* w = l.ar ? p.w_matrix + code : p.w_matrix + code * size;
      const int32_t step = l.ar ? size : 1;
      for (int32_t c = 1; c <= l.cols; ++c) {
        const int32_t x = w[map[col_seq[c - 1]] * step];
        if (row) row[c] = x;
        if (row16) row16[c] = clamp16(x);
      }
    } else {
      const uint8_t letter = (uint8_t)letters[code];
      if (row) {
        const int32_t match = p.match, mismatch = p.mismatch;
        for (int32_t c = 1; c <= l.cols; ++c) row[c] = col_seq[c - 1] == letter ? match : mismatch;
      }
      if (row16) {
        const int16_t match16 = clamp16(p.match), mismatch16 = clamp16(p.mismatch);
        for (int32_t c = 1; c <= l.cols; ++c)
          row16[c] = col_seq[c - 1] == letter ? match16 : mismatch16;
      }
    }
    if (row) {
      row[0] = kPadScore;
      std::fill(row + l.cols + 1, row + l.prof_stride, kPadScore);
    }
    if (row16) {
      row16[0] = pad16;
      std::fill(row16 + l.cols + 1, row16 + l.prof_stride, pad16);
    }
  }
}

void SWEngineBase::codeRows(const uint8_t* row_seq, int32_t rows, const Parameters& p,
                            uint8_t* codes) {
  const uint8_t* map = (p.alphabet_map && p.alphabet_size > 0) ? p.alphabet_map : baseCodeTable();
  for (int32_t r = 0; r < rows; ++r) codes[r] = map[row_seq[r]];
}

RowKernelArgs::Lanes SWEngineBase::lanesFor(const Parameters& p, int32_t n, int32_t m) {
  if (p.w_matrix) return RowKernelArgs::LANES_32;
  auto mag = [](int32_t w) { return (int64_t)(w < 0 ? -(int64_t)w : w); };
  const int64_t largest =
      std::max(std::max(mag(p.match), mag(p.mismatch)), std::max(mag(p.gap_open), mag(p.gap_extend)));
  if (largest > kNarrowWeightLimit) return RowKernelArgs::LANES_32;
  // Every score lies between -(|mismatch| min(n, m) + |open| + |extend| max(n, m))
  // and |match| min(n, m); gap candidates go one more open and a block of
  // extensions lower. When all of that fits in int16 no base is needed.
  const int64_t shorter = std::min(n, m), longer = std::max(n, m);
  const int64_t high = mag(p.match) * shorter;
  const int64_t low = mag(p.mismatch) * shorter + mag(p.gap_open) * 2 + mag(p.gap_extend) * (longer + 8);
  return std::max(high, low) < 32000 ? RowKernelArgs::LANES_16_ABSOLUTE
                                     : RowKernelArgs::LANES_16_BASED;
}

void SWEngineBase::prepareKernel(const Layout& l, const Parameters& p, OVERHANG_STRATEGY s,
                                 RowKernelArgs& k) {
  k.rows = l.rows;
  k.cols = l.cols;
  k.row_from = 1;
  k.gap_open = p.gap_open;
  k.gap_extend = p.gap_extend;
  k.local = s == OVERHANG_LOCAL;
  k.gap_border = s == OVERHANG_GAP || s == OVERHANG_LEADING_GAP;
  k.ins_vertical = l.ar;
  k.lanes = lanesFor(p, l.n, l.m);
  k.best_score = 0;
  k.best_i = 0;
  k.best_j = 0;
}

void SWEngineBase::initFirstRow(const Layout& l, RowKernelArgs& k) {
  int32_t* h0 = k.hRow(0);
  int32_t* v1 = k.vRow(1);
  for (size_t c = 0; c < l.h_stride; ++c) {
    h0[c] = k.border((int32_t)c);
    v1[c] = h0[c] + k.gap_open;
  }
}

void SWEngineBase::prepareMatrix(const Layout& l, bool keep_rows, WorkBuffer& buffer,
                                 const uint8_t* col_seq, const Parameters& p,
                                 OVERHANG_STRATEGY strategy, RowKernelFn kernel, RowKernelArgs& k,
                                 uint8_t** row_codes, StepBlocks* blocks) {
  const size_t bytes = carve(l, keep_rows, nullptr, k, row_codes, blocks);
  carve(l, keep_rows, buffer.reserve(bytes), k, row_codes, blocks);
  prepareKernel(l, p, strategy, k);
  // The SIMD kernels with 16-bit lanes read only the int16 profile and set
  // up their own first row; everything else reads int32.
  const bool narrow = kernel != rowsScalar && k.lanes != RowKernelArgs::LANES_32;
  buildProfile(l, col_seq, p, narrow ? nullptr : k.profile, narrow ? k.profile16 : nullptr);
  if (!narrow) initFirstRow(l, k);
}

namespace {

// Scores along the last column or the bottom row of the matrix: a kept row
// or the kept last cells of the rows, with the border value at index 0.
struct BorderScores {
  const int32_t* at;
  int32_t first;
  int32_t operator()(int32_t x) const { return x == 0 ? first : at[x]; }
};

}  // namespace

void SWEngineBase::fillBlock(RowKernelFn kernel, RowKernelArgs& k, const Layout& l, const StepBlocks& blocks,
                             int32_t b, int32_t cols, bool keep_state) {
  const int32_t from = b * blocks.rows + 1;
  if (blocks.count > 1) {
    int32_t* state = blocks.saved + (size_t)b * blocks.state_words;
    const size_t bytes = l.h_stride * sizeof(int32_t);
    if (keep_state) {
      std::memcpy(state, k.hRow(from - 1), bytes);
      std::memcpy(state + l.h_stride, k.vRow(from), bytes);
    } else {
      std::memcpy(k.hRow(from - 1), state, bytes);
      std::memcpy(k.vRow(from), state + l.h_stride, bytes);
    }
  }
  k.row_from = from;
  k.rows = std::min(from + blocks.rows - 1, l.rows);
  k.step_base = from - 1;
  k.cols = cols;
  kernel(k);
  k.cols = l.cols;
}

void SWEngineBase::finish(const Layout& l, RowKernelArgs& k, OVERHANG_STRATEGY strategy,
                          SWPairwiseAlignmentResult& result, const StepBlocks* blocks,
                          RowKernelFn kernel) {
  const int32_t n = l.n, m = l.m;
  MatrixEnd end;
  if (strategy == OVERHANG_LOCAL) {
    end = {k.best_score, k.best_i, k.best_j};
  } else if (l.ar) {
    // Last column = the last alternate row; bottom row = each row's last cell.
    const int32_t* last_row = k.final_row;
    end = chooseBorderEnd(n, m, strategy, BorderScores{last_row, last_row[0]},
                          BorderScores{k.last_col, k.border(n)});
  } else {
    const int32_t* last_row = k.final_row;
    end = chooseBorderEnd(n, m, strategy, BorderScores{k.last_col, k.border(m)},
                          BorderScores{last_row, last_row[0]});
  }
  openCigar(end, m, strategy, result);
  Cigar& cigar = *result.cigar;
  int32_t i = end.i, j = end.j;
  traceSteps(
      [&](int32_t ri, int32_t aj) {
        const int32_t r = l.ar ? aj : ri;
        // The path left the held block (rows only go down): fill again the
        // one it entered, from the scores kept at its start, up to the
        // path's column (a cell depends on none to its right; the path's
        // columns only go down too). Its cells were offered as local ends
        // before, so the end found stays.
        if (r <= k.step_base) fillBlock(kernel, k, l, *blocks, (r - 1) / blocks->rows, l.ar ? ri : aj, false);
        return l.ar ? k.stepRow(aj)[ri - 1] : k.stepRow(ri)[aj - 1];
      },
      i, j, cigar, l.ar && swDebugLevel() > 0);
  closeCigar(cigar, strategy, i, j, result);
}

void SWEngineBase::alignWith(RowKernelFn kernel, bool ar, SWPairwiseAlignmentResult& result,
                             const uint8_t* ref, int32_t ref_len, const uint8_t* alt,
                             int32_t alt_len, const Parameters& param,
                             OVERHANG_STRATEGY strategy) {
  requireSequences(ref_len, alt_len);
  const Layout l = makeLayout(ar, ref_len, alt_len, param);
  RowKernelArgs k{};
  uint8_t* codes = nullptr;
  StepBlocks blocks;
  blocks.rows = stepBlockRows(l.rows, l.cols_pad, step_block_rows_);
  blocks.count = (l.rows + blocks.rows - 1) / blocks.rows;
  step_blocks_ = blocks.count;
  prepareMatrix(l, false, buffer_, ar ? ref : alt, param, strategy, kernel, k, &codes, &blocks);
  codeRows(ar ? alt : ref, l.rows, param, codes);
  for (int32_t b = 0; b < blocks.count; ++b) fillBlock(kernel, k, l, blocks, b, l.cols, true);
  finish(l, k, strategy, result, &blocks, kernel);
}

void SWEngineRA::setReference(const uint8_t* ref, int32_t ref_len, int32_t,
                              const Parameters& param, OVERHANG_STRATEGY strategy) {
  requireSequences(ref_len, 1);
  ref_ = ref;
  ref_len_ = ref_len;
  param_ = &param;
  strategy_ = strategy;
}

void SWEngineRA::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                       int32_t) {
  alignPair(result, ref_, ref_len_, alt, alt_len, *param_, strategy_);
}

}  // namespace SMITHWATERMAN
