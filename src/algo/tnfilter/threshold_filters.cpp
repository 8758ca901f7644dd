/*
 * Judges a VCF record against fixed limits. A constructor reads its limits from the command-line
 * parameters once; predict then fetches the annotations it needs and answers 1.0 (fail) or 0.0
 * (pass) for each ALT. Where a list has a value per allele, the order matters: an absent list
 * returns as no opinion, checkFieldCount then ties its length to the alleles, and only after that
 * is it indexed. perValue judges allele by allele, while perSite repeats one verdict for the whole
 * site. No predict writes a member, so one instance can serve several threads.
 */
#include "algo/tnfilter/threshold_filters.h"

#include <cmath>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"

namespace {

// Ends each parameter table: parseOptions walks the rows until it meets a null name, so a table
// without this row would be read past its end.
constexpr OptionDef kEnd = {nullptr, 0, 0, nullptr};

// A row's name is also the key under which the given text is stored and which the constructor asks
// for. The two spellings must stay the same; otherwise the given value goes unread and the default
// applies without a message.
const OptionDef kBaseQualParams[] = {
    {"min_median_base_qual", 1, 0, "Minimum median base quality (default: 20)"}, kEnd};
const OptionDef kFragmentParams[] = {
    {"max_mfrl_diff", 1, 0, "Maximum median fragment length difference (default: 10000)"}, kEnd};
// The defaults in these texts only inform the user. The number that acts is the one in the
// constructor, so a changed default has to be changed in both places.
const OptionDef kMapQualParams[] = {
    {"min_median_map_qual", 1, 0, "Minimum median mapping quality (default: 30)"},
    {"long_indel_length", 1, 0, "Indels longer than this value will use reference \nmapping quality (default: 5)"},
    kEnd};
const OptionDef kAlleleFracParams[] = {{"min_tumor_af", 1, 0, "Minimum tumor allele fraction (default: 0)"}, kEnd};
const OptionDef kPositionParams[] = {
    {"min_median_pos", 1, 0, "Minimum median distance to the end of the read (default: 1)"}, kEnd};
const OptionDef kMultiAllelicParams[] = {
    {"max_alt_count", 1, 0, "Maximum number of ALT alleles at a given site (default: 1)"}, kEnd};
const OptionDef kClusteredParams[] = {
    {"max_event_count", 1, 0, "Maximum number of events in active region (default: 2)"}, kEnd};
const OptionDef kDuplicateParams[] = {
    {"unique_alt_reads", 1, 0, "Minimum number of unique alt reads (default: 0)"}, kEnd};
const OptionDef kNRatioParams[] = {{"max_n_ratio", 1, 0, "Maximum ratio of N-bases to Alt (default: 1)"}, kEnd};
// With the end row alone, the filter adds no option to the parser.
const OptionDef kNoParams[] = {kEnd};

// Names for the last argument of the base constructor. The filters that answer through perSite
// pass kBySite; those that judge their ALTs one by one pass kPerAllele.
constexpr bool kPerAllele = true;
constexpr bool kBySite = false;

// Answers for the record's ALT alleles, from a per-value test.
template <class Values, class Test>
std::vector<double> perValue(const Values& values, size_t from, Test fails) {
  // `from` is the index of the first ALT value: 1 for lists that start with REF, 0 for lists of
  // ALTs alone. The list must hold at least `from` values, as the unsigned difference below would
  // wrap; callers return on an empty list first. MBQ 30,12,25 with `from` 1 and a limit of 20
  // gives 1.0, 0.0.
  std::vector<double> out;
  out.reserve(values.size() - from);
  for (size_t i = from; i < values.size(); ++i) out.push_back(fails(values[i]) ? 1.0 : 0.0);
  return out;
}

// A probability list needs one value per ALT even when the site is judged as a whole. Without ALTs
// the result is empty, which readers take as no opinion.
std::vector<double> perSite(size_t alts, bool fails) { return std::vector<double>(alts, fails ? 1.0 : 0.0); }

}  // namespace

