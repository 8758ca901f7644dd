#pragma once
// Rows for the forest tests: a seeded two-class set whose label follows a
// few of its features, with a share of missing values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "algo/vmodel/forest_training.h"

inline TrainingRows forest_rows(int n, int features, uint32_t seed, double missingShare = 0.05,
                                double threshold = 1.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  TrainingRows rows;
  for (int i = 0; i < n; ++i) {
    std::vector<double> f(static_cast<size_t>(features));
    for (double& v : f) v = z(gen);
    const double score = f[0] + 0.8 * f[1] - 0.6 * f[std::min(2, features - 1)] + 0.5 * z(gen);
    for (double& v : f)
      if (u(gen) < missingShare) v = std::nan("");
    rows.add(f, score > threshold ? 1 : 0);
  }
  return rows;
}

// `count` seeds per variant type, SNP then INDEL, from one generator.
inline std::vector<int32_t> forest_seeds(int count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<int32_t> out;
  for (int i = 0; i < 2 * count; ++i) out.push_back(static_cast<int32_t>(gen()));
  return out;
}

// Rows as forest_rows.py writes them: the label, then the features ("nan"
// for a missing one), tab-separated.
inline TrainingRows read_forest_rows(const std::string& path) {
  TrainingRows rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const char* p = line.c_str();
    char* end = nullptr;
    const auto label = static_cast<int32_t>(std::strtol(p, &end, 10));
    std::vector<double> f;
    while (*end == '\t') {
      p = end + 1;
      f.push_back(std::strtod(p, &end));
    }
    rows.add(f, label);
  }
  return rows;
}
