#pragma once
// Phred probability tables of the likelihood engines, read-only once filled,
// in double and in single precision.
#include <cstddef>

// Entry q (0..127): the error probability 10^(-q/10).
struct QualToErrorProbTable {
  static constexpr int kSize = 128;
  double d[kSize];
  float f[kSize];
  QualToErrorProbTable();
  template <class T>
  const T* get() const;
};

// The probability of staying in the match state when the insertion and the
// deletion gap-open qualities are a >= b: 1 - 10^(-a/10) - 10^(-b/10), or 0
// when that is not positive. Entry (a, b) for a = 0..254, b = 0..a sits at
// a(a+1)/2 + b. Nearly 400 kB and 100,000 calls of pow: built by its first
// user, so that runs without a likelihood engine do not pay for it.
struct MatchToMatchProbTable {
  static constexpr int kMaxQual = 254;
  static constexpr int kSize = (kMaxQual + 1) * (kMaxQual + 2) / 2;  // 32,640
  double d[kSize];
  float f[kSize];
  MatchToMatchProbTable();
  static constexpr size_t index(int larger, int smaller) {
    return static_cast<size_t>(larger) * (larger + 1) / 2 + smaller;
  }
  template <class T>
  const T* get() const;
};

extern const QualToErrorProbTable qual_to_error_prob_table;  // filled before main
const MatchToMatchProbTable& match_to_match_prob_table();

template <>
inline const double* QualToErrorProbTable::get<double>() const { return d; }
template <>
inline const float* QualToErrorProbTable::get<float>() const { return f; }
template <>
inline const double* MatchToMatchProbTable::get<double>() const { return d; }
template <>
inline const float* MatchToMatchProbTable::get<float>() const { return f; }
