/*
 * Models tumour read counts as a mixture of beta-binomial clusters and weighs that somatic
 * explanation against another one. The accumulate method stores the usable alleles by contig and
 * position, and merge joins the stores of several models. Queries sum the weighted clusters, and
 * posterior_not_somatic combines such a ratio with the prior from log_variant_prior. That lookup
 * may add to the prior table, so setShared(true) must come before threads query one model. Values
 * stay in natural logs except around the log10 helpers.
 */
#include "algo/tnfilter/somatic_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "algo/tnfilter/record_values.h"
#include "base/math/log_math.h"

namespace {

// This is log10(e): multiplying a natural log by it gives a log10, and dividing goes back.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kLn10 = 2.302585092994046;
constexpr double kLn3 = 1.0986122886681098;

// lgamma without the process-wide sign variable, so that the threads of the
// predicting pass can share a model.
double ln_gamma(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

double ln_beta(double a, double b) { return ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b); }

}  // namespace

AlleleFractionCluster AlleleFractionCluster::betaBinomial(double alpha, double beta, double logWeight) {
  AlleleFractionCluster c;
  c.log_weight = logWeight;
  c.setShape(alpha, beta);
  return c;
}

AlleleFractionCluster AlleleFractionCluster::binomial(double mean, double logWeight) {
  AlleleFractionCluster c;
  c.kind = kBinomial;
  c.log_weight = logWeight;
  c.setMean(mean);
  return c;
}

// Shapes must be changed through here, since log_likelihood uses the stored normaliser and would
// be wrong with a stale one.
void AlleleFractionCluster::setShape(double a, double b) {
  alpha = a;
  beta = b;
  log_normaliser = ln_gamma(a + b) - ln_gamma(a) - ln_gamma(b);
}

void AlleleFractionCluster::setMean(double m) {
  const double s = relative_spread;
  // Near a mean of 1 the concentration falls towards -1 and the shapes would turn negative; the
  // cap keeps beta just above 1. The mean must also be above 0, as it is a divisor below.
  if (m > 1 - s) m = 1 - s;
  mean = m;
  // A beta distribution of mean m and standard deviation s x m.
  double concentration = (1 - m) / (s * m * s) - 1;
  // For m = 0.5 and s = 0.01 the concentration is 9999 and both shapes are 4999.5, a standard
  // deviation of 0.005.
  double a = m * concentration;
  setShape(a, concentration - a);
}

// Needs 0 <= k <= n. With both shapes 1, every k is equally likely, so k = 2 of n = 10 gives
// ln(1/11).
double AlleleFractionCluster::log_likelihood(int32_t k, int32_t n) const {
  return log10_binomial_coef(n, k) / kLog10E + ln_gamma(k + alpha) + ln_gamma(n - k + beta) -
         ln_gamma(n + alpha + beta) + log_normaliser;
}

double posterior_not_somatic(double x, double lp) {
  // The limits, where the log10 normalisation would meet inf - inf.
  if (x == std::numeric_limits<double>::infinity()) return 0;
  if (x == -std::numeric_limits<double>::infinity()) return 1;
  // The two terms are the somatic and the other explanation, each weighted by its prior;
  // normalising makes them probabilities. With a prior of 1e-6 and a ratio of 1e6 both weigh about
  // 1, so the result is about 0.5.
  double terms[2] = {(x + lp) / kLn10, std::log10(1 - std::exp(lp))};
  normalize_log10(terms, terms + 2, false, false);
  return terms[1];
}

SomaticClustering::SomaticClustering(double callableSites)
    : log_variant_vs_artifact_prior(std::log(0.1)), callable(callableSites) {
  for (int32_t k = -max_indel_length; k <= max_indel_length; ++k)
    log_variant_priors[k] = k == 0 ? std::log(1e-6) : std::log(1e-7);
  // The order matters: metadata() labels cluster 0 as background and cluster 1 as high-AF by
  // position.
  clusters.push_back(AlleleFractionCluster::betaBinomial(1, 1, std::log(1 + initial_high_af_weight)));
  clusters.push_back(AlleleFractionCluster::betaBinomial(high_af_alpha, high_af_beta, std::log(initial_high_af_weight)));
}

