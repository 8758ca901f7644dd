#pragma once
// The arithmetic of TNhaplotyper2's contamination downsampling, apart from
// the engine so that it can be checked on its own: how many reads of each
// allele to keep so that the rest looks most like a clean homozygous or
// heterozygous site, and the seeded draw that picks the reads to remove.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The reads a two-allele explanation leaves over: total less the larger of
// the greatest count and twice the second greatest. counts: two or more.
int alleleCountScore(std::vector<int> counts, unsigned total);

// The counts to keep per allele index when numToRemove reads go: one
// allele loses them all, or two alleles (every ordered pair of the sorted
// list, in list order) lose half each; the first candidate of the lowest
// score wins, the counts themselves unless a candidate beats them.
std::vector<int> contamination_targets(const std::vector<int>& counts, int total, int numToRemove,
                                       const std::vector<std::pair<std::string, int>>& sorted);

// Selection sampling over the reads of each allele, seeded by the allele's
// count and removal target so that a run repeats itself: the arithmetic is
// that of 32-bit integers wrapping on overflow, done in unsigned so that it
// is defined, with remainders truncated toward zero (a negative draw
// removes).
class SeededRemoval {
 public:
  SeededRemoval(const std::vector<int>& counts, const std::vector<int>& toRemove);
  // Whether the next read of allele a (in read order) goes.
  bool remove(int a);

 private:
  std::vector<int32_t> remaining_, seed_, toRemove_;
};
