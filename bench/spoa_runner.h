#pragma once
// What the assembly benchmarks share: their regions file, the spoa peer run
// on a region's reads (partial-order graph and consensus), a timer and the
// median of a series.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spoa/spoa.hpp>

inline size_t spoa_consensus(const std::vector<std::string>& bases, const std::vector<std::string>& quals) {
  auto engine = spoa::AlignmentEngine::Create(spoa::AlignmentType::kNW, 5, -4, -8, -6);
  spoa::Graph graph;
  for (size_t i = 0; i < bases.size(); i++) {
    auto alignment = engine->Align(bases[i], graph);
    graph.AddAlignment(alignment, bases[i], quals[i]);
  }
  return graph.GenerateConsensus().size();
}

// Seconds f takes; its result goes to sink, so the work is not optimised away.
template <class F>
double bench_seconds(F f, size_t& sink) {
  auto t0 = std::chrono::steady_clock::now();
  sink += f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double bench_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The regions of the file named by the only argument: every line goes to
// parse(kind, rest of the line, regions) with its first word as kind. Empty,
// after saying why, when the arguments or the file hold no region.
template <class Region, class Parse>
std::vector<Region> bench_load_regions(int argc, char** argv, Parse parse) {
  std::vector<Region> regions;
  if (argc != 2) {
    fprintf(stderr, "usage: %s REGIONS-FILE\n", argv[0]);
    return regions;
  }
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    parse(kind, words, regions);
  }
  if (regions.empty()) fprintf(stderr, "no regions in %s\n", argv[1]);
  return regions;
}
