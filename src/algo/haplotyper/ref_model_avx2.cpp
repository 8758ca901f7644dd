#include "algo/haplotyper/ref_model_avx2.h"

#include <immintrin.h>

#include <algorithm>

int shift_marks16_avx2(const uint8_t* B, const uint8_t* Q, const uint8_t* R, int L, int refLen, int maxIndel, int n,
                       int whole, int* out, int* unshifted) {
  // kFirst + 16 - c: c leading lanes on, the rest off.
  alignas(16) static const uint8_t kFirst[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Lanes 1..maxIndel are the shifted alignments; the others hold 0x7FFF,
  // above every sum, in the least of the two.
  alignas(32) int16_t skip[16];
  for (int k = 0; k < 16; ++k) skip[k] = k >= 1 && k <= maxIndel ? 0 : 0x7FFF;
  const __m256i off = _mm256_load_si256(reinterpret_cast<const __m256i*>(skip));
  const __m256i floor16 = _mm256_set1_epi16(static_cast<int16_t>(std::min(whole, 32767)));
  __m256i readSums = _mm256_setzero_si256(), refSums = _mm256_setzero_si256();
  for (int t = L - 1; t >= 0; --t) {
    // Read lane k: read base t + k against reference base t, at the read
    // base's quality.
    const __m128i readBases = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + t));
    const __m128i readQuals = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + t));
    const __m128i readMiss = _mm_andnot_si128(_mm_cmpeq_epi8(readBases, _mm_set1_epi8(static_cast<char>(R[t]))), readQuals);
    readSums = _mm256_add_epi16(readSums, _mm256_cvtepu8_epi16(readMiss));
    // Reference lane k: read base t against reference base t + k, while the
    // reference lasts.
    const __m128i refBases = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + t));
    __m128i refMiss = _mm_andnot_si128(_mm_cmpeq_epi8(refBases, _mm_set1_epi8(static_cast<char>(B[t]))),
                                       _mm_set1_epi8(static_cast<char>(Q[t])));
    if (refLen - t < 16)
      refMiss = _mm_and_si128(refMiss, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirst + 16 - (refLen - t))));
    refSums = _mm256_add_epi16(refSums, _mm256_cvtepu8_epi16(refMiss));
    const __m256i least = _mm256_or_si256(_mm256_min_epi16(readSums, refSums), off);
    const int first = _mm_extract_epi16(_mm256_castsi256_si128(readSums), 0);
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(least, floor16)) == -1) {
      *unshifted = first;
      return t;
    }
    if (t >= n) continue;
    // With no shifted lane the test holds whatever the sums are.
    const __m256i firsts = _mm256_broadcastw_epi16(_mm256_castsi256_si128(readSums));
    const bool told = maxIndel == 0 || _mm256_movemask_epi8(_mm256_cmpgt_epi16(least, firsts)) == -1;
    out[t] = told ? first : -1;
  }
  return -1;
}

void add_rows16_avx2(const uint16_t* off, const double* rows, double* to) {
  // Two positions' six sums are one 256-bit and one 128-bit add: the first
  // row's three values and the second's first, then the second's other two.
  // Each sum still gets exactly its one addition.
#pragma GCC unroll 8
  for (int k = 0; k < 16; k += 2) {
    const double* a = rows + off[k];
    const double* b = rows + off[k + 1];
    double* t = to + 3 * k;
    const __m256d w = _mm256_blend_pd(_mm256_loadu_pd(a), _mm256_broadcast_sd(b), 0x8);
    _mm256_storeu_pd(t, _mm256_add_pd(_mm256_loadu_pd(t), w));
    _mm_storeu_pd(t + 4, _mm_add_pd(_mm_loadu_pd(t + 4), _mm_loadu_pd(b + 1)));
  }
}
