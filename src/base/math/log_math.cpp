#include "base/math/log_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kLog10E = 0.4342944819032518;
constexpr int kCorrectionSize = 80001;  // differences 0..8.0 in steps of 1e-4
constexpr double kCorrectionStep = 1e-4;
constexpr double kMaxDifference = 8.0;

// log10(i) and log10(i!) for small i.
struct IntTables {
  std::vector<double> log10;
  std::vector<double> log10_factorial;

  IntTables() { grow(201); }

  void grow(int n) {
    int old = static_cast<int>(log10.size());
    if (n <= old) return;
    log10.resize(n);
    log10_factorial.resize(n);
    for (int i = old; i < n; ++i) {
      log10[i] = i == 0 ? kNegInf : std::log10(static_cast<double>(i));
      log10_factorial[i] = i == 0 ? 0.0 : log10_factorial[i - 1] + log10[i];
    }
  }
};

// log10(1 + 10^-d) in steps of d: close to a megabyte and 160,000 calls of
// pow and log10, so it is built by the first sum of log10 values, not at
// every start of the driver.
struct CorrectionTables {
  std::vector<double> correction;
  std::vector<float> correction_f;

  CorrectionTables() : correction(kCorrectionSize), correction_f(kCorrectionSize) {
    for (int k = 0; k < kCorrectionSize; ++k) {
      correction[k] = std::log10(1.0 + std::pow(10.0, -k * kCorrectionStep));
      correction_f[k] = static_cast<float>(correction[k]);
    }
  }
};

IntTables& int_tables() {
  static IntTables t;
  return t;
}

// Built by the first caller; the language makes that safe between threads.
const CorrectionTables& correction_tables() {
  static const CorrectionTables t;
  return t;
}

// Built before main, ahead of any worker thread: init_log10_tables may grow
// them later, before the workers start.
[[maybe_unused]] const IntTables& kBuilt = int_tables();

}  // namespace

void init_log10_tables(int n) { int_tables().grow(n); }

double log10_int(int n) {
  if (n < 0) return std::numeric_limits<double>::quiet_NaN();
  const auto& t = int_tables().log10;
  if (static_cast<size_t>(n) < t.size()) return t[n];
  return std::log10(static_cast<double>(n));
}

double log10_factorial(int n) {
  if (n < 0) return std::numeric_limits<double>::quiet_NaN();
  const auto& t = int_tables().log10_factorial;
  if (static_cast<size_t>(n) < t.size()) return t[n];
  // lgamma_r: std::lgamma writes the global signgam, a data race between
  // the threads that call this.
  int sign;
  return lgamma_r(n + 1.0, &sign) * kLog10E;
}

double log10_binomial_coef(int n, int k) {
  if (k < 0 || n < k) return std::numeric_limits<double>::quiet_NaN();
  return log10_factorial(n) - log10_factorial(k) - log10_factorial(n - k);
}

double log10_binomial_prob(int n, int k, double log10_p) {
  if (log10_p > 1e-18) return std::numeric_limits<double>::quiet_NaN();
  const double coef = log10_binomial_coef(n, k);
  if (std::isnan(coef)) return coef;
  // At p = 0 and p = 1 (1 - p rounding to 0 included) the terms below would
  // multiply 0 by -inf; the distribution is then certain of k = 0 resp. k = n.
  if (log10_p == kNegInf) return k == 0 ? 0.0 : kNegInf;
  const double q = log10_p >= 0 ? kNegInf : std::log10(1.0 - std::pow(10.0, log10_p));
  if (q == kNegInf) return k == n ? 0.0 : kNegInf;
  return (n - k) * q + (k * log10_p + coef);
}

double log10_sum_exp(const double* first, const double* last) {
  if (first == last) return kNegInf;
  double max = *std::max_element(first, last);
  if (max == kNegInf) return kNegInf;
  double sum = 0.0;
  for (const double* p = first; p != last; ++p) sum += std::pow(10.0, *p - max);
  return max + std::log10(sum);
}

double log10_sum_log10(double a, double b) {
  double big = a < b ? b : a;
  double small = a < b ? a : b;
  if (small == kNegInf || big == kNegInf) return big;
  double diff = big - small;
  // a NaN must not become a table index
  if (!(diff < kMaxDifference)) return std::isnan(diff) ? diff : big;
  return big + correction_tables().correction[static_cast<size_t>(std::lround(diff * 10000.0))];
}

float log10_sum_log10f(float a, float b) {
  constexpr float kNegInfF = -std::numeric_limits<float>::infinity();
  float big = a < b ? b : a;
  float small = a < b ? a : b;
  if (small == kNegInfF || big == kNegInfF) return big;
  float diff = big - small;
  if (!(diff < static_cast<float>(kMaxDifference))) return std::isnan(diff) ? diff : big;
  return big + correction_tables().correction_f[static_cast<size_t>(std::lround(diff * 10000.0f))];
}

void normalize_log10(double* first, double* last, bool keep_log, bool max_only) {
  if (first == last) return;
  double max = *std::max_element(first, last);
  if (max_only) {
    for (double* p = first; p != last; ++p) *p -= max;
    return;
  }
  // 10^x is exactly 0 in double below x = -324: such terms are skipped
  // rather than sent through pow's slow underflow path. The results are the
  // same bit for bit, NaN included.
  constexpr double kUnderflow = -400.0;
  double sum = 0.0;
  for (const double* p = first; p != last; ++p)
    if (!(*p - max < kUnderflow)) sum += std::pow(10.0, *p - max);
  double s = max + std::log10(sum);
  for (double* p = first; p != last; ++p)
    *p = keep_log ? *p - s : (*p - s < kUnderflow ? 0.0 : std::pow(10.0, *p - s));
}
