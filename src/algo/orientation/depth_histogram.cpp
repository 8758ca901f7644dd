/*
 * Counts sites per depth bin and key, folds the two strands together and writes the result as a
 * table. DepthBins maps a depth to an index into every histogram's counts, and the set and its
 * histograms only point at it, so it must outlive them. Control normally runs from init through
 * add to a pool function and then to write, which takes its columns from keys and not from the
 * map.
 */
#include "algo/orientation/depth_histogram.h"

#include <utility>

#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/table_file.h"

namespace orientation {

// With maxDepth 3 the edges are 1, 2, 3 and the lookup is -1, 0, 1, 2. Depth 0 never reaches the
// -1, since bin returns first; depths 3 and 9 both give bin 2.
DepthBins::DepthBins(int32_t maxDepth) : limit(maxDepth + 1), max(maxDepth) {
  edges.reserve(maxDepth > 0 ? maxDepth : 0);
  for (int32_t d = 1; d <= maxDepth; ++d) edges.push_back(d);
  lookup.assign(maxDepth >= 0 ? maxDepth + 1 : 1, -1);
  for (int32_t d = 1; d <= maxDepth; ++d) lookup[d] = d - 1;
}

int DepthBins::bin(int32_t d) const {
  if (d < min) return 0;
  if (d < limit) return lookup[d];
  return max - 1;
}

void DepthHistogram::addFrom(const DepthHistogram& other) {
  // This is the case of an entry that pool_into has just created: the copy also brings the total
  // and the bins pointer.
  if (counts.empty()) {
    *this = other;
    return;
  }
  if (counts.size() < other.counts.size()) counts.resize(other.counts.size(), 0);
  for (size_t i = 0; i < other.counts.size(); ++i) counts[i] += other.counts[i];
  total += other.total;
}

void DepthHistogramSet::init(const std::vector<std::string>& k, const DepthBins* b) {
  keys = k;
  bins = b;
  histograms.clear();
  for (const std::string& key : keys) {
    DepthHistogram& h = histograms[key];
    h.counts.assign(b->edges.size(), 0);
    h.total = 0;
    h.bins = b;
  }
}

void DepthHistogramSet::add(const std::string& key, int32_t depth, int32_t n) {
  auto it = histograms.find(key);
  if (it == histograms.end()) return;
  DepthHistogram& h = it->second;
  h.counts[h.bins->bin(depth)] += n;
  h.total += n;
}

void DepthHistogramSet::write(FILE* out) const {
  std::fputs("depth", out);
  for (const std::string& key : keys) std::fprintf(out, "\t%s", key.c_str());
  std::fputc('\n', out);
  for (size_t i = 0; i < bins->edges.size(); ++i) {
    const int32_t d = bins->edges[i];
    std::fprintf(out, "%d", d);
    const int b = bins->bin(d);
    for (const std::string& key : keys) {
      auto it = histograms.find(key);
      uint32_t c = 0;
      // A key without a histogram, or with a shorter one, prints 0, so every row keeps all its
      // columns.
      if (it != histograms.end() && static_cast<size_t>(b) < it->second.counts.size())
        c = static_cast<uint32_t>(it->second.counts[b]);
      std::fprintf(out, "\t%ld", static_cast<long>(c));
    }
    std::fputc('\n', out);
  }
}

namespace {

void pool_into(DepthHistogramSet& set, const std::string& key, const std::string& partner) {
  auto p = set.histograms.find(partner);
  if (p == set.histograms.end()) return;
  // Inserting into a std::map leaves the iterator p valid. The key and its partner must differ, or
  // the counts would be doubled and then erased; a context never equals its reverse complement,
  // because no middle base is its own complement. Counts of 5 for ACG and 3 for CGT leave 8 under
  // ACG.
  set.histograms[key].addFrom(p->second);
  set.histograms.erase(p);
}

}  // namespace

void pool_ref_histograms(DepthHistogramSet& set) {
  for (const std::string& c : canonical_contexts()) pool_into(set, c, reverse_complement(c));
  set.keys = canonical_contexts();
}

void pool_alt_histograms(DepthHistogramSet& set) {
  for (const std::string& key : canonical_alt_keys()) pool_into(set, key, partner_alt_key(key));
  set.keys = canonical_alt_keys();
}

void write_histogram_file(const std::string& path, const std::string& sample, const DepthHistogramSet& set,
                          const std::string& algo) {
  if (path.empty()) return;
  FilePtr out = open_table_for_writing(path, algo);
  std::fprintf(out.get(), "## htsjdk.samtools.metrics.StringHeader\n# %s\n\n", sample.c_str());
  std::fputs("## HISTOGRAM    java.lang.Integer\n", out.get());
  set.write(out.get());
  close_written_table(std::move(out), path);
}

}  // namespace orientation
