#pragma once
// Hard-clips the soft-clipped or inserted bases at the start (positive
// insert size) or end (negative) of a properly paired read when, read
// backwards, they complement the reference just inside the far end of the
// fragment: an adapter-free palindrome across the fragment.
#include <cstdint>
#include <cstdio>

#include "genome/reference_window.h"
#include "reads/read_filter.h"

class ClipPalindromeReadTransform : public ReadFilter {
 public:
  FAHandle* reference = nullptr;
  ReferenceWindow window;
  double min_match_fraction = 0.9;
  int32_t min_palindrome_size = 5;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
  std::unique_ptr<ReadTransform> clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

  struct Region {
    int64_t start, end;  // reference range compared, half-open
    int32_t clipped;     // K: bases of the clip operation
    int32_t length;      // L: bases compared
  };
  // False when the read cannot carry a fragment palindrome.
  bool findPalindromeRegion(const Read* read, Region& out) const;
};