BaseQualityTNFilter::BaseQualityTNFilter(const TNFilterParams& params, const TNFilterContext&, const std::string& id)
    : CopyableTNFilter(id, "alt median base quality", kTNArtifact, kPerAllele),
      // A quality, like the MBQ it is held against, is a whole number: 1.5
      // would act as 2 without a word.
      min_median_base_qual(tn_param_int(params, "min_median_base_qual", 20, 0, 255)) {}

std::vector<double> BaseQualityTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                 Locus) const {
  std::vector<double> mbq = getInfoDoubles(record, "MBQ", {});
  // Has to come before the count check, which would otherwise take a record that merely lacks MBQ
  // for a malformed one.
  if (mbq.empty()) return {};
  checkFieldCount(record, mbq.size(), altCount(record) + 1);
  // The limit itself passes: at the default of 20, a median of 20 gives 0.0 and 19 gives 1.0.
  return perValue(mbq, 1, [&](double q) { return q < min_median_base_qual; });
}

FragmentLengthTNFilter::FragmentLengthTNFilter(const TNFilterParams& params, const TNFilterContext&,
                                               const std::string& id)
    : CopyableTNFilter(id, "abs(ref - alt) median fragment length", kTNArtifact, kBySite),
      max_mfrl_diff(tn_param_int(params, "max_mfrl_diff", 10000, 0)) {}

std::vector<double> FragmentLengthTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                    Locus) const {
  std::vector<double> mfrl = getInfoDoubles(record, "MFRL", {});
  if (mfrl.empty()) return {};
  const size_t alts = altCount(record);
  checkFieldCount(record, mfrl.size(), alts + 1);
  // Without an ALT the list holds the REF value alone, and mfrl[1] below would lie past its end.
  if (alts == 0) return {};
  // Further ALTs have their lengths counted but not compared. The sign of the difference is
  // dropped: at the default, REF 300 against ALT 10300 differs by 10000 and passes, while 10301
  // fails.
  return perSite(alts, std::fabs(mfrl[0] - mfrl[1]) > max_mfrl_diff);
}

MappingQualityTNFilter::MappingQualityTNFilter(const TNFilterParams& params, const TNFilterContext&,
                                               const std::string& id)
    : CopyableTNFilter(id, "ref - alt median mapping quality", kTNArtifact, kPerAllele),
      min_median_map_qual(tn_param_int(params, "min_median_map_qual", 30, 0, 255)),
      long_indel_length(tn_param_int(params, "long_indel_length", 5, 0)) {}

std::vector<double> MappingQualityTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                    Locus) const {
  std::vector<double> mmq = getInfoDoubles(record, "MMQ", {});
  if (mmq.empty()) return {};
  checkFieldCount(record, mmq.size(), altCount(record) + 1);
  const VCFRecord& r = *record.record;
  std::vector<double> out;
  out.reserve(mmq.size() - 1);
  // MMQ counts REF as entry 0, whereas r.alts and isSymbolicAlt count the ALTs from 0, hence i - 1
  // for both.
  for (size_t i = 1; i < mmq.size(); ++i) {
    if (isSymbolicAlt(record, i - 1)) {
      // A symbolic ALT such as <DEL> has no bases to take a length from. It still gets an entry,
      // so that the answers after it stay with their alleles.
      out.push_back(0.0);
      continue;
    }
    // Signed: a deletion is always held to its own value.
    int lengthChange = r.alts[i - 1].len - r.ref.len;
    // At the default of 5, a REF of 1 base and an ALT of 6 give a change of 5 and pick mmq[0]; an
    // ALT of 5 bases gives 4 and keeps its own value. With MMQ 60,20 and a minimum of 30, the
    // first then passes and the second fails.
    double q = lengthChange >= long_indel_length ? mmq[0] : mmq[i];
    out.push_back(min_median_map_qual > q ? 1.0 : 0.0);
  }
  return out;
}

AlleleFractionTNFilter::AlleleFractionTNFilter(const TNFilterParams& params, const TNFilterContext& context,
                                               const std::string& id)
    : CopyableTNFilter(id, "Allele fraction is below specified threshold", kTNArtifact, kPerAllele),
      tumorSample(context.tumorSample),
      min_tumor_af(tn_param_double(params, "min_tumor_af", 0, 1)) {}

