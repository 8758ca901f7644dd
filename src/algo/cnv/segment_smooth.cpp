// The steps around the segmentation: the trimmed standard deviation of the
// values, outlier smoothing before, and the undoing of splits after (by
// sum of squares, "prune", or by medians closer than undoSD trimmed SDs,
// "sdundo").
#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdio>
#include <vector>

#include "algo/cnv/cnv_stats.h"
#include "algo/cnv/segments.h"
#include "base/errfmt.h"

double Segments::trimmedSD(double t) const {
  if (t < 0) t = trim;
  const int n = static_cast<int>(preparedValues.size());
  if (n < 2) return 0;
  const double a = boost::math::quantile(boost::math::normal_distribution<double>(), 1 - t);
  // The variance of a standard normal truncated to [-a, a], by the midpoint
  // rule: the trimmed sum of squares underestimates the variance by it.
  constexpr int kGrid = 10000;
  double E = 0;
  for (int k = 0; k < kGrid; ++k) {
    const double y = -a + (2 * k + 1) * a / kGrid;
    E += std::exp(-y * y / 2) / 2.5066282746310002 * y * y / (1 - 2 * t) * 2 * a / kGrid;
  }
  const int keep = static_cast<int>(std::lround((n - 1) * (1 - 2 * t)));
  // Differences of neighbours cancel the segment means: only the steps
  // between segments, trimmed away at the top, stay out.
  std::vector<double> d(n - 1);
  for (int i = 0; i + 1 < n; ++i) d[i] = std::fabs(preparedValues[i + 1] - preparedValues[i]);
  std::sort(d.begin(), d.end());
  double S = 0;
  for (int i = 0; i < keep && i < n - 1; ++i) S += d[i] * d[i] / (2.0 * keep);
  return std::sqrt(S / E);
}

void Segments::smoothOutliers() {
  const double s = trimmedSD(0.025);
  const double oSD = outlierSDScale * s, sSD = smoothSDScale * s;
  const std::vector<double>& v = preparedValues;
  std::vector<double> smoothed(v);
  std::vector<double> window;
  int32_t cs = 0;
  for (const Contig& contig : contigs) {
    const int32_t ce = cs + contig.count;
    for (int32_t i = cs; i < ce; ++i) {
      const int32_t lo = std::max(cs, i - smoothRegion), hi = std::min(ce - 1, i + smoothRegion);
      // A value alone on its contig has no neighbourhood to be an outlier of.
      if (lo == hi) continue;
      double up = 100 * oSD, down = 100 * oSD;
      bool close = false;
      for (int32_t j = lo; j <= hi && !close; ++j) {
        if (j == i) continue;
        const double d = v[i] - v[j];
        close = std::fabs(d) <= oSD;
        up = std::min(up, d);
        down = std::min(down, -d);
      }
      if (close || (up <= 0 && down <= 0)) continue;
      window.assign(v.begin() + lo, v.begin() + hi + 1);
      const double med = calcMedian(window.data(), static_cast<int>(window.size()), true);
      if (up > 0) smoothed[i] = med + sSD;
      if (down > 0) smoothed[i] = med - sSD;
    }
    cs = ce;
  }
  preparedValues.swap(smoothed);
}

void Segments::prune(std::vector<std::unique_ptr<Subsegment>>& list) const {
  const int K = static_cast<int>(list.size()) - 1;
  if (K < 1) return;
  const std::vector<double>& v = preparedValues;
  double SSx = 0;
  for (int32_t i = list.front()->start; i < list.back()->end; ++i) SSx += v[i] * v[i];
  double explained = 0;
  for (auto& s : list) {
    s->sum = 0;
    for (int32_t i = s->start; i < s->end; ++i) s->sum += v[i];
    explained += s->sum * s->sum / s->count;
  }
  const double rss0 = SSx - explained;
  int idx = -1, d = 1;
  bool stopped = false;
  for (int j = 1; j <= K && !stopped; ++j) {
    double best = (1 + 2 * undoPrune) * rss0;
    for (int k = 0; k <= K - j; ++k) {
      // Segments k ... k + j taken as one.
      double rss = SSx, sum = 0;
      int32_t n = 0;
      for (int q = 0; q <= K; ++q) {
        const Subsegment& s = *list[q];
        if (q < k || q > k + j) {
          rss -= s.sum * s.sum / s.count;
          continue;
        }
        sum += s.sum;
        n += s.count;
        if (q == k + j) rss -= sum * sum / n;
      }
      if (rss < best) {
        best = rss;
        idx = k;
        d = j;
      }
    }
    stopped = best / rss0 > 1 + undoPrune;
  }
  if (!stopped || idx == -1) return;
  if (cnvDebugLevel == 1 || cnvDebugLevel == 2) std::fprintf(stderr, QM_FMT("Skip segments %d - %d.\n"), idx + 1, idx + d);
  list[idx]->setRange(list[idx]->start, list[idx + d]->end);
  list.erase(list.begin() + idx + 1, list.begin() + idx + d + 1);
}

void Segments::undoBySD(std::vector<std::unique_ptr<Subsegment>>& list) const {
  const std::vector<double>& v = preparedValues;
  std::vector<double> scratch;
  auto medianOf = [&](const Subsegment& s) {
    scratch.assign(v.begin() + s.start, v.begin() + s.end);
    return calcMedian(scratch.data(), s.count, true);
  };
  for (auto& s : list) s->median = medianOf(*s);
  const double limit = undoSD * trimmedSDValue;
  while (list.size() > 1) {
    size_t e = 0;
    double closest = std::fabs(list[0]->median - list[1]->median);
    for (size_t q = 1; q + 1 < list.size(); ++q) {
      const double diff = std::fabs(list[q]->median - list[q + 1]->median);
      if (diff < closest) {
        closest = diff;
        e = q;
      }
    }
    if (!(closest < limit)) break;
    list[e]->setRange(list[e]->start, list[e + 1]->end);
    list[e]->median = medianOf(*list[e]);
    list.erase(list.begin() + e + 1);
  }
}
