/*
 * Estimates which alleles a sample's reads support by fitting Dirichlet parameters over the allele
 * fractions. log10OddsPerAllele drives the work: it scales the rows, then has log10Evidence fit
 * the posterior and add up one log10ReadTerm per read, first with the full allele set and then
 * with one ALT left out at a time. The fit alternates between weights derived from digamma and the
 * expected counts they give. No state is kept between calls.
 */
#include "algo/somatic/tnhaplotyper2/somatic_likelihood_model.h"

#include <algorithm>
#include <cmath>

#include "base/invariant.h"
#include "base/math/log_math.h"

// Between 1e-5 and 49 the value comes by recursion, one call per unit: 0.5 climbs to 49.5 in 49
// steps, where the series takes over. Zero, negative and NaN arguments fail the check.
double SomaticLikelihoodModel::digamma(double x) {
  QM_REQUIRE(x > 0.);
  if (x <= 1e-5) return -0.5772156649015329 - 1.0 / x;
  if (x >= 49) {
    const double t = 1.0 / (x * x);
    return std::log(x) - 0.5 / x - t * (0.08333333333333333 - t * (0.008333333333333333 - t / 252));
  }
  // The terms are taken off from the largest argument down, as the
  // recurrence unwinds.
  return digamma(x + 1) - 1.0 / x;
}

double SomaticLikelihoodModel::lnGamma(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

// Works in logs because gamma itself overflows a double past an argument of about 171. For {1, 1,
// 1} the result is ln 2 * log10(e) = 0.301.
double SomaticLikelihoodModel::log10DirichletConstant(const std::vector<double>& alpha) {
  double sum = 0.0, lgammas = 0.0;
  for (double a : alpha) sum += a;
  for (double a : alpha) lgammas += lnGamma(a);
  return (lnGamma(sum) - lgammas) * kLog10E;
}

// The weights need not add up to 1, so callers normalise them per read. For {1, 1} both are
// exp(psi(1) - psi(2)) = exp(-1) = 0.368.
void SomaticLikelihoodModel::expectedFractionWeights(const std::vector<double>& alpha, std::vector<double>& weights) {
  double sum = 0.0;
  for (double a : alpha) sum += a;
  const double psiSum = digamma(sum);
  weights.resize(alpha.size());
  for (size_t i = 0; i < alpha.size(); ++i) weights[i] = std::exp(digamma(alpha[i]) - psiSum);
}

void SomaticLikelihoodModel::log10ExpectedFractions(const std::vector<double>& alpha, std::vector<double>& out) {
  double sum = 0.0;
  for (double a : alpha) sum += a;
  const double psiSum = digamma(sum);
  out.resize(alpha.size());
  for (size_t i = 0; i < alpha.size(); ++i) out[i] = (digamma(alpha[i]) - psiSum) * kLog10E;
}

// Dividing by the row's own sum makes a read add 1 in total and cancels its scale factor: equal
// weights and a row {1, 0.1} add 0.909 and 0.091. A row needs a positive entry, or s is 0.
void SomaticLikelihoodModel::expectedAlleleCounts(size_t nRead, size_t nAllele, const std::vector<double>& likelihoods,
                                                  const std::vector<double>& alpha, std::vector<double>& counts) {
  counts.assign(nAllele, 0.0);
  std::vector<double> w, z(nAllele);
  expectedFractionWeights(alpha, w);
  for (size_t r = 0; r < nRead; ++r) {
    const double* row = likelihoods.data() + r * nAllele;
    double s = 0.0;
    for (size_t a = 0; a < nAllele; ++a) s += z[a] = w[a] * row[a];
    for (size_t a = 0; a < nAllele; ++a) counts[a] += z[a] / s;
  }
}

void SomaticLikelihoodModel::flatAlleleCounts(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                              std::vector<double>& counts) {
  counts.assign(nAllele, 0.0);
  std::vector<double> row(nAllele);
  for (size_t r = 0; r < nRead; ++r) {
    std::copy_n(log10Likelihoods.begin() + r * nAllele, nAllele, row.begin());
    normalize_log10(row.data(), row.data() + nAllele, false, false);
    for (size_t a = 0; a < nAllele; ++a) counts[a] += row[a];
  }
}

void SomaticLikelihoodModel::getAlleleFractionsPosterior(size_t nRead, size_t nAllele,
                                                         const std::vector<double>& likelihoods,
                                                         const std::vector<double>& priorPseudocounts,
                                                         std::vector<double>& posterior) {
  QM_REQUIRE(likelihoods.size() == nRead * nAllele);
  QM_REQUIRE(priorPseudocounts.size() == nAllele);
  posterior.assign(nAllele, 1.0);
  std::vector<double> counts;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    expectedAlleleCounts(nRead, nAllele, likelihoods, posterior, counts);
    double sum = 0.0, moved = 0.0;
    for (size_t a = 0; a < nAllele; ++a) {
      const double next = counts[a] + priorPseudocounts[a];
      sum += next;
      moved += std::fabs(next - posterior[a]);
      posterior[a] = next;
    }
    // sum is the read count plus the prior total, so 20 reads over two alleles with priors of 1
    // stop once the total change is below 0.022.
    if (moved < 0.001 * sum) return;
  }
}

