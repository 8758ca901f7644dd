#include "algo/cnv/posterior_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/slice_sampler.h"
#include "base/exception.h"
#include "base/math/brent_optimizer.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The top of the Gaussian kernel density estimate of the draws (Silverman's
// bandwidth), searched between the smallest and the largest draw from the
// mean; the mean itself when the draws barely vary.
double posteriorMode(const std::vector<double>& samples) {
  const size_t n = samples.size();
  if (n == 1) return samples[0];
  double sum = 0;
  for (double x : samples) sum += x;
  const double mean = sum / double(n);
  double deviations = 0, squares = 0;
  for (double x : samples) {
    deviations += x - mean;
    squares += (x - mean) * (x - mean);
  }
  const double sd = std::sqrt((squares - deviations * deviations / double(n)) / double(n - 1));
  if (std::fabs(sd) < 1e-10) return mean;
  if (std::isnan(mean)) return kNaN;
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  const double bandwidth = 1.06 * sd * std::pow(double(n), -0.2);
  const BrentOptimizer optimizer(100, 0.01, 0.01 * (*hi - *lo));
  return optimizer
      .optimize([&](double x) { return meanNormalDensity(samples, bandwidth, x); }, false, *lo, *hi, mean)
      .first;
}

}  // namespace

PosteriorSummary computePosteriorSummary(const std::vector<double>& samples, double alpha) {
  if (samples.empty()) throw InvalidArgument("Cannot get posterior for zero-length dataset.");
  if (!(alpha > 0 && alpha < 1)) throw InvalidArgument("Alpha should be within 0 and 1.");
  PosteriorSummary summary;
  summary.mode = posteriorMode(samples);
  if (std::isnan(summary.mode)) {
    summary.lower = summary.upper = kNaN;
  } else {
    // The narrowest window of k + 1 consecutive sorted draws; the lowest
    // one of equal width.
    std::vector<double> sorted(samples);
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const size_t k = size_t((1 - alpha) * double(n));
    summary.lower = sorted[0];
    summary.upper = sorted[n - 1];
    double best = sorted[n - 1] - sorted[0];
    for (size_t j = 0; j + k < n; ++j)
      if (sorted[j + k] - sorted[j] < best) {
        best = sorted[j + k] - sorted[j];
        summary.lower = sorted[j];
        summary.upper = sorted[j + k];
      }
  }
  computeDeciles(summary, samples);
  return summary;
}

std::vector<PosteriorSummary> perSegmentPosteriorSummaries(const std::vector<std::vector<double>>& chain,
                                                           size_t segments, double alpha) {
  std::vector<PosteriorSummary> out;
  out.reserve(segments);
  std::vector<double> draws(chain.size());
  for (size_t s = 0; s < segments; ++s) {
    for (size_t t = 0; t < chain.size(); ++t) draws[t] = chain[t][s];
    out.push_back(computePosteriorSummary(draws, alpha));
  }
  return out;
}

void computeDeciles(PosteriorSummary& summary, const std::vector<double>& samples) {
  if (samples.empty()) throw InvalidArgument("Cannot get percentile for zero-length dataset.");
  // NaN has no place in a sorted order: an undefined draw leaves every
  // decile undefined.
  if (std::any_of(samples.begin(), samples.end(), [](double x) { return std::isnan(x); })) {
    summary.deciles.fill(kNaN);
    return;
  }
  for (int i = 1; i <= 9; ++i) summary.deciles[size_t(i - 1)] = calcPercentile(samples, int(samples.size()), 10.0 * i);
}

PosteriorSummary mergePosteriorSummaries(const PosteriorSummary& first, const PosteriorSummary& second) {
  if (std::isnan(first.mode) && !std::isnan(second.mode)) return second;
  if (std::isnan(second.mode)) return first;
  PosteriorSummary merged;
  merged.deciles.fill(kNaN);
  const double s1 = (first.upper - first.lower) / 2, s2 = (second.upper - second.lower) / 2;
  if (s1 == 0 || s2 == 0) {
    // A zero width is an exact value: the limit of the weighted mean as its
    // width shrinks is that value, with no spread left.
    merged.mode = s1 == 0 && s2 == 0 ? (first.mode + second.mode) / 2 : s1 == 0 ? first.mode : second.mode;
    merged.lower = merged.upper = merged.mode;
    return merged;
  }
  const double v1 = s1 * s1, v2 = s2 * s2;
  const double variance = 1 / (1 / v1 + 1 / v2);
  merged.mode = (first.mode / v1 + second.mode / v2) * variance;
  merged.lower = merged.mode - std::sqrt(variance);
  merged.upper = merged.mode + std::sqrt(variance);
  return merged;
}

bool isSimilarSummary(const PosteriorSummary& a, const PosteriorSummary& b, double widthFactor) {
  if (std::isnan(a.mode) || std::isnan(b.mode)) return true;
  const double d = std::fabs(a.mode - b.mode);
  return widthFactor * (a.upper - a.lower) > d || widthFactor * (b.upper - b.lower) > d;
}
