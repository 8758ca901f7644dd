// Log-likelihoods of the tumor's het-site counts under the allele-fraction
// model: the site terms, and their sums over SNP segments.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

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

// What biasMarginalSiteLogLikelihood needs of the prior and the fraction
// alone, worked out once per sum over many sites.
struct MarginalTerms {
  MarginalTerms(double alpha, double beta, double f)
      : alpha(alpha), beta(beta), f(f), prior(alpha * std::log(beta) - std::lgamma(alpha)), logF(std::log(f)),
        logG(std::log(1 - f)) {}
  double alpha, beta, f, prior, logF, logG;
};

double marginalSite(int altCount, int refCount, const MarginalTerms& k) {
  const double a = altCount, r = refCount, n = a + r, f = k.f, alpha = k.alpha, beta = k.beta;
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
  // x ln y with the limit 0 at x = 0: a count of 0 puts no weight on its
  // allele, whatever that allele's fraction (0 included).
  const double counts = (a == 0 ? 0.0 : a * k.logF) + (r == 0 ? 0.0 : r * k.logG);
  return k.prior + counts + (alpha + r - kappa) * std::log(m) + m * (rho - beta) - n * std::log((1 - f) * m + f) +
         std::lgamma(kappa) - kappa * std::log(rho);
}

// pi times the binomial kernel integrated over a uniform fraction, less
// ln pi: ln(a! r! / (a + r + 1)!).
double outlierKernel(int a, int r) { return std::lgamma(a + 1.0) + std::lgamma(r + 1.0) - std::lgamma(a + r + 2.0); }

}  // namespace

double biasMarginalSiteLogLikelihood(int altCount, int refCount, double alpha, double beta, double fraction) {
  return marginalSite(altCount, refCount, MarginalTerms(alpha, beta, fraction));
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

const std::vector<AllelicFraction::CountGroup>& AllelicFraction::countGroups(int32_t first, int32_t end) const {
  auto [it, made] = siteGroups.try_emplace({first, end});
  if (!made) return it->second;
  // Sites of equal counts give equal terms: each pair once, with its
  // multiplicity, in the order the pairs first appear.
  std::map<std::pair<int, int>, size_t> at;
  for (int32_t i = first; i < end; ++i) {
    const HetSite& site = sites[size_t(i)];
    auto [where, isNew] = at.try_emplace({site.altCount, site.refCount}, it->second.size());
    if (isNew)
      it->second.push_back({site.altCount, site.refCount, 1, outlierKernel(site.altCount, site.refCount)});
    else
      ++it->second[where->second].sites;
  }
  return it->second;
}

double AllelicFraction::segmentLogLikelihood(int segment, double meanBias, double biasVariance,
                                             double outlierProbability, double minorFraction) const {
  const Subsegment& s = *snpSegments->results[size_t(segment)];
  if (s.start >= s.end) return 0;
  const double alpha = meanBias * meanBias / biasVariance;
  const double beta = meanBias / biasVariance;
  const MarginalTerms altMinor(alpha, beta, minorFraction), refMinor(alpha, beta, 1 - minorFraction);
  const double logOutlier = std::log(outlierProbability);
  const double logHalfInlier = std::log((1 - outlierProbability) / 2);
  double sum = 0;
  for (const CountGroup& g : countGroups(s.start, s.end)) {
    const double t0 = logOutlier + g.outlierKernel;
    const double t1 = logHalfInlier + marginalSite(g.alt, g.ref, altMinor);
    const double t2 = logHalfInlier + marginalSite(g.alt, g.ref, refMinor);
    sum += g.sites * log_sum_exp3(t0, t1, t2);
  }
  return sum;
}

double AllelicFraction::totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const {
  double sum = 0;
  for (size_t s = 0; s < segmentCount(); ++s)
    sum += segmentLogLikelihood(int(s), meanBias, biasVariance, outlierProbability, minorFractions[s]);
  return sum;
}
