// Log-space helpers judged against direct arithmetic and Boost.Math.
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/special_functions/binomial.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/math/log_math.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Log10Tables, IntegersAndFactorials) {
  EXPECT_EQ(log10_int(0), -kInf);
  EXPECT_TRUE(std::isnan(log10_int(-1)));
  EXPECT_TRUE(std::isnan(log10_factorial(-1)));
  EXPECT_EQ(log10_factorial(0), 0.0);
  for (int n : {1, 2, 7, 100, 200, 201, 5000}) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(log10_int(n), std::log10(double(n)), 1e-15);
    // lgamma(n + 1) is the natural logarithm of n!, and dividing by ln 10 changes the base: for n
    // = 7, 8.525 becomes 3.702.
    double want = boost::math::lgamma(n + 1.0) / std::log(10.0);
    // The tolerance is absolute for small results and grows with the larger ones.
    EXPECT_NEAR(log10_factorial(n), want, 1e-12 * std::max(1.0, want));
  }
  EXPECT_NEAR(log10_factorial(1000), 2567.6046442221327, 1e-9);
}

TEST(Log10Tables, GrowingKeepsValues) {
  double before = log10_factorial(150);
  init_log10_tables(1200);
  // Were the tables cut to this length, the entry for 150 read next would be gone.
  init_log10_tables(50);  // shorter: left alone
  EXPECT_EQ(log10_factorial(150), before);
  EXPECT_NEAR(log10_factorial(1100), boost::math::lgamma(1101.0) / std::log(10.0), 1e-9);
  EXPECT_NEAR(log10_int(1199), std::log10(1199.0), 1e-15);
}

TEST(Binomial, CoefficientsAndProbabilities) {
  struct Case {
    int n, k;
    double p;
  };
  const Case cases[] = {{10, 3, 0.2}, {40, 0, 0.01}, {40, 40, 0.9}, {150, 75, 0.5}, {7, 6, 0.999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.k << " " << c.p);
    EXPECT_NEAR(log10_binomial_coef(c.n, c.k), std::log10(boost::math::binomial_coefficient<double>(c.n, c.k)), 1e-11);
    boost::math::binomial_distribution<double> dist(c.n, c.p);
    EXPECT_NEAR(log10_binomial_prob(c.n, c.k, std::log10(c.p)), std::log10(boost::math::pdf(dist, c.k)), 1e-10);
  }
  EXPECT_TRUE(std::isnan(log10_binomial_coef(3, 4)));
  EXPECT_TRUE(std::isnan(log10_binomial_coef(3, -1)));
  // The last argument is log10 of p, so 0.5 means p of about 3.16, which is no probability.
  EXPECT_TRUE(std::isnan(log10_binomial_prob(5, 2, 0.5)));
  // Here p is 1, and 2 successes out of 5 are then impossible: probability 0, not an error.
  EXPECT_EQ(log10_binomial_prob(5, 2, 0.0), -kInf);
  EXPECT_NEAR(log10_binomial_prob(5, 5, 1e-19), 1e-19 * 5, 1e-15);  // rounding excess counts as p = 1
  EXPECT_TRUE(std::isnan(log10_binomial_prob(3, 4, -1.0)));
}

TEST(Binomial, ProbabilityTakesItsLimitsAtZeroAndOne) {
  // p = 0 and p = 1 are certain of k = 0 resp. k = n; a product 0 x -inf
  // there would be NaN, which every comparison lets through.
  struct Case {
    int n, k;
    double log10_p;
    double expected;
  } const cases[] = {
      {5, 0, -kInf, 0.0}, {5, 1, -kInf, -kInf}, {0, 0, -kInf, 0.0},   // p = 0
      {5, 5, 0.0, 0.0},   {5, 4, 0.0, -kInf},   {0, 0, 0.0, 0.0},     // p = 1
      {5, 5, 1e-19, 0.0}, {5, 2, 1e-19, -kInf},                       // rounded just above 1
      {5, 5, -1e-17, 0.0}, {5, 4, -1e-17, -kInf},                     // 1 - p rounds to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.k << " " << c.log10_p);
    // NaN equals nothing, so the exact comparison also fails if the limit comes out as NaN.
    EXPECT_EQ(log10_binomial_prob(c.n, c.k, c.log10_p), c.expected);
  }
  // Just inside the limits the ordinary formula holds.
  EXPECT_NEAR(log10_binomial_prob(10, 0, std::log10(1e-12)), 10 * std::log10(1 - 1e-12), 1e-15);
}

