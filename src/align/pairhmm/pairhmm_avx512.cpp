// The AVX-512 engines' passes: 16 floats or 8 doubles per vector, twice the
// lanes of the AVX ones, so a stripe covers twice the read positions in the
// same number of steps. Built with AVX-512 F, BW and VL (the layer keeps
// multiply-adds unfused); reached only through engines whose constructor
// checked the processor and the operating system.
// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which its uninitialised-use analysis reports once they
// are inlined here; no value of ours is involved.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstring>

#include "align/pairhmm/pairhmm_kernels.h"
#include "align/pairhmm/pairhmm_simd.h"

namespace {

// Bit n set where byte n of a and b match, by the plain engine's rule.
inline __mmask16 pair_matches(__m128i a, __m128i b) {
  const __m128i n = _mm_set1_epi8('N');
  return static_cast<__mmask16>(_mm_cmpeq_epi8_mask(a, b) | _mm_cmpeq_epi8_mask(a, n) | _mm_cmpeq_epi8_mask(b, n));
}

inline __m128i load8(const char* p) {
  long long w;
  memcpy(&w, p, 8);
  return _mm_cvtsi64_si128(w);
}

struct Avx512Float {
  using T = float;
  using vec = __m512;
  static constexpr int W = 16;
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, vec v) { _mm512_storeu_ps(p, v); }
  static vec set1(float v) { return _mm512_set1_ps(v); }
  static vec add(vec a, vec b) { return _mm512_add_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }
  static vec select(__mmask16 mask, vec ifFalse, vec ifTrue) { return _mm512_mask_blend_ps(mask, ifFalse, ifTrue); }
  static vec fromLane(int k, vec a, vec b) { return select(static_cast<__mmask16>(0xffffu << k), a, b); }
  static __mmask16 matchLanes(const char* a, const char* b) {
    return pair_matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  }
  // [s, v0 .. v14]
  static vec shiftIn(vec v, float s) {
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_castps_si512(set1(s)), 15));
  }
  static float last(vec v) {
    const __m128 hi = _mm512_extractf32x4_ps(v, 3);
    return _mm_cvtss_f32(_mm_shuffle_ps(hi, hi, 3));
  }
  static vec reverse(vec v) {
    return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
  }
  template <int n>
  static vec blendLane(vec a, vec b) {
    return _mm512_mask_blend_ps(static_cast<__mmask16>(1u << n), a, b);
  }
};

struct Avx512Double {
  using T = double;
  using vec = __m512d;
  static constexpr int W = 8;
  static vec load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
  static vec set1(double v) { return _mm512_set1_pd(v); }
  static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
  static vec select(__mmask8 mask, vec ifFalse, vec ifTrue) { return _mm512_mask_blend_pd(mask, ifFalse, ifTrue); }
  static vec fromLane(int k, vec a, vec b) { return select(static_cast<__mmask8>(0xffu << k), a, b); }
  static __mmask8 matchLanes(const char* a, const char* b) {
    return static_cast<__mmask8>(pair_matches(load8(a), load8(b)) & 0xff);
  }
  // [s, v0 .. v6]
  static vec shiftIn(vec v, double s) {
    return _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(set1(s)), 7));
  }
  static double last(vec v) {
    const __m256d hi = _mm512_extractf64x4_pd(v, 1);
    const __m128d top = _mm256_extractf128_pd(hi, 1);
    return _mm_cvtsd_f64(_mm_unpackhi_pd(top, top));
  }
  static vec reverse(vec v) { return _mm512_permutexvar_pd(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), v); }
  template <int n>
  static vec blendLane(vec a, vec b) {
    return _mm512_mask_blend_pd(static_cast<__mmask8>(1u << n), a, b);
  }
};

template <class T>
struct Avx512;
template <>
struct Avx512<float> {
  using V = Avx512Float;
};
template <>
struct Avx512<double> {
  using V = Avx512Double;
};

}  // namespace

template <class T>
void EngineRHAVX512<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::forward_pass<typename Avx512<T>::V, true>(f);
}
template <class T>
void EngineRHAVX512<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::backward_pass<typename Avx512<T>::V, true>(f);
}
template <class T>
void EngineHRAVX512<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::forward_pass<typename Avx512<T>::V, false>(f);
}
template <class T>
void EngineHRAVX512<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::backward_pass<typename Avx512<T>::V, false>(f);
}

template void EngineRHAVX512<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHAVX512<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHAVX512<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineRHAVX512<double>::backwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRAVX512<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRAVX512<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRAVX512<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRAVX512<double>::backwardPass(const pairhmm_cells::Frame<double>&);
