// SSE2 row kernel (x86-64 baseline; no extra compiler flags).
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "align/sw/sw_kernel.h"

namespace {
#include "align/sw/sw_kernel_simd.h"

struct Sse2Ops {
  // SSE2 has no signed 32-bit maximum, so the comparison mask picks a where it is larger and b
  // elsewhere, lane by lane.
  static __m128i max(__m128i a, __m128i b) {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
  }
  static bool allZero(__m128i x) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xffff;
  }
  // The first shuffle copies word 7 over words 4 to 7, the second spreads the top 32 bits over all
  // four lanes.
  static __m128i broadcastLast16(__m128i x) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xff), 0xff);
  }
};
}  // namespace

namespace SMITHWATERMAN {
void rowsSse2(RowKernelArgs& k) {
  switch (k.lanes) {
    case RowKernelArgs::LANES_16_ABSOLUTE:
      // A positive gap_extend sends a local fill to the absolute kernel instead.
      if (k.local && k.gap_extend <= 0) {
        if (k.ins_vertical)
          rowsSimd16Local<Sse2Ops, true>(k);
        else
          rowsSimd16Local<Sse2Ops, false>(k);
      } else {
        rowsSimd16Absolute<Sse2Ops>(k);
      }
      break;
    case RowKernelArgs::LANES_16_BASED: rowsSimd16Based<Sse2Ops>(k); break;
    default: rowsSimd<Sse2Ops>(k); break;
  }
}
}  // namespace SMITHWATERMAN
