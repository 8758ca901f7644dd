// The fit of the somatic clustering model after a learning pass.
#include <algorithm>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <stdexcept>

#include "algo/tnfilter/somatic_clustering.h"
#include "base/math/log_math.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;
// A prior rate of 1 or more would make every posterior NaN, and a NaN
// probability passes every threshold.
constexpr double kMaxPriorRate = 0.999999;
constexpr double kMinSnvPrior = 1e-8;
constexpr double kMinIndelPrior = 1e-9;
constexpr double kSameFraction = 1e-10;

double fraction(const SomaticDatum& d) { return static_cast<double>(d.alt_count) / d.depth; }

// Boost's digamma in double precision: its default promotes to long double,
// which costs six times as much and moves results by at most an ulp. The
// M-step calls it six times per datum and gradient pass, serially, and
// dominates the fit of a large call set.
using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;
double digamma(double x) { return boost::math::digamma(x, DoublePolicy()); }

// The binomial probability of k of n at p; at p = 0 the log form would
// meet 0 x -inf.
double binomial(int32_t n, int32_t k, double p) {
  if (p <= 0) return k == 0 ? 1.0 : 0.0;
  return std::pow(10.0, log10_binomial_prob(n, k, std::log10(p)));
}

}  // namespace

void AlleleFractionCluster::m_step(const std::vector<const SomaticDatum*>& datums, const std::vector<double>& weights) {
  if (kind == kBetaBinomial)
    fit_beta_binomial(datums, weights);
  else if (kind == kBinomial)
    fit_binomial(datums, weights);
}

void AlleleFractionCluster::fit_beta_binomial(const std::vector<const SomaticDatum*>& datums,
                                              const std::vector<double>& weights) {
  for (int64_t pass = 0; pass < gradient_passes; ++pass) {
    for (size_t r = 0; r < datums.size(); ++r) {
      const double k = datums[r]->alt_count, n = datums[r]->depth, w = weights[r];
      const double d = digamma(alpha + beta + n) - digamma(alpha + beta);
      const double gAlpha = digamma(alpha + k) - digamma(alpha) - d;
      const double gBeta = digamma(beta + n - k) - digamma(beta) - d;
      alpha = std::max(1.0, alpha + learning_rate * w * gAlpha);
      beta = beta + learning_rate * w * gBeta;
      if (beta < 0.5) beta = 0.5;
    }
  }
  setShape(alpha, beta);
}

void AlleleFractionCluster::fit_binomial(const std::vector<const SomaticDatum*>& datums,
                                         const std::vector<double>& weights) {
  double alt = 1e-4, depth = 1e-4;
  for (size_t r = 0; r < datums.size(); ++r) {
    alt += weights[r] * datums[r]->alt_count;
    depth += weights[r] * datums[r]->depth;
  }
  setMean(alt / depth);
}

std::vector<const SomaticDatum*> SomaticClustering::visiting_order() const {
  std::vector<const SomaticDatum*> out;
  for (const std::string& contig : contig_order) {
    auto it = data.find(contig);
    if (it == data.end()) continue;
    for (const auto& [pos, datums] : it->second)
      for (const SomaticDatum& d : datums) out.push_back(&d);
  }
  return out;
}

void SomaticClustering::fit(const std::vector<std::string>& contigs) {
  contig_order = contigs;
  bool any = false;
  for (const auto& [contig, positions] : data) any = any || !positions.empty();
  if (!any) return;
  if (!fitted) discover_clusters();
  for (int32_t i = 0; i < em_steps; ++i) em_step(true);
  data.clear();
  artifact_count = 0;
}

void SomaticClustering::em_step(bool updatePriors) {
  const std::vector<const SomaticDatum*> datums = visiting_order();
  std::vector<double> total(clusters.size(), 1.0);  // a pseudo-count each
  std::vector<std::vector<double>> weights(clusters.size());
  std::map<int32_t, double> byType;
  for (int32_t L = -max_indel_length; L <= max_indel_length; ++L) byType[L] = 0;
  double artifacts = artifact_count;
  for (const SomaticDatum* d : datums) {
    const double w = somatic_probability(*d);
    byType[d->indel_length] += w;
    std::vector<double> rho = cluster_responsibilities(d->alt_count, d->depth);
    for (size_t c = 0; c < clusters.size(); ++c) {
      weights[c].push_back(rho[c] * w);
      total[c] += rho[c] * w;
    }
    artifacts += d->artifact_prob;
  }
  double sum = 0;
  for (double t : total) sum += t;
  for (size_t c = 0; c < clusters.size(); ++c) {
    clusters[c].log_weight = std::log(total[c] / sum);
    clusters[c].m_step(datums, weights[c]);
  }
  if (!updatePriors) return;
  double somatic = 0;
  for (const auto& [L, t] : byType) somatic += t;
  log_variant_vs_artifact_prior = std::log((1 + somatic) / (somatic + artifacts + 2));
  if (callable == 0) return;
  for (int32_t L = -max_indel_length; L <= max_indel_length; ++L) {
    double rate = std::max(L == 0 ? kMinSnvPrior : kMinIndelPrior, byType[L] / callable);
    log_variant_priors[L] = std::log(std::min(rate, kMaxPriorRate));
  }
}

