#pragma once
// The counts of one sample at one population site, as the contamination
// model collects, segments and fits them.
#include <cstdint>

namespace contamination {

struct PileupRecord {
  // Owned by the run's contig list, which outlives every record.
  const char* contig = nullptr;
  uint32_t position = 0;  // 0-based
  double allele_frequency = 0;  // population frequency of the ALT allele
  int32_t ref_count = 0;
  int32_t alt_count = 0;
  int32_t other_alt_count = 0;  // any other base but N
  int32_t depth = 0;  // ref + alt + other; 0 until the depth filter sets it
  int32_t filtered_count = 0;  // reads below the mapping quality, deletions
};

}  // namespace contamination
