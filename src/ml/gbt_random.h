#pragma once
// The trainer's random numbers: splitmix64, so that a seed gives the same
// sequence on every platform and standard library (the standard
// distributions are not fixed across libraries).
#include <cstdint>

class GbtRandom {
 public:
  explicit GbtRandom(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n), n > 0.
  uint64_t below(uint64_t n) { return next() % n; }
  // A number in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};
