// The allele-fraction site likelihoods: the Gamma-marginal site term against
// its closed form and against the integral it stands in for, the fixed-bias
// term's symmetry, and the segment sums (empty segments, f = 1/2, no
// outliers, exact agreement with the sum written out site by site).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "algo/cnv/allelic_fraction.h"

namespace {

struct MarginalCase {
  int alt;
  int ref;
  double alpha;
  double beta;
  double fraction;
  double expected;  // the closed form, evaluated apart from this code
};

// (a, r, mean bias, bias variance, f) -> alpha = mean^2/var, beta = mean/var.
const MarginalCase kMarginal[] = {
    {10, 12, 10, 10, 0.3, -16.053883756794864},
    {3, 40, 24.200000000000003, 22, 0.1, -11.086054964559565},
    {25, 25, 4.05, 4.5, 0.5, -35.425626637791673},
    {60, 5, 72, 60, 0.45, -49.483031671538299},
    {1, 1, 2, 2, 0.2, -1.8414883019004102},
};

// ln of the integral over the bias that the site term approximates, by the
// midpoint rule.
double marginal_by_quadrature(int a, int r, double alpha, double beta, double f) {
  const double n = a + r, h = 1e-4;
  double sum = 0;
  for (double lambda = h / 2; lambda < 20; lambda += h) {
    const double v = alpha * std::log(beta) - std::lgamma(alpha) + (alpha - 1) * std::log(lambda) - beta * lambda +
                     a * std::log(f) + r * std::log(1 - f) + r * std::log(lambda) -
                     n * std::log(f + (1 - f) * lambda);
    sum += std::exp(v) * h;
  }
  return std::log(sum);
}

TEST(BiasMarginalSiteLogLikelihood, EqualsTheClosedFormAndApproximatesTheIntegral) {
  for (const MarginalCase& c : kMarginal) {
    SCOPED_TRACE(testing::Message() << c.alt << "/" << c.ref << " f=" << c.fraction);
    const double got = biasMarginalSiteLogLikelihood(c.alt, c.ref, c.alpha, c.beta, c.fraction);
    EXPECT_NEAR(got, c.expected, 1e-12 * std::fabs(c.expected));
    // The approximation is close once a site has reads.
    if (c.alt + c.ref >= 20) {
      EXPECT_NEAR(got, marginal_by_quadrature(c.alt, c.ref, c.alpha, c.beta, c.fraction), 0.05);
    }
  }
}

TEST(FixedBiasSiteLogLikelihood, IsSymmetricInTheFractionAndItsComplement) {
  struct Case {
    int alt, ref;
    double bias, f;
  };
  const Case cases[] = {{10, 12, 1.0, 0.3}, {3, 40, 1.2, 0.1}, {0, 17, 0.8, 0.25}, {30, 0, 1.1, 0.49},
                        {5, 5, 2.0, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alt << "/" << c.ref << " bias " << c.bias << " f " << c.f);
    const double x = fixedBiasSiteLogLikelihood(c.alt, c.ref, c.bias, c.f);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(x, fixedBiasSiteLogLikelihood(c.alt, c.ref, c.bias, 1 - c.f), 1e-9);
  }
  // Written out for one site: both orientations, equal weights.
  const double f = 0.3, lambda = 1.2;
  const double d1 = 4 * (std::log(f) + std::log(lambda)) + 7 * std::log(1 - f) - 11 * std::log(f * lambda + 1 - f);
  const double d2 = 4 * (std::log(1 - f) + std::log(lambda)) + 7 * std::log(f) - 11 * std::log(lambda * (1 - f) + f);
  EXPECT_NEAR(fixedBiasSiteLogLikelihood(7, 4, lambda, f), std::log(std::exp(d1) + std::exp(d2)), 1e-12);
}

// Three segments over five sites: [0, 2), an empty one at 2, and [2, 5).
class SegmentSums : public ::testing::Test {
 protected:
  void SetUp() override {
    model.rawSites = {{"c1", 10, 12, 8}, {"c1", 20, 30, 25}, {"c1", 30, 40, 10}, {"c2", 5, 7, 22}, {"c2", 9, 15, 15}};
    model.sortSites();
    model.initSites();
    model.snpSegments = std::make_unique<Segments>(model.unitPointers(), nullptr);
    const int ranges[][2] = {{0, 2}, {2, 2}, {2, 5}};
    for (const auto& r : ranges) {
      std::vector<double> none;
      model.snpSegments->results.push_back(
          std::make_unique<Subsegment>(model.sites[size_t(std::min(r[0], 4))].contig, r[0], r[1],
                                       model.snpSegments.get(), &none));
    }
  }

