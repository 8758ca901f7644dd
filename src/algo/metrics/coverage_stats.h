#pragma once
// The depth histograms of CoverageMetrics: the bin layout every histogram
// shares, one histogram, and the statistics of a shard, an interval, a gene
// or the whole run (one histogram per group of every partition, and one per
// rank of group depths).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Bin edges over depth: slot j counts depths in [edges[j], edges[j+1]), the
// last slot depths at or above `high`.
struct DepthBins {
  int32_t low = 1;
  int32_t high = 500;
  int32_t binCount = 499;
  bool linear = false;
  std::vector<int32_t> edges;
  std::vector<int32_t> lookup;  // depth below `high` -> slot

  // Builds edges and lookup from low, high, binCount and the scale (the
  // linear scale may lower binCount to high - low).
  void build();
  int slot(int64_t depth) const {
    if (depth < 0) return 0;
    const int last = static_cast<int>(edges.size()) - 1;
    if (depth < high && static_cast<size_t>(depth) < lookup.size()) return lookup[static_cast<size_t>(depth)];
    return last;
  }
  // The edge of slot i, or `high` past the last one.
  int32_t edge(size_t i) const { return i < edges.size() ? edges[i] : high; }
};

struct DepthHistogram {
  const DepthBins* bins = nullptr;  // null: never fed (a gene no interval reached)
  std::vector<int64_t> counts;
  int64_t loci = 0;
  int64_t total = 0;

  void bind(const DepthBins* b) {
    bins = b;
    counts.assign(b->edges.size(), 0);
  }
  void add(int64_t depth) {
    counts[static_cast<size_t>(bins->slot(depth))] += 1;
    loci += 1;
    total += depth;
  }
  // add() of each of the n depths, in one pass.
  void addAll(const int32_t* depth, size_t n);
  // Adds `other` slot by slot (a histogram never fed takes a copy).
  void addFrom(const DepthHistogram& other);
  // Loci in slot i and above.
  int64_t atOrAbove(size_t i) const;
  // The lower edge of the slot holding the median (0 loci: the first edge).
  int32_t medianEdge() const;
  // "Q" of the granular quantile q: the upper edge of the slot it falls in,
  // ">high" in the last slot, "1" for a histogram never fed.
  std::string granular(double q) const;
  // Percentage of loci at depth `threshold`'s slot or above (+1e-12).
  double percentAbove(int32_t threshold) const;
};

struct CoverageStats {
  int64_t loci = 0;
  int64_t total = 0;
  // partition mask -> one histogram per group, in group order
  std::map<int, std::vector<DepthHistogram>> groups;
  // partition mask -> one histogram per rank of group depth (0: highest)
  std::map<int, std::vector<DepthHistogram>> ranks;

  void add(const CoverageStats& other);
  bool empty() const { return loci == 0 && groups.empty() && ranks.empty(); }
};
