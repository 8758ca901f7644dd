#pragma once
// The allele-fraction model of the somatic filters: how likely a call's
// tumour read counts are if it is a true somatic variant (a mixture of
// allele-fraction clusters learned from the run's own calls), and how
// likely a somatic variant of a given type is a priori per callable site.
// The germline, slippage, contamination, tumour-evidence and normal-artifact
// filters weigh their other explanation against these two numbers.
//
// Priors, weights and likelihoods are natural logs.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/variant_getter.h"

class thread_coop;

// One accumulated ALT allele.
struct SomaticDatum {
  double tlod;              // TLOD in natural-log units
  int32_t alt_count;        // tumour AD of the allele
  int32_t depth;            // tumour AD of REF and of every non-symbolic ALT
  double artifact_prob;
  int32_t indel_length;     // ALT length minus REF length (a symbolic ALT counts 1)
  double non_somatic_prob;  // 1 - (1 - artifact) x (1 - non-somatic)
};

// One mixture component: a beta-binomial, or a binomial held as a narrow
// beta-binomial around its mean.
struct AlleleFractionCluster {
  enum Kind : int32_t { kBetaBinomial = 0, kBinomial = 1 };

  double alpha = 1;
  double beta = 1;
  double log_weight = 0;  // not normalised until the first EM step
  double mean = 0;        // binomial clusters only
  double learning_rate = 0.01;
  int64_t gradient_passes = 10;
  double log_normaliser = 0;      // lgamma(alpha + beta) - lgamma(alpha) - lgamma(beta)
  double relative_spread = 0.01;  // sd of a binomial cluster's fraction over its mean
  int32_t kind = kBetaBinomial;

  static AlleleFractionCluster betaBinomial(double alpha, double beta, double logWeight);
  static AlleleFractionCluster binomial(double mean, double logWeight);
  // Sets the shapes and keeps the normaliser current.
  void setShape(double a, double b);
  // A binomial cluster's mean (at most 1 - relative spread) and its shapes.
  void setMean(double m);
  // ln of the beta-binomial probability of k alt reads of n, without the weight.
  double log_likelihood(int32_t k, int32_t n) const;

  // Refits the shapes to the datums (in visiting order) with one weight each.
  void m_step(const std::vector<const SomaticDatum*>& datums, const std::vector<double>& weights);
  void fit_beta_binomial(const std::vector<const SomaticDatum*>& datums, const std::vector<double>& weights);
  void fit_binomial(const std::vector<const SomaticDatum*>& datums, const std::vector<double>& weights);
};

// The posterior of the other explanation, from x, the natural-log
// likelihood ratio of the somatic explanation over it, and lp, the
// natural-log somatic prior: (1 - e^lp) / (e^(x + lp) + 1 - e^lp); 0 at
// x = +inf and 1 at x = -inf.
double posterior_not_somatic(double x, double lp);

class SomaticClustering {
 public:
  explicit SomaticClustering(double callable);

  // Adds the record's ALT alleles: tumour AD and INFO TLOD, with one
  // artifact and one non-somatic probability per ALT. Alleles above the
  // probability threshold, symbolic ones and those without depth are not
  // stored. AD and TLOD counts that do not fit the alleles throw
  // InvalidArgument "Invalid VCF format with inconsistent number of fields
  // at CONTIG:POS" and store nothing.
  void accumulate(const VariantGetter& record, const std::string& tumorSample,
                  const std::vector<double>& artifact_probs, const std::vector<double>& non_somatic_probs);
  // Appends the other model's data behind this one's, takes its prior
  // entries and adds its artifact count; clusters and settings stay.
  void merge(const SomaticClustering& other);
  // The same, taking the other model's data apart instead of copying it.
  void merge(SomaticClustering&& other);
  void merge_variant_priors(const SomaticClustering& other);

  void write_metadata(FILE* out) const;
  std::string metadata() const;

