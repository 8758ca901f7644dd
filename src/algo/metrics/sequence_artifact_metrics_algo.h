#pragma once
// Orientation- and strand-dependent substitution counts per library and
// reference context, and the rates, worst contexts and oxidation table
// derived from them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"

namespace artifact {

// The eight counts of one (reference, alternative, context) record.
enum Count : int { kProRef, kProAlt, kConRef, kConAlt, kFwdRef, kFwdAlt, kRevRef, kRevAlt, kCounts };

struct Counts {
  int64_t c[kCounts] = {};
};

struct Rates {
  double preRate = 1e-10, preQ = 100;
  double fwdRate = 1e-10, revRate = 1e-10, baitRate = 1e-10, baitQ = 100;
};

Rates derive_rates(const Counts& k);

// One vector of 12 * 16^context_size records per library; an empty vector
// is a library that received nothing (so an unused slot costs nothing).
using LibraryCounts = std::vector<std::vector<Counts>>;

// One shard's counts on their way to the merge.
class ArtifactResult : public Algo::Result {
 public:
  explicit ArtifactResult(LibraryCounts counts) : counts(std::move(counts)) {}
  // What the result really holds (up to a gigabyte per library at context
  // size 5), so that the scheduler holds workers back before queued results
  // exhaust memory.
  long size() const override;
  LibraryCounts counts;
};

// What a rate prints as: six decimals of its value rounded in single
// precision, as the tables of the peers do.
std::string format_rate(double v);
// A Q score rounded half away from zero, as an integer.
std::string format_int_q(double q);
// A Q score rounded half away from zero, as a double in default notation.
std::string format_summary_q(double q);

// All strings of `length` letters over A, C, G, T, in lexicographic order.
std::vector<std::string> enumerate_kmers(int length);
std::string reverse_complement(const std::string& s);
// (reference letter, alternative letter) of record index i at context size cs.
std::pair<char, char> decode_context_index(int64_t i, int cs);
const char* artifact_name(char ref, char alt, bool preAdapter);

}  // namespace artifact
