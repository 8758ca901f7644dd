#pragma once
// What the assembly benchmarks share: the regions file of
// bench/assembly_regions.sh, spoa building a partial-order graph and
// consensus from a region's reads (the peer they are measured beside), and
// the timing helpers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spoa/spoa.hpp>

namespace bench_regions {

struct Region {
  std::string ref;
  std::vector<std::string> bases, quals;
};

inline std::vector<Region> loadRegions(const char* path) {
  std::vector<Region> regions;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "R") {
      regions.emplace_back();
      words >> regions.back().ref;
    } else if (kind == "Q" && !regions.empty()) {
      std::string b, q;
      words >> b >> q;
      regions.back().bases.push_back(b);
      regions.back().quals.push_back(q);
    }
  }
  return regions;
}

// The regions of the file named by the program's only argument; false
// (with the reason on standard error) for a bad command line or no region.
inline bool loadRegionsArg(int argc, char** argv, std::vector<Region>& regions) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s REGIONS-FILE\n", argv[0]);
    return false;
  }
  regions = loadRegions(argv[1]);
  if (regions.empty()) fprintf(stderr, "no regions in %s\n", argv[1]);
  return !regions.empty();
}

inline size_t spoaConsensus(const Region& r) {
  auto engine = spoa::AlignmentEngine::Create(spoa::AlignmentType::kNW, 5, -4, -8, -6);
  spoa::Graph graph;
  for (size_t i = 0; i < r.bases.size(); i++) {
    auto alignment = engine->Align(r.bases[i], graph);
    graph.AddAlignment(alignment, r.bases[i], r.quals[i]);
  }
  return graph.GenerateConsensus().size();
}

template <class F>
double seconds(F f, size_t& sink) {
  auto t0 = std::chrono::steady_clock::now();
  sink += f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The q-quantile (0..1) by the nearest rank.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench_regions
