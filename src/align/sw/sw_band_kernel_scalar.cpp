/*
 * Fills band rows row_from to rows one cell at a time, alternating between two score rows and
 * carrying the vertical gaps in k.v, and leaves one step byte per cell for the traceback.
 */
#include "align/sw/sw_band_kernel.h"

namespace SMITHWATERMAN {

void bandRowsScalar(BandKernelArgs& k) {
  const int32_t open = k.gap_open, ext = k.gap_extend;
  for (int32_t r = k.row_from; r <= k.rows; ++r) {
    const BandRow b = bandRow(k, r, 1);
    int32_t e = beginBandRow<int32_t>(k, r, b);  // horizontal gap entering the cell
    const int32_t* up = k.h[(r - 1) & 1];
    int32_t* row = k.h[r & 1];
    const int32_t* prof = k.profile + k.row_codes[r - 1] * k.prof_stride;
    uint8_t* steps = k.stepRow(r);
    for (int32_t c = b.lo; c <= b.hi; ++c) {
      const int32_t diag = up[c - 1] + prof[c];
      const int32_t v = k.v[c];
      int32_t h = diag;
      uint8_t step = STEP_DIAG;
      if (!(diag >= v && diag >= e)) {
        // Ties between the gaps go to the insertion, which runs down.
        const bool vertical = v >= e;
        h = vertical ? v : e;
        step = vertical ? STEP_INS : STEP_DEL;
      }
      row[c] = h;
      const int32_t opened = h + open;
      // Strict, so a tie extends the gap. The bit describes the gap handed on to row r + 1, not
      // this cell's own source.
      if (opened > v + ext) {
        k.v[c] = opened;
        step |= STEP_INS_OPEN;
      } else {
        k.v[c] = v + ext;
      }
      if (opened > e + ext) {
        e = opened;
        step |= STEP_DEL_OPEN;
      } else {
        e += ext;
      }
      // Indexed from the row's first column, as trace reads it back.
      steps[c - b.lo] = step;
    }
    endBandRow<int32_t>(k, r, b);
  }
}

}  // namespace SMITHWATERMAN
