#pragma once
// Targets and values for segmentation tests: contigs given as runs of
// values in target order, planted steps with seeded noise, and the count of
// draws the process-wide generator made.
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "algo/cnv/mt_random.h"
#include "algo/cnv/segments.h"
#include "genome/interval_list.h"

struct TargetRuns {
  std::deque<std::string> names;  // stable storage of the contig names
  std::deque<NamedInterval> items;
  std::vector<const NamedInterval*> targets;
  std::vector<double> values;

  // Appends one run of values on contig.
  void add(const std::string& contig, const std::vector<double>& run) {
    const char* name = nullptr;
    for (const std::string& n : names)
      if (n == contig) name = n.c_str();
    if (!name) name = names.emplace_back(contig).c_str();
    for (double v : run) {
      NamedInterval& t = items.emplace_back();
      t.contig = name;
      t.start = static_cast<Locus>(items.size() * 1000);
      t.end = t.start + 100;
      targets.push_back(&t);
      values.push_back(v);
    }
  }
};

// Levels held for the given lengths, with normal noise of sd from a seeded
// generator.
inline std::vector<double> plantedSteps(const std::vector<std::pair<int, double>>& pieces, double sd,
                                        unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, sd);
  std::vector<double> v;
  for (const auto& [length, level] : pieces)
    for (int k = 0; k < length; ++k) v.push_back(level + (sd > 0 ? noise(rng) : 0));
  return v;
}

// Segment lengths of the results, "contig:count" joined by spaces.
inline std::string segmentLayout(const Segments& s) {
  std::string out;
  for (const auto& r : s.results) {
    if (!out.empty()) out += ' ';
    out += r->contig + ":" + std::to_string(r->count);
  }
  return out;
}

// How many draws the process-wide generator made since `before`, a copy
// taken then and refilled as the segmentation refills it; -1 past limit.
inline int drawsSince(MTRandom before, int limit = 100000) {
  for (int k = 0; k <= limit; ++k) {
    MTRandom a = before, b = segmentationRandom();
    bool same = true;
    for (int t = 0; t < 4 && same; ++t) same = a.uniform() == b.uniform();
    if (same) return k;
    before.uniform();
  }
  return -1;
}
