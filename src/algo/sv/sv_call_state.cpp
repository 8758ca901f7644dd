/*
 * Samples the mean depth around a candidate position from the coverage sources and relates two
 * such means as a ratio.
 */
#include "algo/sv/sv_call_state.h"

#include <algorithm>

namespace {

// The depth window around a candidate position.
constexpr int kCoverageHalfWindow = 50;

}  // namespace

// Near the contig start the window is cut, not shifted: p = 20 samples 0 to 70.
std::vector<float> CoverageSources::around(int64_t p, const std::string& contig) {
  return sampleCoverages(files, prefixes, std::max<int64_t>(p - kCoverageHalfWindow, 0), p + kCoverageHalfWindow,
                         contig, contig);
}

// Means of 20 and 30 give 1.5; a lone source gives -1, which no quotient of two depths can equal.
float CoverageSources::ratio(const std::vector<float>& values) {
  return values.size() == 2 ? values[1] / values[0] : -1.0f;
}
