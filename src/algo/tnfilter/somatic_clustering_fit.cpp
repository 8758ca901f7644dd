// The fit of the somatic clustering model after a learning pass.
#include <algorithm>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>
#include <stdexcept>

#include "algo/tnfilter/somatic_clustering.h"
#include "base/coop/run_chunked.h"
#include "base/math/log_math.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;
// A prior rate of 1 or more would make every posterior NaN, and a NaN
// probability passes every threshold.
constexpr double kMaxPriorRate = 0.999999;
constexpr double kMinSnvPrior = 1e-8;
constexpr double kMinIndelPrior = 1e-9;
constexpr double kSameFraction = 1e-10;
// Datums per job of the per-datum loops: a few hundred microseconds each.
constexpr size_t kDatumsPerJob = 4096;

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
  if (!packed_.empty()) {
    out.reserve(packed_.size());
    for (const SomaticDatum& d : packed_) out.push_back(&d);
    return out;
  }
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
  // Every length a datum asks for gets its table entry now, while one thread
  // runs: the per-datum loops then only read the table. The entry is the
  // table's smallest, as at a first lookup, and no prior changes before the
  // loops' first lookups.
  for (const SomaticDatum* d : visiting_order()) log_variant_prior(d->indel_length);
  // The datums side by side in visiting order for the fit's many loops:
  // each vector of the map is an allocation of its own, and the serial
  // gradient passes would otherwise wait on a cache miss for every datum.
  std::vector<SomaticDatum> packed;
  for (const SomaticDatum* d : visiting_order()) packed.push_back(*d);
  packed_ = std::move(packed);
  struct Unpack {
    std::vector<SomaticDatum>& packed;
    ~Unpack() { std::vector<SomaticDatum>().swap(packed); }
  } unpack{packed_};
  if (!fitted) discover_clusters();
  for (int32_t i = 0; i < em_steps; ++i) em_step(true);
  data.clear();
  artifact_count = 0;
}

void SomaticClustering::forEachChunk(size_t n, size_t step, const std::function<void(unsigned, unsigned)>& job) const {
  run_chunked(pool, n, pool ? step : 0, job);
}

std::vector<double> SomaticClustering::somatic_probabilities(const std::vector<const SomaticDatum*>& datums) {
  std::vector<double> w(datums.size());
  forEachChunk(datums.size(), kDatumsPerJob, [&](unsigned from, unsigned to) {
    for (unsigned r = from; r < to; ++r) w[r] = somatic_probability(*datums[r]);
  });
  return w;
}

void SomaticClustering::em_step(bool updatePriors) {
  const std::vector<const SomaticDatum*> datums = visiting_order();
  const size_t nc = clusters.size();
  // Each datum's weight and responsibilities on the pool; the sums below
  // then run in visiting order, as one thread would add them.
  const std::vector<double> w = somatic_probabilities(datums);
  std::vector<double> rho(datums.size() * nc);
  forEachChunk(datums.size(), kDatumsPerJob, [&](unsigned from, unsigned to) {
    for (unsigned r = from; r < to; ++r) {
      const std::vector<double> v = cluster_responsibilities(datums[r]->alt_count, datums[r]->depth);
      std::copy(v.begin(), v.end(), rho.begin() + static_cast<ptrdiff_t>(r * nc));
    }
  });
  std::vector<double> total(nc, 1.0);  // a pseudo-count each
  std::vector<std::vector<double>> weights(nc);
  for (std::vector<double>& cw : weights) cw.reserve(datums.size());
  // The somatic weight per variant type: the table's lengths in a vector,
  // lengths beyond it (rare) in a map; each sum runs in visiting order.
  const int32_t span = max_indel_length;
  std::vector<double> inTable(static_cast<size_t>(2 * std::max(span, 0) + 1), 0.0);
  std::map<int32_t, double> beyond;
  double artifacts = artifact_count;
  for (size_t r = 0; r < datums.size(); ++r) {
    const int32_t L = datums[r]->indel_length;
    if (L >= -span && L <= span)
      inTable[static_cast<size_t>(L + span)] += w[r];
    else
      beyond[L] += w[r];
    for (size_t c = 0; c < nc; ++c) {
      weights[c].push_back(rho[r * nc + c] * w[r]);
      total[c] += rho[r * nc + c] * w[r];
    }
    artifacts += datums[r]->artifact_prob;
  }
  double sum = 0;
  for (double t : total) sum += t;
  for (size_t c = 0; c < nc; ++c) clusters[c].log_weight = std::log(total[c] / sum);
  // Each cluster refits its own shapes from its own weights: the clusters'
  // gradient passes are independent of one another.
  forEachChunk(nc, 1, [&](unsigned from, unsigned to) {
    for (unsigned c = from; c < to; ++c) clusters[c].m_step(datums, weights[c]);
  });
  if (!updatePriors) return;
  // Summed in ascending length, as over one map of every length.
  double somatic = 0;
  if (span < 0) {
    for (const auto& [L, t] : beyond) somatic += t;
  } else {
    for (auto it = beyond.begin(); it != beyond.end() && it->first < -span; ++it) somatic += it->second;
    for (double t : inTable) somatic += t;
    for (auto it = beyond.upper_bound(span); it != beyond.end(); ++it) somatic += it->second;
  }
  log_variant_vs_artifact_prior = std::log((1 + somatic) / (somatic + artifacts + 2));
  if (callable == 0) return;
  for (int32_t L = -max_indel_length; L <= max_indel_length; ++L) {
    double rate = std::max(L == 0 ? kMinSnvPrior : kMinIndelPrior, inTable[static_cast<size_t>(L + span)] / callable);
    log_variant_priors[L] = std::log(std::min(rate, kMaxPriorRate));
  }
}

