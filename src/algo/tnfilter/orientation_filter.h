#pragma once
// The orientation bias filter: a substitution whose alt reads come mostly
// in one read orientation (F1R2 or F2R1) is an artifact of library
// preparation. The read-orientation model, with per-context priors from
// the prior table of the orientation-bias algo, gives the posterior of the
// alt base's two artifact states; the filter's value is the larger of them
// over the bases of the substitution. It writes INFO ROQ and is silent
// without a prior table.
#include <memory>
#include <string>

#include "algo/orientation/orientation_model.h"
#include "algo/tnfilter/tn_filter_base.h"

class ReadOrientationTNFilter : public TNFilterBase {
 public:
  ReadOrientationTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  // Copies share the loaded model, which nothing changes after creation.
  std::unique_ptr<TNFilter> clone() const override;
  // One equal value per ALT allele, from the ALT of the largest TLOD; empty
  // for what the model cannot score (indels, symbolic ALTs, missing counts,
  // a context the priors lack).
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  void addHeaderLines(VCFHeader& header) const override;
  // INFO ROQ, the Phred value of the first probability, whenever there is a model.
  void annotate(VCFRecord& record, const std::vector<double>& probs, double threshold) const override;

  std::string tumorSample;
  std::shared_ptr<const orientation::OrientationModel> orientationModel;  // null without a prior table
};
