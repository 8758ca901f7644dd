#pragma once
// Per-position read depths along a shard, from which the assembling callers
// take one depth estimate per region: the least mean depth over read-length
// windows centred on the region's positions. The track starts half a
// window before where it is reset to, so that a window centred on the first
// position of interest is whole, and drops what lies behind as regions are
// consumed.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "genome/locus.h"

class DepthTrack {
 public:
  explicit DepthTrack(int width = 100) : width_(width) {}

  // Empties the track; it starts at origin - width / 2 (0 below that).
  void reset(Locus origin, int width);
  // Stores values[0, end - start) at [start, end): the track grows with
  // zeros up to end, and whatever it held from end on is dropped. Positions
  // before its origin are not kept.
  void set(Locus start, Locus end, const int32_t* values);
  void set(Locus start, Locus end, const uint32_t* values);
  // The ceiling of the smallest mean over the width-wide windows centred on
  // the positions of [start, end), taking only windows the track holds in
  // full; 0 when the range is empty, when the track holds no more values
  // than the width, or when no such window is held.
  int minWindowMean(Locus start, Locus end) const;
  // The same over the centres of [a, b], both ends included, as the
  // somatic caller picks its assembler: 0 also when only one centre of the
  // range has a whole window.
  int minWindowDepth(Locus a, Locus b) const;
  // Drops the values before pos - width / 2 and moves the origin there.
  void dropBefore(Locus pos);

  Locus origin() const { return origin_; }
  size_t size() const { return values_.size(); }
  int width() const { return width_; }

 private:
  template <class V>
  void store(Locus start, Locus end, const V* values);

  int width_;
  Locus origin_ = 0;
  std::deque<int32_t> values_;
};
