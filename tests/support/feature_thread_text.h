#pragma once
// Feature threads written as text for the phaser's graph tests: "a0 b1 cx"
// is windows a, b, c at 100, 200, 300 with centers 0, 1 and -1.
#include <sstream>
#include <string>
#include <vector>

#include "algo/phasing/feature_thread_graph.h"

namespace fttext {

inline std::vector<PHASER::Feature> parse(const std::string& text) {
  std::vector<PHASER::Feature> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    out.push_back({static_cast<Locus>(100 * (w[0] - 'a' + 1)), w[1] == 'x' ? -1 : w[1] - '0'});
  return out;
}

// One thread per text, named r0, r1, ...
inline std::vector<PHASER::FeatureThread> threads(const std::vector<std::string>& texts) {
  std::vector<PHASER::FeatureThread> out;
  for (const std::string& t : texts) out.push_back({"r" + std::to_string(out.size()), parse(t)});
  return out;
}

}  // namespace fttext
