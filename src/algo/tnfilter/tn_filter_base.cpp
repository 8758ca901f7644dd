/*
 * Turns a filter's probabilities into per-allele status words and failed site filters by the rule
 * fixed at construction, leaving the threshold comparisons to shared helpers.
 */
#include "algo/tnfilter/tn_filter_base.h"

#include "algo/tnfilter/record_values.h"

void TNFilterBase::addHeaderLines(VCFHeader& header) const {
  // VCF wants a quoted Description, so the quotes are added here.
  std::string quoted = std::string("\"") + description_ + "\"";
  header.addDef("FILTER", id_.c_str(), "Description", quoted.c_str(), nullptr);
}

std::vector<std::string> TNFilterBase::alleleStatus(const std::vector<double>& probs, double threshold) const {
  if (!perAllele_) return {};
  return alleleStatusByThreshold(probs, id_, threshold);
}

std::map<std::string, double> TNFilterBase::siteFilters(const std::vector<double>& probs, double threshold) const {
  return perAllele_ ? siteFilterIfAllFail(probs, id_, threshold) : siteFilterByFirst(probs, id_, threshold);
}
