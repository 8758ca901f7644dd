#pragma once
// Helpers shared by the engines (not part of the callers' interface).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "align/sw/sw_engine.h"
#include "align/sw/sw_kernel.h"

namespace SMITHWATERMAN {

// Base codes: A/a 0, C/c 1, G/g 2, T/t 3, any other byte 4.
const uint8_t* baseCodeTable();

// Emits an element while building a CIGAR backwards: nothing for length 0,
// merged into the last element when that has the same operation.
void cigarPush(Cigar& cigar, uint32_t op, uint32_t len);
void cigarReverse(Cigar& cigar);

// Refuses an empty reference or alternate (InvalidArgument).
void requireSequences(int32_t ref_len, int32_t alt_len);

// Initial value of a gap that has not been opened yet.
constexpr int32_t kGapNone = -(1 << 30);

// Full-matrix fill of the reference engine (H and T row-major by reference
// row). With alter_marks, every cell whose step has an equally scored
// alternative (a diagonal step that ties the best gap) or is an insertion is
// marked there; the marks live apart from T so that gap lengths of any size
// stay exact.
void fillMatrix(const uint8_t* ref, int32_t n, const uint8_t* alt, int32_t m,
                std::vector<int32_t>& H, std::vector<int32_t>& T, const Parameters& p,
                bool borders, bool cutoff, std::vector<uint8_t>* alter_marks);

// Gap steps of at least this length set long_code_flag.
constexpr int32_t kLongGap = 1000;

struct MatrixEnd {
  int32_t score, i, j;
};
// The end cell of a filled matrix for a strategy.
MatrixEnd chooseMatrixEnd(const std::vector<int32_t>& H, int32_t n, int32_t m,
                          OVERHANG_STRATEGY s);

// The end cell rules of every strategy but the local one, over the scores of
// the last column (last_col(i), alternate consumed; later rows win ties) and
// of the bottom row (bottom(j), reference consumed; equal scores only when
// nearer the diagonal).
template <class LastCol, class Bottom>
MatrixEnd chooseBorderEnd(int32_t n, int32_t m, OVERHANG_STRATEGY s, LastCol last_col,
                          Bottom bottom) {
  if (s == OVERHANG_GAP) return {last_col(n), n, m};
  MatrixEnd best{last_col(0), 0, m};
  for (int32_t i = 1; i <= n; ++i)
    if (last_col(i) >= best.score) best = {last_col(i), i, m};
  if (s == OVERHANG_LEADING_GAP) return best;
  for (int32_t j = 0; j <= m; ++j) {
    const int32_t v = bottom(j);
    if (v > best.score || (v == best.score && abs(n - j) < abs(best.i - best.j))) best = {v, n, j};
  }
  return best;
}

// Follows the step bytes (sw_kernel.h) back from cell (i, j) (reference,
// alternate) into a CIGAR built backwards, until the border or a cell the
// local floor stopped; `step(i, j)` gives a cell's byte. Leaves (i, j) where
// the path stops. With `trace`, every step is printed ("swdbg").
template <class StepAt>
void traceSteps(StepAt step, int32_t& i, int32_t& j, Cigar& cigar, bool trace) {
  uint8_t state = STEP_DIAG;
  while (i >= 1 && j >= 1) {
    const uint8_t b = step(i, j);
    if (b & STEP_ZERO) break;
    uint8_t next = b & STEP_SRC_MASK;
    if (state == STEP_INS && !(b & STEP_INS_OPEN)) next = STEP_INS;
    if (state == STEP_DEL && !(b & STEP_DEL_OPEN)) next = STEP_DEL;
    if (trace) {
      static const char kLetters[] = "MID.";
      fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", j, i, (int)state,
              kLetters[(b & STEP_DEL_OPEN) ? b & STEP_SRC_MASK : STEP_DEL],
              kLetters[(b & STEP_INS_OPEN) ? b & STEP_SRC_MASK : STEP_INS],
              kLetters[b & STEP_SRC_MASK]);
    }
    state = next;
    if (next == STEP_DIAG) {
      cigarPush(cigar, CIGAR_M, 1);
      --i, --j;
    } else if (next == STEP_INS) {
      cigarPush(cigar, CIGAR_I, 1);
      --j;
    } else {
      cigarPush(cigar, CIGAR_D, 1);
      --i;
    }
  }
}

// Takes the end cell into the result and starts its CIGAR, built
// backwards: the m - end.j alternate bases after the end clipped (clip and
// local strategies) or matched (match strategy); the others end at m.
void openCigar(const MatrixEnd& end, int32_t m, OVERHANG_STRATEGY s,
               SWPairwiseAlignmentResult& result);

// Walks the steps T of a filled matrix (m + 1 columns) back from (i, j) into
// a CIGAR built backwards and leaves (i, j) where the path stops: at the
// border or, with stop_at_zero, at a cell whose score in H is 0. With marks,
// the result is flagged when the path passes a marked cell (alter_path_flag)
// or a gap of kLongGap or more (long_code_flag).
void traceMatrix(const std::vector<int32_t>& H, const std::vector<int32_t>& T, int32_t m,
                 bool stop_at_zero, const std::vector<uint8_t>* marks, int32_t& i, int32_t& j,
                 Cigar& cigar, SWPairwiseAlignmentResult& result);

// Ends a CIGAR built backwards once the traceback stopped at (i, j): the
// part before the path as the strategy wants it (clipped, matched, or one
// gap), the offset of the alignment, and the turn into reading order.
void closeCigar(Cigar& cigar, OVERHANG_STRATEGY s, int32_t i, int32_t j,
                SWPairwiseAlignmentResult& result);

}  // namespace SMITHWATERMAN
