/*
 * Sorts depths into slots and reads medians, quantiles and percentages back from the slot counts.
 * DepthBins::build() has to run before a histogram is bound, because binding sizes the counts from
 * the edges, and the bins must outlive the histograms that point at them. CoverageStats adds
 * histograms by partition mask and group index, so both sides need the same group order.
 */
#include "algo/metrics/coverage_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void DepthBins::build() {
  edges.clear();
  if (!linear) {
    edges.push_back(0);
    if (low == 0) low = 1;
    edges.push_back(low);
    const double step = std::log10(double(high - low)) / binCount;
    for (int32_t j = 1; j <= binCount - 1; ++j) {
      int32_t v = low + static_cast<int32_t>(std::trunc(std::pow(10.0, (j - 1) * step)));
      // Truncated powers can coincide at the low end, so each edge is pushed at least one past the
      // previous: low 1, high 500 and 499 bins give 0, 1, 2 and so on up to 500.
      if (v < edges.back() + 1) v = edges.back() + 1;
      edges.push_back(v);
    }
    edges.push_back(high);
  } else {
    double step = double(high - low) / binCount;
    if (step < 1) {
      binCount = high - low;
      step = 1;
    }
    if (binCount >= 0)
      for (int32_t i = 0; i <= binCount; ++i) edges.push_back(low + static_cast<int32_t>(std::trunc(i * step)));
    // Gives depths under `low` a slot, and lookup is indexed from depth 0: low 10, high 100 and 3
    // bins give 0, 10, 40, 70, 100.
    if (low > 0) edges.insert(edges.begin(), 0);
  }
  lookup.clear();
  for (size_t j = 1; j < edges.size(); ++j)
    for (int32_t d = edges[j - 1]; d < edges[j]; ++d) lookup.push_back(static_cast<int32_t>(j - 1));
  lookup.push_back(static_cast<int32_t>(edges.size()) - 1);
}

void DepthHistogram::addFrom(const DepthHistogram& o) {
  if (!o.bins) return;
  if (!bins) {
    *this = o;
    return;
  }
  if (counts.size() < o.counts.size()) counts.resize(o.counts.size(), 0);
  for (size_t i = 0; i < o.counts.size(); ++i) counts[i] += o.counts[i];
  loci += o.loci;
  total += o.total;
}

void DepthHistogram::addAll(const int32_t* depth, size_t n) {
  // slot() with its bounds hoisted: below `limit` the lookup answers.
  const size_t limit = std::min(static_cast<size_t>(std::max(bins->high, 0)), bins->lookup.size());
  const int32_t* lookup = bins->lookup.data();
  const size_t last = static_cast<size_t>(static_cast<int>(bins->edges.size()) - 1);
  int64_t* slots = counts.data();
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t d = depth[i];
    sum += d;
    // The cast makes a negative depth huge, so one comparison diverts both out-of-range ends.
    if (static_cast<uint32_t>(d) < limit)
      slots[lookup[d]] += 1;
    else
      slots[d < 0 ? 0 : last] += 1;
  }
  loci += static_cast<int64_t>(n);
  total += sum;
}

int64_t DepthHistogram::atOrAbove(size_t i) const {
  int64_t s = 0;
  for (size_t k = i; k < counts.size(); ++k) s += counts[k];
  return s;
}

int32_t DepthHistogram::medianEdge() const {
  const double x = loci * 0.5;
  size_t k = 0;
  if (x > 0) {
    int64_t sum = 0;
    for (k = 0; k < counts.size(); ++k) {
      sum += counts[k];
      if (double(sum) >= x) break;
    }
  }
  return bins->edge(k);
}

std::string DepthHistogram::granular(double q) const {
  if (!bins) return "1";
  const double x = loci * q;
  size_t index = 1;
  if (x > 0) {
    int64_t sum = 0;
    size_t k = 0;
    for (; k < counts.size(); ++k) {
      sum += counts[k];
      if (double(sum) >= x) break;
    }
    // Counts 1, 2, 1 with q 0.5 give x = 2, k stops at 1, and edges[2] is printed.
    index = k + 1;
  }
  char buf[32];
  if (index < counts.size())
    std::snprintf(buf, sizeof buf, "%d", bins->edge(index));
  else
    std::snprintf(buf, sizeof buf, ">%d", bins->high);
  return buf;
}

double DepthHistogram::percentAbove(int32_t threshold) const {
  if (loci == 0 || !bins) return 1e-12;
  // A threshold inside a wide slot counts that whole slot: with edges 0, 10, 40, threshold 15
  // includes loci at depth 10.
  const size_t s = static_cast<size_t>(bins->slot(threshold));
  if (s >= counts.size()) return 1e-12;
  return 100.0 * double(atOrAbove(s)) / double(loci) + 1e-12;
}

void CoverageStats::add(const CoverageStats& o) {
  loci += o.loci;
  total += o.total;
  for (const auto& [mask, hists] : o.groups) {
    auto& mine = groups[mask];
    // Added elements have null bins, so addFrom() fills them by copying.
    if (mine.size() < hists.size()) mine.resize(hists.size());
    for (size_t g = 0; g < hists.size(); ++g) mine[g].addFrom(hists[g]);
  }
  for (const auto& [mask, hists] : o.ranks) {
    auto& mine = ranks[mask];
    if (mine.size() < hists.size()) mine.resize(hists.size());
    for (size_t r = 0; r < hists.size(); ++r) mine[r].addFrom(hists[r]);
  }
}
