/*
 * Evaluates a Chebyshev series and finds how many of its terms a given accuracy needs.
 */
#include "base/math/chebyshev.h"

#include <cmath>

#include "base/math/fnlib_report.h"

double DCSEVL(const double* coefs, long n, double x) {
  if (n <= 0) {
    fnlib_report_start("DCSEVL", 1, 0);
    fnlib_report_message("NUMBER OF TERMS .LE. 0", false);
    fnlib_report_int("ARG", n, true);
    return 0.0;
  }
  if (n > 1000) {
    fnlib_report_start("DCSEVL", 2, 0);
    fnlib_report_message("NUMBER OF TERMS .GT. 1000", false);
    fnlib_report_int("ARG", n, true);
  }
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  const double twox = 2.0 * x;
  // Runs from the last coefficient down. For two terms it ends with b0 = 2x c1 + c0 and b2 = 0, so
  // the result is c0 / 2 + c1 x.
  for (long i = n - 1; i >= 0; --i) {
    b2 = b1;
    b1 = b0;
    b0 = twox * b1 - b2 + coefs[i];
  }
  return 0.5 * (b0 - b2);
}

long DINITS(const double* coefs, long n, double eta) {
  if (n < 1) {
    fnlib_report_start("DINITS", 1, 0);
    fnlib_report_message("Number of coefficients < 1", false);
    fnlib_report_int("NOS", n, true);
    return 0;
  }
  double err = 0.0;
  long i = n;
  // Adds magnitudes from the end and stops at the first term that cannot be dropped: for 1, 0.1,
  // 0.01 and eta 0.05 the sum reaches 0.11 at the second, so 2 terms stay.
  for (; i >= 1; --i) {
    err += std::fabs(coefs[i - 1]);
    if (err > eta) break;
  }
  if (i == n) {
    fnlib_report_start("DINITS", 2, 0);
    fnlib_report_message("Requested accuracy ETA is too small.", false);
    fnlib_report_real("ETA", eta, true);
  }
  return i < 1 ? 1 : i;
}