  AllelicFraction model;
};

TEST_F(SegmentSums, AnEmptySegmentAddsExactlyNothingWhateverItsFraction) {
  for (double f : {0.2, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(model.segmentLogLikelihood(1, 1.0, 0.1, 0.01, f), 0.0);
    model.minorFractions = {0.3, f, 0.4};
    const double withEmpty = model.totalLogLikelihood(1.1, 0.05, 0.02);
    EXPECT_EQ(withEmpty, model.segmentLogLikelihood(0, 1.1, 0.05, 0.02, 0.3) +
                             model.segmentLogLikelihood(2, 1.1, 0.05, 0.02, 0.4));
  }
}

TEST_F(SegmentSums, AtOneHalfBothOrientationsAreEqualAndNoOutliersStaysFinite) {
  const double mu = 1.05, var = 0.07, alpha = mu * mu / var, beta = mu / var;
  double marginalSum = 0, outlierFree = 0, withOutliers = 0;
  for (size_t i = 2; i < 5; ++i) {
    const int a = model.sites[i].altCount, r = model.sites[i].refCount;
    marginalSum += biasMarginalSiteLogLikelihood(a, r, alpha, beta, 0.5);
    // pi = 0: only the two orientation terms, each weighted 1/2.
    const double t1 = std::log(0.5) + biasMarginalSiteLogLikelihood(a, r, alpha, beta, 0.3);
    const double t2 = std::log(0.5) + biasMarginalSiteLogLikelihood(a, r, alpha, beta, 0.7);
    outlierFree += std::log(std::exp(t1) + std::exp(t2));
    const double t0 = std::log(0.02) + std::lgamma(a + 1.0) + std::lgamma(r + 1.0) - std::lgamma(a + r + 2.0);
    const double u1 = std::log(0.49) + biasMarginalSiteLogLikelihood(a, r, alpha, beta, 0.3);
    const double u2 = std::log(0.49) + biasMarginalSiteLogLikelihood(a, r, alpha, beta, 0.7);
    withOutliers += std::log(std::exp(t0) + std::exp(u1) + std::exp(u2));
  }
  // f = 1/2: the two terms are one, weighted (1 - 0) / 2 twice.
  EXPECT_NEAR(model.segmentLogLikelihood(2, mu, var, 0.0, 0.5), marginalSum, 1e-9);
  const double none = model.segmentLogLikelihood(2, mu, var, 0.0, 0.3);
  EXPECT_TRUE(std::isfinite(none));
  EXPECT_NEAR(none, outlierFree, 1e-9);
  EXPECT_NEAR(model.segmentLogLikelihood(2, mu, var, 0.02, 0.3), withOutliers, 1e-9);
}

// The segment sum written out site by site, as ln(e^t0 + e^t1 + e^t2) with
// every exponential taken: what the fast sum must equal bit for bit, since
// the samplers' accept decisions and the fits hang on exact values.
double straightSum(const AllelicFraction& model, size_t first, size_t end, double mu, double var, double pi,
                   double f) {
  const double alpha = mu * mu / var, beta = mu / var;
  double sum = 0;
  for (size_t i = first; i < end; ++i) {
    const int a = model.sites[i].altCount, r = model.sites[i].refCount;
    const double t0 = std::log(pi) + (std::lgamma(a + 1.0) + std::lgamma(r + 1.0) - std::lgamma(a + r + 2.0));
    const double t1 = std::log((1 - pi) / 2) + biasMarginalSiteLogLikelihood(a, r, alpha, beta, f);
    const double t2 = std::log((1 - pi) / 2) + biasMarginalSiteLogLikelihood(a, r, alpha, beta, 1 - f);
    const double m = std::max({t0, t1, t2});
    sum += 1 * (m + std::log(std::exp(t0 - m) + std::exp(t1 - m) + std::exp(t2 - m)));
  }
  return sum;
}

// Moves one parameter at a time as the Gibbs steps do, returns to earlier
// points and alternates segments, so that reused terms from the previous
// evaluation would show if they were taken for the wrong parameters. The
// points cover one orientation far ahead (f = 0.02 at 40/10 reads), a tie
// (f = 1/2), no outliers (pi = 0) and terms that are all close.
TEST_F(SegmentSums, EveryEvaluationEqualsTheStraightSumBitForBit) {
  struct Point {
    double mu, var, pi, f;
  };
  const Point walk[] = {{1.0, 0.1, 0.01, 0.3},  {1.0, 0.1, 0.05, 0.3},   {1.0, 0.1, 0.01, 0.3},
                        {1.2, 0.1, 0.01, 0.3},  {1.2, 0.05, 0.01, 0.3},  {1.2, 0.05, 0.01, 0.02},
                        {1.2, 0.05, 0.0, 0.02}, {1.2, 0.05, 0.0, 0.5},   {1.2, 0.05, 0.09, 0.5},
                        {0.7, 0.3, 0.09, 0.49}, {0.7, 0.3, 0.09, 0.001}, {1.0, 0.1, 0.01, 0.3}};
  for (const Point& p : walk) {
    SCOPED_TRACE(testing::Message() << "mu " << p.mu << " var " << p.var << " pi " << p.pi << " f " << p.f);
    EXPECT_EQ(model.segmentLogLikelihood(2, p.mu, p.var, p.pi, p.f), straightSum(model, 2, 5, p.mu, p.var, p.pi, p.f));
    EXPECT_EQ(model.segmentLogLikelihood(0, p.mu, p.var, p.pi, p.f), straightSum(model, 0, 2, p.mu, p.var, p.pi, p.f));
    // Asked again at once: the same value.
    EXPECT_EQ(model.segmentLogLikelihood(2, p.mu, p.var, p.pi, p.f), straightSum(model, 2, 5, p.mu, p.var, p.pi, p.f));
  }
}

}  // namespace
