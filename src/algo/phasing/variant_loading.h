#pragma once
// The first stage of phasing: one window of the shard at a time, the read
// depth of every position, the single-base candidates the pileup shows, and
// the heterozygous SNPs of the input VCF with the reads that link each to
// the one before. What a window leaves behind lives in the engine's sliding
// tracker and its list of loaded variants; both are trimmed from the front
// as regions are phased, so memory follows the phasing frontier.
#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "algo/phasing/snp_event.h"
#include "genome/locus.h"

class Read;

namespace PHASER {

// An input variant waiting for its region: the span of the window's reads
// that cover it and how many of them reach back to the variant before it.
struct LinkedSNPEvent : SNPEvent {
  int32_t rs = 0;
  int32_t re = 0;
  int32_t nlinks = 0;
};

// Where a read lies: start, exclusive end, and its length in bases.
struct ReadSpan {
  int32_t start = 0;
  int32_t end = 0;
  int32_t len = 0;
};

// The per-position depth, the events and the read spans from `start` on.
class ReadVariantTracker {
 public:
  Locus getStart() const { return start; }
  // One past the last position whose depth is held.
  Locus getEnd() const { return start + static_cast<Locus>(depth.size()); }
  // Forgets everything and starts again at s.
  void reset(Locus s);
  // Drops what lies before p: depths, events before p, and the leading
  // spans that end at or before it. A p beyond the held end drops it all.
  void moveTo(Locus p);

  Locus start = 0;
  std::deque<int32_t> depth;
  std::deque<SNPEvent> events;
  std::deque<ReadSpan> reads;
};

// One loading window [b, d) of a shard on `contig`.
struct LoadWindow {
  const char* contig = nullptr;
  Locus b = 0;
  Locus d = 0;
  Locus shardStart = 0;
  Locus shardEnd = 0;
};

// Loads one window: `reads` are the window's reads in start order, `ref`
// holds the reference bytes of [b, d) (zero where unknown) and `records`
// the input records overlapping the window in file order. Adds the depths,
// the merged events and the spans of the reads starting in the window to
// the tracker, and the accepted input variants to `loaded`. Throws
// InvalidArgument when a record of the window and shard has no sample.
void loadWindow(const LoadWindow& w, const std::list<Read*>& reads, const char* ref,
                const std::vector<const VCFCache::Event*>& records, ReadVariantTracker& tracker,
                std::deque<LinkedSNPEvent>& loaded);

}  // namespace PHASER
