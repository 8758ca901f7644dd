#pragma once
// Two filters that weigh a call's tumour read counts against the somatic
// allele-fraction model (somatic_clustering.h):
// - contamination: are the alt reads better explained by DNA of another
//   person in the tumour sample, given the sample's contamination fraction
//   (the contamination table of the contamination model) and the allele's
//   population frequency (INFO POPAF)?
// - weak_evidence: is the evidence (INFO TLOD with the tumour counts) too
//   weak for a real somatic variant, that is, better explained by
//   sequencing error?
// Each gives per ALT the posterior of the non-somatic explanation.
#include <map>
#include <memory>
#include <string>

#include "algo/tnfilter/clustering_ref.h"
#include "algo/tnfilter/tn_filter_base.h"

// Sample name to contamination fraction from a contamination table: the
// column names first, then one row per sample of at least three
// tab-separated columns, a contamination from 0 to 1 and an error of at
// least 0; anything else, a sample's second row included, ends the run
// with the file, the line and the field.
std::map<std::string, double> readContaminationTable(const std::string& path);

class ContaminationTNFilter : public TNFilterBase {
 public:
  ContaminationTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  std::unique_ptr<TNFilter> clone() const override;
  void mergeLearned(const TNFilter& learned) override;
  // No opinion below a contamination of 1e-10; zeros without tumour AD.
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;

  std::string tumorSample;
  double contamination = 0;
  double logContamination;
  double logHalfContamination;
  ClusteringRef clustering;
  double defaultContamination = 0.0;
};

class TumorEvidenceTNFilter : public TNFilterBase {
 public:
  TumorEvidenceTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  std::unique_ptr<TNFilter> clone() const override;
  void mergeLearned(const TNFilter& learned) override;
  // One value per TLOD value; no opinion without TLOD or without tumour AD.
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;

  std::string tumorSample;
  ClusteringRef clustering;
};
