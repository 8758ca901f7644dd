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
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/phasing/read_haplotype.h"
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
  // The number of events.front(): events are numbered in load order, and
  // the numbers go on across moves and resets.
  uint64_t firstEvent = 0;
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

// What region phasing needs of a read, kept once loading has passed it so
// that the read cache can let the record go: its name, span, length,
// reference blocks, and its letter and quality at each event of its span.
struct HeldRead {
  std::string name;
  Locus pos = 0;
  Locus end = 0;
  int32_t len = 0;
  uint64_t firstEvent = 0;  // the tracker's number of the event of basequals[0]
  std::vector<std::pair<uint8_t, uint8_t>> basequals;  // as ReadEvtThread::basequals
  std::vector<RefBlock> blocks;
};

// The reads of a shard's loaded windows in load order, each taken in once
// however many windows it crosses.
class HeldReads {
 public:
  void clear();
  // Takes in the reads of the window starting at b (as the read cache served
  // them, in its order): a read met in the previous windows gains its
  // letters at the window's events `positions`, which the tracker numbers
  // from `firstEvent` on; another is taken in first. Windows follow one
  // another without gaps, and the reads of the previous ones that reach
  // past b must still be in the cache.
  void addWindow(Locus b, const std::list<Read*>& reads, const std::vector<Locus>& positions, uint64_t firstEvent);
  // The threads of the held reads overlapping [start, end), as the read
  // cache would serve them (a read of no length covers its position),
  // against the sorted event positions `totLocus` numbered from firstEvent.
  void threads(Locus start, Locus end, const std::vector<Locus>& totLocus, uint64_t firstEvent,
               std::vector<ReadEvtThread>& out) const;
  // Forgets the leading reads that end at or before p.
  void dropBefore(Locus p);
  size_t size() const { return reads_.size(); }

 private:
  static Locus coverEnd(Locus pos, Locus end) { return end == pos ? pos + 1 : end; }

  std::deque<HeldRead> reads_;
  uint64_t dropped_ = 0;  // reads forgotten before reads_.front()
  // The reads of the last window that reach past it, by record: their
  // indexes counted from the shard's first read and where the walk over
  // their blocks stands.
  struct Open {
    uint64_t index = 0;
    ReadBaseWalk walk;
  };
  std::unordered_map<const Read*, Open> open_;
};

}  // namespace PHASER
