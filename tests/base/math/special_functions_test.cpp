// Digamma, the inverse complementary error function and the Chebyshev
// helpers, judged against Boost.Math and against closed forms.
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/exception.h"
#include "base/math/chebyshev.h"
#include "base/math/digamma.h"
#include "base/math/erfc_inv.h"

namespace {

// A wanted value of 0 would divide by zero, so the absolute error stands in for it. A NaN result
// stays NaN here and fails every EXPECT_LT it is passed to.
double rel_err(double got, double want) {
  return want == 0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
}

TEST(Digamma, MatchesBoostAcrossBranches) {
  // unit interval, recurrence up and down, reflection, asymptotic series
  const double xs[] = {1.0, 0.5, 1e-3, 0.25, 1.75, 2.5, 3.0, 7.3, 9.99, 10.0, 10.5, 11.0,
                       15.0, 123.4, 1e5, 3.3e8, -0.25, -0.5, -0.9, -2.5, -4.75, -9.7, -10.5, -15.3};
  for (double x : xs) {
    SCOPED_TRACE(x);
    double want = boost::math::digamma(x);
    EXPECT_LT(rel_err(DPSI(x), want), 1e-13) << DPSI(x) << " vs " << want;
    EXPECT_EQ(dpsi_status(), 0);
  }
}

TEST(Digamma, KnownValues) {
  EXPECT_NEAR(DPSI(1.0), -0.5772156649015329, 1e-16);
  EXPECT_NEAR(DPSI(0.5), -1.9635100260214235, 4e-16);
  // The recurrence psi(x + 1) = psi(x) + 1/x makes the two values differ by exactly 1/10, which
  // ties the branches together without an outside reference.
  EXPECT_NEAR(DPSI(11.0), DPSI(10.0) + 0.1, 1e-15);  // asymptotic branch against the unit-interval one
  EXPECT_EQ(dpsi_error_estimate(), 2.220446049250313e-16);
}

TEST(Digamma, NearNegativeIntegerWarnsAndGoesOn) {
  testing::internal::CaptureStderr();
  double v = DPSI(-2.5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(rel_err(v, boost::math::digamma(-2.5)), 1e-13);

  // Fetching the captured text ends the capture, so each phase has to start its own.
  testing::internal::CaptureStderr();
  v = DPSI(-2.000000001);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::isfinite(v));
  // The argument is only 1e-9 from the pole at -2. Doubles near 2 are about 4e-16 apart, which is
  // 4e-7 of that distance, so the bound is far looser than the 1e-13 used for -2.5.
  EXPECT_LT(rel_err(v, boost::math::digamma(-2.000000001)), 1e-6);
  // A report the routine recovers from leaves a negative status, while the fatal ones below leave
  // a positive one.
  EXPECT_EQ(dpsi_status(), -3);
  EXPECT_GT(dpsi_error_estimate(), 1.4901161193847656e-8);
  const std::string banner(72, '$');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind(" \n" + banner + "\n SUBPROGRAM DPSI REPORTS ERROR NO.   -3\n", 0), 0u) << err;
  EXPECT_NE(err.find("Desired precision not achieved because X is too near a negative integer \n"
                     "or a zero of PSI(x) \nTOL\t = 1.49012e-08 \nERR\t = "),
            std::string::npos)
      << err;
  // The stream's six significant digits round -2.000000001 to -2, so the printed X looks like the
  // pole itself.
  EXPECT_NE(err.find("X\t = -2 \n" + banner + "\n \n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Error: "), std::string::npos);
}

class DigammaFatal : public testing::TestWithParam<double> {};

// A fatal report must end the run as a failure: it is thrown, not printed,
// and the driver's "%s\n" of its message gives the whole report with its
// error lines.
TEST_P(DigammaFatal, ThrowsTheReportWithErrorLines) {
  double x = GetParam();
  // The matcher has to cover the whole text, so extra lines before or after the report fail too.
  // The digit class lets one pattern serve both -3 and -20.
  const char* pattern = x == 0 ? "^ \n\\$+\n SUBPROGRAM DPSI REPORTS ERROR NO.    1\nError: X is 0.0 \n\\$+\n \n$"
                               : "^ \n\\$+\n SUBPROGRAM DPSI REPORTS ERROR NO.    2\nError: X is a negative integer \n"
                                 "Error: X\t = -[0-9]+ \n\\$+\n \n$";
  testing::internal::CaptureStderr();
  std::string what;
  // EXPECT_THROW checks the type but does not hand over the exception. The inner handler therefore
  // copies the message and rethrows; with another exception type `what` stays empty and the
  // pattern check fails as well.
  EXPECT_THROW(
      {
        try {
          DPSI(x);
        } catch (const RuntimeError& e) {
          what = e.what();
          throw;
        }
      },
      RuntimeError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The message lacks its final newline, which the driver's format adds, so it is appended here
  // before matching.
  EXPECT_THAT(what + "\n", testing::MatchesRegex(pattern));
  // Status and estimate are set before the throw and can still be read after it.
  EXPECT_EQ(dpsi_status(), x == 0 ? 1 : 2);
  EXPECT_EQ(dpsi_error_estimate(), -1.0);
  // The thread's next report starts afresh: a warning is printed, whole.
  testing::internal::CaptureStderr();
  DPSI(-2.000000001);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(" \n$", 0), 0u) << err;
  EXPECT_NE(err.find("REPORTS ERROR NO.   -3\n"), std::string::npos) << err;
  // The error prefix belongs to fatal reports; finding it here would mean that state from the
  // thrown report had leaked into this one.
  EXPECT_EQ(err.find("Error: "), std::string::npos) << err;
}

