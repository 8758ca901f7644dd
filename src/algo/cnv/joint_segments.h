#pragma once
// The sweep that joins a copy-ratio and a SNP segmentation into model
// segments: every start and end of either kind as a breakpoint, sorted
// along the genome.
#include <cstdint>
#include <string>

class Subsegment;

struct Breakpoint {
  std::string contig;
  uint32_t position = 0;
  int32_t kind = 0;  // 0: copy ratio, 1: SNP
  bool isStart = false;
  const Subsegment* segment = nullptr;  // the segment that starts here; null at an end
};

// contig + ":" + start + ":" + end: names a whole copy-ratio segment.
std::string segmentKey(const std::string& contig, uint32_t start, uint32_t end);
// By contig name (byte-wise), then position.
bool breakpointLess(const Breakpoint& a, const Breakpoint& b);
