#pragma once
// Small helpers of the test tools that time a stage over generated data:
// positive integer arguments with a fallback, and elapsed seconds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/parse_number.h"

namespace toolargs {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// argv[i] as a positive integer, or `fallback` when there are fewer
// arguments; a bad number ends the tool with status 2.
inline long positiveArg(const char* tool, int argc, char** argv, int i, long fallback) {
  if (argc <= i) return fallback;
  int64_t v = 0;
  if (parse_integer(argv[i], 10, 1, INT32_MAX, &v) != 0) {
    std::fprintf(stderr, "%s: bad number %s\n", tool, argv[i]);
    std::exit(2);
  }
  return static_cast<long>(v);
}

}  // namespace toolargs
