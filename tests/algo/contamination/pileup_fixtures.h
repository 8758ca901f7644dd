#pragma once
// Records for the contamination tests: by hand, or drawn from the model the
// fit assumes (genotypes by Hardy-Weinberg from the population frequency,
// the sample's own alternate fraction per genotype mixed with a contaminant
// that follows the population).
#include <cstdint>
#include <random>
#include <vector>

#include "algo/contamination/pileup_record.h"

namespace contamination::testing {

inline PileupRecord record(const char* contig, uint32_t position, int ref, int alt, int other = 0, double af = 0.1) {
  PileupRecord r;
  r.contig = contig;
  r.position = position;
  r.allele_frequency = af;
  r.ref_count = ref;
  r.alt_count = alt;
  r.other_alt_count = other;
  r.depth = ref + alt + other;
  return r;
}

struct ModelSettings {
  int sites = 20000;
  int depth = 40;
  double errorRate = 0.002;
  double minAf = 0.01, maxAf = 0.2;
  double contamination = 0;
  std::vector<double> segmentFractions{0.5, 0.35};  // equal shares of the sites in order
  uint32_t seed = 1;
};

// Genotypes drawn once per site from `genotypeSeed`, so that a tumor and
// its normal share them; the reads from `settings.seed`.
inline std::vector<PileupRecord> simulate(const ModelSettings& s, uint32_t genotypeSeed, const char* contig = "chr1") {
  std::mt19937_64 genotypes(genotypeSeed), reads(s.seed);
  std::uniform_real_distribution<double> af(s.minAf, s.maxAf), unit(0, 1);
  std::vector<PileupRecord> out;
  out.reserve(size_t(s.sites));
  const size_t segments = s.segmentFractions.size();
  for (int i = 0; i < s.sites; ++i) {
    const double p = af(genotypes);
    const double u = unit(genotypes);
    const double flip = unit(genotypes);
    const double f = s.segmentFractions[size_t(i) * segments / size_t(s.sites)];
    // Hardy-Weinberg; a heterozygote carries the minor fraction on either allele.
    double own;
    if (u < (1 - p) * (1 - p))
      own = s.errorRate / 3;
    else if (u < 1 - p * p)
      own = flip < 0.5 ? f : 1 - f;
    else
      own = 1 - s.errorRate;
    const double q = (1 - s.contamination) * own + s.contamination * p;
    const int other = std::binomial_distribution<int>(s.depth, 2 * s.errorRate / 3)(reads);
    const int alt = std::binomial_distribution<int>(s.depth - other, q)(reads);
    out.push_back(record(contig, uint32_t(1000 + 100 * i), s.depth - other - alt, alt, other, p));
  }
  return out;
}

}  // namespace contamination::testing
