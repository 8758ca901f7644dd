// TNhaplotyper2's contamination downsampling: at an event position each
// sample loses, per allele, as many of its decided reads as its
// contamination fraction accounts for; the reads that stay are marked
// CLIP_PASS_CONTAMINATION and are what the annotators see.
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2_downsample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/somatic/tnhaplotyper2/tnhaplotyper2.h"
#include "base/invariant.h"

namespace {

constexpr int kAlleleDebug = 0x100;
constexpr int kCountedMask = 7;
// A read counts for its best allele only when it beats the runner-up by
// more than this (log10).
constexpr double kDecided = 0.2;
// Likelihoods this close count as a tie, which the lower allele index keeps.
constexpr double kSameValue = 1e-4;
constexpr uint32_t kSeedFactor = 32719, kSeedStep = 32722;
constexpr int32_t kSeedModulus = 32749;

int32_t wrap32(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

// Counts 10, 8 and 1 (total 19) score 19 - 16 = 3, a heterozygous fit; 18, 1 and 0 score 19 - 18 =
// 1, a homozygous one. The vector is taken by value because sorting would destroy the caller's
// index order.
int alleleCountScore(std::vector<int> counts, unsigned total) {
  std::sort(counts.begin(), counts.end());
  const int b = counts[counts.size() - 1], c = 2 * counts[counts.size() - 2];
  return static_cast<int>(total) - (b < c ? c : b);
}

// With counts 20 and 4 and 4 reads to remove, the start score is 24 - 20 = 4. Taking all 4 from
// the second allele leaves 20 and 0 with score 0; taking 2 from each leaves 18 and 2 with score 2.
// The target is therefore 20 and 0.
std::vector<int> contamination_targets(const std::vector<int>& counts, int total, int numToRemove,
                                       const std::vector<std::pair<std::string, int>>& sorted) {
  std::vector<int> target = counts;
  if (numToRemove <= 0) return target;
  int bestScore = alleleCountScore(counts, static_cast<unsigned>(total));
  // Integer division: with 5 to remove, a pair loses 2 each, 4 in all.
  const int half = numToRemove / 2;
  std::vector<int> candidate;
  for (const auto& ei : sorted)
    for (const auto& ej : sorted) {
      const int i = ei.second, j = ej.second;
      candidate = counts;
      int newTotal;
      if (i == j) {
        // A count stops at zero, so newTotal is worked out from what really went, not from
        // numToRemove.
        candidate[i] = std::max(0, counts[i] - numToRemove);
        newTotal = total + candidate[i] - counts[i];
      } else {
        candidate[i] = std::max(0, counts[i] - half);
        candidate[j] = std::max(0, counts[j] - half);
        newTotal = total + candidate[i] + candidate[j] - counts[i] - counts[j];
      }
      const int score = alleleCountScore(candidate, static_cast<unsigned>(newTotal));
      if (score < bestScore) {
        target = candidate;
        bestScore = score;
      }
    }
  return target;
}

SeededRemoval::SeededRemoval(const std::vector<int>& counts, const std::vector<int>& toRemove)
    : remaining_(counts.begin(), counts.end()), toRemove_(toRemove.begin(), toRemove.end()) {
  // A count of 10 with 2 to remove gives the seed 10 * 32719 + 2 = 327192.
  for (size_t a = 0; a < counts.size(); ++a)
    seed_.push_back(wrap32(static_cast<uint32_t>(counts[a]) * kSeedFactor + static_cast<uint32_t>(toRemove[a])));
}

// k is the number of the allele's reads left, this one included. Once toRemove_ equals k, a draw
// modulo k is sure to fall below it and the read goes. One call per counted read thus meets the
// target exactly, and k is at least 1 whenever the division is reached, given a target no greater
// than the count.
bool SeededRemoval::remove(int a) {
  const int32_t k = remaining_[a];
  remaining_[a] = k - 1;
  if (toRemove_[a] <= 0) return false;
  // Following the seed 327192 with 10 reads left: the sum wraps to 2115493178, modulo 32749 that
  // is 6025, and modulo 10 it is 5. That is not below 2, so the first read stays and 5 seeds the
  // next draw.
  const int32_t draw = wrap32(static_cast<uint32_t>(seed_[a]) * kSeedFactor + kSeedStep) % kSeedModulus;
  seed_[a] = draw % k;
  if (seed_[a] >= toRemove_[a]) return false;
  --toRemove_[a];
  return true;
}

void TNhaplotyper2::Engine::filterContamination(const std::vector<ReadClip>& clips,
                                                const std::vector<std::pair<std::string, int>>& sorted, int debug,
                                                std::vector<int>& clipstatus) {
  const bool dbg = debug & kAlleleDebug;
  for (const bool tumor : {false, true}) {
    const double frac = tumor ? param.tumor_contamination_frac : param.normal_contamination_frac;
    if (frac > 0) {
      contaminationDownsample(clips, clipstatus, kCountedMask, tumor, frac, dbg, sorted);
      continue;
    }
    for (size_t j = 0; j < clips.size(); ++j)
      if (isTumor(*clips[j].read) == tumor && (clipstatus[j] & kCountedMask) == kCountedMask)
        clipstatus[j] |= CLIP_PASS_CONTAMINATION;
  }
  if (!dbg) return;
  std::fprintf(stderr, "read filtered by contamination downsample\n");
  for (size_t j = 0; j < clips.size(); ++j) {
    if ((clipstatus[j] & kCountedMask) != kCountedMask || (clipstatus[j] & CLIP_PASS_CONTAMINATION)) continue;
    const ReadClip& c = clips[j];
    std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(j), c.read->name, c.sloc + 1, c.eoff - c.soff,
                 read_cigar_string(*c.read).c_str(), sampleLetter(*c.read));
  }
}

// Assigns reads to their best allele, works out how many each allele should lose, then walks the
// reads again in the same order to mark those that stay.
void TNhaplotyper2::Engine::contaminationDownsample(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus,
                                                    int mask, bool tumor, double frac, bool debug,
                                                    const std::vector<std::pair<std::string, int>>& sorted) {
  const int nRead = static_cast<int>(clips.size());
  const int nAllele = static_cast<int>(alleles.size()) + 1;
  QM_REQUIRE((int)readLikelihoods.size() == nRead * nAllele);
  std::vector<int> best(clips.size(), -1), count(nAllele, 0);
  int total = 0;
  const auto chosen = [&](int j) {
    return (clipstatus[j] & mask) == mask && isTumor(*clips[j].read) == tumor;
  };
  for (int j = 0; j < nRead; ++j) {
    if (!chosen(j)) continue;
    const double* p = readLikelihoods.data() + static_cast<size_t>(j) * nAllele;
    // With one ALT or more, s is set once a = 1 has been seen. Likelihoods -1.0, -0.5 and -3.0
    // give b = 1 and s = 0, a lead of 0.5, so the read counts for allele 1.
    int b = 0, s = -1;
    for (int a = 1; a < nAllele; ++a) {
      if (p[a] > p[b] + kSameValue) {
        s = b;
        b = a;
      } else if (s < 0 || p[a] > p[s] + kSameValue) {
        s = a;
      }
    }
    if (p[b] - p[s] > kDecided) {
      ++count[b];
      ++total;
      best[j] = b;
    }
  }
  // Truncated: 30 decided reads at 0.05 give 1, and a product below 1 removes nothing.
  const int numToRemove = static_cast<int>(total * frac);
  if (debug) {
    std::fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
                 (tumor ? tn.tumor_sample : tn.normal_sample).c_str(), frac, nAllele);
    for (const auto& [text, index] : sorted) {
      std::fprintf(stderr, "reads for allele %s%s", text.c_str(), index == 0 ? "*\n" : "\n");
      for (int j = 0; j < nRead; ++j)
        if (best[j] == index)
          std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\n", j, clips[j].read->name, clips[j].sloc + 1,
                       clips[j].eoff - clips[j].soff, read_cigar_string(*clips[j].read).c_str());
    }
    std::fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, numToRemove);
  }
  const std::vector<int> target = contamination_targets(count, total, numToRemove, sorted);
  if (debug && numToRemove > 0) {
    std::fprintf(stderr, "Allele:");
    for (const auto& [text, index] : sorted) std::fprintf(stderr, "\t%s%s", text.c_str(), index == 0 ? "*" : "");
    std::fprintf(stderr, "\ncounts:");
    for (const auto& e : sorted) std::fprintf(stderr, "\t%d", count[e.second]);
    std::fprintf(stderr, "\ntarget:");
    for (const auto& e : sorted) std::fprintf(stderr, "\t%d", target[e.second]);
    std::fprintf(stderr, "\n");
  }
  std::vector<int> toRemove(nAllele);
  // Not negative, as a target is either the count itself or a lowered one.
  for (int a = 0; a < nAllele; ++a) toRemove[a] = count[a] - target[a];
  SeededRemoval draw(count, toRemove);
  std::vector<int> removed(nAllele, 0);
  for (int j = 0; j < nRead; ++j) {
    if (!chosen(j)) continue;
    const int a = best[j];
    bool gone = false;
    if (a >= 0) {
      if (param.contamination_downsample_mode != 0) {
        gone = draw.remove(a);
      } else if (removed[a] < toRemove[a]) {
        ++removed[a];  // the first reads of the allele go
        gone = true;
      }
    }
    // Undecided reads have best -1 and pass; they were not part of total either.
    if (!gone) clipstatus[j] |= CLIP_PASS_CONTAMINATION;
  }
}
