#pragma once
// Site counts by depth, one histogram per context or alt key. Depths
// 1 .. max_depth - 1 have a bin each and every depth of max_depth or more
// shares the last bin, so the learning evaluates a bin once at its lower
// depth and weights it by the bin's count.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orientation {

struct DepthBins {
  explicit DepthBins(int32_t maxDepth);
  // The bin of depth d: 0 below `min`, the last bin at `max` and above.
  int bin(int32_t d) const;

  int32_t min = 1;
  int32_t limit;  // max + 1
  int32_t max;
  std::vector<int32_t> edges;   // lower depth of each bin: 1 .. max
  std::vector<int32_t> lookup;  // lookup[d] = d - 1 for d = 1 .. max (32 bits: no depth limit)
};

struct DepthHistogram {
  std::vector<int32_t> counts;  // one per bin
  int32_t total = 0;            // sites added
  const DepthBins* bins = nullptr;

  // Bin by bin; a histogram without counts takes the other's whole.
  void addFrom(const DepthHistogram& other);
};

class DepthHistogramSet {
 public:
  // A zeroed histogram for every key; files list the keys in this order.
  void init(const std::vector<std::string>& keys, const DepthBins* bins);
  // Adds n sites of `depth` to the key's histogram; unknown keys are ignored.
  void add(const std::string& key, int32_t depth, int32_t n);
  // The column line "depth<TAB>key..." and one row per depth 1 .. max.
  void write(FILE* out) const;

  std::vector<std::string> keys;
  const DepthBins* bins = nullptr;
  std::map<std::string, DepthHistogram> histograms;
};

// Adds each reverse-complement context's histogram into its canonical
// context's and drops it; the key list becomes the 32 canonical contexts.
void pool_ref_histograms(DepthHistogramSet& set);
// The same for alt keys and their partner keys (partner_alt_key); the key
// list becomes the 192 canonical alt keys.
void pool_alt_histograms(DepthHistogramSet& set);

// A histogram file: the metrics header naming the sample, then the set.
// Nothing is written when `path` is empty. Throws on open, write or close
// failures; `algo` names the caller in the open message.
void write_histogram_file(const std::string& path, const std::string& sample, const DepthHistogramSet& set,
                          const std::string& algo);

}  // namespace orientation
