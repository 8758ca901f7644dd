// SSE2 row kernel (x86-64 baseline; no extra compiler flags).
#include <emmintrin.h>

#include <cstring>

#include "algo/sw/sw_kernel.h"

namespace {
#include "algo/sw/sw_kernel_simd.h"

struct Sse2Ops {
  static __m128i max(__m128i a, __m128i b) {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
  }
};
}  // namespace

namespace SMITHWATERMAN {
void rowsSse2(RowKernelArgs& k) { rowsSimd<Sse2Ops>(k); }
}  // namespace SMITHWATERMAN
