// Log-likelihoods of the tumor's het-site counts under the allele-fraction
// model: the site terms, and their sums over SNP segments.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "algo/cnv/allelic_fraction.h"

namespace {

// x ln y with the limit 0 at x = 0: a count of 0 puts no weight on its
// allele, whatever that allele's fraction (0 included).
double xlogy(double x, double y) { return x == 0 ? 0.0 : x * std::log(y); }

// Equal as stored: a cached term is reused only for the very same inputs
// (NaN included, and telling 0 from -0).
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// ln|Gamma(x)|, the value std::lgamma gives, without its wrapper's update
// of the global sign: it runs twice for every count pair of every draw.
double logGamma(double x) {
  int sign;
  return ::lgamma_r(x, &sign);
}

// e^d, without the call for the largest term (d = 0).
double expBelowMax(double d) { return d == 0 ? 1.0 : std::exp(d); }

// ln(e^a + e^b + e^c) without overflow; -inf terms drop out.
//
// Most sites have one term far above the others, so the sum is worked out
// as ((e^a + e^b) + e^c) but without the exponentials that cannot change
// it: a term more than kFar below the one it is added to (e^-40 < 2^-57) is
// under half an ulp of it, so adding it returns that value unchanged. The
// result is the same double as the plain sum gives; the sum exactly 1 then
// skips the logarithm too.
double log_sum_exp3(double a, double b, double c) {
  const double m = std::max({a, b, c});
  if (std::isinf(m)) return m;
  constexpr double kFar = 40;
  // Below this the exponential may be subnormal or 0, with no ulp to hide in.
  constexpr double kNormal = -700;
  const double da = a - m, db = b - m, dc = c - m;
  double sum;
  if (da < db - kFar && db > kNormal)
    sum = expBelowMax(db);
  else if (db < da - kFar && da > kNormal)
    sum = expBelowMax(da);
  else if (da < -kFar && db < -kFar)
    sum = 0;  // c is the largest: e^a + e^b stays under half an ulp of 1
  else
    sum = expBelowMax(da) + expBelowMax(db);
  const double hi = std::max(da, db);
  if (!(dc < hi - kFar && hi > kNormal)) sum += expBelowMax(dc);
  return sum == 1 ? m + 0.0 : m + std::log(sum);
}

// Two lanes of doubles: a site's term with the alternate allele minor and
// with the reference allele minor go through the same arithmetic side by
// side. Every lane operation is the IEEE operation of its scalar form, so
// each lane holds the very double the scalar code gives.
using Lanes = double __attribute__((vector_size(16)));

Lanes splat(double v) { return Lanes{v, v}; }

Lanes laneSqrt(Lanes v) {
#ifdef __SSE2__
  return _mm_sqrt_pd(v);
#else
  return Lanes{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// What the bias marginal needs of the prior and the fraction alone, per
// lane, worked out once per sum over many sites.
struct MarginalTerms {
  MarginalTerms(double alpha, double beta, double f0, double f1)
      : alpha(alpha),
        beta(beta),
        prior(alpha * std::log(beta) - std::lgamma(alpha)),
        f{f0, f1},
        logF{std::log(f0), std::log(f1)},
        logG{std::log(1 - f0), std::log(1 - f1)} {}
  double alpha, beta, prior;
  Lanes f, logF, logG;
};

// The terms of one site's bias marginal that take no logarithm: worked out
// for a block of sites before the logarithms of any of them, so that the
// square roots and divisions of one site overlap the others' work.
struct MarginalShape {
  Lanes m, q, kappa, rho, logMFactor, linear, counts;
  double n;
};

MarginalShape marginalShape(int altCount, int refCount, const MarginalTerms& k) {
  const double a = altCount, r = refCount, n = a + r, alpha = k.alpha;
  const Lanes f = k.f, beta = splat(k.beta), one = splat(1), g1 = one - f;
  // The integrand's maximum over the bias: the positive root of
  // beta(1 - f) m^2 + g m - (alpha + r - 1) f = 0.
  const Lanes g = splat(a - alpha + 1) * g1 + beta * f;
  const Lanes shapeLessOne = splat(alpha + r - 1);
  const Lanes m = (laneSqrt(g * g + splat(4) * beta * f * g1 * shapeLessOne) - g) / (splat(2) * beta * g1);
  // The second derivative of the log-integrand there, which the Gamma shape
  // kappa, rate rho of the stand-in integrand match.
  const Lanes q = g1 * m + f;
  const Lanes w = g1 / q;
  const Lanes c = splat(n) * w * w - shapeLessOne / (m * m);
  const Lanes kappa = one - c * m * m;
  const Lanes rho = -c * m;
  // x ln y with the limit 0 at x = 0: a count of 0 puts no weight on its
  // allele, whatever that allele's fraction (0 included).
  const Lanes counts = (a == 0 ? splat(0) : splat(a) * k.logF) + (r == 0 ? splat(0) : splat(r) * k.logG);
  return {m, q, kappa, rho, splat(alpha + r) - kappa, m * (rho - beta), counts, n};
}

// One lane's log-likelihood from its shape, added up left to right.
double marginalValue(const MarginalShape& s, const MarginalTerms& k, int lane) {
  return k.prior + s.counts[lane] + s.logMFactor[lane] * std::log(s.m[lane]) + s.linear[lane] -
         s.n * std::log(s.q[lane]) + logGamma(s.kappa[lane]) - s.kappa[lane] * std::log(s.rho[lane]);
}

// pi times the binomial kernel integrated over a uniform fraction, less
// ln pi: ln(a! r! / (a + r + 1)!).
double outlierKernel(int a, int r) { return std::lgamma(a + 1.0) + std::lgamma(r + 1.0) - std::lgamma(a + r + 2.0); }

}  // namespace

double biasMarginalSiteLogLikelihood(int altCount, int refCount, double alpha, double beta, double fraction) {
  const MarginalTerms k(alpha, beta, fraction, fraction);
  return marginalValue(marginalShape(altCount, refCount, k), k, 0);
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

AllelicFraction::SiteRun& AllelicFraction::siteRun(int32_t first, int32_t end) const {
  auto [it, made] = siteGroups.try_emplace({first, end});
  std::vector<CountGroup>& groups = it->second.groups;
  if (!made) return it->second;
  // Sites of equal counts give equal terms: each pair once, with its
  // multiplicity, in the order the pairs first appear.
  std::map<std::pair<int, int>, size_t> at;
  for (int32_t i = first; i < end; ++i) {
    const HetSite& site = sites[size_t(i)];
    auto [where, isNew] = at.try_emplace({site.altCount, site.refCount}, groups.size());
    if (isNew)
      groups.push_back({site.altCount, site.refCount, 1, outlierKernel(site.altCount, site.refCount)});
    else
      ++groups[where->second].sites;
  }
  return it->second;
}

double AllelicFraction::segmentLogLikelihood(int segment, double meanBias, double biasVariance,
                                             double outlierProbability, double minorFraction) const {
  const Subsegment& s = *snpSegments->results[size_t(segment)];
  if (s.start >= s.end) return 0;
  SiteRun& run = siteRun(s.start, s.end);
  const bool sameMarginals = run.haveMarginals && sameBits(run.marginalMeanBias, meanBias) &&
                             sameBits(run.marginalBiasVariance, biasVariance) &&
                             sameBits(run.marginalFraction, minorFraction);
  if (sameMarginals && run.haveSum && sameBits(run.sumOutlierProbability, outlierProbability)) return run.sum;
  const size_t n = run.groups.size();
  if (!sameMarginals) {
    const double alpha = meanBias * meanBias / biasVariance;
    const double beta = meanBias / biasVariance;
    // Lane 0: the alternate allele minor; lane 1: the reference allele.
    const MarginalTerms k(alpha, beta, minorFraction, 1 - minorFraction);
    run.altMinor.resize(n);
    run.refMinor.resize(n);
    constexpr size_t kBlock = 8;
    MarginalShape shapes[kBlock];
    for (size_t first = 0; first < n; first += kBlock) {
      const size_t count = std::min(kBlock, n - first);
      for (size_t j = 0; j < count; ++j)
        shapes[j] = marginalShape(run.groups[first + j].alt, run.groups[first + j].ref, k);
      for (size_t j = 0; j < count; ++j) {
        run.altMinor[first + j] = marginalValue(shapes[j], k, 0);
        run.refMinor[first + j] = marginalValue(shapes[j], k, 1);
      }
    }
    run.haveMarginals = true;
    run.marginalMeanBias = meanBias;
    run.marginalBiasVariance = biasVariance;
    run.marginalFraction = minorFraction;
  }
  const double logOutlier = std::log(outlierProbability);
  const double logHalfInlier = std::log((1 - outlierProbability) / 2);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const CountGroup& g = run.groups[i];
    const double t0 = logOutlier + g.outlierKernel;
    const double t1 = logHalfInlier + run.altMinor[i];
    const double t2 = logHalfInlier + run.refMinor[i];
    sum += g.sites * log_sum_exp3(t0, t1, t2);
  }
  run.haveSum = true;
  run.sumOutlierProbability = outlierProbability;
  run.sum = sum;
  return sum;
}

double AllelicFraction::totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const {
  double sum = 0;
  for (size_t s = 0; s < segmentCount(); ++s)
    sum += segmentLogLikelihood(int(s), meanBias, biasVariance, outlierProbability, minorFractions[s]);
  return sum;
}
