/*
 * Sorts values to read medians and interpolated percentiles from them, and computes the sample
 * standard deviation. The vector overloads copy the first n values and let the pointer versions
 * sort that copy in place, so the caller's vector keeps its order.
 */
#include "algo/cnv/cnv_stats.h"

#include <algorithm>
#include <cmath>

int cnvDebugLevel = 0;

namespace {

// The sorted values: the caller's array itself, or a sorted copy in `copy`.
double* sorted(double* values, int n, bool inPlace, std::vector<double>& copy) {
  double* v = values;
  if (!inPlace) {
    copy.assign(values, values + n);
    v = copy.data();
  }
  std::sort(v, v + n);
  return v;
}

}  // namespace

double calcMedian(double* values, int n, bool inPlace) {
  std::vector<double> copy;
  const double* v = sorted(values, n, inPlace, copy);
  // For 1, 2, 4, 8 the middle pair is v[1] and v[2], giving 3.
  return n % 2 == 1 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

double calcMedian(const std::vector<double>& values, int n) {
  std::vector<double> copy(values.begin(), values.begin() + n);
  return calcMedian(copy.data(), n, true);
}

double calcPercentile(double* values, int n, bool inPlace, double percentile) {
  int c = 0;
  double f = 0;
  if (percentile >= 100) {
    c = n;
  } else if (percentile > 0) {
    // With n = 4 the 25th percentile has pos 1.25, so c = 1 and f = 0.25; the values 1, 2, 4, 8
    // give 1.25.
    const double pos = percentile * (n + 1) / 100;
    c = static_cast<int>(std::floor(pos));
    f = pos - c;
  }
  std::vector<double> copy;
  const double* v = sorted(values, n, inPlace, copy);
  // Positions beyond either end take the end value: with n = 4, 10 percent gives pos 0.5 and the
  // smallest, 90 percent gives 4.5 and the largest. This also keeps both indices below in range.
  if (c < 1) return v[0];
  if (c >= n) return v[n - 1];
  return v[c - 1] + f * (v[c] - v[c - 1]);
}

double calcPercentile(const std::vector<double>& values, int n, double percentile) {
  std::vector<double> copy(values.begin(), values.begin() + n);
  return calcPercentile(copy.data(), n, true, percentile);
}

double calcStdDev(const double* values, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += values[i];
  const double mean = sum / n;
  double squares = 0;
  for (int i = 0; i < n; ++i) squares += (values[i] - mean) * (values[i] - mean);
  // A single value gives 0 / 0, which is NaN.
  return std::sqrt(squares / (n - 1));
}
