// SSE4.1 row kernel (built with -msse4.1 -mssse3; chosen only on processors
// that report both).
#include <smmintrin.h>

#include <cstring>

#include "algo/sw/sw_kernel.h"

namespace {
#include "algo/sw/sw_kernel_simd.h"

struct Sse41Ops {
  static __m128i max(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }
};
}  // namespace

namespace SMITHWATERMAN {
void rowsSse41(RowKernelArgs& k) { rowsSimd<Sse41Ops>(k); }
}  // namespace SMITHWATERMAN
