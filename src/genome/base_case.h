#pragma once
// Case-blind base comparison for references that mark repeats in lower
// case. By table rather than the C library's toupper, which is a call per
// base on the per-base paths that compare reads with the reference; the
// table folds exactly what toupper folds in the C locale: a to z.
#include <cstdint>

namespace base_case {

struct UpperTable {
  unsigned char v[256];
  constexpr UpperTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
};
inline constexpr UpperTable kUpper;

inline char upper(char c) { return static_cast<char>(kUpper.v[static_cast<unsigned char>(c)]); }
inline bool same(char a, char b) {
  return kUpper.v[static_cast<unsigned char>(a)] == kUpper.v[static_cast<unsigned char>(b)];
}

}  // namespace base_case