void SomaticClustering::accumulate(const VariantGetter& record, const std::string& tumorSample,
                                   const std::vector<double>& artifact_probs,
                                   const std::vector<double>& non_somatic_probs) {
  std::vector<int> ad = getSampleInts(record, tumorSample, "AD", {});
  std::vector<double> tlods = getInfoDoubles(record, "TLOD", {});
  if (ad.empty() || tlods.empty()) return;
  const VCFRecord& r = *record.record;
  if (ad.size() != tlods.size() + 1 || tlods.size() != r.alts.size()) throwInconsistentFields(r.chrom, r.pos);
  if (artifact_probs.size() != tlods.size() || non_somatic_probs.size() != tlods.size())
    throw std::logic_error("artifact_probs.size() == tlods.size() && non_somatic_probs.size() == tlods.size()");
  // Depth is summed over all alleles before any is stored, because each datum carries the full
  // value. AD 30,5,2 with a symbolic second ALT gives 35.
  int32_t depth = ad[0];
  for (size_t j = 0; j < r.alts.size(); ++j)
    if (!isSymbolicAllele(r.alts[j])) depth += ad[j + 1];
  std::vector<SomaticDatum>* slot = nullptr;
  for (size_t j = 0; j < r.alts.size(); ++j) {
    if (isSymbolicAllele(r.alts[j])) continue;
    // This test comes first, so an allele above both thresholds still counts as an artifact; one
    // that is only non-somatic is dropped uncounted.
    if (artifact_probs[j] > probability_threshold) {
      ++artifact_count;
      continue;
    }
    if (non_somatic_probs[j] > probability_threshold) continue;
    // Without reads the allele fraction is undefined: such an allele tells
    // the clusters nothing and would break the order of their quantiles.
    if (depth <= 0) continue;
    // The entry is created on the first allele worth storing, so a record without one leaves no
    // empty position in the map.
    if (!slot) slot = &data[r.chrom][static_cast<uint32_t>(r.pos)];
    slot->push_back({tlods[j] * kLn10, ad[j + 1], depth, artifact_probs[j], r.alts[j].len - r.ref.len,
                     1 - (1 - artifact_probs[j]) * (1 - non_somatic_probs[j])});
  }
}

void SomaticClustering::merge(const SomaticClustering& other) { merge(SomaticClustering(other)); }

// The order of merges matters: it sets the order of datums at a shared position, and the last
// model merged wins where both hold a prior for the same length.
void SomaticClustering::merge(SomaticClustering&& other) {
  for (auto& [contig, positions] : other.data) {
    std::map<uint32_t, std::vector<SomaticDatum>>& mine = data[contig];
    // Positions new to this model move over whole; what stays behind are
    // the positions both hold, whose datums go behind this model's.
    mine.merge(positions);
    for (auto& [pos, datums] : positions) {
      std::vector<SomaticDatum>& to = mine[pos];
      to.insert(to.end(), datums.begin(), datums.end());
    }
  }
  other.data.clear();
  merge_variant_priors(other);
  artifact_count += other.artifact_count;
}

void SomaticClustering::merge_variant_priors(const SomaticClustering& other) {
  for (const auto& [k, v] : other.log_variant_priors) log_variant_priors[k] = v;
}

void SomaticClustering::write_metadata(FILE* out) const { std::fputs(metadata().c_str(), out); }

