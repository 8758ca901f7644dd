/*
 * Scores a table by its hypergeometric probability, then walks in both directions through the
 * tables with the same row and column sums. Working with logarithms of factorials keeps large
 * counts from overflowing.
 */
#include "base/math/fisher_exact.h"

#include <algorithm>
#include <cmath>

#include "base/math/log_math.h"

namespace {

double table_prob(const int32_t* t) {
  const int32_t a = t[0], b = t[1], c = t[2], d = t[3];
  double x = log10_factorial(a + b) + log10_factorial(c + d) + log10_factorial(a + c) + log10_factorial(b + d) -
             log10_factorial(a) - log10_factorial(b) - log10_factorial(c) - log10_factorial(d) -
             log10_factorial(a + b + c + d);
  return std::exp(std::log(10.0) * x);
}

// Sums the tables reached by stepping the cells by `step` until one goes
// negative; all stays true while every one of them is at most the threshold.
double walk(const int32_t* start, const int (&step)[4], double threshold, bool& all) {
  int32_t t[4] = {start[0], start[1], start[2], start[3]};
  double s = 0;
  all = true;
  for (;;) {
    for (int i = 0; i < 4; ++i) t[i] += step[i];
    if (t[0] < 0 || t[1] < 0 || t[2] < 0 || t[3] < 0) return s;
    double p = table_prob(t);
    if (p <= threshold)
      s += p;
    else
      all = false;
  }
}

}  // namespace

double fisherExactTest(int32_t cap, int32_t* t, bool oneSided) {
  const int64_t n = int64_t(t[0]) + t[1] + t[2] + t[3];
  if (2 * int64_t(cap) < n)
    for (int i = 0; i < 4; ++i) t[i] = static_cast<int32_t>(t[i] * (static_cast<double>(cap) / n));
  const double p0 = table_prob(t);
  // The slack lets a table that is equally likely in exact arithmetic count despite rounding.
  const double threshold = p0 * (1 + 1e-10);
  bool all1 = true, all2 = true;
  double s1 = walk(t, {-1, 1, 1, -1}, threshold, all1);
  double s2 = walk(t, {1, -1, -1, 1}, threshold, all2);
  double p;
  // A walk that met a likelier table points toward the centre, so the one-sided tail is the other
  // one. For {3, 0, 0, 3} p0 is 0.05 and the first walk meets 0.45, so one-sided gives 0.05 and
  // two-sided 0.1.
  if (!oneSided)
    p = p0 + s1 + s2;
  else if (!all1)
    p = p0 + s2;
  else if (!all2)
    p = p0 + s1;
  else
    p = p0 + std::min(s1, s2);
  return std::min(1.0, p);
}

// Adding 1 to each cell keeps zero counts from dividing by zero. {9, 9, 9, 0} gives r = 0.1,
// refRatio 1 and altRatio 0.1, so ln 101, about 4.6; a table of equal cells gives ln 2.
double symmetricOddsRatio(const int32_t* t) {
  const double a = t[0] + 1.0, b = t[1] + 1.0, c = t[2] + 1.0, d = t[3] + 1.0;
  const double r = a * d / (b * c);
  const double refRatio = std::min(a, b) / std::max(a, b), altRatio = std::min(c, d) / std::max(c, d);
  return std::log((r + 1 / r) * refRatio / altRatio);
}
