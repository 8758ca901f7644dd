// Log-likelihoods of the tumor's het-site counts under the allele-fraction
// model: the site terms, and their sums over SNP segments.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/cnv/allelic_fraction.h"

namespace {

// x ln y with the limit 0 at x = 0: a count of 0 puts no weight on its
// allele, whatever that allele's fraction (0 included).
double xlogy(double x, double y) { return x == 0 ? 0.0 : x * std::log(y); }

// ln(e^a + e^b + e^c) without overflow; -inf terms drop out.
double log_sum_exp3(double a, double b, double c) {
  const double m = std::max({a, b, c});
  if (std::isinf(m)) return m;
  return m + std::log(std::exp(a - m) + std::exp(b - m) + std::exp(c - m));
}

}  // namespace

double biasMarginalSiteLogLikelihood(int altCount, int refCount, double alpha, double beta, double fraction) {
  const double a = altCount, r = refCount, n = a + r, f = fraction;
  // The integrand's maximum over the bias: the positive root of
  // beta(1 - f) m^2 + g m - (alpha + r - 1) f = 0.
  const double g = (a - alpha + 1) * (1 - f) + beta * f;
  const double m = (std::sqrt(g * g + 4 * beta * f * (1 - f) * (alpha + r - 1)) - g) / (2 * beta * (1 - f));
  // The second derivative of the log-integrand there, which the Gamma shape
  // kappa, rate rho of the stand-in integrand match.
  const double w = (1 - f) / ((1 - f) * m + f);
  const double c = n * w * w - (alpha + r - 1) / (m * m);
  const double kappa = 1 - c * m * m;
  const double rho = -c * m;
  return alpha * std::log(beta) - std::lgamma(alpha) + xlogy(a, f) + xlogy(r, 1 - f) +
         (alpha + r - kappa) * std::log(m) + m * (rho - beta) - n * std::log((1 - f) * m + f) + std::lgamma(kappa) -
         kappa * std::log(rho);
}

double fixedBiasSiteLogLikelihood(int altCount, int refCount, double bias, double minorFraction) {
  const double a = altCount, r = refCount, n = a + r, f = minorFraction, lambda = bias;
  // The reference allele minor: its reads weighted by the bias.
  const double d1 = xlogy(r, f) + xlogy(r, lambda) + xlogy(a, 1 - f) - n * std::log(f * lambda + 1 - f);
  // The alternate allele minor.
  const double d2 = xlogy(r, 1 - f) + xlogy(r, lambda) + xlogy(a, f) - n * std::log(lambda * (1 - f) + f);
  const double hi = std::max(d1, d2), lo = std::min(d1, d2);
  return hi + std::log1p(std::exp(lo - hi));
}

double AllelicFraction::segmentLogLikelihood(int segment, double meanBias, double biasVariance,
                                             double outlierProbability, double minorFraction) const {
  const Subsegment& s = *snpSegments->results[size_t(segment)];
  if (s.start >= s.end) return 0;
  const double alpha = meanBias * meanBias / biasVariance;
  const double beta = meanBias / biasVariance;
  const double logOutlier = std::log(outlierProbability);
  const double logHalfInlier = std::log((1 - outlierProbability) / 2);
  double sum = 0;
  for (int32_t i = s.start; i < s.end; ++i) {
    const int a = sites[size_t(i)].altCount, r = sites[size_t(i)].refCount;
    // pi times the binomial kernel integrated over a uniform fraction.
    const double t0 = logOutlier + std::lgamma(a + 1.0) + std::lgamma(r + 1.0) - std::lgamma(a + r + 2.0);
    const double t1 = logHalfInlier + biasMarginalSiteLogLikelihood(a, r, alpha, beta, minorFraction);
    const double t2 = logHalfInlier + biasMarginalSiteLogLikelihood(a, r, alpha, beta, 1 - minorFraction);
    sum += log_sum_exp3(t0, t1, t2);
  }
  return sum;
}

double AllelicFraction::totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const {
  double sum = 0;
  for (size_t s = 0; s < segmentCount(); ++s)
    sum += segmentLogLikelihood(int(s), meanBias, biasVariance, outlierProbability, minorFractions[s]);
  return sum;
}
