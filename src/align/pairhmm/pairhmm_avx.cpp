// The AVX engines' passes: 8 floats or 4 doubles per vector. Built with AVX
// (no AVX2, no fused multiply-add); reached only through engines whose
// constructor checked the processor and the operating system.
#include <immintrin.h>

#include <cstring>

#include "align/pairhmm/pairhmm_kernels.h"
#include "align/pairhmm/pairhmm_simd.h"

namespace {

// All-ones bytes where a base equals the single base or either is 'N'.
inline __m128i byte_matches(__m128i bases, char single) {
  const __m128i s = _mm_set1_epi8(single), n = _mm_set1_epi8('N');
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bases, s), _mm_cmpeq_epi8(bases, n)), _mm_cmpeq_epi8(s, n));
}

inline __m128i load_bytes(const char* p, int n) {
  long long w = 0;
  memcpy(&w, p, static_cast<size_t>(n));
  return _mm_cvtsi64_si128(w);
}

inline __m256i widen(__m128i bytes, __m128i lo, __m128i hi) {
  return _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_shuffle_epi8(bytes, lo)), _mm_shuffle_epi8(bytes, hi), 1);
}

struct AvxFloat {
  using T = float;
  using vec = __m256;
  static constexpr int W = 8;
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec v) { _mm256_storeu_ps(p, v); }
  static vec set1(float v) { return _mm256_set1_ps(v); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec select(vec mask, vec ifFalse, vec ifTrue) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
  static vec matchMask(const char* bases, char single) {
    const __m128i m = byte_matches(load_bytes(bases, 8), single);
    return _mm256_castsi256_ps(widen(m, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                     _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7)));
  }
  static vec matchMaskRev(const char* bases, char single) {
    const __m128i m = byte_matches(load_bytes(bases, 8), single);
    return _mm256_castsi256_ps(widen(m, _mm_setr_epi8(7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4),
                                     _mm_setr_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0)));
  }
};

struct AvxDouble {
  using T = double;
  using vec = __m256d;
  static constexpr int W = 4;
  static vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
  static vec set1(double v) { return _mm256_set1_pd(v); }
  static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
  static vec select(vec mask, vec ifFalse, vec ifTrue) { return _mm256_blendv_pd(ifFalse, ifTrue, mask); }
  static vec matchMask(const char* bases, char single) {
    const __m128i m = byte_matches(load_bytes(bases, 4), single);
    return _mm256_castsi256_pd(widen(m, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
                                     _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3)));
  }
  static vec matchMaskRev(const char* bases, char single) {
    const __m128i m = byte_matches(load_bytes(bases, 4), single);
    return _mm256_castsi256_pd(widen(m, _mm_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2),
                                     _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0)));
  }
};

template <class T>
struct Avx;
template <>
struct Avx<float> {
  using V = AvxFloat;
};
template <>
struct Avx<double> {
  using V = AvxDouble;
};

}  // namespace

template <class T>
void EngineRHAVX<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::rh_forward<typename Avx<T>::V>(f);
}
template <class T>
void EngineRHAVX<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::rh_backward<typename Avx<T>::V>(f);
}
template <class T>
void EngineHRAVX<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::hr_forward<typename Avx<T>::V>(f);
}
template <class T>
void EngineHRAVX<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::hr_backward<typename Avx<T>::V>(f);
}

template void EngineRHAVX<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHAVX<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHAVX<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineRHAVX<double>::backwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRAVX<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRAVX<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRAVX<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRAVX<double>::backwardPass(const pairhmm_cells::Frame<double>&);
