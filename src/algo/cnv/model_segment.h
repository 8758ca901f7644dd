#pragma once
// The segment of the tumor-normal copy-number model: one interval of a
// contig with the index ranges of the capture targets of a copy-ratio
// segmentation and of the het sites of a SNP segmentation that it covers.
// Segments are copied by value; the two segmentations they point into are
// owned elsewhere and outlive them.
#include <cstdint>
#include <string>

class Segments;
class Subsegment;

struct Segment {
  // A piece [start, end) of contig: the targets of the copy-ratio piece that
  // overlap it and the sites of the SNP piece inside it (either piece may be
  // null).
  Segment(const std::string& contig, uint32_t start, uint32_t end, const Subsegment* copyRatio,
          const Subsegment* snp);
  // Two neighbours of one contig joined: left's start, right's end, the
  // union of their targets and sites. RuntimeError across contigs.
  Segment(const Segment& left, const Segment& right);

  // Shrinks the interval to the covered targets (never past its own ends),
  // then widens it to take in every covered site; a segment with sites only
  // spans exactly its first to its last site. length stays.
  void updateBounds();

  bool operator==(const Segment& o) const = default;

  std::string contig;
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t length = 0;
  const Segments* targets = nullptr;  // its target list is what the target indices refer to
  const Segments* snps = nullptr;     // one unit interval per het site
  int32_t numTargets = 0;
  int32_t numSnps = 0;
  int32_t firstTarget = -1;
  int32_t endTarget = -1;
  int32_t firstSnp = -1;
  int32_t endSnp = -1;
};
