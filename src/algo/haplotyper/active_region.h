#pragma once
// The sliding per-position windows the Haplotyper's engines keep along a
// shard (read depth and activity), and the cutting of active regions into
// pieces that each lie inside one region of the run.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "algo/haplotyper_support/depth_track.h"
#include "genome/locus.h"
#include "reads/read_clip.h"

class FAHandle;

// Per-position read depths; minMean gives the least mean depth over a
// read-length window centred on a position of [a, b], which picks the
// assembler.
class DepthWindow : public DepthTrack {
 public:
  explicit DepthWindow(int length = 100) : DepthTrack(length) {}
  void trim(Locus p) { dropBefore(p); }
  int minMean(Locus a, Locus b) const { return b < a ? 0 : minWindowMean(a, b + 1); }
};

// Per-position activity, copied into each region's assembly task.
class ActivityWindow {
 public:
  void reset(Locus start);
  void set(Locus a, Locus b, const double* values);
  // out: b - a values, zero where the window holds nothing.
  void copy(Locus a, Locus b, std::vector<double>& out) const;
  void trim(Locus a);

  Locus origin() const { return origin_; }
  size_t size() const { return values_.size(); }

 private:
  Locus origin_ = 0;
  std::deque<double> values_;
};

// Cuts piece by the run's regions: current points at the entry of region
// index regionIndex in the run's contiguous region array; the earlier
// entries of the same contig that piece reaches back into take part too.
// Each non-empty intersection is cut from its start into maxSize pieces.
void splitByIntervals(int regionIndex, const Contig* current, const Interval& piece, unsigned maxSize,
                      std::vector<Interval>& out);

// As splitByIntervals when the shard has a run region (runRegion, entry
// regionIndex), else range cut from its start into maxSize pieces; out is
// emptied first.
void cut_by_run_regions(int regionIndex, const Contig* runRegion, const Interval& range, unsigned maxSize,
                        std::vector<Interval>& out);

// Whether the shard [shardStart, shardEnd) processes piece, given the piece
// it processed last ([lastStart, lastEnd), empty when equal): a piece that
// ends in or after the shard and starts before its end is the shard's; one
// that starts at or after its end only when it continues a chain of
// abutting pieces the shard started, so that the chain is assembled whole.
bool shard_owns_piece(const Interval& piece, Locus shardStart, Locus shardEnd, Locus lastStart, Locus lastEnd);

// One line per clip: "R<n>\t<name>\t<start+1>\t<bases>\t<quals+33>".
void dumpReadClips(FILE* f, const std::vector<ReadClip>& clips);

// One line per read: "R<n>\t<N|T>\t<name>\t<pos+1>\t<mapq>\t<bases>\t
// <quals+33>\t<cigar>", N for the reads of sample normalIndex.
void dumpReadList(FILE* f, const std::list<Read*>& reads, int32_t normalIndex);

// A region's first debug lines: "@contig:s-e contig:s-e" (the region and
// its padded window, 1-based starts), then with withReads "org reads", the
// read list (dumpReadList) and the clips (dumpReadClips).
void dumpRegionHeader(FILE* f, const Interval& region, const Interval& padded, bool withReads,
                      const std::list<Read*>& reads, const std::vector<ReadClip>& clips, int32_t normalIndex);

// The reference bases of window into buf (sized to the window): the count
// fetched, 0 for an empty window.
int fetch_window_bases(FAHandle& reference, const Interval& window, std::vector<char>& buf);

// Keeps one region's debug lines together when several engines print;
// held for the whole of a region whose padded span has a debug level.
std::mutex& region_debug_mutex();
