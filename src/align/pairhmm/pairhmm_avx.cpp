// The AVX engines' passes: 8 floats or 4 doubles per vector. Built with AVX
// (no AVX2, no fused multiply-add); reached only through engines whose
// constructor checked the processor and the operating system.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "align/pairhmm/pairhmm_kernels.h"
#include "align/pairhmm/pairhmm_simd.h"

namespace {

// All-ones bytes where two bases match, by the same rule.
inline __m128i pair_matches(__m128i a, __m128i b) {
  // An N on either side matches whatever stands opposite, so an N in the read or in the haplotype
  // takes the match prior.
  const __m128i n = _mm_set1_epi8('N');
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, n)), _mm_cmpeq_epi8(b, n));
}

// Copies exactly n bytes (n at most 8), so nothing beyond p + n is read. The bytes above n are
// zero and would compare equal to each other; the callers' shuffles pick only the first n.
inline __m128i load_bytes(const char* p, int n) {
  long long w = 0;
  memcpy(&w, p, static_cast<size_t>(n));
  return _mm_cvtsi64_si128(w);
}

// Repeats each match byte across the width of its lane, turning a 0xff byte into an all-ones lane.
// It takes two 128-bit shuffles, lo for the lower half and hi for the upper, because AVX has no
// 256-bit byte shuffle.
inline __m256i widen(__m128i bytes, __m128i lo, __m128i hi) {
  return _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_shuffle_epi8(bytes, lo)), _mm_shuffle_epi8(bytes, hi), 1);
}

// The vector operations the shared kernels are instantiated with for float. AVX has no mask
// registers, so a mask is itself a vec whose lanes are all ones or all zeros; a partly set lane
// would make select mix bits of both inputs.
struct AvxFloat {
  using T = float;
  using vec = __m256;
  static constexpr int W = 8;
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec v) { _mm256_storeu_ps(p, v); }
  static vec set1(float v) { return _mm256_set1_ps(v); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  // Bitwise: the compiler rewrites a variable blend on an all-or-nothing
  // mask into a lane compare, which without AVX2 it can only do lane by lane
  // with branches.
  static vec select(vec mask, vec ifFalse, vec ifTrue) {
    return _mm256_or_ps(_mm256_and_ps(mask, ifTrue), _mm256_andnot_ps(mask, ifFalse));
  }
  // Lanes below k come from a, the rest from b. The mask is an unaligned window into the table: k
  // = 3 loads entries 5 to 12, three zeros and then five all-ones. k must lie in 0 .. 8, where 0
  // gives all of b and 8 all of a.
  static vec fromLane(int k, vec a, vec b) {
    static const int32_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    return select(_mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 8 - k))), a, b);
  }
  static vec matchLanes(const char* a, const char* b) {
    const __m128i m = pair_matches(load_bytes(a, 8), load_bytes(b, 8));
    return _mm256_castsi256_ps(widen(m, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                     _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7)));
  }
  // [s, v0 .. v6]
  static vec shiftIn(vec v, float s) {
    const vec w = _mm256_permute2f128_ps(v, _mm256_set1_ps(s), 0x02);  // [s s s s | v0 v1 v2 v3]
    // Shuffles work within each 128-bit half, so v3 has to cross over through w. Here u = [s s v0
    // v0 | v3 v3 v4 v4]; the next shuffle takes elements 0 and 2 of u and 1 and 2 of v in each
    // half.
    const vec u = _mm256_shuffle_ps(w, v, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm256_shuffle_ps(u, v, _MM_SHUFFLE(2, 1, 2, 0));
  }
  static float last(vec v) {
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    return _mm_cvtss_f32(_mm_shuffle_ps(hi, hi, 3));
  }
  static vec reverse(vec v) {
    // Swaps the halves to [v4 .. v7 | v0 .. v3], then reverses each half in place.
    return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 0x01), _MM_SHUFFLE(0, 1, 2, 3));
  }
  // Lane n from b, the others from a. n is a template argument because the blend instruction needs
  // its mask as a compile-time constant.
  template <int n>
  static vec blendLane(vec a, vec b) {
    return _mm256_blend_ps(a, b, 1 << n);
  }
};

// The same operations on four doubles, so one kernel source serves both precisions.
struct AvxDouble {
  using T = double;
  using vec = __m256d;
  static constexpr int W = 4;
  static vec load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
  static vec set1(double v) { return _mm256_set1_pd(v); }
  static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
  static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
  static vec select(vec mask, vec ifFalse, vec ifTrue) {
    return _mm256_or_pd(_mm256_and_pd(mask, ifTrue), _mm256_andnot_pd(mask, ifFalse));
  }
  // The window method of the float version with k in 0 .. 4: k = 1 loads entries 3 to 6, so lane 0
  // is a's and lanes 1 to 3 are b's.
  static vec fromLane(int k, vec a, vec b) {
    static const int64_t bits[8] = {0, 0, 0, 0, -1, -1, -1, -1};
    return select(_mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - k))), a, b);
  }
  static vec matchLanes(const char* a, const char* b) {
    const __m128i m = pair_matches(load_bytes(a, 4), load_bytes(b, 4));
    return _mm256_castsi256_pd(widen(m, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
                                     _mm_setr_epi8(2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3)));
  }
  // [s, v0, v1, v2]
  static vec shiftIn(vec v, double s) {
    const vec w = _mm256_permute2f128_pd(v, _mm256_set1_pd(s), 0x02);  // [s s | v0 v1]
    // The selector 0x5 takes the upper element of w and the lower element of v in each half: s,
    // v0, then v1, v2.
    return _mm256_shuffle_pd(w, v, 0x5);
  }
  static double last(vec v) {
    const __m128d hi = _mm256_extractf128_pd(v, 1);
    return _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
  }
  static vec reverse(vec v) { return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 0x01), 0x5); }
  template <int n>
  static vec blendLane(vec a, vec b) {
    return _mm256_blend_pd(a, b, 1 << n);
  }
};

// Maps the value type to its vector operations. The primary template has no definition, so a type
// other than float or double fails to compile.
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

// The kernel's flag is true for the two RH passes and false for the two HR ones; it has to agree
// with the memory layout of the frame's matrices.
template <class T>
void EngineRHAVX<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::forward_pass<typename Avx<T>::V, true>(f);
}
template <class T>
void EngineRHAVX<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::backward_pass<typename Avx<T>::V, true>(f);
}
template <class T>
void EngineHRAVX<T>::forwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::forward_pass<typename Avx<T>::V, false>(f);
}
template <class T>
void EngineHRAVX<T>::backwardPass(const pairhmm_cells::Frame<T>& f) {
  pairhmm_kernels::backward_pass<typename Avx<T>::V, false>(f);
}

// The pass bodies are visible only in this file, so other files link against these instantiations.
// A new value type needs its own entries here as well as an Avx specialisation.
template void EngineRHAVX<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHAVX<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineRHAVX<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineRHAVX<double>::backwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRAVX<float>::forwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRAVX<float>::backwardPass(const pairhmm_cells::Frame<float>&);
template void EngineHRAVX<double>::forwardPass(const pairhmm_cells::Frame<double>&);
template void EngineHRAVX<double>::backwardPass(const pairhmm_cells::Frame<double>&);
