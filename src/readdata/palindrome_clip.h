#pragma once
// Hard-clips the soft-clipped or inserted bases at the start (positive
// insert size) or end (negative) of a properly paired read when, read
// backwards, they complement the reference just inside the far end of the
// fragment: an adapter-free palindrome across the fragment.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/read_filter.h"

// The last fetched stretch of one contig; reads arrive in coordinate order,
// so neighbouring reads mostly fall inside it.
class ReferenceWindow {
 public:
  // Bases of [start, end) of contig, or null when the range is empty, runs
  // past the contig or cannot be read. contig is compared by identity.
  const char* fetch(FAHandle* reference, const char* contig, uint32_t start, uint32_t end);

 private:
  const char* contig_ = nullptr;
  uint32_t contigLength_ = 0;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  std::vector<char> bases_;
};

class ClipPalindromeReadTransform : public ReadFilter {
 public:
  FAHandle* reference = nullptr;
  ReferenceWindow window;
  double min_match_fraction = 0.9;
  int32_t min_palindrome_size = 5;

  Read* apply(Read* read) override;
  bool parseOptions(const char* options) override;
  bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
  ReadTransform* clone(FAHandle* reference) const override;
  static void printHelp(const char* name, FILE* out);

  struct Region {
    int64_t start, end;  // reference range compared, half-open
    int32_t clipped;     // K: bases of the clip operation
    int32_t length;      // L: bases compared
  };
  // False when the read cannot carry a fragment palindrome.
  bool findPalindromeRegion(const Read* read, Region& out) const;
};
