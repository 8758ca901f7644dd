#include "algo/tnfilter/slippage_filter.h"

#include <boost/math/special_functions/beta.hpp>
#include <cfenv>
#include <cmath>
#include <cstdlib>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"

namespace {

const OptionDef kSlippageParams[] = {
    {"min_slippage_length", 1, 0, "Minimum length in STR likely to have polymerase \nslippage (Default: 8)"},
    {"slippage_rate", 1, 0, "Slippage rate in likely area (Default: 0.1)"},
    {nullptr, 0, 0, nullptr}};

// Leaves the caller's floating-point exception flags as they were: the
// incomplete beta function and the logs raise some on ordinary arguments.
class FloatFlagsKept {
 public:
  FloatFlagsKept() { std::fegetexceptflag(&flags_, FE_ALL_EXCEPT); }
  ~FloatFlagsKept() { std::fesetexceptflag(&flags_, FE_ALL_EXCEPT); }
  FloatFlagsKept(const FloatFlagsKept&) = delete;
  FloatFlagsKept& operator=(const FloatFlagsKept&) = delete;

 private:
  std::fexcept_t flags_;
};

}  // namespace

PolymeraseSlippageTNFilter::PolymeraseSlippageTNFilter(const TNFilterParams& params, const TNFilterContext& context,
                                                       const std::string& id)
    : TNFilterBase(id, "Alt alleles in short tandem repeats explained by polymerase slippage", kTNArtifact, false),
      tumorSample(context.tumorSample),
      // The rate is read first, so that its fault is the one told.
      slippage_rate(tn_param_double(params, "slippage_rate", 0.1, 1)),
      clustering_(context, id) {
  min_slippage_length = tn_param_int(params, "min_slippage_length", 8, 0);
}

std::unique_ptr<TNFilter> PolymeraseSlippageTNFilter::clone() const {
  return std::make_unique<PolymeraseSlippageTNFilter>(*this);
}

void PolymeraseSlippageTNFilter::mergeLearned(const TNFilter& learned) {
  clustering_.mergePriors(static_cast<const PolymeraseSlippageTNFilter&>(learned).clustering_);
}

std::vector<double> PolymeraseSlippageTNFilter::predict(const VariantGetter& record,
                                                        const std::vector<unsigned char>&, Locus) const {
  FloatFlagsKept flags;
  std::vector<int> rpa = getInfoInts(record, "RPA");
  std::string unit;
  auto ru = record.record->info.find("RU");
  if (ru != record.record->info.end())
    for (const std::string& part : ru->second) unit += (unit.empty() ? "" : ",") + part;
  if (rpa.empty() || unit.empty()) return {};
  const size_t alts = altCount(record);
  const std::vector<double> zeros(alts, 0.0);
  // Stutter adds or removes one unit of a repeat long enough to slip.
  if (rpa.size() < 2 || static_cast<long>(unit.size()) * rpa[0] < min_slippage_length ||
      std::labs(static_cast<long>(rpa[0]) - rpa[1]) != 1)
    return zeros;
  std::vector<int> ad = getSampleInts(record, tumorSample, "AD", {});
  if (ad.size() < 2) return zeros;
  double sum = 0;
  for (int v : ad) sum += v;
  const int n = static_cast<int>(sum), r = ad[0], k = ad[1];
  // Every read that is not REF counts as alt for the somatic explanation.
  const double somatic = clustering_.model().log_likelihood(n - r, n);
  // The probability that the alt fraction lies below the slippage rate
  // under a flat prior.
  const double slipped = std::log(boost::math::ibeta(k + 1.0, r + 1.0, slippage_rate));
  if (std::isinf(slipped) && slipped < 0) return zeros;
  const VCFRecord& rec = *record.record;
  const double lp = clustering_.model().log_variant_prior(rec.alts[0].len - rec.ref.len);
  return std::vector<double>(alts, posterior_not_somatic(somatic - slipped, lp));
}

void PolymeraseSlippageTNFilter::addHeaderLines(VCFHeader& header) const {
  TNFilterBase::addHeaderLines(header);
  header.addInfo("STRQ", "1", "Integer",
                 "\"Phred-scaled quality that alt alleles in STRs are not polymerase slippage errors\"");
}

void PolymeraseSlippageTNFilter::annotate(VCFRecord& record, const std::vector<double>& probs, double) const {
  auto rpa = record.info.find("RPA");
  if (rpa == record.info.end() || rpa->second.empty()) return;
  record.addInfo("STRQ", "%d", phred_quality(probs.empty() ? 0 : probs[0]));
}

namespace {

TemplateTNFilterBuilder<PolymeraseSlippageTNFilter> slippage_builder("slippage", "Polymerase Slippage Filter",
                                                                     kSlippageParams);

}  // namespace
