#pragma once
// The haplotype filter: a call near another call of the same phased
// haplotype (tumour PGT and PID alike) takes the highest probability the
// other filters gave that call, so that an artifact drags its phased
// neighbours with it. It learns the positions per haplotype in one
// learning pass and answers from them in the next.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "algo/tnfilter/tn_filter_base.h"

class FilteredHaplotypeTNFilter : public TNFilterBase {
 public:
  // Haplotype key (PGT then PID) -> 0-based position -> highest probability
  // of the other filters.
  using PositionTable = std::map<std::string, std::multimap<uint32_t, double>>;

  FilteredHaplotypeTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);

  std::unique_ptr<TNFilter> clone() const override;
  void mergeLearned(const TNFilter& learned) override;
  void learn(const VariantGetter& record, const std::vector<double>& combined, const TypeMaxima& maxima,
             const RecordFilterProbs& probs) override;
  void finishLearning() override;
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;

  std::string tumorSample;
  int32_t maxHaplotypeDistance;
  PositionTable model;    // what the last finished pass gathered
  PositionTable learned;  // what the current pass gathers

 private:
  // Empty when the tumour has no PGT or no PID.
  std::string haplotypeKey(const VariantGetter& record) const;
};
