#pragma once
// The contamination of one sample from its population sites. Every site is
// one of four genotypes of the sample, mixed with reads of a contaminating
// individual whose alleles follow the population frequency. The sample is
// segmented by minor allele fraction; three passes alternate a fit of each
// segment's fraction with a fit of the genome-wide contamination. The value
// reported comes from a direct count at homozygous sites: reads of the other
// allele, less the expected errors, against that allele's population
// frequency, the fraction threshold relaxed until the count is precise
// enough.
#include <cstdint>
#include <vector>

#include "algo/contamination/contamination_segmentation.h"
#include "algo/contamination/pileup_record.h"

namespace contamination {

class Contamination {
 public:
  // Genotype indices: sample's own alternate fraction e/3, f, 1 - f, 1 - e.
  enum Genotype { kHomRef = 0, kHetMinorAlt = 1, kHetMajorAlt = 2, kHomAlt = 3 };

  explicit Contamination(const std::vector<PileupRecord>& records);

  // L_g for contamination c and minor allele fraction f, in genotype order.
  std::vector<double> genotypeLikelihoods(const PileupRecord& r, double c, double f) const;
  // Sum over the records of ln(sum of L_g); 0 for none.
  double pileupsLogLikelihood(const std::vector<PileupRecord>& records, double c, double f) const;
  // The same over the records of the segments listed, each with its own
  // fraction; 0 for none.
  double segmentsLogLikelihood(double c, const std::vector<int>& segments) const;
  double fitMinorAlleleFraction(const std::vector<PileupRecord>& segmentRecords) const;
  // The fraction threshold of the segments the contamination is fitted on.
  double fractionThreshold() const;
  double fitContamination() const;
  // Segmentation, then the passes. Only for an object with records.
  void fit();
  // Per segment of fraction above the threshold: the indices (in its list)
  // of the records whose posterior of genotype g exceeds 0.5.
  std::vector<std::vector<int>> selectSites(int g, double threshold) const;
  // The indices in target's records of the selected records, found by one
  // forward walk over target's records.
  std::vector<int> matchSites(const std::vector<std::vector<int>>& selected, const Contamination& target) const;
  // The final estimate of contamination and error, counted in target's
  // records (this object itself in tumor-only mode, the tumor's from the
  // normal's in tumor-normal mode).
  void estimate(const Contamination& target);

  std::vector<PileupRecord> records;
  double errorRate;
  int32_t passes = 3;
  std::vector<double> contaminationGrid{0.02, 0.05, 0.1, 0.2};
  ContaminationSegmentation segmentation;
  std::vector<double> segmentFractions;
  double contamination = 0;
  double error = 1.0;

 private:
  double siteLogLikelihood(const PileupRecord& r, double c, double f) const;
  // The direct count over target's records S; false when not precise enough.
  bool countAt(const std::vector<int>& sites, bool homAlt, const Contamination& target, double& g);
};

}  // namespace contamination
