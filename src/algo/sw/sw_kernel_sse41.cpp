// SSE4.1 row kernel (built with -msse4.1 -mssse3; chosen only on processors
// that report both).
#include <smmintrin.h>

#include <cstring>

#include "algo/sw/sw_kernel.h"

namespace {
#include "algo/sw/sw_kernel_simd.h"

struct Sse41Ops {
  static __m128i max(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }
  static __m128i max32(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }
  static __m128i widenLo(__m128i x) { return _mm_cvtepi16_epi32(x); }
  static __m128i widenHi(__m128i x) { return _mm_cvtepi16_epi32(_mm_unpackhi_epi64(x, x)); }
};
}  // namespace

namespace SMITHWATERMAN {
void rowsSse41(RowKernelArgs& k) {
  if (k.narrow)
    rowsSimd16<Sse41Ops>(k);
  else
    rowsSimd<Sse41Ops>(k);
}
}  // namespace SMITHWATERMAN