std::vector<double> AlleleFractionTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                    Locus) const {
  std::vector<double> af = getSampleDoubles(record, tumorSample, "AF", {});
  if (af.empty()) return {};
  // AF has no REF entry, so its length must equal the number of ALTs and the test below starts at
  // index 0.
  checkFieldCount(record, af.size(), altCount(record));
  return perValue(af, 0, [&](double f) { return f < min_tumor_af; });
}

ReadPositionTNFilter::ReadPositionTNFilter(const TNFilterParams& params, const TNFilterContext&, const std::string& id)
    : CopyableTNFilter(id, "median distance of alt variants from end of reads", kTNArtifact, kPerAllele),
      min_median_pos(tn_param_int(params, "min_median_pos", 1, 0)) {}

std::vector<double> ReadPositionTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                  Locus) const {
  std::vector<double> mpos = getInfoDoubles(record, "MPOS", {});
  if (mpos.empty()) return {};
  checkFieldCount(record, mpos.size(), altCount(record));
  // The lower bound turns -1 into a 0.0 for that ALT alone; the other ALTs are still judged. With
  // the default of 1, a distance of 0 fails and 1 passes.
  return perValue(mpos, 0, [&](double p) { return -1 < p && p < min_median_pos; });
}

MultiAllelicFilter::MultiAllelicFilter(const TNFilterParams& params, const TNFilterContext&, const std::string& id)
    : CopyableTNFilter(id, "Site filtered because too many alt alleles pass tumor LOD", kTNArtifact, kBySite),
      max_alt_count(tn_param_int(params, "max_alt_count", 1, 1)) {}

std::vector<double> MultiAllelicFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                Locus) const {
  std::vector<double> tlod = getInfoDoubles(record, "TLOD", {});
  if (tlod.empty()) return {};
  checkFieldCount(record, tlod.size(), altCount(record));
  int passing = 0;
  // Each true comparison adds 1. TLOD 6.0,3.1,1.0 has two values above the cut; against the
  // default maximum of 1 that gives 1.0 to all three ALTs, including the one that is not above the
  // cut.
  for (double t : tlod) passing += t > tlodThreshold;
  return perSite(tlod.size(), passing > max_alt_count);
}

ClusteredEventsTNFilter::ClusteredEventsTNFilter(const TNFilterParams& params, const TNFilterContext&,
                                                 const std::string& id)
    : CopyableTNFilter(id, "Clustered events observed in the tumor", kTNArtifact, kBySite),
      max_event_count(tn_param_int(params, "max_event_count", 2, 1)) {}

std::vector<double> ClusteredEventsTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                     Locus) const {
  std::vector<int> ecnt = getInfoInts(record, "ECNT");
  if (ecnt.empty()) return {};
  // ECNT describes the record and not its alleles, so its first value is used and its length is
  // not held against the ALTs. At the default of 2, two events pass and three fail.
  return perSite(altCount(record), ecnt[0] > max_event_count);
}

DuplicateReadTNFilter::DuplicateReadTNFilter(const TNFilterParams& params, const TNFilterContext&,
                                             const std::string& id)
    : CopyableTNFilter(id, "evidence for alt allele is overrepresented by apparent duplicates", kTNArtifact,
                       kPerAllele),
      unique_alt_reads(tn_param_int(params, "unique_alt_reads", 0, 0)) {}

std::vector<double> DuplicateReadTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                   Locus) const {
  std::vector<int> unique = getInfoInts(record, "AS_UNIQ_ALT_READ_COUNT");
  if (unique.empty()) return {};
  checkFieldCount(record, unique.size(), altCount(record));
  // A read count cannot be below 0, so at the default of 0 the answers are all 0.0 and the filter
  // only bites once the parameter is raised.
  return perValue(unique, 0, [&](int n) { return n < unique_alt_reads; });
}

NRatioTNFilter::NRatioTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id)
    : CopyableTNFilter(id, "Ratio of N to alt exceeds specified ratio", kTNArtifact, kBySite),
      tumorSample(context.tumorSample),
      normalSample(context.normalSample),
      max_n_ratio(tn_param_double(params, "max_n_ratio", 2.0, 1)) {}

