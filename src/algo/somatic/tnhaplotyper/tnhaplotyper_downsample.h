#pragma once
// Contamination downsampling of one sample's informative reads at one
// position: as many reads as the sample's contamination fraction accounts
// for are taken away, from the alleles whose loss leaves the counts looking
// most like one allele or two balanced ones. The arithmetic here knows
// nothing of clips or samples: the caller counts each read's best allele and
// marks what these functions select, so the same steps serve any caller.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The best and second-best entries of a likelihood row of n values: a later
// entry replaces the best (and the best becomes the second) only when it
// exceeds it by more than margin; otherwise it becomes the second when there
// is none yet or it exceeds the second by more than margin. second is -1
// for a row of one value.
struct BestTwoAlleles {
  int best = 0;
  int second = -1;
};
BestTwoAlleles bestTwoAlleles(const double* row, int n, double margin);

// The best allele of a row when it beats the second by more than 0.2 (the
// ranking margin 1e-6), else -1; a row holding NaN is never informative.
int informative_allele(const double* row, int n);

// Reads explained neither by one dominant allele nor by a balanced pair:
// total - max(largest count, 2 x second largest).
int contaminationScore(std::vector<int> counts, int total);

// The allele counts to keep when total x fraction reads (truncated) must go:
// the counts themselves, or the first candidate (in the order of names,
// pairs of the names' allele indices, a pair of one allele losing every
// read to remove, two alleles half each) that scores strictly lower.
std::vector<int> contamination_target(const std::vector<int>& counts, int total, double fraction,
                                      const std::vector<std::pair<std::string, int>>& names);

// Which reads go, given each read's best allele (-1: not counted) in read
// order, the counts and the per-allele number to remove. Mode 0 removes the
// earliest reads of an allele; any other mode picks them by selection
// sampling with a 32-bit wrapping hash, the same way on every run. With
// wideState the hash state is 64-bit: the same picks wherever 32 bits do
// not overflow (below about 65,000 reads of one allele), sound above.
std::vector<bool> contamination_removed(const std::vector<int>& bestAllele, const std::vector<int>& counts,
                                        std::vector<int> toRemove, int mode, bool wideState = false);
