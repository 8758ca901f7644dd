/*
 * Judges whether the ALT reads of a call also show up in the matched normal as an artifact.
 * predict works in stages on the ALT with the largest TLOD: a normal fraction far below the
 * tumour's ends with 0, a count too high for base errors ends with 1, and anything between gets a
 * posterior from NALOD and the clustering prior. One result is repeated for all ALT alleles.
 */
#include "algo/tnfilter/normal_artifact_filter.h"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <cmath>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"

namespace {

const OptionDef kNormalParams[] = {
    {"normal_p_value", 1, 0, "P-value threshold for normal artifact (default: 0.001)"}, {nullptr, 0, 0, nullptr}};

constexpr double kLn10 = 2.302585092994046;
// A normal whose alt fraction stays below this share of the tumour's is clean.
constexpr double kNormalToTumorRatio = 0.1;
// Used when the record has no MBQ; quality 30 stands for an error rate of 0.001.
constexpr int kDefaultBaseQuality = 30;
constexpr int kMaxBaseQuality = 127;

double sum(const std::vector<int>& values) {
  double total = 0;
  for (int v : values) total += v;
  return total;
}

// P(X >= alt) for X ~ Binomial(depth, error): the chance that errors alone
// give the normal this many alt reads.
double errorPValue(int alt, int depth, double error) {
  // At least zero reads is certain, and returning here avoids asking the distribution about -1,
  // which lies outside its domain.
  if (alt == 0) return 1;
  boost::math::binomial_distribution<double> errors(depth, error);
  // The complement is P(X > alt - 1), hence the minus one to include alt itself. One ALT read of
  // 10 at error 0.001 gives 1 - 0.999^10, about 0.01.
  return boost::math::cdf(boost::math::complement(errors, alt - 1));
}

}  // namespace

NormalTNFilter::NormalTNFilter(const TNFilterParams& params, const TNFilterContext& context, const std::string& id)
    : TNFilterBase(id, "artifact_in_normal", kTNArtifact, false),
      tumorSample(context.tumorSample),
      normalSample(context.normalSample),
      normal_p_value(tn_param_double(params, "normal_p_value", 0.001, 1)),
      clustering_(context, id) {}

std::unique_ptr<TNFilter> NormalTNFilter::clone() const { return std::make_unique<NormalTNFilter>(*this); }

std::vector<double> NormalTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                            Locus) const {
  // Without a matched normal the filter has nothing to compare and gives no value.
  if (normalSample.empty()) return {};
  const std::vector<double> tlod = getInfoDoubles(record, "TLOD", {});
  const std::vector<double> nalod = getInfoDoubles(record, "NALOD", {});
  if (tlod.empty() || nalod.empty()) return {};
  const size_t alts = altCount(record);
  checkFieldCount(record, tlod.size(), alts);
  checkFieldCount(record, nalod.size(), alts);
  const size_t best = static_cast<size_t>(std::max_element(tlod.begin(), tlod.end()) - tlod.begin());
  const std::vector<int> tumorAd = getSampleInts(record, tumorSample, "AD", {});
  const std::vector<int> normalAd = getSampleInts(record, normalSample, "AD", {});
  checkFieldCount(record, tumorAd.size(), alts + 1);
  checkFieldCount(record, normalAd.size(), alts + 1);
  // The reference count comes first in AD, so every ALT index shifts by one.
  const int tumorAlt = tumorAd[best + 1], normalAlt = normalAd[best + 1];
  // Depth is the sum over the reference and all ALT alleles. A tumour with 20 of 100 sets the bar
  // at 0.02: a normal with 1 of 100 ends with 0.0 below, one with 3 of 100 goes on.
  const int tumorDepth = static_cast<int>(sum(tumorAd)), normalDepth = static_cast<int>(sum(normalAd));
  // A normal without reads gives NaN here, which fails the test: it goes on.
  if (kNormalToTumorRatio * (static_cast<double>(tumorAlt) / tumorDepth) >
      static_cast<double>(normalAlt) / normalDepth)
    return std::vector<double>(alts, 0.0);
  // NALOD is in log10 and is turned into a natural logarithm before it meets the prior.
  const double nonSomatic = posterior_not_somatic(nalod[best] * kLn10, clustering_.model().log_variant_vs_artifact_prior);
  const std::vector<int> mbq = getInfoInts(record, "MBQ");
  // The error table covers qualities 0..127 only.
  const int quality = mbq.empty() ? kDefaultBaseQuality : std::clamp(mbq[0], 0, kMaxBaseQuality);
  // Dividing by 10.0 keeps the fraction: quality 25 gives 10^-2.5, about 0.0032.
  const double error = std::pow(10.0, -quality / 10.0);
  const double p = errorPValue(normalAlt, normalDepth, error);
  // At error 0.001 and the default limit, 3 ALT reads of 30 have a p-value near 0.000004 and give
  // 1.0, while 1 of 30 has about 0.03 and keeps the posterior.
  return std::vector<double>(alts, p < normal_p_value ? 1.0 : nonSomatic);
}

namespace {

TemplateTNFilterBuilder<NormalTNFilter> normal_artifact_builder("normal_artifact", "Normal Artifact Filter",
                                                                kNormalParams);

}  // namespace
