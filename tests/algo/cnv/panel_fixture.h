#pragma once
// Coverage matrices for the panel-of-normals tests: targets on named
// contigs, sample names, and values given row by row.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/target_weight_matrix.h"

namespace panel_test {

// Targets of 100 bases, 200 apart, named t0, t1, ... in the order of the
// contigs given (one entry per target).
struct Targets {
  explicit Targets(const std::vector<std::string>& contigOfEach) {
    for (const std::string& c : contigOfEach) contigs.push_back(c);
    for (size_t i = 0; i < contigs.size(); ++i)
      store.push_back({contigs[i].c_str(), Locus(200 * i), Locus(200 * i + 100), 0, "t" + std::to_string(i)});
    for (const NamedInterval& t : store) list.push_back(&t);
  }
  explicit Targets(int n, const std::string& contig = "c1")
      : Targets(std::vector<std::string>(size_t(n), contig)) {}
  std::deque<std::string> contigs;
  std::deque<NamedInterval> store;
  std::vector<const NamedInterval*> list;
};

// Sample names s0, s1, ... kept alive for the matrices that point to them.
struct Samples {
  explicit Samples(int n) {
    for (int j = 0; j < n; ++j) names.push_back("s" + std::to_string(j));
    for (const std::string& s : names) list.push_back(s.c_str());
  }
  std::deque<std::string> names;
  std::vector<const char*> list;
};

// An m x n table of seeded values: offset + scale * [0, 16), row by row.
inline std::vector<std::vector<double>> seeded_rows(int m, int n, uint32_t seed, double scale, double offset) {
  std::vector<std::vector<double>> rows(m, std::vector<double>(n));
  for (auto& row : rows)
    for (double& v : row) {
      seed = seed * 1103515245u + 12345u;
      v = offset + scale * double((seed >> 8) & 0xFFFF) / 4096.0;
    }
  return rows;
}

inline TargetWeightMatrix matrix(std::vector<std::vector<double>> rows, const Targets& targets,
                                 const Samples& samples) {
  const int nRows = int(rows.size()), nCols = rows.empty() ? 0 : int(rows[0].size());
  TargetWeightMatrix m(nRows, nCols, std::move(rows));
  m.targets.assign(targets.list.begin(), targets.list.begin() + nRows);
  m.sampleNames.assign(samples.list.begin(), samples.list.begin() + nCols);
  return m;
}

}  // namespace panel_test