TEST(Log10Sum, TableApproximationStaysWithinItsStep) {
  // the correction's slope is below 0.5, so rounding the difference to 1e-4
  // moves the result by at most 2.5e-5
  for (double a : {-3.0, 0.0, -250.5}) {
    // The step is no multiple of 1e-4, so the samples fall at varying distances from the table's
    // entries.
    for (double diff = 0.0; diff < 9.0; diff += 0.00137) {
      double b = a - diff;
      // Taking the larger term out of the sum leaves only the difference to be raised to a power.
      double want = a + std::log10(1.0 + std::pow(10.0, -diff));
      ASSERT_NEAR(log10_sum_log10(a, b), want, 2.6e-5) << a << " " << b;
      ASSERT_NEAR(log10_sum_log10(b, a), want, 2.6e-5);
      // Floats near -250 are about 1.5e-5 apart, so the allowance grows with a, to about 1.25e-4
      // there.
      ASSERT_NEAR(log10_sum_log10f(float(a), float(b)), want, 1e-4 + std::fabs(a) * 1e-7);
    }
  }
  EXPECT_NEAR(log10_sum_log10(-3, -3), -3 + std::log10(2.0), 1e-12);
  // Minus infinity stands for a zero term, so the other argument must come back unchanged.
  EXPECT_EQ(log10_sum_log10(-kInf, -4.5), -4.5);
  EXPECT_EQ(log10_sum_log10(-4.5, -kInf), -4.5);
  // At a difference of 8 the correction would be about 4e-9; it is dropped and the larger argument
  // is returned exactly.
  EXPECT_EQ(log10_sum_log10(-1.0, -9.0), -1.0);
  EXPECT_TRUE(std::isnan(log10_sum_log10(std::nan(""), -1.0)));
}

TEST(Log10Sum, ExactSumAndNormalisation) {
  std::vector<double> v = {-1.0, -2.0, -0.5, -kInf, -300.0};
  // The sum is about 0.4262 and its logarithm about -0.3704. The 1e-300 is lost beside the other
  // terms.
  double want = std::log10(std::pow(10, -1.0) + std::pow(10, -2.0) + std::pow(10, -0.5) + 1e-300);
  EXPECT_NEAR(log10_sum_exp(v.data(), v.data() + v.size()), want, 1e-14);
  EXPECT_EQ(log10_sum_exp(v.data(), v.data()), -kInf);
  std::vector<double> none = {-kInf, -kInf};
  // With every term zero, subtracting the maximum would mean -inf minus -inf, which is NaN.
  EXPECT_EQ(log10_sum_exp(none.data(), none.data() + 2), -kInf);

  std::vector<double> lin = v;
  // The first flag keeps the results as logarithms, the second only shifts the largest to 0
  // instead of making the sum 1. With both off, -1.0 becomes 0.1 / 0.4262, about 0.235.
  normalize_log10(lin.data(), lin.data() + lin.size(), false, false);
  double total = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    total += lin[i];
    EXPECT_NEAR(lin[i], std::pow(10.0, v[i]) / std::pow(10.0, want), 1e-14);
  }
  EXPECT_NEAR(total, 1.0, 1e-14);

  std::vector<double> lg = v;
  normalize_log10(lg.data(), lg.data() + lg.size(), true, false);
  // Dividing by the sum is a subtraction here: -0.5 + 0.3704 is about -0.1296.
  EXPECT_NEAR(lg[2], -0.5 - want, 1e-14);
  EXPECT_EQ(lg[3], -kInf);

  std::vector<double> mx = v;
  normalize_log10(mx.data(), mx.data() + mx.size(), true, true);
  // Only the maximum, -0.5, is subtracted: -1.0 becomes -0.5 and the maximum itself exactly 0.
  EXPECT_EQ(mx[0], -0.5);
  EXPECT_EQ(mx[2], 0.0);
}

TEST(LogMath, NormalizeLog10FarBelowTheMaximum) {
  // Terms too small for a double come out exactly 0; NaN still spreads.
  std::vector<double> v = {0.0, -1000000.0, -323.0, -330.0, -kInf, -1.0};
  normalize_log10(v.data(), v.data() + v.size(), false, false);
  // Added in the order of the elements, since the next check compares exactly; the sum is about
  // 1.1.
  const double sum = 1.0 + std::pow(10.0, -323.0) + 0.1;
  EXPECT_EQ(v[0], std::pow(10.0, -std::log10(sum)));
  EXPECT_EQ(v[1], 0.0);
  // Divided by 1.1, 1e-323 is still a denormal above zero, whereas 1e-330 is below half the
  // smallest one and rounds to 0.
  EXPECT_GT(v[2], 0.0);
  EXPECT_EQ(v[3], 0.0);
  EXPECT_EQ(v[4], 0.0);
  std::vector<double> bad = {0.0, std::nan(""), -1.0};
  normalize_log10(bad.data(), bad.data() + bad.size(), false, false);
  // One NaN makes the total NaN, and through it every element, including those that were finite.
  for (double x : bad) EXPECT_TRUE(std::isnan(x));
}

}  // namespace