std::vector<std::pair<double, double>> SomaticClustering::weighted_fractions() {
  const std::vector<const SomaticDatum*> datums = visiting_order();
  const std::vector<double> w = somatic_probabilities(datums);
  std::vector<std::pair<double, double>> byFraction;  // (fraction, somatic weight)
  byFraction.reserve(datums.size());
  for (size_t r = 0; r < datums.size(); ++r) byFraction.emplace_back(fraction(*datums[r]), w[r]);
  std::stable_sort(byFraction.begin(), byFraction.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return byFraction;
}

std::vector<double> SomaticClustering::compute_af_quantiles(int32_t count) {
  return af_quantiles(weighted_fractions(), count);
}

std::vector<double> SomaticClustering::af_quantiles(const std::vector<std::pair<double, double>>& byFraction,
                                                    int32_t count) const {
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

double SomaticClustering::weight_quantile(double share) { return weight_quantile(weighted_fractions(), share); }

double SomaticClustering::weight_quantile(const std::vector<std::pair<double, double>>& byFraction, double share) {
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
  const std::vector<double> w = somatic_probabilities(datums);
  double total = 0;
  for (double x : w) total += x;
  double previousScore = -1e10;
  for (int32_t iteration = 0; iteration < peak_iterations; ++iteration) {
    // The model does not change before the cut below, which reads the
    // same sorted fractions: they are sorted once per iteration.
    const std::vector<std::pair<double, double>> byFraction = weighted_fractions();
    const std::vector<double> q = af_quantiles(byFraction, quantile_count);
    std::vector<double> savedWeights;
    for (const AlleleFractionCluster& c : clusters) savedWeights.push_back(c.log_weight);
    // The density of the allele fraction that the background explains:
    // each point's sum runs over the datums in visiting order.
    std::vector<double> scale(datums.size());
    forEachChunk(datums.size(), kDatumsPerJob, [&](unsigned from, unsigned to) {
      for (unsigned r = from; r < to; ++r) {
        const int32_t n = datums[r]->depth;
        scale[r] = w[r] * cluster_responsibilities(datums[r]->alt_count, n)[0] * (n + 1);
      }
    });
    std::vector<double> background(q.size(), 0.0);
    forEachChunk(q.size(), 1, [&](unsigned from, unsigned to) {
      for (unsigned i = from; i < to; ++i)
        for (size_t r = 0; r < datums.size(); ++r)
          background[i] += scale[r] * binomial(datums[r]->depth, datums[r]->alt_count, q[i]);
    });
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
    const double cut = weight_quantile(byFraction, threshold_quantile_fraction);
    // A peak without mass places no cluster (its share would be 0/0).
    if (f < cut || mass <= 0) break;
    const double share = std::min(mass / allMass, max_new_cluster_weight);
    clusters.push_back(AlleleFractionCluster::binomial(f, std::log(share) + clusters[0].log_weight));
    clusters[0].log_weight += std::log(1 + share);
    for (int32_t i = 0; i < em_steps; ++i) em_step(false);
    std::vector<double> terms(datums.size());
    forEachChunk(datums.size(), kDatumsPerJob, [&](unsigned from, unsigned to) {
      for (unsigned r = from; r < to; ++r) terms[r] = w[r] * log_likelihood(datums[r]->alt_count, datums[r]->depth);
    });
    double score = -2.0 * static_cast<double>(clusters.size()) * std::log(total);
    for (double t : terms) score += t;
    if (previousScore > score) {
      clusters.pop_back();
      for (size_t c = 0; c < clusters.size(); ++c) clusters[c].log_weight = savedWeights[c];
      break;
    }
    previousScore = score;
  }
  fitted = true;
}
