/*
 * Matches clips of one read name, prints a clip as a listing row, and summarises how a region's
 * reads split over its haplotypes. The three functions share no state and work on the caller's
 * arrays, where a clip is known by its index. The summary reads likelihoods row by row, nHaps
 * cells per clip, and fills its result only once some clip has counted.
 */
#include "algo/somatic/region_support.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/invariant.h"

// Names A, B, A, A give mates {3, -1, 0, 0}: both later clips point at clip 0, which keeps only
// the last of them, so the relation is not symmetric beyond two clips.
void pair_clips_by_name(const std::vector<ReadClip>& clips, std::vector<int>& mates) {
  mates.assign(clips.size(), -1);
  std::unordered_map<std::string, int> first;
  for (size_t i = 0; i < clips.size(); ++i) {
    auto [it, added] = first.emplace(clips[i].read->name, static_cast<int>(i));
    if (added) continue;
    mates[i] = it->second;
    mates[it->second] = static_cast<int>(i);
  }
}

void print_read_clip(FILE* f, const std::vector<ReadClip>& clips, size_t i, int32_t normalIndex) {
  const ReadClip& c = clips[i];
  const Read& r = *c.read;
  const bool normal = r.rg && r.rg->sampleIndex == normalIndex;
  std::fprintf(f, "R%d\t%c\t%s\t%u\t%d\t%d\t", static_cast<int>(i), normal ? 'N' : 'T', r.name, c.sloc + 1, r.mapq,
               static_cast<int>(r.flagWord()));
  // Clamped so that an inverted clip range prints empty columns instead of becoming a huge size_t.
  const int n = std::max(c.eoff - c.soff, 0);
  std::fwrite(c.read->getBases() + c.soff, 1, static_cast<size_t>(n), f);
  std::fputc('\t', f);
  for (int k = 0; k < n; ++k) std::fputc(r.quals[c.soff + k] + 33, f);
  std::fputc('\n', f);
}

bool region_read_support(size_t nHaps, const std::vector<int32_t>& order, const std::vector<double>& likelihoods,
                         size_t nClips, const std::vector<int32_t>& status, int32_t wellBit,
                         const std::function<bool(size_t)>& counted, RegionReadSupport& out) {
  constexpr double kTieMargin = 0.000001;
  std::vector<int32_t> counts(nHaps, 0);
  int32_t tot = 0, assigned = 0;
  for (size_t r = 0; r < nClips; ++r) {
    if (!counted(r) || nHaps == 0 || std::isnan(likelihoods[r * nHaps])) continue;
    ++tot;
    if (!(status[r] & wellBit)) continue;
    const double* row = likelihoods.data() + r * nHaps;
    double best = -std::numeric_limits<double>::infinity();
    int ih = -1;
    // With order {0, 1} and cells -5.0 and -4.9999995, haplotype 0 stays best, as the gain is only
    // 5e-7.
    for (int32_t k : order)
      if (row[k] - kTieMargin > best) {
        best = row[k];
        ih = k;
      }
    // Fails when order is empty or the row holds nothing above negative infinity.
    QM_REQUIRE(ih >= 0);
    ++counts[static_cast<size_t>(ih)];
    ++assigned;
  }
  if (tot == 0) return false;
  out.total = tot;
  out.poor = tot - assigned;
  out.haplotypes = static_cast<int32_t>(nHaps);
  // Counts {2, 0} with two poor reads of four give 0.347 + 0.693 = 1.040; empty haplotypes are
  // skipped because 0 * log(0) is NaN.
  double entropy = 0;
  for (int32_t c : counts)
    if (c > 0) entropy -= double(c) / tot * std::log(double(c) / tot);
  // Each read no haplotype explains is a class of its own.
  if (out.poor > 0) entropy -= out.poor * (1.0 / tot) * std::log(1.0 / tot);
  out.entropy = entropy;
  if (nHaps >= 3) {
    // Sorts a copy, since out.counts must stay indexed by haplotype.
    std::vector<int32_t> sorted(counts);
    std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<int32_t>());
    out.diploid = sorted[0] + sorted[1];
  } else {
    out.diploid = assigned;
  }
  out.counts = std::move(counts);
  return true;
}
