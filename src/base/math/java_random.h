#pragma once
// The seeded 48-bit linear congruential generator whose sequence is fixed
// bit for bit (the one java.util.Random publishes), so that every draw made
// from a seed is the same on every platform and in every peer that uses it.
#include <cmath>
#include <cstdint>

#include "base/invariant.h"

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

  // Uniform in [0, n). A power of two takes the top bits of one step; any
  // other bound rejects the last partial block of 2^31 values, so that
  // every result is equally likely. n = 0 gives 0 and still takes a step.
  int32_t nextInt(int32_t n) {
    QM_REQUIRE(n >= 0);
    if ((n & -n) == n) return static_cast<int32_t>((static_cast<int64_t>(n) * next(31)) >> 31);
    int32_t bits, val;
    do {
      bits = next(31);
      val = bits % n;
      // bits - val + (n - 1) wraps negative exactly in the partial block.
    } while (static_cast<int32_t>(static_cast<uint32_t>(bits) - static_cast<uint32_t>(val) +
                                  static_cast<uint32_t>(n - 1)) < 0);
    return val;
  }

  // Two steps: the high word, then the low word added sign-extended.
  int64_t nextLong() {
    const int64_t hi = next(32);
    const int64_t lo = next(32);
    return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) + static_cast<uint64_t>(lo));
  }

  bool nextBoolean() { return next(1) != 0; }

  // A standard normal deviate by the polar method. Each accepted pair gives
  // two deviates: the second is kept and returned by the next call without
  // advancing the state.
  double nextGaussian() {
    if (haveNextNextGaussian_) {
      haveNextNextGaussian_ = false;
      return nextNextGaussian_;
    }
    double a, b, s;
    do {
      a = 2 * nextDouble() - 1;
      b = 2 * nextDouble() - 1;
      s = a * a + b * b;
    } while (s >= 1 || s == 0);
    const double m = std::sqrt(-2 * std::log(s) / s);
    nextNextGaussian_ = b * m;
    haveNextNextGaussian_ = true;
    return a * m;
  }

  uint64_t state() const { return seed_; }

  // Starts the sequence again as Random(seed) would, forgetting a stored
  // Gaussian deviate: a process-wide generator re-seeded per run gives the
  // same draws as a fresh one.
  void setSeed(int64_t seed) {
    seed_ = (static_cast<uint64_t>(seed) ^ kMultiplier) & kMask;
    haveNextNextGaussian_ = false;
  }

  // Moves the state `steps` steps on, as that many next() calls would, in
  // O(log steps): the composed step x -> a x + c is squared bit by bit. Lets
  // workers each take a slice of one fixed sequence.
  void advance(uint64_t steps) {
    uint64_t mul = 1, add = 0;            // the steps composed so far
    uint64_t curMul = kMultiplier, curAdd = kAddend;  // 2^i steps
    while (steps) {
      if (steps & 1) {
        mul = (mul * curMul) & kMask;
        add = (add * curMul + curAdd) & kMask;
      }
      curAdd = ((curMul + 1) * curAdd) & kMask;
      curMul = (curMul * curMul) & kMask;
      steps >>= 1;
    }
    seed_ = (seed_ * mul + add) & kMask;
  }

 private:
  uint64_t seed_;
  bool haveNextNextGaussian_ = false;
  double nextNextGaussian_ = 0;
};

}  // namespace JavaUtil