  // Mixture log likelihood of k alt reads of n.
  double log_likelihood(int32_t k, int32_t n) const;
  // Per cluster: log weight + log likelihood; in log10 when either flag is
  // set, and as probabilities summing to 1 when normalise is set.
  std::vector<double> cluster_log_likelihoods(int32_t k, int32_t n, bool normalise, bool log10) const;
  std::vector<double> cluster_responsibilities(int32_t k, int32_t n) const;
  // The prior of a variant type (0 SNV, -L deletion, +L insertion of L
  // bases); the SNV prior is spread over the three other bases. A length
  // outside the table takes its smallest entry, which a model of one thread
  // stores under that length; a shared model leaves its table as it is.
  double log_variant_prior(int32_t indelLength);
  double probability_of_sequencing_error(const SomaticDatum& datum);
  // (1 - artifact) x (1 - non-somatic) x (1 - sequencing error).
  double somatic_probability(const SomaticDatum& datum);

  // After a learning pass: over the contigs in this order, discovers the
  // clusters once, refines them by EM, updates the priors from the callable
  // count and the artifact evidence, then drops the accumulated data. A
  // model without data stays as it is.
  void fit(const std::vector<std::string>& contigs);
  void discover_clusters();
  void em_step(bool updatePriors);
  // Allele fractions at every 1/count of the somatic weight, ascending and
  // more than 1e-10 apart, the last below 1.
  std::vector<double> compute_af_quantiles(int32_t count);
  // The allele fraction of the first datum, in the order of
  // compute_af_quantiles, at which the cumulative somatic weight exceeds
  // share x the total; 0 without datums. A discovered peak must reach the
  // quantile of threshold_quantile_fraction.
  double weight_quantile(double share);
  // (fraction of the highest density, mass) of every region between
  // valleys of the density y at the ascending points x.
  std::vector<std::pair<double, double>> identify_peaks(const std::vector<double>& af_quantiles,
                                                        const std::vector<double>& background_quantiles) const;
  // The accumulated datums: contigs in contig order, positions ascending.
  std::vector<const SomaticDatum*> visiting_order() const;

  // Marks the model shared by the threads of the predicting pass: from then
  // on no query changes it.
  void setShared(bool shared) { shared_ = shared; }
  bool isShared() const { return shared_; }

  int32_t max_indel_length = 10;
  std::map<int32_t, double> log_variant_priors;
  double log_variant_vs_artifact_prior;
  std::vector<AlleleFractionCluster> clusters;
  int32_t peak_iterations = 5;
  int32_t em_steps = 5;
  double threshold_quantile_fraction = 0.1;  // the weight share a new peak must reach
  int32_t quantile_count = 50;
  double max_new_cluster_weight = 0.9;
  double callable;
  double high_af_alpha = 10.0, high_af_beta = 1.0;
  double initial_high_af_weight = 0.01;
  int32_t artifact_count = 0;
  double probability_threshold = 0.9;
  std::map<std::string, std::map<uint32_t, std::vector<SomaticDatum>>> data;
  bool fitted = false;
  std::vector<std::string> contig_order;
  // The fit spreads its per-datum sums and its clusters over this pool; its
  // results are the same with or without it (every sum keeps its order).
  thread_coop* pool = nullptr;

 private:
  // Runs job(from, to) over [0, n) on the pool in pieces, or at once here.
  void forEachChunk(size_t n, size_t step, const std::function<void(unsigned, unsigned)>& job) const;
  // Every datum's somatic probability, in visiting order.
  std::vector<double> somatic_probabilities(const std::vector<const SomaticDatum*>& datums);
  // Every datum's (allele fraction, somatic weight), by fraction ascending,
  // equal fractions in visiting order.
  std::vector<std::pair<double, double>> weighted_fractions();
  // compute_af_quantiles and weight_quantile on fractions sorted already.
  std::vector<double> af_quantiles(const std::vector<std::pair<double, double>>& byFraction, int32_t count) const;
  static double weight_quantile(const std::vector<std::pair<double, double>>& byFraction, double share);

  bool shared_ = false;
  // During a fit: a copy of the datums in visiting order, which
  // visiting_order() hands out instead of the map's.
  std::vector<SomaticDatum> packed_;
};
