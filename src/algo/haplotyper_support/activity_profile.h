#pragma once
// Per-position probabilities of activity (evidence of variation), smoothed
// by a Gaussian kernel, from which the assembly-based callers cut their
// active regions: runs of consecutive active positions, cut at the deepest
// local minimum of the activity when a run grows too long. A region is only
// handed out once every position in it is settled (no later add can reach
// it), so its probabilities are final when it is cut.
#include <cstdint>
#include <map>
#include <vector>

class ActivityProfile {
 public:
  // maxFilterSize 0: no smoothing. Otherwise the kernel keeps the taps out
  // to the last one of at least minKernelValue.
  ActivityProfile(int maxFilterSize, double sigma, double minKernelValue);

  // One-sided taps k[0..size] of a Gaussian, scaled so that the two-sided
  // kernel sums to 1.
  static std::vector<double> buildKernel(int size, double sigma);
  // How far one added position can reach: the propagation limit plus the
  // kernel's reach.
  unsigned maxPropagationDistance() const;
  // How far from a position its probability can land: its spread extent,
  // then the kernel's taps.
  unsigned maxReach() const;
  // How far before a shard's start a caller that cuts regions of at most
  // maxRegionSize from this profile takes activity and reads, when a region
  // reads its reads padding bases before it and its depth over windows of
  // depthWindow bases centred on its positions. A region reaching into the
  // shard starts up to maxRegionSize bases before it, and where a run of
  // activity was cut into several regions, where each starts depends on the
  // regions before it. From this far back a run of up to three regions into
  // the shard is cut and read as the pass over the whole contig cuts and
  // reads it, so that the shard's records do not depend on where it starts.
  uint64_t shardLookback(unsigned maxRegionSize, unsigned padding, unsigned depthWindow) const;

  void reset(unsigned start);
  // Adds p smoothed by the kernel; nothing lands below the start or on a
  // settled position.
  void add(unsigned pos, double p);
  void addRange(unsigned first, unsigned end, const double* p);
  // As addRange; a position with a positive extent spreads its probability
  // over that many positions either side (capped).
  void addRangeWithExtents(unsigned first, unsigned end, const double* p, const int* extents);
  // The next finished region [regionStart, regionEnd), of at most maxSize
  // positions and cut no earlier than minSize; false when none is ready.
  bool popRegion(unsigned& regionStart, unsigned& regionEnd, unsigned minSize, unsigned maxSize);
  // No more adds: positions from end on are dropped and all others settle.
  void finalize(unsigned end);

  const std::map<uint32_t, double>& entries() const { return profile; }
  const std::vector<double>& taps() const { return kernel; }
  uint32_t stableEnd() const { return stable; }

  double threshold = 0.002;  // active: probability above this
  bool spread = true;        // extents reach up to the full distance, else up to limit
  int32_t limit = 50;

 private:
  void settle(unsigned end);

  std::map<uint32_t, double> profile;
  std::vector<double> kernel;
  uint32_t start = 0;
  uint32_t last = 0;
  uint32_t stable = 0;
};