std::string SomaticClustering::metadata() const {
  std::string text;
  char line[160];
  // Uses find, since operator[] would insert missing lengths and does not work in a const method.
  // A missing length prints as NaN.
  auto prior = [&](int32_t k) {
    auto it = log_variant_priors.find(k);
    return it == log_variant_priors.end() ? std::nan("") : it->second;
  };
  for (int32_t k = -max_indel_length; k < 0; ++k) {
    std::snprintf(line, sizeof line, "#<METADATA>Ln prior of deletion of length %d=%.10g\n", k, prior(k));
    text += line;
  }
  std::snprintf(line, sizeof line, "#<METADATA>Ln prior of SNV=%.10g\n", prior(0));
  text += line;
  for (int32_t k = 1; k <= max_indel_length; ++k) {
    std::snprintf(line, sizeof line, "#<METADATA>Ln prior of insertion of length %d=%.10g\n", k, prior(k));
    text += line;
  }
  for (size_t i = 0; i < clusters.size(); ++i) {
    const AlleleFractionCluster& c = clusters[i];
    double w = std::exp(c.log_weight);
    // The label follows the position, not the cluster's kind, so the first two entries must stay
    // the beta-binomial ones.
    if (i < 2)
      std::snprintf(line, sizeof line, "#<METADATA>%s beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n",
                    i == 0 ? "Background" : "High-AF", w, c.alpha, c.beta);
    else
      std::snprintf(line, sizeof line, "#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f\n", w, c.mean);
    text += line;
  }
  return text;
}

std::vector<double> SomaticClustering::cluster_log_likelihoods(int32_t k, int32_t n, bool normalise,
                                                               bool log10) const {
  std::vector<double> out;
  out.reserve(clusters.size());
  for (const AlleleFractionCluster& c : clusters) {
    double v = c.log_weight + c.log_likelihood(k, n);
    // The normalising helper takes log10 input, so normalise forces the conversion even when log10
    // is false.
    out.push_back(normalise || log10 ? v * kLog10E : v);
  }
  if (normalise) normalize_log10(out.data(), out.data() + out.size(), false, false);
  return out;
}

std::vector<double> SomaticClustering::cluster_responsibilities(int32_t k, int32_t n) const {
  return cluster_log_likelihoods(k, n, true, true);
}

double SomaticClustering::log_likelihood(int32_t k, int32_t n) const {
  std::vector<double> v = cluster_log_likelihoods(k, n, false, true);
  return log10_sum_exp(v.data(), v.data() + v.size()) / kLog10E;
}

double SomaticClustering::log_variant_prior(int32_t indelLength) {
  double value;
  auto it = log_variant_priors.find(indelLength);
  if (it != log_variant_priors.end()) {
    value = it->second;
  } else {
    // Starts above any log of a probability, so the minimum comes from the table.
    value = 1;
    for (const auto& [k, v] : log_variant_priors) value = std::min(value, v);
    // Later lookups of this length keep this value through the fit's prior
    // updates, which rewrite only the table's own lengths.
    if (!shared_) log_variant_priors.emplace(indelLength, value);
  }
  // The division by three is done at lookup only, so the table and the metadata keep the whole SNV
  // prior: ln(1e-6) = -13.816 is returned as -14.914.
  return indelLength == 0 ? value - kLn3 : value;
}

// Reweights TLOD once per cluster and sums the results into one ratio. For a cluster with both
// shapes 1 the beta terms cancel against the flat prior, leaving TLOD plus the log weight. The
// binomial coefficient is absent because it would cancel too.
double SomaticClustering::probability_of_sequencing_error(const SomaticDatum& d) {
  const int32_t k = d.alt_count, n = d.depth;
  // Each cluster's beta prior in place of the flat allele-fraction prior
  // under which TLOD was computed.
  const double flat = ln_beta(k + 1, n - k + 1) - ln_beta(1, 1);
  std::vector<double> v;
  v.reserve(clusters.size());
  for (const AlleleFractionCluster& c : clusters)
    v.push_back((d.tlod + c.log_weight + ln_beta(c.alpha + k, c.beta + n - k) - ln_beta(c.alpha, c.beta) - flat) *
                kLog10E);
  double x = log10_sum_exp(v.data(), v.data() + v.size()) / kLog10E;
  return posterior_not_somatic(x, log_variant_prior(d.indel_length));
}

// Not const, because the prior lookup underneath may store a new length while the model is not
// shared.
double SomaticClustering::somatic_probability(const SomaticDatum& d) {
  return (1 - d.artifact_prob) * (1 - d.non_somatic_prob) * (1 - probability_of_sequencing_error(d));
}
