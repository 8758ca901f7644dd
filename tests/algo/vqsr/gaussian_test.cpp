// One mixture component: log determinants, inverses and normalising terms
// against hand computations, the regularisation, the random start, the
// M-step halves, the log10 helpers and the debug print.
#include "algo/vqsr/gaussian.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/math/digamma.h"

namespace {

using Matrix = std::vector<double>;

Matrix identity(int n) {
  Matrix m(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) m[static_cast<size_t>(i) * n + i] = 1;
  return m;
}

// L L' for the lower-triangular L below: log det = 2 (ln 2 + ln 3 + ln 1.5).
const Matrix kL = {2, 0, 0, 1, 3, 0, 0.5, -1, 1.5};
Matrix handSpd() {
  Matrix m(9, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i * 3 + j] += kL[i * 3 + k] * kL[j * 3 + k];
  return m;
}

TEST(GaussianComponent, IdentityHasLogDetZeroAndTheStandardNormalTerm) {
  for (int dim : {1, 3, 6}) {
    SCOPED_TRACE(dim);
    BayesianMultivariateGaussian g(dim, 20, 1, 0.001);
    g.sigma = identity(dim);
    EXPECT_EQ(choleskyLogDet(g.sigma, dim, std::log10), 0.0);
    EXPECT_EQ(choleskyLogDet(g.sigma, dim, std::log), 0.0);
    g.precomputeDenominatorForEvaluation();
    EXPECT_NEAR(g.cachedDenomLog10, -dim * 0.3990899341790575, 1e-15);
    EXPECT_EQ(g.sigmaInverse, identity(dim));
  }
}

TEST(GaussianComponent, CholeskyLogDetOfAHandMatrixInBothBases) {
  const Matrix m = handSpd();
  struct Case {
    const char* name;
    double (*f)(double);
  } cases[] = {{"ln", std::log}, {"log10", std::log10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(choleskyLogDet(m, 3, c.f), 2 * (c.f(2) + c.f(3) + c.f(1.5)), 1e-13);
  }
}

TEST(GaussianComponent, CholeskyLogDetOfANonPositiveMatrixWarnsAndGivesTheSmallestNormal) {
  const Matrix m = {1, 2, 2, 1};
  testing::internal::CaptureStderr();
  const double v = choleskyLogDet(m, 2, std::log10);
  const double ln = choleskyLogDet(m, 2, std::log);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v, std::log10(2.2250738585072014e-308));
  EXPECT_NEAR(v, -307.65, 0.01);
  EXPECT_NEAR(ln, -708.40, 0.01);
  EXPECT_EQ(err, "Cholesky factorization failed (info = 2)\nCholesky factorization failed (info = 2)\n");
}

TEST(GaussianComponent, InverseOfAHandMatrixAndSingularOnes) {
  BayesianMultivariateGaussian g(3, 20, 1, 0.001);
  g.sigma = handSpd();
  g.precomputeInverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += g.sigma[i * 3 + k] * g.sigmaInverse[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1 : 0, 1e-12) << i << "," << j;
    }
  for (const Matrix& bad : {Matrix(9, 0.0), Matrix{1, 2, 0, 2, 1, 0, 0, 0, 1}}) {
    g.sigma = bad;
    try {
      g.precomputeInverse();
      ADD_FAILURE() << "no exception";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "Singular matrix");
    }
  }
}