// Zero takes the report numbered 1, the two negative integers the one numbered 2.
INSTANTIATE_TEST_SUITE_P(Poles, DigammaFatal, testing::Values(0.0, -3.0, -20.0));

TEST(Chebyshev, SeriesMatchesClosedForm) {
  // With the first term halved, the sum at x = 1 is 1 + 0.5 + 0.25 - 0.125 = 1.625, as every
  // Chebyshev polynomial is 1 there.
  const double c[] = {2.0, 0.5, 0.25, -0.125};
  for (double x : {-1.0, -0.3, 0.0, 0.7, 1.0}) {
    SCOPED_TRACE(x);
    // first coefficient counts half
    double want = 1.0 + 0.5 * x + 0.25 * (2 * x * x - 1) - 0.125 * (4 * x * x * x - 3 * x);
    EXPECT_NEAR(DCSEVL(c, 4, x), want, 1e-15);
  }
}

TEST(Chebyshev, BadTermCountsAreReported) {
  const double c[] = {1.0, 0.1, 0.01, 0.001};
  testing::internal::CaptureStderr();
  EXPECT_EQ(DCSEVL(c, 0, 0.5), 0.0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SUBPROGRAM DCSEVL REPORTS ERROR NO.    1\nNUMBER OF TERMS .LE. 0 \n\tARG =     0\n"),
            std::string::npos)
      << err;

  EXPECT_EQ(DINITS(c, 4, 0.005), 3);   // dropping 0.001 keeps within 0.005
  EXPECT_EQ(DINITS(c, 4, 0.05), 2);   // dropping 0.011 keeps within 0.05, 0.111 does not
  // Dropping three terms costs 0.111, within 0.2; dropping the first as well would cost 1.111.
  EXPECT_EQ(DINITS(c, 4, 0.2), 1);
  testing::internal::CaptureStderr();
  // Even the last coefficient, 0.001, exceeds the requested accuracy, so nothing can be dropped:
  // all four terms are returned along with a warning.
  EXPECT_EQ(DINITS(c, 4, 1e-4), 4);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SUBPROGRAM DINITS REPORTS ERROR NO.    2\nRequested accuracy ETA is too small. \nETA\t = 0.0001 \n"),
            std::string::npos)
      << err;
  testing::internal::CaptureStderr();
  DINITS(c, 0, 1e-4);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Number of coefficients < 1 \n\tNOS =     0\n"), std::string::npos) << err;
}

TEST(ErfcInv, MatchesBoostOnEveryRange) {
  // central |1-x| <= 0.8, first tail, second tail, extreme tail, both sides of 1
  int checked = 0;
  // The small values of f alone give 865 checks. For tiny f the other three forms round to 2 or 1
  // and are skipped, so the final count above 900 proves that some of them were tested too.
  for (double e = -320; e <= 0; e += 0.37) {
    double f = std::pow(10.0, e);
    for (double x : {f, 2.0 - f, 1.0 - f * 0.9, 1.0 + f * 0.9}) {
      if (!(x > 0 && x < 2) || x == 1.0) continue;
      SCOPED_TRACE(testing::Message() << "x=" << x);
      double want = boost::math::erfc_inv(x);
      // ASSERT stops at the first mismatch, so one bad range does not flood the log with hundreds
      // of failures.
      ASSERT_LT(rel_err(erfc_inv(x), want), 4e-15) << erfc_inv(x) << " vs " << want;
      ++checked;
    }
  }
  EXPECT_GT(checked, 900);
}

TEST(ErfcInv, SpecialValues) {
  EXPECT_NEAR(erfc_inv(0.5), 0.4769362762044699, 1e-16);
  // Mirroring x around 1 flips the sign, because erfc(-y) = 2 - erfc(y). The infinities at 0 and 2
  // follow the same symmetry.
  EXPECT_NEAR(erfc_inv(1.5), -0.4769362762044699, 1e-16);
  EXPECT_EQ(erfc_inv(1.0), 0.0);
  EXPECT_EQ(erfc_inv(0.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(erfc_inv(2.0), -std::numeric_limits<double>::infinity());
  for (double bad : {-1e-300, 2.0000001, std::nan("")}) EXPECT_TRUE(std::isnan(erfc_inv(bad))) << bad;
  EXPECT_LT(rel_err(erfc_inv(1e-20), boost::math::erfc_inv(1e-20)), 1e-14);
}

}  // namespace
