#pragma once
// The sliding per-position windows the Haplotyper's engines keep along a
// shard (read depth and activity), and the cutting of active regions into
// pieces that each lie inside one region of the run.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "genome/locus.h"
#include "reads/read_clip.h"

// Per-position read depths; minMean gives the least mean depth over a
// read-length window inside a region, which picks the assembler.
class DepthWindow {
 public:
  explicit DepthWindow(int length = 100) : length_(length) {}
  void reset(Locus start, int length);
  // The window ends at b; [a, b) take values.
  void set(Locus a, Locus b, const uint32_t* values);
  void trim(Locus p);
  // The smallest mean, rounded up, over the length-wide windows centred on
  // the positions of [a, b] that the window holds in full; 0 when none.
  int minMean(Locus a, Locus b) const;

  Locus origin() const { return origin_; }
  size_t size() const { return values_.size(); }

 private:
  int length_;
  Locus origin_ = 0;
  std::deque<int> values_;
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