TEST(GaussianComponent, RegularizeAddsEpsUntilTheMatrixFactorises) {
  const double eps = 1e-4;
  struct Case {
    const char* name;
    double middle;  // the one diagonal entry that is not 1
    int additions;
  } cases[] = {{"already positive", 1, 0}, {"one step", -0.5e-4, 1}, {"two steps", -1.5e-4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BayesianMultivariateGaussian g(3, 20, 1, 0.001);
    g.sigma = identity(3);
    g.sigma[4] = c.middle;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(g.regularize(eps));
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(g.sigma[0], 1 + c.additions * eps);
    EXPECT_DOUBLE_EQ(g.sigma[4], c.middle + c.additions * eps);
    EXPECT_DOUBLE_EQ(g.sigma[8], 1 + c.additions * eps);
    EXPECT_EQ(g.sigma[1], 0.0);
  }
  BayesianMultivariateGaussian g(3, 20, 1, 0.001);
  g.sigma = identity(3);
  g.sigma[4] = -1;  // dim additions are not enough
  EXPECT_THROW(g.regularize(eps), std::domain_error);
}

TEST(GaussianComponent, RandomSigmaIsSymmetricPositiveWithLargeDiagonal) {
  for (int seed : {1, 7, 47382911}) {
    for (int dim : {1, 4, 8}) {
      SCOPED_TRACE(std::to_string(seed) + "/" + std::to_string(dim));
      JavaUtil::Random rng(seed);
      BayesianMultivariateGaussian g(dim, 20, 1, 0.001);
      g.initRandomSigma(rng);
      g.initRandomMu(rng);
      for (int i = 0; i < dim; ++i) {
        EXPECT_GE(g.sigma[i * dim + i], 0.3025);
        EXPECT_GE(g.mu[i], -4);
        EXPECT_LT(g.mu[i], 4);
        for (int j = 0; j < dim; ++j) EXPECT_EQ(g.sigma[i * dim + j], g.sigma[j * dim + i]);
      }
      EXPECT_GT(choleskyLogDet(g.sigma, dim, std::log), std::log(2.2250738585072014e-308));
    }
  }
  // The first element takes one nextDouble and one nextBoolean.
  JavaUtil::Random a(5), b(5);
  BayesianMultivariateGaussian g(1, 20, 1, 0.001);
  g.initRandomSigma(a);
  double v = 1.25 * b.nextDouble() + 0.55;
  if (b.nextBoolean()) v = -v;
  EXPECT_EQ(g.sigma[0], v * v);
  EXPECT_EQ(a.state(), b.state());
}

TEST(GaussianComponent, Log10Helpers) {
  std::vector<double> v{-1000, -1000};
  normalizeFromLog10(v, false);
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.5}));
  v = {-1000, -1000};
  normalizeFromLog10(v, true);
  EXPECT_EQ(v, (std::vector<double>{std::log10(0.5), std::log10(0.5)}));
  std::vector<double> empty;
  normalizeFromLog10(empty, true);
  EXPECT_TRUE(empty.empty());
  const double w[] = {-1000, -1000};
  EXPECT_NEAR(log10SumLog10(w, 2), -1000 + std::log10(2.0), 1e-12);
  const double u[] = {0, 1, 2};
  EXPECT_NEAR(sumLog10(u, 3), 111, 1e-12);
  EXPECT_NEAR(log10SumLog10(u, 3), std::log10(111.0), 1e-14);
}

TEST(GaussianComponent, FinishMeanWithoutResponsibilitiesFloorsTheSum) {
  BayesianMultivariateGaussian g(2, 20, 1, 0.001);
  g.mu = {3, 4};
  g.resetAccumulators(3, true);
  g.finishMean(3, {0, 0}, 0);
  EXPECT_EQ(g.probSum, 1e-10);
  EXPECT_EQ(g.mu, (std::vector<double>{0, 0}));
}

TEST(GaussianComponent, FinishCovarianceUpdatesHyperparametersOnlyInTheVariationalForm) {
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain);
    BayesianMultivariateGaussian g(2, 20, 1, 0.001);
    g.resetAccumulators(2, plain);
    // Two chunks: responsibilities 1 and 3 at points (1, 2) and (3, 2).
    g.chunkProbSum = {1, 3};
    g.chunkMu = {{1, 2}, {9, 6}};
    g.finishMean(2, {0, 0}, plain ? 0 : 1);
    g.chunkSigma = {{1, 0.5, 0, 2}, {3, 1, 0, 4}};
    const Matrix scale = plain ? Matrix(4, 0.0) : Matrix{0.005, 0, 0, 0.005};
    g.finishCovariance(2, {0, 0}, scale, plain, plain ? 0 : 1, 0.001, 20);
    const double n = 4 + (plain ? 0 : 1e-10);
    if (plain) {
      EXPECT_EQ(g.hp_a, 20);
      EXPECT_EQ(g.hp_b, 1);
      EXPECT_EQ(g.hp_lambda, 0.001);
      EXPECT_EQ(g.mu, (std::vector<double>{2.5, 2}));
      EXPECT_DOUBLE_EQ(g.sigma[0], 4 / n);
      EXPECT_DOUBLE_EQ(g.sigma[1], 1.5 / n);
      EXPECT_DOUBLE_EQ(g.sigma[2], 1.5 / n);
      EXPECT_DOUBLE_EQ(g.sigma[3], 6 / n);
    } else {
      EXPECT_DOUBLE_EQ(g.hp_a, 20 + n);
      EXPECT_DOUBLE_EQ(g.hp_b, 1 + n);
      EXPECT_DOUBLE_EQ(g.hp_lambda, n + 0.001);
      // Shrunk towards the prior mean 0 by N / (1 + N).
      EXPECT_NEAR(g.mu[0], 2.5 * n / (1 + n), 1e-9);
      // Scatter + prior scale + the shrinkage term N / (1 + N) e e'.
      EXPECT_NEAR(g.sigma[0], 4 + 0.005 + 2.5 * 2.5 * n / (1 + n), 1e-9);
      EXPECT_NEAR(g.sigma[1], 1.5 + 2.5 * 2 * n / (1 + n), 1e-9);
    }
  }
}

