/*
 * Derives one position's summary figures from its raw base tallies and quality list, which it
 * empties.
 */
#include "algo/orientation/site_counts.h"

#include <algorithm>

#include "algo/orientation/orientation_contexts.h"

namespace orientation {

void SiteCounts::finalize() {
  if (context.size() < 2 || context.find('N') != std::string::npos) return;
  const int r = base_index(context[1]);
  if (r > 3) return;
  refCount = baseCounts[r];
  refF1R2Count = f1r2Counts[r];
  for (int b = 0; b < 4; ++b) {
    if (b == r || baseCounts[b] <= altCount) continue;
    altBase = "ACGT"[b];
    altCount = baseCounts[b];
    altF1R2Count = f1r2Counts[b];
  }
  depth = baseCounts[0] + baseCounts[1] + baseCounts[2] + baseCounts[3];
  if (mapQuals.empty()) {
    medianMapQual = 0;
  } else {
    std::sort(mapQuals.begin(), mapQuals.end());
    const size_t n = mapQuals.size();
    // The middle two are averaged in whole numbers, so 50 and 53 give 51.
    medianMapQual = n % 2 ? mapQuals[n / 2] : (mapQuals[n / 2 - 1] + mapQuals[n / 2]) / 2;
  }
  // Emptied only after the median is taken.
  mapQuals.clear();
}

}  // namespace orientation
