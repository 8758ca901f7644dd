// Stored-reference alignment of the AR engines. The rows of the matrix follow
// the alternate, so an alternate that shares a prefix with the previous one
// shares that many rows: they are kept, and only the rest is computed. The
// result is exactly alignPair's on the stored reference.
#include "align/sw/sw_engine_base.h"
#include "align/sw/sw_tables.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace SMITHWATERMAN {

void SWEngineAR::setReference(const uint8_t* ref, int32_t ref_len, int32_t max_alt_len,
                              const Parameters& param, OVERHANG_STRATEGY strategy) {
  requireSequences(ref_len, max_alt_len);
  ref_ = ref;
  ref_len_ = ref_len;
  max_len_ = max_alt_len;
  param_ = &param;
  strategy_ = strategy;
  prev_len_ = 0;
  stitched_ = swStitchMode() != 0 && strategy != OVERHANG_LOCAL && max_alt_len > 0;
  if (!stitched_) return;
  layout_ = makeLayout(true, ref_len, max_alt_len, param);
  kernel_args_ = RowKernelArgs{};
  prepareMatrix(layout_, true, stitch_buffer_, ref, param, strategy, storedKernelFor(param),
                kernel_args_, &row_codes_);
  prev_alt_.resize(max_alt_len);
}

void SWEngineAR::align(const uint8_t* alt, int32_t alt_len, SWPairwiseAlignmentResult& result,
                       int32_t) {
  requireSequences(ref_len_, alt_len);
  if (alt_len > max_len_)
    throw RuntimeError(ERRFMT("Alternate of %d bases is longer than the %d bases set for the reference\n",
                              alt_len, max_len_));
  if (!stitched_) {
    rows_computed_ = alt_len;
    alignPair(result, ref_, ref_len_, alt, alt_len, *param_, strategy_);
    return;
  }
  int32_t kept = 0;
  if (swStitchMode() == 1) {
    const int32_t limit = alt_len < prev_len_ ? alt_len : prev_len_;
    while (kept < limit && alt[kept] == prev_alt_[kept]) ++kept;
  }
  Layout l = layout_;
  l.m = l.rows = alt_len;
  RowKernelArgs& k = kernel_args_;
  k.rows = alt_len;
  k.row_from = kept + 1;
  codeRows(alt + kept, alt_len - kept, *param_, row_codes_ + kept);
  storedKernelFor(*param_)(k);
  std::copy(alt + kept, alt + alt_len, prev_alt_.begin() + kept);
  prev_len_ = alt_len;
  rows_computed_ = alt_len - kept;
  finish(l, k, strategy_, result);
}

}  // namespace SMITHWATERMAN
