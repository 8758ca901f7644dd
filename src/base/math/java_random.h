#pragma once
// The seeded 48-bit linear congruential generator whose sequence is fixed
// bit for bit (the one java.util.Random publishes), so that every draw made
// from a seed is the same on every platform and in every peer that uses it.
#include <cstdint>

namespace JavaUtil {

class Random {
 public:
  static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
  static constexpr uint64_t kAddend = 0xBULL;
  static constexpr uint64_t kMask = (1ULL << 48) - 1;

  // A 32-bit seed is passed sign-extended; bits above 47 do not matter.
  explicit Random(int64_t seed) : seed_((static_cast<uint64_t>(seed) ^ kMultiplier) & kMask) {}

  // Advances the state and returns its top `bits` bits (1..32) as a signed int.
  int32_t next(int bits) {
    seed_ = (seed_ * kMultiplier + kAddend) & kMask;
    return static_cast<int32_t>(static_cast<uint32_t>(seed_ >> (48 - bits)));
  }

  // Uniform in [0, 1) with 53 random bits.
  double nextDouble() {
    const int64_t hi = next(26);
    const int64_t lo = next(27);
    return static_cast<double>((hi << 27) + lo) * 0x1.0p-53;
  }

  uint64_t state() const { return seed_; }

 private:
  uint64_t seed_;
};

}  // namespace JavaUtil
