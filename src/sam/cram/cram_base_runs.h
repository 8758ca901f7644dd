#pragma once
// Runs of matching bases, as record conversion scans a read against its
// reference window. Almost every base of an aligned read matches, so the
// scans compare sixteen bytes at a time (SSE2, which every x86-64 has) and
// only the bytes where a run ends are looked at one by one.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// How many leading bytes of a and b, up to n, are equal.
inline size_t cram_equal_run(const char* a, const char* b, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned same = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, y));
    if (same != 0xFFFFu) return i + (size_t)__builtin_ctz(~same);
  }
#endif
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How many leading bytes, up to n, have read[j] == ref[j] with ref[j] one
// of the upper-case bases A, C, G, T.
inline size_t cram_acgt_equal_run(const char* ref, const char* read, size_t n) {
  auto acgt = [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i A = _mm_set1_epi8('A'), C = _mm_set1_epi8('C'), G = _mm_set1_epi8('G'), T = _mm_set1_epi8('T');
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(read + i));
    __m128i base = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, A), _mm_cmpeq_epi8(x, C)),
                                _mm_or_si128(_mm_cmpeq_epi8(x, G), _mm_cmpeq_epi8(x, T)));
    unsigned good = (unsigned)_mm_movemask_epi8(_mm_and_si128(base, _mm_cmpeq_epi8(x, y)));
    if (good != 0xFFFFu) return i + (size_t)__builtin_ctz(~good);
  }
#endif
  while (i < n && ref[i] == read[i] && acgt(ref[i])) ++i;
  return i;
}
