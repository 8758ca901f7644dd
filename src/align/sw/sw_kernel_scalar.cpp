/*
 * Fills the score matrix one cell at a time in int32, for any gap weights, from row_from down; the
 * scores of the row before and the vertical gaps entering row_from must already be in place.
 */
#include "align/sw/sw_kernel.h"

namespace SMITHWATERMAN {

void rowsScalar(RowKernelArgs& k) {
  const int32_t open = k.gap_open, ext = k.gap_extend;
  const uint8_t ins_open_v = k.ins_vertical ? STEP_INS_OPEN : STEP_DEL_OPEN;
  const uint8_t ins_open_h = k.ins_vertical ? STEP_DEL_OPEN : STEP_INS_OPEN;
  const uint8_t src_v = k.ins_vertical ? STEP_INS : STEP_DEL;
  const uint8_t src_h = k.ins_vertical ? STEP_DEL : STEP_INS;
  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const int32_t* up = k.hRow(r - 1);
    int32_t* row = k.hRow(r);
    const int32_t* vin = k.vRow(r);
    int32_t* vout = k.vRow(r + 1);
    const int32_t* prof = k.profileRow(r);
    uint8_t* steps = k.stepRow(r) - 1;  // indexed by column
    row[0] = k.border(r);
    int32_t e = row[0] + open;  // horizontal gap entering column 1
    int32_t row_max = 0;
    for (int32_t c = 1; c <= k.cols; ++c) {
      const int32_t diag = up[c - 1] + prof[c];
      // Without keep_rows, vin and vout are the same array, so this gap must be read before
      // vout[c] is written.
      const int32_t v = vin[c];
      int32_t h = diag;
      uint8_t step = STEP_DIAG;
      if (!(diag >= v && diag >= e)) {
        // Ties between the gaps go to the insertion.
        bool vertical = k.ins_vertical ? v >= e : v > e;
        h = vertical ? v : e;
        step = vertical ? src_v : src_h;
      }
      if (k.local && h <= 0) {
        h = 0;
        step |= STEP_ZERO;
      }
      row[c] = h;
      const int32_t opened = h + open;
      // A tie extends: with h 10, open -5, v 6 and ext -1 both sides are 5, so the open bit stays
      // clear.
      if (opened > v + ext) {
        vout[c] = opened;
        step |= ins_open_v;
      } else {
        vout[c] = v + ext;
      }
      if (opened > e + ext) {
        e = opened;
        step |= ins_open_h;
      } else {
        e += ext;
      }
      steps[c] = step;
      if (h > row_max) row_max = h;
    }
    k.last_col[r] = row[k.cols];
    // Equal scores are offered too, since a later cell nearer the diagonal replaces the best one.
    if (k.local && row_max > 0 && row_max >= k.best_score) k.offerLocalRow(r, row, row_max);
  }
  copyFinalRow(k);
}

}  // namespace SMITHWATERMAN
