/*
 * Keeps a sliding stretch of depths, where values_[i] is the depth at origin_ + i, and answers
 * queries for the smallest window mean over it. Resetting fixes the width and sets the origin half
 * a window early, the queries slide one window sum along, and dropBefore moves the origin forward.
 * The index arithmetic holds only while values_ and origin_ change together.
 */
#include "algo/haplotyper_support/depth_track.h"

#include <algorithm>

void DepthTrack::reset(Locus origin, int width) {
  width_ = width;
  const Locus half = static_cast<Locus>(std::max(width_, 0) / 2);
  origin_ = origin < half ? 0 : origin - half;
  values_.clear();
}

template <class V>
void DepthTrack::store(Locus start, Locus end, const V* values) {
  if (end < origin_) return;
  values_.resize(end - origin_, 0);
  for (Locus p = std::max(start, origin_); p < end; ++p) values_[p - origin_] = static_cast<int32_t>(values[p - start]);
}

void DepthTrack::set(Locus start, Locus end, const int32_t* values) { store(start, end, values); }

void DepthTrack::set(Locus start, Locus end, const uint32_t* values) { store(start, end, values); }

int DepthTrack::minWindowMean(Locus start, Locus end) const {
  const int64_t n = width_;
  const int64_t size = static_cast<int64_t>(values_.size());
  if (n < 1 || size <= n || start >= end) return 0;
  const int64_t half = n / 2;
  // Centres whose window [p - half, p - half + n) lies inside the track.
  const int64_t lo = std::max<int64_t>(start, int64_t(origin_) + half);
  // The last centre whose window still ends inside the track: with width 100, origin 950 and 300
  // values it is 950 + 50 + 200 = 1200, whose window is [1150, 1250).
  const int64_t hi = std::min<int64_t>(int64_t(end) - 1, int64_t(origin_) + half + size - n);
  if (lo > hi) return 0;
  const int64_t first = lo - half - origin_;
  int64_t sum = 0;
  for (int64_t i = first; i < first + n; ++i) sum += values_[i];
  int64_t best = sum;
  for (int64_t p = lo + 1; p <= hi; ++p) {
    const int64_t s = p - half - origin_;
    sum += values_[s + n - 1] - values_[s - 1];
    best = std::min(best, sum);
  }
  // Depths are never negative; the ceiling of a non-negative mean.
  return static_cast<int>((best + n - 1) / n);
}

int DepthTrack::minWindowDepth(Locus a, Locus b) const {
  const int64_t n = width_;
  const int64_t size = static_cast<int64_t>(values_.size());
  if (n < 1 || size <= n) return 0;
  const int64_t half = n / 2;
  const int64_t lo = std::max<int64_t>(a, int64_t(origin_) + half);
  const int64_t hi = std::min<int64_t>(b, int64_t(origin_) + size - n + half);
  // A single whole window (lo == hi) also gives 0; the + 1 below turns the included hi into the
  // exclusive end minWindowMean takes.
  if (lo >= hi) return 0;
  return minWindowMean(static_cast<Locus>(lo), static_cast<Locus>(hi) + 1);
}

void DepthTrack::dropBefore(Locus pos) {
  const Locus half = static_cast<Locus>(std::max(width_, 0) / 2);
  if (pos < half) return;
  const Locus to = pos - half;
  if (to <= origin_) return;
  const size_t drop = to - origin_;
  if (drop >= values_.size()) values_.clear();
  else values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(drop));
  // The origin moves even when no value is left, so a later set stores from here on.
  origin_ = to;
}