double SomaticLikelihoodModel::log10Evidence(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                             const std::vector<double>& likelihoods,
                                             const std::vector<double>& priorPseudocounts) {
  QM_REQUIRE(log10Likelihoods.size() == nRead * nAllele);
  QM_REQUIRE(likelihoods.size() == log10Likelihoods.size());
  QM_REQUIRE(priorPseudocounts.size() == nAllele);
  std::vector<double> alpha, w, z(nAllele);
  getAlleleFractionsPosterior(nRead, nAllele, likelihoods, priorPseudocounts, alpha);
  const double p = log10DirichletConstant(priorPseudocounts);
  const double q = log10DirichletConstant(alpha);
  expectedFractionWeights(alpha, w);
  double sum = 0.0;
  for (size_t r = 0; r < nRead; ++r) {
    const double* row = likelihoods.data() + r * nAllele;
    const double* logRow = log10Likelihoods.data() + r * nAllele;
    for (size_t a = 0; a < nAllele; ++a) z[a] = w[a] * row[a];
    sum += log10ReadTerm(nAllele, z.data(), logRow);
  }
  // The expected log fractions do not appear, as they cancel when alpha is the prior plus the
  // counts. With no reads alpha equals the prior and the result is 0.
  return p - q + sum;
}

double SomaticLikelihoodModel::log10ReadTerm(size_t nAllele, double* z, const double* log10Row) {
  double s = 0.0;
  for (size_t a = 0; a < nAllele; ++a) s += z[a];
  double term = 0.0;
  for (size_t a = 0; a < nAllele; ++a) {
    z[a] /= s;
    term += z[a] * log10Row[a];
  }
  // z * log10(z) is not positive, so subtracting it raises the term: z of {0.5, 0.5} with log10
  // values of -1 gives -1 + 0.301 = -0.699. The cutoff also keeps out log10(0), which would make
  // the term NaN.
  for (size_t a = 0; a < nAllele; ++a)
    if (z[a] >= 1e-8) term -= z[a] * std::log10(z[a]);
  return term;
}

void SomaticLikelihoodModel::rowScaledLikelihoods(size_t nRead, size_t nAllele,
                                                  const std::vector<double>& log10Likelihoods,
                                                  std::vector<double>& likelihoods) {
  likelihoods.resize(nRead * nAllele);
  for (size_t r = 0; r < nRead; ++r) {
    const double* in = log10Likelihoods.data() + r * nAllele;
    double* out = likelihoods.data() + r * nAllele;
    double top = nAllele ? *std::max_element(in, in + nAllele) : 0.0;
    // Subtracting a maximum of -inf would give NaN; with 0 instead, a row of -inf throughout
    // becomes zeros. An ordinary row {-400, -401} becomes {1, 0.1}.
    if (!std::isfinite(top)) top = 0.0;
    for (size_t a = 0; a < nAllele; ++a) out[a] = std::pow(10.0, in[a] - top);
  }
}

void SomaticLikelihoodModel::log10OddsPerAllele(size_t nRead, size_t nAllele,
                                                const std::vector<double>& log10Likelihoods,
                                                std::vector<double>& log10Odds) {
  std::vector<double> linear;
  rowScaledLikelihoods(nRead, nAllele, log10Likelihoods, linear);
  const double all = log10Evidence(nRead, nAllele, log10Likelihoods, linear, std::vector<double>(nAllele, 1.0));
  log10Odds.assign(nAllele > 0 ? nAllele - 1 : 0, 0.0);
  std::vector<double> reduced;
  reduced.reserve(nRead * nAllele);
  const std::vector<double> prior(nAllele > 0 ? nAllele - 1 : 0, 1.0);
  // k % nAllele is the allele of a flat entry, so with three alleles i = 1 drops entries 1, 4, 7
  // and so on. ALT i lands at i - 1 because REF gets no odds.
  for (size_t i = 1; i < nAllele; ++i) {
    reduced.clear();
    for (size_t k = 0; k < log10Likelihoods.size(); ++k)
      if (k % nAllele != i) reduced.push_back(log10Likelihoods[k]);
    // The row maximum may have been the dropped column: scale again.
    rowScaledLikelihoods(nRead, nAllele - 1, reduced, linear);
    log10Odds[i - 1] = all - log10Evidence(nRead, nAllele - 1, reduced, linear, prior);
  }
}

// The denominator sums three outcomes: germline, somatic and neither. With f = 0.01 the sample
// carries the allele with 2f(1 - f) + f^2 = 0.0199 and lacks it with (1 - f)^2 = 0.9801, which add
// to 1.
double SomaticLikelihoodModel::log10GermlinePosterior(double x, double y, double f, double p) {
  const double n = std::log10(1.0 - std::pow(10.0, p));
  const double g = std::log10(2 * f * (1 - f) + f * f) + x + y + n;
  const double r = 2 * std::log10(1 - f);
  return g - log10_sum_log10(g, log10_sum_log10(y + r + p, n + r));
}
