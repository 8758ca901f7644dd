#pragma once
// The polymerase slippage filter: for a call in a short tandem repeat whose
// ALT adds or removes exactly one repeat unit, the probability that the
// tumour's alt reads are stutter (an alt fraction no larger than the
// slippage rate) rather than a somatic variant of the clustering model.
#include <memory>
#include <string>

#include "algo/tnfilter/clustering_ref.h"
#include "algo/tnfilter/tn_filter_base.h"

class PolymeraseSlippageTNFilter : public TNFilterBase {
 public:
  PolymeraseSlippageTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::unique_ptr<TNFilter> clone() const override;
  void mergeLearned(const TNFilter& learned) override;
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  void addHeaderLines(VCFHeader& header) const override;
  // INFO STRQ, the Phred value of the first probability, on records in a repeat (with RPA).
  void annotate(VCFRecord& record, const std::vector<double>& probs, double threshold) const override;

  std::string tumorSample;
  int min_slippage_length;
  double slippage_rate;

 private:
  ClusteringRef clustering_;
};
