#pragma once
// One component of a recalibration mixture model: mean and covariance over
// the annotation space, the cached inverse and normalising term behind its
// log10 density, and the variational-Bayes hyperparameters with the
// per-component half of the M-step. Matrices are dense, row-major and
// small (one row per annotation); factorisations go to LAPACK.
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/math/java_random.h"

class MultivariateGaussian {
 public:
  explicit MultivariateGaussian(int dim);
  MultivariateGaussian(const MultivariateGaussian&) = delete;
  MultivariateGaussian& operator=(const MultivariateGaussian&) = delete;
  virtual ~MultivariateGaussian();

  int dim;
  std::vector<double> mu;            // dim
  std::vector<double> sigma;         // dim x dim, row-major
  std::vector<double> sigmaInverse;  // dim x dim, once an inverse is computed
  std::vector<const double*> sigmaInverseRows;

 protected:
  void refreshInverseRows();
};

// The narrowest a fitted covariance is in any direction, in normalised
// annotation units (a hundredth of the training sites' spread); also what
// is added to the diagonal of one that does not factorise.
inline constexpr double kCovarianceFloor = 1e-4;

class BayesianMultivariateGaussian : public MultivariateGaussian {
 public:
  // The prior hyperparameters: Wishart degrees of freedom, mean precision
  // scale and Dirichlet count.
  BayesianMultivariateGaussian(int dim, double hp_a, double hp_b, double hp_lambda);

  // sigmaInverse from a Cholesky factorisation of sigma. Throws
  // std::domain_error "Singular matrix" or "Failed matrix inverse".
  void precomputeInverse();
  // The normalising term of an ordinary normal density, and the bound on
  // the density of a component fitted on too few points (maxLog10).
  void precomputeDenominatorForEvaluation();
  // The expected log weight and log precision of the variational posterior;
  // sumLambda is the sum of hp_lambda over the mixture.
  void precomputeDenominatorForVariationalBayes(double sumLambda);
  // cachedDenomLog10 - 0.5 log10(e) (x - mu)' sigmaInverse (x - mu), at
  // most maxLog10.
  double evaluateDatumLog10(const double* x) const;
  double distanceSquared(const double* x) const;
  // Adds eps to the diagonal until sigma factorises (at most dim times),
  // then computes the inverse, which throws when it still does not.
  bool regularize(double eps);
  // Raises every eigenvalue of sigma below `floor` to `floor`, along its own
  // eigenvector; the other directions keep their variance. A component whose
  // sites share one value of an annotation (a discrete one, or too few sites
  // for a covariance over dim annotations) has a variance near zero there,
  // and its density falls off so steeply beside that value that the log
  // odds of the sites around reach 1e15. Returns whether sigma changed: it
  // is left as it is, to the bit, when no eigenvalue is below the floor (or
  // when it cannot be decomposed; regularize then fails it).
  bool floorEigenvalues(double floor);

  // The accumulation of one M-step, chunk by chunk: the chunk jobs fill
  // chunkProbSum, chunkMu and chunkSigma, and the two finish steps reduce
  // them in chunk order.
  void resetAccumulators(int numChunks, bool plain);
  void finishMean(int numChunks, const std::vector<double>& priorMean, double beta0);
  void finishCovariance(int numChunks, const std::vector<double>& priorMean, const std::vector<double>& priorScale,
                        bool plain, double beta0, double alpha0, double nu0);

  void initRandomMu(JavaUtil::Random& rng);
  // sigma = R R' for a random lower-triangular R with entries of magnitude
  // in [0.55, 1.8).
  void initRandomSigma(JavaUtil::Random& rng);

  void print(FILE* out, const char* prefix) const;

  double probSum = 0;
  double hp_a;
  double hp_b;
  double hp_lambda;
  double cachedDenomLog10 = 0;
  // The highest log10 density the component gives. A component fitted on
  // fewer points than a covariance over dim annotations needs (dim + 1)
  // has a singular scatter: when rounding lets it factorise anyway, its
  // inverse is noise and its density has no bound. It gives at most the
  // peak of a Gaussian of variance kCovarianceFloor in every annotation,
  // the narrowest the regularisation makes (floorEigenvalues keeps a fitted
  // model below it); a component of enough points is not bounded.
  double maxLog10 = HUGE_VAL;
  std::vector<double> wishart;   // dim x dim
  std::vector<double> sumSigma;  // dim x dim
  double dataWeight = 0;
  double priorWeight = 1;
  std::vector<double> chunkProbSum;
  std::vector<std::vector<double>> chunkMu;
  std::vector<std::vector<double>> chunkSigma;  // upper triangle filled
};

// m[i][j] = m[j][i] below the diagonal of the n x n matrix m.
void mirrorUpper(std::vector<double>& m, int n);

// log |m| in the base of `f` (std::log or std::log10) from a Cholesky
// factorisation; a matrix that does not factorise prints a warning and
// gives f(DBL_MIN).
double choleskyLogDet(const std::vector<double>& m, int n, double (*f)(double));

// The log10 density at its mean of an n-dimensional Gaussian of variance
// kCovarianceFloor in every dimension.
double floorPeakLog10(int n);

// v scaled to sum 1 from log10 values, or back to log10 with toLog10.
void normalizeFromLog10(std::vector<double>& v, bool toLog10);
// log10 of the sum of 10^v, without overflow.
double log10SumLog10(const double* v, size_t n);
// The sum of 10^v.
double sumLog10(const double* v, size_t n);
