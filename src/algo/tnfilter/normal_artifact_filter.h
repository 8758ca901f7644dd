#pragma once
// The normal artifact filter: a call whose matched normal shows the same
// ALT more often than sequencing errors explain, or whose normal
// likelihood (NALOD) makes a somatic variant unlikely, is an artifact. It
// decides nothing without a normal sample.
#include <memory>
#include <string>

#include "algo/tnfilter/clustering_ref.h"
#include "algo/tnfilter/tn_filter_base.h"

class NormalTNFilter : public TNFilterBase {
 public:
  NormalTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::unique_ptr<TNFilter> clone() const override;
  // One equal value per ALT allele, from the ALT of the largest TLOD.
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;

  std::string tumorSample;
  std::string normalSample;
  double normal_p_value;

 private:
  ClusteringRef clustering_;
};
