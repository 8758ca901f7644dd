#include "algo/cnv/mt_random.h"

MTRandom::MTRandom(int seed) : seed_(seed) {
  fill();
  position_ = kStateSize;
}

void MTRandom::setSeed(int seed) {
  if (seed != -1) seed_ = seed;
  fill();
}

void MTRandom::fill() {
  uint32_t x = static_cast<uint32_t>(seed_);
  for (int k = 0; k < 51; ++k) x = 69069u * x + 1u;
  for (int i = 0; i < kStateSize; ++i) {
    x = 69069u * x + 1u;
    state_[i] = x;
  }
}

void MTRandom::twist() {
  constexpr int kShift = 397;
  constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7FFFFFFFu;
  for (int i = 0; i < kStateSize; ++i) {
    const uint32_t y = (state_[i] & kUpper) | (state_[(i + 1) % kStateSize] & kLower);
    state_[i] = state_[(i + kShift) % kStateSize] ^ (y >> 1) ^ mag01_[y & 1u];
  }
  position_ = 0;
}

double MTRandom::uniform() {
  if (position_ >= kStateSize) twist();
  uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  const double u = y * (1.0 / 4294967296.0);
  // Callers take logarithms and truncate (k + 1) * u to an index: neither
  // end of the interval may come out.
  // Half a step of 1 / (2^32 - 1) inside each end.
  if (u <= 0) return 1.1641532185403984e-10;
  if (u >= 1) return 0.9999999998835847;
  return u;
}

MTRandom& segmentationRandom() {
  static MTRandom generator(25);
  return generator;
}

namespace {
// Built before main, as the segmentation assumes.
[[maybe_unused]] const MTRandom& kBuilt = segmentationRandom();
}  // namespace
