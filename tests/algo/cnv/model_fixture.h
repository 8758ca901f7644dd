#pragma once
// Joint segments laid out from their contents for the model tests: each
// segment takes 10,000 bases of its contig, its ratios as 50-base targets
// 100 apart and its het sites (ref, alt counts) inside those bases.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/model_segment.h"
#include "joint_fixture.h"

struct ModelFixture : JointFixture {
  struct Spec {
    std::string contig;
    std::vector<double> ratios;
    std::vector<std::pair<int, int>> sites;  // (ref, alt)
  };

  // Builds the targets, the sites (with a SNP segmentation object over
  // them) and one Segment per entry of the list, in order.
  void build(const std::vector<Spec>& specs) {
    std::vector<Target> list;
    std::vector<HetSite> siteList;
    std::vector<std::pair<std::string, uint32_t>> spans;
    std::string contig;
    uint32_t at = 0;
    for (const Spec& s : specs) {
      if (s.contig != contig) at = 0;
      contig = s.contig;
      for (size_t i = 0; i < s.ratios.size(); ++i)
        list.push_back({s.contig, at + 100 * uint32_t(i), at + 100 * uint32_t(i) + 50, s.ratios[i]});
      for (size_t i = 0; i < s.sites.size(); ++i)
        siteList.push_back({s.contig, at + 20 + 5 * uint32_t(i), s.sites[i].first, s.sites[i].second});
      spans.emplace_back(s.contig, at);
      at += 10000;
    }
    setTargets(list);
    setSites(siteList);
    segments.clear();
    for (const auto& [c, start] : spans) segments.push_back(piece(c, start, start + 10000));
  }

  std::vector<Segment> segments;
};

// n ratios around mean with the given spread, from a fixed seed.
inline std::vector<double> normalRatios(int n, double mean, double sd, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(mean, sd);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(d(gen));
  return out;
}

// n sites of the given depth whose minor allele has the given fraction,
// the minor allele on either side at random, from a fixed seed.
inline std::vector<std::pair<int, int>> hetCounts(int n, int depth, double minorFraction, unsigned seed) {
  std::mt19937 gen(seed);
  std::binomial_distribution<int> minor(depth, minorFraction);
  std::bernoulli_distribution side(0.5);
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) {
    const int m = minor(gen);
    out.push_back(side(gen) ? std::pair<int, int>{m, depth - m} : std::pair<int, int>{depth - m, m});
  }
  return out;
}
