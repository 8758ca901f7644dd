#pragma once
// The counts of one reference position of the tumor sample: the bases seen
// and how many of them came from F1R2 reads, the reference and chosen alt
// base's counts, and the site's mapping-quality and indel evidence. It is
// also the record of one alt-table line.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orientation {

struct SiteCounts {
  std::string context;  // previous, reference and next base
  std::array<int32_t, 4> baseCounts{};  // A, C, G, T
  std::array<int32_t, 4> f1r2Counts{};  // of those, reads in F1R2 orientation
  int32_t refCount = 0;
  int32_t altCount = 0;
  int32_t refF1R2Count = 0;
  int32_t altF1R2Count = 0;
  int32_t depth = 0;
  int32_t indelCount = 0;
  int32_t medianMapQual = 0;
  std::vector<int32_t> mapQuals;
  char altBase = 'N';

  // Once every read is counted: the reference and alt counts, the depth and
  // the median mapping quality (the list is emptied). The alt base is the
  // most frequent other base, the first of A, C, G, T on a tie; it stays
  // 'N' when no other base was seen. A context with N, or whose middle base
  // is not A, C, G or T, is left with depth 0.
  void finalize();
};

}  // namespace orientation
