#include "algo/tnfilter/filter_status.h"

#include <algorithm>
#include <set>
#include <string>

#include "algo/tnfilter/record_values.h"

namespace {

constexpr double kMinThreshold = 1e-10;
constexpr double kMaxThreshold = 0.9999999999;
// Site filters at or below this value are listed only when nothing is above it.
constexpr double kSiteCut = 0.1;

// The FILTER set of a site map: every name above the cut, where the cut is
// the smaller of 0.1 and the largest value. A threshold below 0.1 can put
// values that do not exceed 0.1 in the map; then the filters holding the
// largest value are listed, so that a failed site never reads PASS.
std::set<std::string> listedFilters(const std::map<std::string, double>& site) {
  std::set<std::string> out;
  if (site.empty()) return out;
  double largest = 0;
  for (const auto& [name, value] : site) largest = std::max(largest, value);
  for (const auto& [name, value] : site)
    if (largest > kSiteCut ? value > kSiteCut : value == largest) out.insert(name);
  return out;
}

}  // namespace

double clampThreshold(double threshold) {
  if (!(threshold > kMinThreshold)) return kMinThreshold;
  return threshold > kMaxThreshold ? kMaxThreshold : threshold;
}

std::vector<double> combineProbabilities(const RecordFilterProbs& probs, size_t alts, TypeMaxima& maxima,
                                         const std::string& contig, long pos) {
  maxima.assign(kTNFilterTypes, std::vector<double>(alts, 0.0));
  for (const TNFilterProbs& entry : probs) {
    if (entry.probs.size() > alts) throwInconsistentFields(contig, pos);
    std::vector<double>& m = maxima[entry.filter->type()];
    for (size_t i = 0; i < entry.probs.size(); ++i)
      if (entry.probs[i] > m[i]) m[i] = entry.probs[i];
  }
  std::vector<double> combined(alts);
  for (size_t i = 0; i < alts; ++i) {
    double keep = 1.0;
    for (const std::vector<double>& m : maxima) keep *= 1.0 - m[i];
    combined[i] = 1.0 - keep;
  }
  return combined;
}

void applyFilterStatus(VCFRecord& record, const RecordFilterProbs& probs, double threshold) {
  const size_t alts = record.alts.size();
  // No allele to give a status to: the record stays as the caller wrote it.
  if (alts == 0) return;
  const double t = clampThreshold(threshold);
  std::vector<std::set<std::string>> words(alts);
  std::map<std::string, double> site;
  for (const TNFilterProbs& entry : probs) {
    if (entry.probs.empty()) continue;
    if (entry.probs.size() > alts) throwInconsistentFields(record.chrom, record.pos);
    std::vector<std::string> status = entry.filter->alleleStatus(entry.probs, t);
    if (status.size() > alts) throwInconsistentFields(record.chrom, record.pos);
    for (size_t i = 0; i < status.size(); ++i) words[i].insert(status[i]);
    for (const auto& kv : entry.filter->siteFilters(entry.probs, t)) site.insert(kv);
  }
  std::string text;
  bool anySite = false;
  for (size_t i = 0; i < alts; ++i) {
    std::set<std::string>& w = words[i];
    if (w.size() > 1) w.erase("SITE");
    // An allele no allele-level filter judged (its record lacks what they
    // read) failed nothing at the allele level.
    std::string allele;
    if (isSymbolicAllele(record.alts[i]) || w.empty()) {
      allele = "SITE";
    } else {
      for (const std::string& word : w) {
        if (!allele.empty()) allele += ',';
        allele += word;
      }
    }
    anySite = anySite || allele == "SITE";
    if (i) text += '|';
    text += allele;
  }
  record.info.erase("AS_FilterStatus");
  record.addInfo("AS_FilterStatus", "%s", text.c_str());
  // Every allele failed, each for its own reasons.
  if (site.empty() && !anySite) site.emplace("FAIL", 1.0);
  std::set<std::string> listed = listedFilters(site);
  record.filters = listed.empty() ? std::set<std::string>{"PASS"} : std::move(listed);
}
