/*
 * Implements the Gaussian components of a mixture fitted by variational Bayes: their log10
 * density, the update that blends data with a prior, and repairs for a covariance that cannot be
 * factorized. An update runs resetAccumulators, finishMean and finishCovariance in that order,
 * with the per-chunk sums filled in before the step that adds them. A precompute method must then
 * run before evaluateDatumLog10, which reads the cached inverse, its row pointers and the constant
 * term. Matrices are flat vectors with element (i, j) at i * dim + j.
 */
#include "algo/vqsr/gaussian.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/errfmt.h"
#include "base/math/digamma.h"
#include "base/math/lapack.h"

namespace {

constexpr double kLog10TwoPi = 0.798179868358115;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn10 = 2.302585092994046;
// Half of log10(e): it turns the -q/2 of a natural-log density into log10 units.
constexpr double kHalfLog10E = 0.21714724095162588;
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Annotation counts stay far below this; larger ones use the heap.
constexpr int kStackDim = 64;

}  // namespace

MultivariateGaussian::MultivariateGaussian(int d)
    : dim(d),
      mu(static_cast<size_t>(d), 0.0),
      sigma(static_cast<size_t>(d) * d, 0.0),
      sigmaInverse(static_cast<size_t>(d) * d, 0.0),
      sigmaInverseRows(static_cast<size_t>(d), nullptr) {}

MultivariateGaussian::~MultivariateGaussian() = default;

// The pointers aim into sigmaInverse's buffer, which precomputeInverse swaps for a new one, so
// this must follow every such call.
void MultivariateGaussian::refreshInverseRows() {
  for (int i = 0; i < dim; ++i) sigmaInverseRows[i] = sigmaInverse.data() + static_cast<size_t>(i) * dim;
}

BayesianMultivariateGaussian::BayesianMultivariateGaussian(int d, double a, double b, double lambda)
    : MultivariateGaussian(d),
      hp_a(a),
      hp_b(b),
      hp_lambda(lambda),
      wishart(static_cast<size_t>(d) * d, 0.0),
      sumSigma(static_cast<size_t>(d) * d, 0.0) {}

// Element (0, 1) overwrites (1, 0), and so on; whatever the lower triangle held is lost.
void mirrorUpper(std::vector<double>& m, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) m[static_cast<size_t>(i) * n + j] = m[static_cast<size_t>(j) * n + i];
}

// The determinant is the squared product of the factor's diagonal: diag(4, 9) has factor diagonal
// 2, 3 and gives 2 * (f(2) + f(3)) = f(36) for a logarithm f. A failed factorization yields the
// log of the smallest normal double, which keeps the result finite.
double choleskyLogDet(const std::vector<double>& m, int n, double (*f)(double)) {
  std::vector<double> l(m);
  const int info = lapack::potrf(l.data(), n);
  if (info != 0) {
    std::fprintf(stderr, QM_FMT("Cholesky factorization failed (info = %d)\n"), info);
    return f(kSmallestNormal);
  }
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += f(l[static_cast<size_t>(i) * n + i]);
  return 2 * sum;
}

double floorPeakLog10(int n) {
  // Computed as the density of such a component is, to the last bit.
  std::vector<double> sigma(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) sigma[static_cast<size_t>(i) * n + i] = kCovarianceFloor;
  // The log10 density at the mean, where the quadratic term is zero. For n = 2 this is -0.798 -
  // log10(kCovarianceFloor).
  return -(n / 2.0) * kLog10TwoPi - 0.5 * choleskyLogDet(sigma, n, std::log10);
}

void normalizeFromLog10(std::vector<double>& v, bool toLog10) {
  if (v.empty()) return;
  // Subtracting the maximum makes the largest term 1, so the sum cannot underflow to zero: {-400,
  // -401} becomes {1, 0.1}, then about {0.909, 0.091}.
  const double m = *std::max_element(v.begin(), v.end());
  double s = 0;
  for (double& x : v) {
    x = std::pow(10.0, x - m);
    s += x;
  }
  for (double& x : v) {
    x /= s;
    if (toLog10) x = std::log10(x);
  }
}

