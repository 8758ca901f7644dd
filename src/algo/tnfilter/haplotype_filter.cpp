/*
 * Passes the highest probability that other filters gave a call on to nearby calls sharing its
 * phasing key. learn gathers positions and probabilities in one table while predict reads another,
 * and finishLearning turns the gathered table into the one being read. Until a pass has finished,
 * predict therefore finds nothing and returns an empty list. Tables gathered by separate instances
 * must be joined with mergeLearned before finishLearning, because the merge touches only the
 * gathering side.
 */
#include "algo/tnfilter/haplotype_filter.h"

#include <cstdlib>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"

namespace {

const OptionDef kHaplotypeParams[] = {
    {"max_haplotype_distance", 1, 0, "Maximum distance within a haplotype to determine \nartifact probablity (default: 100)"},
    {nullptr, 0, 0, nullptr}};

// The first value of a FORMAT key of the sample, or empty.
std::string firstSampleValue(const VariantGetter& record, const std::string& sample, const char* key) {
  const std::vector<std::string> values = getSampleStrings(record, sample, key);
  return values.empty() ? std::string() : values.front();
}

}  // namespace

FilteredHaplotypeTNFilter::FilteredHaplotypeTNFilter(const TNFilterParams& params, const TNFilterContext& context,
                                                     const std::string& id)
    : TNFilterBase(id, "Variant near filtered variant on same haplotype.", kTNArtifact, false),
      tumorSample(context.tumorSample),
      maxHaplotypeDistance(tn_param_int(params, "max_haplotype_distance", 100, 0)) {}

std::unique_ptr<TNFilter> FilteredHaplotypeTNFilter::clone() const {
  return std::make_unique<FilteredHaplotypeTNFilter>(*this);
}

std::string FilteredHaplotypeTNFilter::haplotypeKey(const VariantGetter& record) const {
  const std::string pgt = firstSampleValue(record, tumorSample, "PGT");
  const std::string pid = firstSampleValue(record, tumorSample, "PID");
  // Both parts are required, since half a key would group calls that are not known to share a
  // haplotype.
  if (pgt.empty() || pid.empty()) return {};
  return pgt + pid;
}

void FilteredHaplotypeTNFilter::mergeLearned(const TNFilter& other) {
  const auto& from = static_cast<const FilteredHaplotypeTNFilter&>(other);
  for (const auto& [key, entries] : from.learned) {
    std::multimap<uint32_t, double>& mine = learned[key];
    // A multimap keeps entries with equal positions side by side, so nothing is overwritten;
    // predict takes the largest anyway.
    mine.insert(entries.begin(), entries.end());
  }
}

void FilteredHaplotypeTNFilter::learn(const VariantGetter& record, const std::vector<double>&, const TypeMaxima&,
                                      const RecordFilterProbs& probs) {
  const std::string key = haplotypeKey(record);
  if (key.empty()) return;
  // A call that no other filter gave a value is still stored, with 0.
  double p = 0;
  for (const TNFilterProbs& entry : probs) {
    // Weak tumour evidence says nothing about the neighbours, and the
    // filter's own values would feed on themselves.
    if (entry.filter->type() == kTNTumorEvidence || entry.filter->name() == name()) continue;
    for (double v : entry.probs) p = std::max(p, v);
  }
  learned[key].emplace(static_cast<uint32_t>(record.record->pos), p);
}

void FilteredHaplotypeTNFilter::finishLearning() {
  // The old model is replaced, not extended. The clear afterwards is needed because a moved-from
  // map has no guaranteed content, and the next pass must start empty.
  model = std::move(learned);
  learned.clear();
}

std::vector<double> FilteredHaplotypeTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                       Locus) const {
  const std::string key = haplotypeKey(record);
  if (key.empty()) return {};
  auto it = model.find(key);
  if (it == model.end()) return {};
  // Positions are compared as signed numbers, since an unsigned difference would wrap for a
  // neighbour to the left.
  const int32_t pos = static_cast<int32_t>(record.record->pos);
  // The limit is inclusive: with distance 100, a call at 500 takes values from 600 but not from
  // 601. The record's own entry from the last pass, at distance 0, counts too. A best value of 0
  // gives an empty list, just like no neighbour at all.
  double best = -1;
  for (const auto& [q, p] : it->second)
    if (std::abs(static_cast<int32_t>(q) - pos) <= maxHaplotypeDistance && p > best) best = p;
  if (best <= 0) return {};
  return std::vector<double>(altCount(record), best);
}

namespace {

TemplateTNFilterBuilder<FilteredHaplotypeTNFilter> haplotype_builder("haplotype", "Haplotype Filter",
                                                                     kHaplotypeParams);

}  // namespace
