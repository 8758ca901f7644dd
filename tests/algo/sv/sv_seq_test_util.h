#pragma once
// Shared pieces of the SV sequence tests: random texts, packing texts at
// any slot, breakends from clip and anchor texts, and the naive
// base-by-base references the word-parallel routines are held against.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/breakend.h"
#include "algo/sv/packed_seq.h"

namespace svtest {

inline std::string randomText(std::mt19937& rng, size_t n) {
  static const char letters[] = "ACGT";
  std::string s(n, 'A');
  for (char& c : s) c = letters[rng() % 4];
  return s;
}

// A different letter at i.
inline void mutate(std::string& s, size_t i) { s[i] = s[i] == 'A' ? 'C' : 'A'; }

// `text` from slot `slot` on, in words with `spare` zero words after it.
inline std::vector<BASE_BIN_TYPE> packAt(const std::string& text, int64_t slot, size_t spare = 2) {
  std::vector<BASE_BIN_TYPE> words((slot + text.size() + 31) / 32 + spare, 0);
  packText(text, words.data(), slot);
  return words;
}

inline int naiveForward(const BASE_BIN_TYPE* a, int64_t as, const BASE_BIN_TYPE* b, int64_t bs, int64_t n) {
  int k = 0;
  while (k < n && packedBase(a, as + k) == packedBase(b, bs + k)) ++k;
  return k;
}

inline int naiveBackward(const BASE_BIN_TYPE* a, int64_t as, const BASE_BIN_TYPE* b, int64_t bs, int64_t n) {
  int k = 0;
  while (k < n && as - k >= 0 && bs - k >= 0 && packedBase(a, as - k) == packedBase(b, bs - k)) ++k;
  return k;
}

// A breakend as a data line gives it, packed from its own pool.
inline PointMtStruct breakend(char side, uint32_t pos, const std::string& alt, const std::string& ref, WordPool& pool,
                              int support = 5, uint32_t mapqSum = 300) {
  PointMtStruct b;
  b.side = side;
  b.pos = pos;
  b.endPos = pos + 1;
  b.support = support;
  b.mapqSum = mapqSum;
  packRecordSequence(b, alt, ref, pool);
  return b;
}

}  // namespace svtest