// Needs n of at least 1, since the maximum is dereferenced. Two values of -400 give about -399.7,
// though 10^-400 itself is zero in a double.
double log10SumLog10(const double* v, size_t n) {
  const double m = *std::max_element(v, v + n);
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += std::pow(10.0, v[i] - m);
  return m + std::log10(s);
}

// Unlike log10SumLog10 it returns the plain sum, which can still underflow when the maximum is
// very low.
double sumLog10(const double* v, size_t n) {
  const double m = *std::max_element(v, v + n);
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += std::pow(10.0, v[i] - m);
  return std::pow(10.0, m) * s;
}

void BayesianMultivariateGaussian::precomputeInverse() {
  std::vector<double> a(sigma);
  if (lapack::potrf(a.data(), dim) != 0) throw std::domain_error("Singular matrix");
  if (lapack::potri(a.data(), dim) != 0) throw std::domain_error("Failed matrix inverse");
  // potri fills just one triangle. sigmaInverse is replaced only after both steps succeed, so a
  // throw leaves the old inverse in place.
  mirrorUpper(a, dim);
  sigmaInverse.swap(a);
}

void BayesianMultivariateGaussian::precomputeDenominatorForEvaluation() {
  precomputeInverse();
  refreshInverseRows();
  cachedDenomLog10 = -(dim / 2.0) * kLog10TwoPi - 0.5 * choleskyLogDet(sigma, dim, std::log10);
  // With dim 3, a component holding a weight below 4 has too little data for a reliable
  // covariance, so its density is capped; HUGE_VAL means no cap.
  maxLog10 = probSum < dim + 1 ? floorPeakLog10(dim) : HUGE_VAL;
}

void BayesianMultivariateGaussian::precomputeDenominatorForVariationalBayes(double sumLambda) {
  precomputeInverse();
  // sigma is an unnormalized scatter here, so the expected precision is hp_a times its inverse.
  for (double& v : sigmaInverse) v *= hp_a;
  refreshInverseRows();
  maxLog10 = HUGE_VAL;
  double e = 0;
  // Sum for the expected log determinant of the precision; hp_a must exceed dim - 1 to keep each
  // digamma argument positive.
  for (int k = 0; k < dim; ++k) e += DPSI((hp_a - k) * 0.5);
  const double lnDet = choleskyLogDet(sigma, dim, std::log);
  const double t = 0.5 * ((e - lnDet) + dim * kLn2);
  cachedDenomLog10 = ((DPSI(hp_lambda) - DPSI(sumLambda)) + t + (-dim) / (2 * hp_b)) / kLn10;
}

double BayesianMultivariateGaussian::evaluateDatumLog10(const double* x) const {
  double stack[kStackDim];
  std::vector<double> heap;
  double* d = stack;
  if (dim > kStackDim) {
    heap.resize(static_cast<size_t>(dim));
    d = heap.data();
  }
  for (int i = 0; i < dim; ++i) d[i] = x[i] - mu[i];
  double q = 0;
  for (int i = 0; i < dim; ++i) {
    const double* row = sigmaInverseRows[i];
    double s = 0;
    for (int j = 0; j < dim; ++j) s += row[j] * d[j];
    // q is the squared Mahalanobis distance: in one dimension with variance 4 and an offset of 2,
    // q = 0.25 * 2 * 2 = 1, which lowers the result by 0.217.
    q += s * d[i];
  }
  const double log10Density = cachedDenomLog10 - kHalfLog10E * q;
  // A NaN stays NaN: it marks the model unusable.
  return log10Density > maxLog10 ? maxLog10 : log10Density;
}

double BayesianMultivariateGaussian::distanceSquared(const double* x) const {
  double s = 0;
  for (int i = 0; i < dim; ++i) {
    const double d = mu[i] - x[i];
    s += d * d;
  }
  return s;
}