std::vector<double> NRatioTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                            Locus) const {
  // Both the 1 named in the help text and the constructor's 2.0 end here, before anything is read
  // from the record.
  if (max_n_ratio >= 1) return {};
  std::vector<int> ncount = getInfoInts(record, "NCount");
  // A record without N bases gets no opinion here, not a list of zeros.
  if (ncount.empty() || ncount[0] == 0) return {};
  const size_t alts = altCount(record);
  std::vector<double> tumorAd = getSampleDoubles(record, tumorSample, "AD", {});
  if (tumorAd.empty()) return {};
  checkFieldCount(record, tumorAd.size(), alts + 1);
  // Whole reads: the running sum is cut to an integer at every step.
  int depth = 0;
  // The sum includes REF, which the next step takes off again. AD 40,7,3 gives a depth of 50 and
  // 10 alt reads; with NCount 5 and no normal sample the ratio is 0.5, which fails at a maximum of
  // 0.5 because the limit itself counts as too many.
  for (double ad : tumorAd) depth = static_cast<int>(depth + ad);
  int altDepth = static_cast<int>(depth - tumorAd[0]);
  if (!normalSample.empty()) {
    std::vector<double> normalAd = getSampleDoubles(record, normalSample, "AD", {});
    // With a normal sample named, its AD is required: the tumour's depth alone is not used in its
    // place.
    if (normalAd.empty()) return {};
    checkFieldCount(record, normalAd.size(), alts + 1);
    altDepth = static_cast<int>(altDepth - normalAd[0]);
  }
  // Keeps the division below from having a zero divisor.
  if (altDepth == 0) return {};
  // The cast comes before the division, as whole-number division would cut 5 / 10 to 0.
  return perSite(alts, static_cast<double>(ncount[0]) / altDepth >= max_n_ratio);
}

PanelofNormalTNFilter::PanelofNormalTNFilter(const TNFilterParams&, const TNFilterContext&, const std::string& id)
    : CopyableTNFilter(id, "Blacklisted site in panel of normals", kTNArtifact, kBySite) {}

std::vector<double> PanelofNormalTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                   Locus) const {
  if (!hasInfo(record, "PON")) return {};
  // The value of PON is not read, and its length is not checked against the alleles.
  return perSite(altCount(record), true);
}

namespace {

// Static objects, so that the filters can be found in the registry when TNFilterAlgo copies its
// ids. The first string is the id that enable_filter, disable_filter and kAllFilterIds use. An id
// changed here alone drops its filter from the default set without an error, since createFilters
// skips ids it cannot find.
TemplateTNFilterBuilder<BaseQualityTNFilter> base_qual_builder("base_qual", "Median Base Quality Filter",
                                                               kBaseQualParams);
TemplateTNFilterBuilder<FragmentLengthTNFilter> fragment_builder("fragment",
                                                                 "Median Fragment Length Difference Filter",
                                                                 kFragmentParams);
TemplateTNFilterBuilder<MappingQualityTNFilter> map_qual_builder("map_qual", "Median Mapping Quality Filter",
                                                                 kMapQualParams);
TemplateTNFilterBuilder<AlleleFractionTNFilter> low_allele_frac_builder("low_allele_frac",
                                                                        "Low Allele Fraction Filter",
                                                                        kAlleleFracParams);
TemplateTNFilterBuilder<ReadPositionTNFilter> position_builder("position", "Median Read Position Filter",
                                                               kPositionParams);
TemplateTNFilterBuilder<MultiAllelicFilter> multiallelic_builder("multiallelic", "Multi-Allelic Filter",
                                                                 kMultiAllelicParams);
TemplateTNFilterBuilder<ClusteredEventsTNFilter> clustered_events_builder("clustered_events",
                                                                          "Clustered Events Filter",
                                                                          kClusteredParams);
TemplateTNFilterBuilder<DuplicateReadTNFilter> duplicate_builder("duplicate", "Duplicate Read Filter",
                                                                 kDuplicateParams);
TemplateTNFilterBuilder<NRatioTNFilter> n_ratio_builder("n_ratio", "N-base Ratio Filter", kNRatioParams);
TemplateTNFilterBuilder<PanelofNormalTNFilter> panel_of_normals_builder("panel_of_normals", "Panel of Normal Filter",
                                                                        kNoParams);

}  // namespace
