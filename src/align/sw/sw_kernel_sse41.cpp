// SSE4.1 row kernel (built with -msse4.1 -mssse3; chosen only on processors
// that report both).
#include <smmintrin.h>

#include <algorithm>
#include <cstring>

#include "align/sw/sw_kernel.h"

namespace {
#include "align/sw/sw_kernel_simd.h"

struct Sse41Ops {
  static __m128i max(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }
  // testz yields 1 exactly when x AND x has no bit set, so no compare and mask are needed.
  static bool allZero(__m128i x) { return _mm_testz_si128(x, x); }
  static __m128i broadcastLast16(__m128i x) {
    // Each 16-bit control picks byte 14 and then byte 15, the top word in little-endian order;
    // this byte shuffle is what needs SSSE3.
    return _mm_shuffle_epi8(x, _mm_set1_epi16(0x0f0e));
  }
};
}  // namespace

namespace SMITHWATERMAN {
void rowsSse41(RowKernelArgs& k) {
  switch (k.lanes) {
    case RowKernelArgs::LANES_16_ABSOLUTE:
      if (k.local && k.gap_extend <= 0) {
        // ins_vertical becomes a template argument, fixed for each instantiation.
        if (k.ins_vertical)
          rowsSimd16Local<Sse41Ops, true>(k);
        else
          rowsSimd16Local<Sse41Ops, false>(k);
      } else {
        rowsSimd16Absolute<Sse41Ops>(k);
      }
      break;
    case RowKernelArgs::LANES_16_BASED: rowsSimd16Based<Sse41Ops>(k); break;
    default: rowsSimd<Sse41Ops>(k); break;
  }
}
}  // namespace SMITHWATERMAN
