/*
 * Computes psi by range. Up to |x| = 10 a series gives psi on a unit interval and the recurrence
 * psi(x + 1) = psi(x) + 1/x carries it to x; beyond that a logarithm with a series correction is
 * used, with the reflection formula for negative x. Every path stores the error estimate and
 * status in process-wide variables before it returns or throws, so a caller must read them before
 * the next DPSI call.
 */
#include "base/math/digamma.h"

#include <cmath>

#include "base/errfmt.h"
#include "base/math/chebyshev.h"
#include "base/math/fnlib_report.h"

namespace {

// Chebyshev coefficients of psi(1 + y) on y in [0, 1] (42 terms) and of
// psi(x) - ln x + 0.5/x against 2 (10/x)^2 - 1 for x >= 10 (16 terms): the
// series of DPSI.
const double kPsics[] = {
    -3.805708083521792152e-2,
    4.9141539302938712748e-1,
    -5.6815747821244730243e-2,
    8.3578212259143131363e-3,
    -1.3332328579943425998e-3,
    2.2031328706930824893e-4,
    -3.7040238178456883593e-5,
    6.2837936548549898934e-6,
    -1.0712639085061849855e-6,
    1.8312839465484165806e-7,
    -3.1353509361808509869e-8,
    5.372808776200776626e-9,
    -9.2116814159784275718e-10,
    1.5798126521481822782e-10,
    -2.7098646132380443065e-11,
    4.6487228599096834873e-12,
    -7.9752725638303689727e-13,
    1.3682723857476992249e-13,
    -2.3475156060658972717e-14,
    4.0276307155603541108e-15,
    -6.9102518531179037847e-16,
    1.1856047138863349553e-16,
    -2.0341689616261559308e-17,
    3.490074968646304385e-18,
    -5.9880146934976711003e-19,
    1.0273801628080588258e-19,
    -1.7627049424561071368e-20,
    3.0243228018156920457e-21,
    -5.1889168302092313774e-22,
    8.9027730345845713913e-23,
    -1.5274742899426728392e-23,
    2.6207314798962083062e-24,
    -4.4964642738220698226e-25,
    7.7147129596345091239e-26,
    -1.3236354761887702542e-26,
    2.2709994362408218809e-27,
    -3.8964190215374773765e-28,
    6.6851981388856446751e-29,
    -1.14699866549129988e-29,
    1.9679385886589647603e-30,
    -3.3764488189354991651e-31,
    5.7930703192562736199e-32,
};
const double kApsics[] = {
    -8.3271079106929076017e-4,
    -4.1625184219273935282e-4,
    1.0343156097874129117e-7,
    -1.2146818413590415299e-10,
    3.1136943199835615552e-13,
    -1.3646133719317704178e-15,
    9.0205175131541656513e-18,
    -8.3154299742159146483e-20,
    1.0122425707390725419e-21,
    -1.5627024943562250766e-23,
    2.9654271680890389609e-25,
    -6.7468688676570151771e-27,
    1.8034531169718486155e-28,
    -5.5690161824485175532e-30,
    1.9586792261075126978e-31,
    -7.7519589214980010917e-33,
};

constexpr double kEps = 2.220446049250313e-16;        // 2^-52
constexpr double kTol = 1.4901161193847656e-8;        // sqrt(eps)
constexpr double kXrel = kEps;
constexpr double kSeriesAccuracy = 1.1102230246251566e-17;  // 2^-53 / 10
constexpr double kXbig = 94906265.62425154;            // 1 / sqrt(2^-53)

long g_terms_psi = 0;
long g_terms_apsi = 0;
double g_err = 0.0;
int g_status = 0;

void setup() {
  // g_terms_psi is assigned last and DINITS returns at least 1, so a nonzero value means that both
  // counts are set. The requested accuracy keeps 23 of the 42 terms and 6 of the 16.
  if (g_terms_psi != 0) return;
  g_terms_apsi = DINITS(kApsics, 16, kSeriesAccuracy);
  g_terms_psi = DINITS(kPsics, 42, kSeriesAccuracy);
}

bool is_negative_integer(double x) { return x < 0 && x == std::trunc(x); }

// The status is set first: the call that closes a fatal report throws.
double fail_negative_integer(double x) {
  g_err = -1.0;
  g_status = 2;
  fnlib_report_start("DPSI", 2, 2);
  fnlib_report_message(QM_FMT("X is a negative integer"), false);
  fnlib_report_real("X", x, true);
  return 0.0;
}

// Near a pole the reflection term b = pi / tan(pi x) swamps psi.
double with_error_estimate(double x, double psi, double b) {
  // Near a pole the slope of b is about b * b in size, so this is the relative error in psi caused
  // by a relative error of kXrel in x. It also grows when psi itself is near 0.
  g_err = std::fmax(kEps, std::fabs(x * kXrel * b * b / psi));
  g_status = 0;
  if (g_err > kTol) {
    // A level 1 report does not throw, so the imprecise psi is still returned and only the status
    // tells the caller.
    g_status = -3;
    fnlib_report_start("DPSI", -3, 1);
    fnlib_report_message("Desired precision not achieved because X is too near a negative integer", false);
    fnlib_report_message("or a zero of PSI(x)", false);
    fnlib_report_real("TOL", kTol, false);
    fnlib_report_real("ERR", g_err, false);
    fnlib_report_real("X", x, true);
  }
  return psi;
}

}  // namespace

