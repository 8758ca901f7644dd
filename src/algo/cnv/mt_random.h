#pragma once
// The uniform generator of the segmentation's permutation tests: the MT19937
// twister with its own conventions. The state is filled from the seed by the
// 69069 linear congruence (the first 51 values skipped), draws are scaled by
// 2^-32 and kept inside the open interval (0, 1), and reseeding refills the
// state without moving the read position, so that a refill in the middle of
// a stream first hands out the untwisted words of the new fill.
#include <cstdint>

class MTRandom {
 public:
  static constexpr int kStateSize = 624;

  explicit MTRandom(int seed);
  virtual ~MTRandom() = default;

  // Refills the state from seed, or from the stored seed when seed is -1;
  // the read position stays where it is.
  void setSeed(int seed);
  // The next double in (0, 1).
  double uniform();

  int seed() const { return seed_; }
  int position() const { return position_; }

 private:
  void fill();
  void twist();

  uint32_t mag01_[2] = {0, 0x9908B0DFu};
  uint32_t state_[kStateSize];
  int32_t position_ = kStateSize;
  int32_t seed_;
};

// The process-wide generator of the segmentation, seeded with 25 before main
// and refilled from that seed by every segmentation run. Segmentation runs in
// an algo's finish stage, one thread at a time, so it has no lock.
MTRandom& segmentationRandom();
