#pragma once
// The sliding per-position windows the Haplotyper's engines keep along a
// shard (read depth and activity), and the cutting of active regions into
// pieces that each lie inside one region of the run.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "algo/haplotyper_support/depth_track.h"
#include "genome/locus.h"
#include "reads/read_clip.h"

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

// One line per clip: "R<n>\t<name>\t<start+1>\t<bases>\t<quals+33>".
void dumpReadClips(FILE* f, const std::vector<ReadClip>& clips);
