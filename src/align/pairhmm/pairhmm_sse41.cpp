// The SSE engines' passes: 4 floats or 2 doubles per vector. Built with
// SSE4.1 and SSSE3; reached only through engines whose constructor checked
// the processor.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "align/pairhmm/pairhmm_kernels.h"
#include "align/pairhmm/pairhmm_simd.h"

namespace {

// All-ones bytes where two bases match, by the same rule.
inline __m128i pair_matches(__m128i a, __m128i b) {
  // An N on either side matches anything: 'A' with 'N' gives 0xFF, 'A' with 'C' gives 0.
  const __m128i n = _mm_set1_epi8('N');
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, n)), _mm_cmpeq_epi8(b, n));
}

inline __m128i load4(const char* p) {
  int w;
  // Copies exactly four bytes, at any alignment. The register's upper twelve bytes are zero and
  // compare as equal, so matchLanes must use only the first four result bytes.
  memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}

// The vector operations handed to the kernels as a template argument. SseDouble offers the same
// members for two lanes, so a member the kernels come to need must be added to both.
struct SseFloat {
  using T = float;
  using vec = __m128;
  static constexpr int W = 4;
  static vec load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, vec v) { _mm_storeu_ps(p, v); }
  static vec set1(float v) { return _mm_set1_ps(v); }
  static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }
  // blendv looks at just the sign bit of each mask lane and takes its second operand where that
  // bit is set.
  static vec select(vec mask, vec ifFalse, vec ifTrue) { return _mm_blendv_ps(ifFalse, ifTrue, mask); }
  // Lanes below k come from a, the rest from b. The mask is a window into bits: k = 1 loads from
  // index 3, {0, -1, -1, -1}, so only lane 0 is a's. k must be 0 to 4 to stay inside the table.
  static vec fromLane(int k, vec a, vec b) {
    static const int32_t bits[8] = {0, 0, 0, 0, -1, -1, -1, -1};
    return select(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 4 - k))), a, b);
  }
  static vec matchLanes(const char* a, const char* b) {
    // Repeats each of the four byte results across its 32-bit lane, turning byte masks into
    // float-lane masks.
    const __m128i widen = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    return _mm_castsi128_ps(_mm_shuffle_epi8(pair_matches(load4(a), load4(b)), widen));
  }
  // [s, v0, v1, v2]
  static vec shiftIn(vec v, float s) { return _mm_move_ss(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(s)); }
  static float last(vec v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 3)); }
  static vec reverse(vec v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
  template <int n>
  static vec blendLane(vec a, vec b) {
    return _mm_blend_ps(a, b, 1 << n);
  }
};

inline long long lane_match(char a, char b) { return pairhmm_cells::bases_match(a, b) ? -1LL : 0LL; }

struct SseDouble {
  using T = double;
  using vec = __m128d;
  static constexpr int W = 2;
  static vec load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, vec v) { _mm_storeu_pd(p, v); }
  static vec set1(double v) { return _mm_set1_pd(v); }
  static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
  static vec select(vec mask, vec ifFalse, vec ifTrue) { return _mm_blendv_pd(ifFalse, ifTrue, mask); }
  static vec fromLane(int k, vec a, vec b) {
    // Same sliding window as in SseFloat, for two lanes: k = 1 loads {0, -1}, and k runs from 0 to
    // 2.
    static const int64_t bits[4] = {0, 0, -1, -1};
    return select(_mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 2 - k))), a, b);
  }
  static vec matchLanes(const char* a, const char* b) {
    // _mm_set_epi64x takes the high lane first, so base 1 is named before base 0.
    return _mm_castsi128_pd(_mm_set_epi64x(lane_match(a[1], b[1]), lane_match(a[0], b[0])));
  }
  // [s, v0]
  static vec shiftIn(vec v, double s) { return _mm_shuffle_pd(_mm_set_sd(s), v, 0); }
  static double last(vec v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  static vec reverse(vec v) { return _mm_shuffle_pd(v, v, 1); }
  template <int n>
  static vec blendLane(vec a, vec b) {
    return _mm_blend_pd(a, b, 1 << n);
  }
};

// Picks the vector wrapper for an element type, so each pass below is written once for float and
// double.
template <class T>
struct Sse;
template <>
struct Sse<float> {
  using V = SseFloat;
};
template <>
struct Sse<double> {
  using V = SseDouble;
};

}  // namespace

template <class T>
void EngineRHSSE<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  // The RH passes give the kernels true and the HR passes false; nothing else differs between the
  // two engines' passes.
  pairhmm_kernels::forward_pass<typename Sse<T>::V, true>(f);
}
template <class T>
void EngineRHSSE<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::backward_pass<typename Sse<T>::V, true>(f);
}
template <class T>
void EngineHRSSE<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::forward_pass<typename Sse<T>::V, false>(f);
}
template <class T>
void EngineHRSSE<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::backward_pass<typename Sse<T>::V, false>(f);
}

// Emits the passes in this file, which is built for the instruction set; the header declares them
// without bodies.
template void EngineRHSSE<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHSSE<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHSSE<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineRHSSE<double>::backwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRSSE<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRSSE<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRSSE<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRSSE<double>::backwardPass(const pairhmm_cells::Frame<double>&);