double dpsi_error_estimate() { return g_err; }
int dpsi_status() { return g_status; }

double DPSI(double x) {
  setup();
  const double ax = std::fabs(x);
  if (ax <= 10.0) {
    if (x == 0.0) {
      g_err = -1.0;
      g_status = 1;
      fnlib_report_start("DPSI", 1, 2);
      fnlib_report_message(QM_FMT("X is 0.0"), true);
      return 0.0;
    }
    if (is_negative_integer(x)) return fail_negative_integer(x);
    // The cast truncates toward zero, so a negative x needs one less to give the floor and keep y
    // within [0, 1]; -1.5 gives n = -2 and y = 0.5.
    long n = static_cast<long>(x);
    if (x < 0) --n;
    const double y = x - static_cast<double>(n);
    double psi = DCSEVL(kPsics, g_terms_psi, 2.0 * y - 1.0);
    // The series gives psi(1 + y). For x = 3.5 it yields psi(1.5), and adding 1/1.5 and 1/2.5
    // leads up to 3.5. For x = -1.5 it also yields psi(1.5), and subtracting 1/x for x = -1.5,
    // -0.5 and 0.5 leads down.
    if (n < 1) {
      for (long i = 0; i <= -n; ++i) psi -= 1.0 / (x + static_cast<double>(i));
    } else {
      for (long i = 1; i < n; ++i) psi += 1.0 / (y + static_cast<double>(i));
    }
    if (x >= -0.5) {
      g_err = kEps;
      g_status = 0;
      return psi;
    }
    return with_error_estimate(x, psi, M_PI / std::tan(M_PI * x));
  }
  if (is_negative_integer(x)) return fail_negative_integer(x);
  double aux = 0.0;
  // From kXbig on the correction, about 1 / (12 x^2) or 9e-18, is too small to change the
  // logarithm, so aux stays 0.
  if (ax < kXbig) {
    const double r = 10.0 / ax;
    aux = DCSEVL(kApsics, g_terms_apsi, 2.0 * r * r - 1.0);
  }
  if (x > 0) {
    g_err = kEps;
    g_status = 0;
    return std::log(x) - 0.5 / x + aux;
  }
  // Reflection gives psi(x) = psi(|x|) + 1/|x| - b. With the -0.5/|x| inside psi(|x|) that leaves
  // +0.5/|x|, which is -0.5/x for negative x.
  const double b = M_PI / std::tan(M_PI * x);
  return with_error_estimate(x, std::log(ax) - 0.5 / x + aux - b, b);
}
