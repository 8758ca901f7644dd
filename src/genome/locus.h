#pragma once
// Genome coordinates shared by every layer above: a position, one entry of
// the run's contig list, and one half-open range on a named contig.
#include <cstdint>

using Locus = uint32_t;

// An end of kLocusMax means "to the end of the contig, whatever its length".
constexpr Locus kLocusMax = 0xFFFFFFFFu;

// One contig of the run; start is 0 and end the contig length.
// The name points into storage owned by whoever built the list.
struct Contig {
  const char* name = nullptr;
  Locus start = 0;
  Locus end = 0;
};

// A 0-based half-open range [start, end) on a contig whose name is owned elsewhere.
struct Interval {
  const char* contig = nullptr;
  Locus start = 0;
  Locus end = 0;
};
