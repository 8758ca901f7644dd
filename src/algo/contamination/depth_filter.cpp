/*
 * Drops sites of unusual depth in two passes: the first sets depths and collects those above the
 * minimum, the second erases by bounds computed from them.
 */
#include "algo/contamination/depth_filter.h"

#include <algorithm>

namespace contamination {

void filterByDepth(std::vector<PileupRecord>& records, int32_t minDepth, double lowerFactor, double upperFactor) {
  std::vector<int32_t> depths;
  for (PileupRecord& r : records) {
    r.depth = r.ref_count + r.alt_count + r.other_alt_count;
    if (r.depth > minDepth) depths.push_back(r.depth);
  }
  if (depths.empty()) {
    records.clear();
    return;
  }
  double sum = 0;
  for (int32_t d : depths) sum += d;
  const double mean = sum / static_cast<double>(depths.size());
  std::sort(depths.begin(), depths.end());
  const size_t half = depths.size() / 2;
  // Depths 10, 20, 30 and 40 with minDepth 5 give median 25 and mean 25, so the default bounds are
  // 12.5 and 75 and the site of depth 10 goes.
  const double median = depths.size() % 2 ? depths[half] : (depths[half - 1] + static_cast<double>(depths[half])) / 2;
  const double lower = std::max(lowerFactor * median, static_cast<double>(minDepth));
  const double upper = upperFactor * mean;
  std::erase_if(records, [&](const PileupRecord& r) { return !(lower < r.depth && r.depth < upper); });
}

}  // namespace contamination
