#pragma once
// The germline risk filter: the probability that a call is a germline
// variant of the patient rather than a somatic mutation. Germline
// heterozygous and homozygous-alternate explanations, weighted by the
// allele's population frequency (INFO POPAF) and lowered by the normal's
// evidence (INFO NLOD), are weighed against the somatic prior and the
// allele-fraction clusters. A heterozygous germline allele is expected at
// the minor allele fraction of the tumour's copy-number segment when a
// segmentation table is given. Writes INFO GERMQ.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/tnfilter/clustering_ref.h"
#include "algo/tnfilter/tn_filter_base.h"

struct TumorSegment {
  std::string contig;
  uint32_t start;  // 0-based, inclusive
  uint32_t end;    // 0-based, exclusive
  double minorAlleleFraction;
};

// The segments of a segmentation table of the contamination model, in file
// order; `sample` must match its "SAMPLE=" header line. Starts, ends and
// fractions are whole numbers (1 <= start <= end, fraction in [0, 1]);
// with `contigs`, each segment lies on one of them, within its length.
// A bad field ends the run naming the file, the line and the field.
std::vector<TumorSegment> readSegmentationTable(const std::string& path, const std::string& sample,
                                                const std::vector<Contig>* contigs = nullptr);

class GermlineTNFilter : public TNFilterBase {
 public:
  GermlineTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  std::unique_ptr<TNFilter> clone() const override;
  void mergeLearned(const TNFilter& learned) override;
  // One equal value per ALT allele, from the ALT of the largest TLOD.
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  void addHeaderLines(VCFHeader& header) const override;
  // INFO GERMQ on records with TLOD and POPAF.
  void annotate(VCFRecord& record, const std::vector<double>& probs, double threshold) const override;

  // The first segment overlapping [start, end) of the contig, or the default.
  double minorAlleleFraction(const std::string& contig, uint32_t start, uint32_t end) const;

  std::string tumorSample;
  double homAltThreshold = 0.9;
  ClusteringRef clustering;
  std::vector<TumorSegment> segments;
  double defaultMinorAlleleFraction = 0.5;
};