TEST(GaussianComponent, VariationalDenominatorMatchesAHandComputation) {
  BayesianMultivariateGaussian g(3, 25, 3, 2.5);
  g.sigma = handSpd();
  g.precomputeDenominatorForVariationalBayes(10);
  const double lnDet = 2 * (std::log(2.0) + std::log(3.0) + std::log(1.5));
  const double e = DPSI(12.5) + DPSI(12) + DPSI(11.5);
  const double expected = ((DPSI(2.5) - DPSI(10)) + 0.5 * (e - lnDet + 3 * std::log(2.0)) - 3 / 6.0) / std::log(10.0);
  EXPECT_NEAR(g.cachedDenomLog10, expected, 1e-12);
  BayesianMultivariateGaussian plainInverse(3, 25, 3, 2.5);
  plainInverse.sigma = handSpd();
  plainInverse.precomputeInverse();
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(g.sigmaInverse[i], 25 * plainInverse.sigmaInverse[i], 1e-12);
  // The density: the denominator minus half the scaled quadratic form.
  const double x[] = {1, 0, 0};
  EXPECT_NEAR(g.evaluateDatumLog10(x), expected - 0.5 * std::log10(std::exp(1.0)) * g.sigmaInverse[0], 1e-12);
}

TEST(GaussianComponent, EvaluationDensityIsTheNormalDensity) {
  BayesianMultivariateGaussian g(1, 20, 1, 0.001);
  g.mu = {1};
  g.sigma = {4};
  g.precomputeDenominatorForEvaluation();
  const double x[] = {3};
  // N(3; 1, 4) = exp(-0.5) / sqrt(2 pi 4)
  EXPECT_NEAR(g.evaluateDatumLog10(x), std::log10(std::exp(-0.5) / std::sqrt(8 * M_PI)), 1e-14);
  EXPECT_EQ(g.distanceSquared(x), 4);
}

// A component fitted on fewer points than a covariance needs (dim + 1) has
// a singular scatter; when rounding lets it factorise, its density has no
// bound. It gives at most the peak of the floor covariance, and below that
// its own density; a component of enough points keeps its own.
TEST(GaussianComponent, AComponentOfTooFewPointsIsNoDenserThanTheFloorCovariance) {
  const double peakOfOwn = -std::log10(2 * M_PI) - 0.5 * std::log10(1e-12);
  const double peakOfFloor = -std::log10(2 * M_PI) - std::log10(kCovarianceFloor);
  struct Case {
    const char* what;
    double probSum;
    double atMean;
  };
  const Case cases[] = {
      {"two points over two annotations", 2.0, peakOfFloor},
      {"no point", 0.0, peakOfFloor},
      {"three points", 3.0, peakOfOwn},
  };
  const double mean[] = {0, 0};
  const double across[] = {1e-3, -1e-3};  // off the line the two points span
  BayesianMultivariateGaussian reference(2, 20, 1, 0.001);
  reference.probSum = 3;
  reference.mu = {0, 0};
  reference.sigma = {1, 1, 1, 1 + 1e-12};
  reference.precomputeDenominatorForEvaluation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BayesianMultivariateGaussian g(2, 20, 1, 0.001);
    g.probSum = c.probSum;
    g.mu = {0, 0};
    // Nearly the scatter of two points: determinant 1e-12.
    g.sigma = {1, 1, 1, 1 + 1e-12};
    g.precomputeDenominatorForEvaluation();
    EXPECT_NEAR(g.evaluateDatumLog10(mean), c.atMean, 1e-3);
    EXPECT_EQ(g.evaluateDatumLog10(across), reference.evaluateDatumLog10(across));
    EXPECT_LT(g.evaluateDatumLog10(across), -1e5);
  }
  // The floor's own peak is the bound to the last bit: a component
  // regularised to the floor is not cut.
  BayesianMultivariateGaussian regularised(3, 20, 1, 0.001);
  regularised.probSum = 1;
  regularised.sigma = {kCovarianceFloor, 0, 0, 0, kCovarianceFloor, 0, 0, 0, kCovarianceFloor};
  regularised.precomputeDenominatorForEvaluation();
  EXPECT_EQ(regularised.maxLog10, regularised.cachedDenomLog10);
  EXPECT_EQ(floorPeakLog10(3), regularised.cachedDenomLog10);
}

