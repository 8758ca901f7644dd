#pragma once
// How well one sample's reads support a set of alleles whose fractions are
// unknown: the reads are a mixture over the alleles with Dirichlet-distributed
// mixing fractions, fitted by a mean-field variational approximation. It gives
// the posterior Dirichlet parameters, a lower bound of the log10 marginal
// likelihood of the reads ("evidence") and per-allele log10 odds. Every
// operation is a pure function of its arguments, safe on any thread.
//
// Likelihood matrices are flat, read-major: the entry of read r and allele a
// is at r * nAllele + a; allele 0 is the reference. Output vectors are
// resized by the operation.
#include <cstddef>
#include <vector>

class SomaticLikelihoodModel {
 public:
  // log10(e).
  static constexpr double kLog10E = 0.4342944819032518;
  // The fixed-point posterior stops here even when it has not settled.
  static constexpr int kMaxIterations = 1000;

  // psi(x) for x > 0: -gamma - 1/x up to 1e-5, the asymptotic series from 49
  // on, and the recurrence psi(x) = psi(x + 1) - 1/x in between.
  static double digamma(double x);
  // ln|Gamma(x)|, the value std::lgamma gives, without std::lgamma's store
  // into the process-wide sign variable: the engines' threads call it at
  // every position with alternate evidence, and that store is a data race
  // whose cache line bounces between their cores.
  static double lnGamma(double x);
  // (lnGamma(sum alpha) - sum lnGamma(alpha_i)) * log10(e).
  static double log10DirichletConstant(const std::vector<double>& alpha);
  // exp(psi(alpha_i) - psi(sum alpha)).
  static void expectedFractionWeights(const std::vector<double>& alpha, std::vector<double>& weights);
  // (psi(alpha_i) - psi(sum alpha)) * log10(e).
  static void log10ExpectedFractions(const std::vector<double>& alpha, std::vector<double>& out);
  // Each read's responsibilities under alpha, summed per allele.
  static void expectedAlleleCounts(size_t nRead, size_t nAllele, const std::vector<double>& likelihoods,
                                   const std::vector<double>& alpha, std::vector<double>& counts);
  // Each read's normalised likelihoods, summed per allele.
  static void flatAlleleCounts(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                               std::vector<double>& counts);
  // The posterior Dirichlet parameters: counts plus the prior, iterated until
  // they move by less than 0.001 of their sum (at most kMaxIterations rounds).
  static void getAlleleFractionsPosterior(size_t nRead, size_t nAllele, const std::vector<double>& likelihoods,
                                          const std::vector<double>& priorPseudocounts,
                                          std::vector<double>& posterior);
  // The variational lower bound of the log10 marginal likelihood. The
  // linear likelihoods may be scaled per read (only their ratios within a
  // row matter); the log10 ones are taken as they are.
  static double log10Evidence(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                              const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts);
  // One read's share of the evidence: z holds w_a * likelihood_a and is
  // normalised in place into the responsibilities; the result is
  // sum z_a * log10L_a less the entropy of the responsibilities of at
  // least 1e-8 (smaller ones still weigh their log10 likelihood).
  static double log10ReadTerm(size_t nAllele, double* z, const double* log10Row);
  // For each alternate allele, the evidence with it less the evidence
  // without it (nAllele - 1 values).
  static void log10OddsPerAllele(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                 std::vector<double>& log10Odds);
  // The log10 posterior of the germline hypothesis: x its own log10 factor,
  // y the factor it shares with the somatic one, f the population allele
  // frequency, p the log10 prior of a somatic event.
  static double log10GermlinePosterior(double x, double y, double f, double p);

  // 10^x of each row less the row's largest value, so that a read whose
  // every log10 likelihood lies below the double range still has a usable
  // row (its ratios are all the model reads).
  static void rowScaledLikelihoods(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                   std::vector<double>& likelihoods);
};
