#pragma once
// The ten somatic filters that compare one or two INFO or FORMAT values of
// a record with a parameter and answer 0.0 or 1.0. They learn nothing and
// write no INFO values. A list with the wrong number of values for the
// record's alleles is a malformed record (checkFieldCount); an absent key
// or sample is no opinion (an empty list).
#include <memory>
#include <string>

#include "algo/tnfilter/tn_filter_base.h"

// Copies itself for a learning engine.
template <class T>
class CopyableTNFilter : public TNFilterBase {
 public:
  using TNFilterBase::TNFilterBase;
  std::unique_ptr<TNFilter> clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
};

// INFO MBQ (REF first): an ALT's median base quality below the minimum.
class BaseQualityTNFilter : public CopyableTNFilter<BaseQualityTNFilter> {
 public:
  BaseQualityTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  double min_median_base_qual;
};

// INFO MFRL (REF first): REF and first ALT median fragment lengths further
// apart than the maximum; one answer for every ALT.
class FragmentLengthTNFilter : public CopyableTNFilter<FragmentLengthTNFilter> {
 public:
  FragmentLengthTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  int max_mfrl_diff;
};

// INFO MMQ (REF first): an ALT's median mapping quality below the minimum;
// long insertions, whose reads map worse for their length alone, are held
// to the REF's value.
class MappingQualityTNFilter : public CopyableTNFilter<MappingQualityTNFilter> {
 public:
  MappingQualityTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  double min_median_map_qual;
  int long_indel_length;
};

// FORMAT AF of the tumour: an ALT's allele fraction below the minimum.
class AlleleFractionTNFilter : public CopyableTNFilter<AlleleFractionTNFilter> {
 public:
  AlleleFractionTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  std::string tumorSample;
  double min_tumor_af;
};

// INFO MPOS: an ALT's median distance from the read end below the minimum
// (-1, no reads, is no evidence).
class ReadPositionTNFilter : public CopyableTNFilter<ReadPositionTNFilter> {
 public:
  ReadPositionTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  int min_median_pos;
};

// INFO TLOD: more ALTs above the TLOD cut than allowed; one answer for every ALT.
class MultiAllelicFilter : public CopyableTNFilter<MultiAllelicFilter> {
 public:
  MultiAllelicFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  int max_alt_count;
  double tlodThreshold = 2.171472409516259;  // 5 / ln 10
};

// INFO ECNT: more events in the active region than allowed.
class ClusteredEventsTNFilter : public CopyableTNFilter<ClusteredEventsTNFilter> {
 public:
  ClusteredEventsTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  int max_event_count;
};

// INFO AS_UNIQ_ALT_READ_COUNT: an ALT seen on fewer unique reads than required.
class DuplicateReadTNFilter : public CopyableTNFilter<DuplicateReadTNFilter> {
 public:
  DuplicateReadTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  int unique_alt_reads;
};

// INFO NCount against the tumour's alt depth (less the normal's REF depth
// when there is a normal): too many N bases for the alt reads. Off at a
// ratio of 1 or more, which is the state without the parameter.
class NRatioTNFilter : public CopyableTNFilter<NRatioTNFilter> {
 public:
  NRatioTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
  std::string tumorSample;
  std::string normalSample;
  double max_n_ratio;
};

// INFO PON, by its presence alone.
class PanelofNormalTNFilter : public CopyableTNFilter<PanelofNormalTNFilter> {
 public:
  PanelofNormalTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id);
  std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                              Locus refStart) const override;
};
