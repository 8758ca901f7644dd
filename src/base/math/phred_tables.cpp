#include "base/math/phred_tables.h"

#include <cmath>

namespace {
constexpr double kLog10E = 0.4342944819032518;
}

QualToErrorProbTable::QualToErrorProbTable() {
  for (int q = 0; q < kSize; ++q) {
    d[q] = std::pow(10.0, -q / 10.0);
    f[q] = std::pow(10.0f, -static_cast<float>(q) / 10.0f);
  }
}

MatchToMatchProbTable::MatchToMatchProbTable() {
  for (int a = 0; a <= kMaxQual; ++a) {
    for (int b = 0; b <= a; ++b) {
      double e = std::pow(10.0, -b / 10.0);
      // Past 8 orders of magnitude the larger quality adds nothing a double
      // can hold.
      if (a - b <= 80) e *= 1.0 + std::pow(10.0, -(a - b) / 10.0);
      double v = e < 1.0 ? std::pow(10.0, kLog10E * std::log1p(-e)) : 0.0;
      d[index(a, b)] = v;
      f[index(a, b)] = static_cast<float>(v);
    }
  }
}

// Small: built before main, every user runs after it.
const QualToErrorProbTable qual_to_error_prob_table;

const MatchToMatchProbTable& match_to_match_prob_table() {
  static const MatchToMatchProbTable table;
  return table;
}
