#pragma once
// The debug locations of the "dbgloc" environment variable: comma-separated
// intervals (a contig of "*" matches everything), an optional "#level" at the
// end (1 when absent). Unparsable items are skipped.
#include <memory>
#include <vector>

#include "genome/locus.h"

struct DebugLocations {
  std::vector<Interval> locations;
  int level = 0;
  // Interval contig names point in here.
  std::shared_ptr<char[]> text;

  void parse(const char* value);
  // The first location matching iv, or null.
  const Interval* match(const Interval& iv) const;
};
