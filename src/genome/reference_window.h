#pragma once
// A cached stretch of reference bases for filters that look at the
// reference around each read.
#include <cstdint>
#include <vector>

class FAHandle;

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
