#pragma once
// The depth filter the contamination model applies before its fit: sites
// much shallower than the median or much deeper than the mean (collapsed
// repeats, copy-number gains) would bias the allele fractions.
#include <cstdint>
#include <vector>

#include "algo/contamination/pileup_record.h"

namespace contamination {

// Fills every record's depth (ref + alt + other), then keeps, in order, the
// records with max(lowerFactor * median, minDepth) < depth < upperFactor *
// mean, median and mean taken over the depths above minDepth. No depth
// above minDepth empties the vector.
void filterByDepth(std::vector<PileupRecord>& records, int32_t minDepth, double lowerFactor = 0.5,
                   double upperFactor = 3.0);

}  // namespace contamination