std::vector<std::pair<double, double>> SomaticClustering::weighted_fractions() {
  std::vector<std::pair<double, double>> byFraction;  // (fraction, somatic weight)
  for (const SomaticDatum* d : visiting_order()) byFraction.emplace_back(fraction(*d), somatic_probability(*d));
  std::stable_sort(byFraction.begin(), byFraction.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return byFraction;
}

std::vector<double> SomaticClustering::compute_af_quantiles(int32_t count) {
  const std::vector<std::pair<double, double>> byFraction = weighted_fractions();
  std::vector<double> points;
  if (byFraction.empty()) return points;
  auto append = [&](double f) {
    if (points.empty() || f - points.back() > kSameFraction) points.push_back(f);
  };
  double weight = 0;
  for (const auto& [f, w] : byFraction) weight += w;
  const double step = weight / count;
  double threshold = step, cumulative = 0;
  for (const auto& [f, w] : byFraction) {
    cumulative += w;
    if (threshold < cumulative) {
      append(f);
      while (step > 0 && threshold < cumulative) threshold += step;
    }
  }
  append(byFraction.back().first);
  if (points.back() >= 1) points.back() = 0.9999999999;
  return points;
}

double SomaticClustering::weight_quantile(double share) {
  const std::vector<std::pair<double, double>> byFraction = weighted_fractions();
  if (byFraction.empty()) return 0;
  double weight = 0;
  for (const auto& [f, w] : byFraction) weight += w;
  const double target = share * weight;
  double cumulative = 0;
  for (const auto& [f, w] : byFraction) {
    cumulative += w;
    if (cumulative > target) return f;
  }
  return byFraction.back().first;
}

std::vector<std::pair<double, double>> SomaticClustering::identify_peaks(const std::vector<double>& x,
                                                                         const std::vector<double>& y) const {
  if (x.size() != y.size()) throw std::logic_error("af_quantiles.size() == background_quantiles.size()");
  std::vector<std::pair<double, double>> peaks;
  if (x.empty()) return peaks;
  double mass = x[0] * y[0] / 2, bestDensity = 0, bestFraction = 0;
  if (y[0] > bestDensity) {
    bestDensity = y[0];
    bestFraction = x[0];
  }
  const size_t last = x.size() - 1;
  for (size_t i = 1; i <= last; ++i) {
    mass += (x[i] - x[i - 1]) * (y[i] + y[i - 1]) / 2;
    if (y[i] > bestDensity) {
      bestDensity = y[i];
      bestFraction = x[i];
    }
    bool valley = i < last && y[i] <= y[i - 1] && y[i] <= y[i + 1] && !(y[i] == y[i - 1] && y[i] == y[i + 1]);
    if (i == last || valley) {
      // The valley's own trapezoid belongs to the region it closes.
      peaks.emplace_back(bestFraction, mass);
      bestFraction = x[i];
      bestDensity = y[i];
      mass = 0;
    }
  }
  return peaks;
}

void SomaticClustering::discover_clusters() {
  const std::vector<const SomaticDatum*> datums = visiting_order();
  std::vector<double> w;
  double total = 0;
  for (const SomaticDatum* d : datums) {
    w.push_back(somatic_probability(*d));
    total += w.back();
  }
  double previousScore = -1e10;
  for (int32_t iteration = 0; iteration < peak_iterations; ++iteration) {
    const std::vector<double> q = compute_af_quantiles(quantile_count);
    std::vector<double> savedWeights;
    for (const AlleleFractionCluster& c : clusters) savedWeights.push_back(c.log_weight);
    // The density of the allele fraction that the background explains.
    std::vector<double> background(q.size(), 0.0);
    for (size_t r = 0; r < datums.size(); ++r) {
      const int32_t k = datums[r]->alt_count, n = datums[r]->depth;
      const double scale = w[r] * cluster_responsibilities(k, n)[0] * (n + 1);
      for (size_t i = 0; i < q.size(); ++i)
        background[i] += scale * binomial(n, k, q[i]);
    }
    const std::vector<std::pair<double, double>> peaks = identify_peaks(q, background);
    if (peaks.empty()) break;
    double f = 0, mass = 0, allMass = 0;
    for (const auto& [pf, pm] : peaks) {
      allMass += pm;
      if (pm > mass) {
        f = pf;
        mass = pm;
      }
    }
    // The weight quantile itself, not a point of q: with the few distinct
    // fractions of one depth, q merges points and its indexes no longer
    // follow the weight.
    const double cut = weight_quantile(threshold_quantile_fraction);
    // A peak without mass places no cluster (its share would be 0/0).
    if (f < cut || mass <= 0) break;
    const double share = std::min(mass / allMass, max_new_cluster_weight);
    clusters.push_back(AlleleFractionCluster::binomial(f, std::log(share) + clusters[0].log_weight));
    clusters[0].log_weight += std::log(1 + share);
    for (int32_t i = 0; i < em_steps; ++i) em_step(false);
    double score = -2.0 * static_cast<double>(clusters.size()) * std::log(total);
    for (size_t r = 0; r < datums.size(); ++r) score += w[r] * log_likelihood(datums[r]->alt_count, datums[r]->depth);
    if (previousScore > score) {
      clusters.pop_back();
      for (size_t c = 0; c < clusters.size(); ++c) clusters[c].log_weight = savedWeights[c];
      break;
    }
    previousScore = score;
  }
  fitted = true;
}