bool BayesianMultivariateGaussian::regularize(double eps) {
  bool ok = false;
  // Each failed attempt adds eps to the diagonal, so the third one tests sigma plus 2 * eps. A
  // negative info means a bad argument, which no eps can cure.
  for (int attempt = 0; attempt < dim; ++attempt) {
    std::vector<double> a(sigma);
    const int info = lapack::potrf(a.data(), dim);
    if (info == 0) {
      ok = true;
      break;
    }
    if (info < 0) break;
    for (int i = 0; i < dim; ++i) sigma[static_cast<size_t>(i) * dim + i] += eps;
  }
  // Throws std::domain_error if sigma still cannot be factorized.
  precomputeInverse();
  return ok;
}

bool BayesianMultivariateGaussian::floorEigenvalues(double floor) {
  if (dim <= 0) return false;
  // sigma is symmetric: its left singular vectors are eigenvectors, and
  // u' sigma u is the eigenvalue with its sign (a rounding negative one
  // has a positive singular value).
  std::vector<double> a(sigma), s(static_cast<size_t>(dim)), u(static_cast<size_t>(dim) * dim);
  if (lapack::gesvd('S', 'N', dim, dim, a.data(), s.data(), u.data(), nullptr) != 0) return false;
  std::vector<double> lifted(sigma);
  bool changed = false;
  for (int k = 0; k < dim; ++k) {
    const double* v = u.data() + static_cast<size_t>(k) * dim;  // column k
    double lambda = 0;
    for (int i = 0; i < dim; ++i) {
      double row = 0;
      for (int j = 0; j < dim; ++j) row += sigma[static_cast<size_t>(i) * dim + j] * v[j];
      lambda += v[i] * row;
    }
    if (!(lambda < floor)) continue;
    changed = true;
    // Adding (floor - lambda) * v * v' raises this eigenvalue to the floor and leaves the others
    // as they are: 0.001 with a floor of 0.01 gains 0.009. The cached inverse is not refreshed, so
    // callers must precompute again after a true result.
    const double add = floor - lambda;
    for (int i = 0; i < dim; ++i)
      for (int j = i; j < dim; ++j) lifted[static_cast<size_t>(i) * dim + j] += add * v[i] * v[j];
  }
  if (!changed) return false;
  mirrorUpper(lifted, dim);
  sigma.swap(lifted);
  return true;
}

void BayesianMultivariateGaussian::resetAccumulators(int numChunks, bool plain) {
  probSum = plain ? 0 : 1e-10;
  std::fill(mu.begin(), mu.end(), 0.0);
  std::fill(sigma.begin(), sigma.end(), 0.0);
  std::fill(wishart.begin(), wishart.end(), 0.0);
  std::fill(sumSigma.begin(), sumSigma.end(), 0.0);
  const size_t n = static_cast<size_t>(numChunks);
  chunkProbSum.assign(n, 0.0);
  chunkMu.assign(n, std::vector<double>(static_cast<size_t>(dim), 0.0));
  chunkSigma.assign(n, std::vector<double>(static_cast<size_t>(dim) * dim, 0.0));
}

void BayesianMultivariateGaussian::finishMean(int numChunks, const std::vector<double>& priorMean, double beta0) {
  for (int c = 0; c < numChunks; ++c) {
    // Chunks are added in index order, so rounding does not depend on which chunk was finished
    // first.
    probSum += chunkProbSum[c];
    for (int j = 0; j < dim; ++j) mu[j] += chunkMu[c][j];
  }
  if (probSum < 1e-10) probSum = 1e-10;
  for (double& m : mu) m /= probSum;
  // With beta0 = 1 and probSum = 3 the data weigh 0.75 and the prior 0.25. mu stays the pure data
  // mean until finishCovariance blends it, because the wishart term needs its distance from the
  // prior mean.
  dataWeight = probSum / (beta0 + probSum);
  priorWeight = 1 - dataWeight;
  const double w = dataWeight * beta0;
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j)
      wishart[static_cast<size_t>(i) * dim + j] = (mu[j] - priorMean[j]) * ((mu[i] - priorMean[i]) * w);
}

