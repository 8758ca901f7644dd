#pragma once
// Where the callers print their debug lines: the intervals of the "dbgloc"
// environment variable, read once when a caller is made.
#include <memory>
#include <vector>

#include "genome/locus.h"

// The debug locations of a caller, from the "dbgloc" environment variable:
// comma-separated intervals (a contig of "*" matches every region), an
// optional "#level" at the end (1 when absent). Unparsable items are skipped.
struct DebugLocations {
  std::vector<Interval> locations;
  int level = 0;
  // Interval contig names point in here.
  std::shared_ptr<char[]> text;

  void parse(const char* value);
  // The first location matching iv, or null.
  const Interval* match(const Interval& iv) const;
};
