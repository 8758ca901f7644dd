/*
 * Cuts each contig into stretches of similar folded alternate fraction. segment fills two buffers,
 * all records and those in the band; segmentContig finds the segments on the band alone, maps them
 * back to all records and empties both buffers for the next contig.
 */
#include "algo/contamination/contamination_segmentation.h"

#include <cmath>
#include <cstring>

namespace contamination {

namespace {

// With depth 0 and no alternate bases this is NaN, which fails both band comparisons.
double alt_fraction(const PileupRecord& r) { return static_cast<double>(r.alt_count) / r.depth; }

double folded_fraction(const PileupRecord& r) {
  const double f = alt_fraction(r);
  return f > 0.5 ? 1 - f : f;
}

}  // namespace

double ContaminationSegmentation::kernel(const PileupRecord& x, const PileupRecord& y) {
  const double d = folded_fraction(x) - folded_fraction(y);
  // Equal fractions give 1. Folded fractions 0.3 and 0.5 give exp(-0.04 / 0.05), about 0.45.
  return std::exp(-d * d / (2 * kernelVariance));
}

void ContaminationSegmentation::segment(const std::vector<PileupRecord>& records) {
  std::vector<PileupRecord> all, band;
  for (size_t i = 0; i < records.size(); ++i) {
    const PileupRecord& r = records[i];
    if (i > 0 && std::strcmp(r.contig, records[i - 1].contig) != 0) segmentContig(all, band);
    all.push_back(r);
    const double f = alt_fraction(r);
    // The edges themselves belong to the band.
    if (lowBandEdge - 1e-10 < f && f < highBandEdge + 1e-10) band.push_back(r);
  }
  segmentContig(all, band);
}

void ContaminationSegmentation::segmentContig(std::vector<PileupRecord>& all, std::vector<PileupRecord>& band) {
  if (!band.empty()) {
    data = std::move(band);
    n = static_cast<int32_t>(data.size());
    m = std::min(n, maxSubsample);
    // Every contig draws from the same start, so that its segments do not
    // depend on the contigs before it.
    random = JavaUtil::Random(seed);
    candidates.clear();
    segments.clear();
    // Too few points for two windows: the whole band becomes one segment.
    if (n < 2 * window) {
      segments.push_back({0, n, 0.0});
    } else {
      reduceKernel();
      findCandidates();
      selectChangepoints();
    }
    size_t next = 0;
    for (const Segment& s : segments) {
      // Segment ends are exclusive, hence end - 1. next only moves forward, so segments must be in
      // order, and records between two segments are left out.
      const uint32_t first = data[s.start].position, last = data[s.end - 1].position;
      std::vector<PileupRecord> list;
      while (next < all.size() && all[next].position < first) ++next;
      while (next < all.size() && all[next].position <= last) list.push_back(all[next++]);
      if (!list.empty()) segmentRecords.push_back(std::move(list));
    }
  }
  all.clear();
  band.clear();
}

}  // namespace contamination
