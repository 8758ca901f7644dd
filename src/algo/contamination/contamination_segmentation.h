#pragma once
// Segments of constant minor allele fraction, per contig, over the sites
// that look heterozygous (alternate fraction inside the band), with a
// Gaussian kernel on the folded fraction. Every segment keeps all records
// of its contig between its first and its last band point.
#include <vector>

#include "algo/contamination/kernel_segmentation.h"
#include "algo/contamination/pileup_record.h"

namespace contamination {

class ContaminationSegmentation : public KernelSegmentation<PileupRecord> {
 public:
  double kernel(const PileupRecord& x, const PileupRecord& y) override;

  // Segments every contig of `records` (genome order) and appends each
  // segment's record list to segmentRecords.
  void segment(const std::vector<PileupRecord>& records);

  double lowBandEdge = 0.1;
  double highBandEdge = 0.9;
  double kernelVariance = 0.025;
  std::vector<std::vector<PileupRecord>> segmentRecords;

 private:
  void segmentContig(std::vector<PileupRecord>& all, std::vector<PileupRecord>& band);
};

}  // namespace contamination