// A covariance near singular in one direction (sites sharing one value of
// an annotation, or too few of them to span the space) is raised to the
// floor there and kept in the others; one at or above the floor everywhere
// is left to the bit. Eigenvectors here: (r, r) and (r, -r), or any.
TEST(GaussianComponent, FloorEigenvaluesRaisesOnlyTheDirectionsBelowTheFloor) {
  const double r = std::sqrt(0.5);
  struct Case {
    const char* what;
    Matrix sigma;  // 2 x 2
    bool changed;
    double along;   // the variance along (r, r) afterwards
    double across;  // and along (r, -r)
  };
  const Case cases[] = {
      {"a near-constant difference", {1, 1, 1, 1 + 1e-12}, true, 2 + 0.5e-12, kCovarianceFloor},
      {"a rounding-negative eigenvalue", {1, 1, 1, 1 - 1e-12}, true, 2 - 0.5e-12, kCovarianceFloor},
      {"no point", {0, 0, 0, 0}, true, kCovarianceFloor, kCovarianceFloor},
      {"regularised to the floor", {kCovarianceFloor, 0, 0, kCovarianceFloor}, false, kCovarianceFloor,
       kCovarianceFloor},
      {"well conditioned", {2, 1, 1, 2}, false, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BayesianMultivariateGaussian g(2, 20, 1, 0.001);
    g.sigma = c.sigma;
    EXPECT_EQ(g.floorEigenvalues(kCovarianceFloor), c.changed);
    if (!c.changed) {
      EXPECT_EQ(g.sigma, c.sigma);  // to the bit
    }
    const auto variance = [&g](double a, double b) {
      return a * (a * g.sigma[0] + b * g.sigma[1]) + b * (a * g.sigma[2] + b * g.sigma[3]);
    };
    EXPECT_NEAR(variance(r, r), c.along, 1e-15 * c.along);
    EXPECT_NEAR(variance(r, -r), c.across, 1e-12 * c.across);
    EXPECT_EQ(g.sigma[1], g.sigma[2]);
  }
  // Where one unit across the shared value cost 0.5 log10(e) / 0.5e-12 in
  // log10 density, it costs that of the floor.
  BayesianMultivariateGaussian g(2, 20, 1, 0.001);
  g.probSum = 500;
  g.mu = {0, 0};
  g.sigma = cases[0].sigma;
  ASSERT_TRUE(g.floorEigenvalues(kCovarianceFloor));
  g.precomputeDenominatorForEvaluation();
  const double mean[] = {0, 0}, across[] = {r, -r};
  const double cost = g.evaluateDatumLog10(mean) - g.evaluateDatumLog10(across);
  EXPECT_NEAR(cost, 0.5 * std::log10(std::exp(1.0)) / kCovarianceFloor, 1e-6);
}

TEST(GaussianComponent, PrintSpellsTheComponent) {
  BayesianMultivariateGaussian g(2, 20, 1, 0.001);
  g.probSum = 0.5;
  g.mu = {1, -0.5};
  g.sigma = {2, 1, 1, 3};
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  g.print(f, "    ");
  std::fclose(f);
  const std::string text(buf, len);
  std::free(buf);
  EXPECT_EQ(text,
            "    hp_a = 20, hp_b = 1, hp_lambda = 0.001, probSum = 0.5, cachedDenomLog10 = 0, det = 5\n"
            "    mu = [ 1.000000\t-0.500000 ]\n"
            "    sigma = 2.000000\t1.000000\n"
            "            1.000000\t3.000000\n");
  // A row exchange in the factorisation flips the sign back.
  g.sigma = {1, 3, 3, 2};
  f = open_memstream(&buf, &len);
  g.print(f, "");
  std::fclose(f);
  EXPECT_NE(std::string(buf, len).find("det = -7\n"), std::string::npos) << buf;
  std::free(buf);
}

}  // namespace