void BayesianMultivariateGaussian::finishCovariance(int numChunks, const std::vector<double>& priorMean,
                                                    const std::vector<double>& priorScale, bool plain, double beta0,
                                                    double alpha0, double nu0) {
  const size_t cells = static_cast<size_t>(dim) * dim;
  for (int c = 0; c < numChunks; ++c)
    for (size_t i = 0; i < cells; ++i) sumSigma[i] += chunkSigma[c][i];
  // Only the upper triangle of the chunk sums counts.
  mirrorUpper(sumSigma, dim);
  for (size_t i = 0; i < cells; ++i) sigma[i] += sumSigma[i];
  for (size_t i = 0; i < cells; ++i) sigma[i] += priorScale[i];
  for (size_t i = 0; i < cells; ++i) sigma[i] += wishart[i];
  for (int i = 0; i < dim; ++i) mu[i] = priorWeight * priorMean[i] + dataWeight * mu[i];
  // The plain form divides down to a covariance; otherwise sigma stays a scatter and the
  // hyperparameters carry the weight.
  if (plain) {
    for (double& v : sigma) v /= probSum;
  } else {
    hp_a = nu0 + probSum;
    hp_b = beta0 + probSum;
    hp_lambda = probSum + alpha0;
  }
}

void BayesianMultivariateGaussian::initRandomMu(JavaUtil::Random& rng) {
  // Uniform in [-4, 4).
  for (int i = 0; i < dim; ++i) mu[i] = 8 * rng.nextDouble() - 4;
}

void BayesianMultivariateGaussian::initRandomSigma(JavaUtil::Random& rng) {
  std::vector<double> r(static_cast<size_t>(dim) * dim, 0.0);
  for (int i = 0; i < dim; ++i)
    for (int j = i; j < dim; ++j) {
      // Diagonal entries have a magnitude of at least 0.55, so the triangular r is invertible and
      // r * r' is positive definite. The order of draws fixes the result for a given seed.
      double v = 1.25 * rng.nextDouble() + 0.55;
      if (rng.nextBoolean()) v = -v;
      r[static_cast<size_t>(j) * dim + i] = v;
    }
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) {
      double s = 0;
      for (int k = 0; k < dim; ++k) s += r[static_cast<size_t>(i) * dim + k] * r[static_cast<size_t>(j) * dim + k];
      sigma[static_cast<size_t>(i) * dim + j] = s;
    }
}

void BayesianMultivariateGaussian::print(FILE* out, const char* prefix) const {
  std::vector<double> lu(sigma);
  std::vector<int> ipiv(static_cast<size_t>(std::max(dim, 1)), 0);
  double det = 1;
  if (dim > 0) {
    (void)lapack::getrf(lu.data(), dim, ipiv.data());
    for (int i = 0; i < dim; ++i) {
      det *= lu[static_cast<size_t>(i) * dim + i];
      // Pivots are 1-based, and each row swap flips the determinant's sign. LU also handles a
      // sigma that Cholesky would reject.
      if (ipiv[i] != i + 1) det = -det;
    }
  }
  std::fprintf(out,
               QM_FMT("%shp_a = %g, hp_b = %g, hp_lambda = %g, probSum = %g, cachedDenomLog10 = %g, det = %g\n"),
               prefix, hp_a, hp_b, hp_lambda, probSum, cachedDenomLog10, det);
  char cell[64];
  std::string line = std::string(prefix) + "mu = [ ";
  for (int i = 0; i < dim; ++i) {
    std::snprintf(cell, sizeof cell, "%5.6f\t", mu[i]);
    line += cell;
  }
  if (!line.empty() && line.back() == '\t') line.replace(line.size() - 1, 1, " ]");
  std::fprintf(out, "%s\n", line.c_str());
  for (int i = 0; i < dim; ++i) {
    line = i == 0 ? std::string(prefix) + "sigma = " : "        " + std::string(prefix);
    for (int j = 0; j < dim; ++j) {
      std::snprintf(cell, sizeof cell, j + 1 < dim ? "%5.6f\t" : "%5.6f", sigma[static_cast<size_t>(i) * dim + j]);
      line += cell;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}
