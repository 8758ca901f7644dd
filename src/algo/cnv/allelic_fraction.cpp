/*
 * Reads het-site counts, groups them by contig, and fits the allele-fraction model to them by
 * maximum likelihood. Sites go from rawSites through sortSites into sites, from which initSites
 * builds one interval per site and a cache of per-site fractions. fitModel then works on the index
 * ranges in snpSegments, which must refer to the current sites. The searches share one file-level
 * optimizer, and cached results keyed by site index have to be dropped whenever sites changes.
 */
#include "algo/cnv/allelic_fraction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <utility>

#include <boost/math/special_functions/beta.hpp>

#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"

int32_t tncnvDebugLevel = 0;
const char* const tncnvDebugDirectory = "tncnv_debug";
BrentOptimizer alleleFractionOptimizer(1000, 0.001, 0.001);
// initSites sets the seed back to 42, so the sequence starts over each time the sites are set up.
JavaUtil::Random segmentMergeRandom(42);

namespace {

[[noreturn]] void ill_formed_pileup(int lineNo, const std::string& why) {
  throw RuntimeError("Ill-formed tumor pileup file. Line " + std::to_string(lineNo) + ": " + why + ".");
}

// A whole decimal number within [min, max]: "010" is ten, "", "1x", "0x10"
// and " 5" are no number.
int64_t decimal_field(int lineNo, const std::string& field, const char* what, int64_t min, int64_t max) {
  int64_t v = 0;
  if (parse_integer(field.c_str(), 10, min, max, &v) != 0)
    ill_formed_pileup(lineNo, std::string(what) + " '" + field + "' is not a whole number from " +
                                  std::to_string(min) + " to " + std::to_string(max));
  return v;
}

}  // namespace

// Returns the sites in file order. Fields after the fourth are ignored, and a blank line is an
// error because it has too few fields.
std::vector<HetSite> loadTumorPileup(const char* path) {
  std::ifstream in(path);
  if (!in) throw InvalidArgument("Failed to open tumor pileup file.");
  std::vector<HetSite> sites;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.rfind("CONTIG", 0) == 0 || line.rfind('#', 0) == 0) continue;
    // With CRLF line ends the alternate count would otherwise read as "7\r" and be refused as a
    // number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = split_by_char(line, '\t');
    if (f.size() < 4) ill_formed_pileup(lineNo, std::to_string(f.size()) + " fields, 4 expected");
    HetSite s;
    s.contig = f[0];
    // Positions become 0-based: 100 is stored as 99. The minimum of 1 keeps the subtraction from
    // wrapping, and the largest input, 4294967295, is stored one lower, so that position + 1 in
    // initSites still fits in 32 bits.
    s.position = uint32_t(decimal_field(lineNo, f[1], "position", 1, UINT32_MAX) - 1);
    s.refCount = int32_t(decimal_field(lineNo, f[2], "reference count", 0, INT32_MAX));
    s.altCount = int32_t(decimal_field(lineNo, f[3], "alternate count", 0, INT32_MAX));
    // Its fraction, and the start of every fit over it, would be 0/0.
    if (s.refCount == 0 && s.altCount == 0) ill_formed_pileup(lineNo, "a site without reads");
    // The fits sum counts in int: keep a site's total within it too.
    if (int64_t(s.refCount) + s.altCount > INT32_MAX) ill_formed_pileup(lineNo, "counts too large");
    sites.push_back(std::move(s));
  }
  // A read error ends the loop just as the end of the file does; without this test a partial list
  // would pass for the whole.
  if (in.bad()) throw RuntimeError("Failed to read tumor pileup file.");
  return sites;
}

// Regroups the sites by contig name in plain string order, so chr1, chr2, chr10 becomes chr1,
// chr10, chr2. The order within a contig is kept as it came, not sorted by position. contigOrder
// remembers the input order.
void AllelicFraction::sortSites() {
  contigOrder.clear();
  std::map<std::string, size_t> firstIndex;
  const std::string* previous = nullptr;
  for (size_t i = 0; i < rawSites.size(); ++i) {
    const std::string& contig = rawSites[i].contig;
    if (previous && *previous == contig) continue;
    previous = &contig;
    // A second run would be dropped by the regrouping below.
    if (!firstIndex.emplace(contig, i).second)
      throw RuntimeError("Het sites of contig " + contig + " are not consecutive.");
    contigOrder.push_back(contig);
  }
  sortedContigs = contigOrder;
  std::sort(sortedContigs.begin(), sortedContigs.end());
  sites.clear();
  // The groups are keyed by index ranges into sites, so a range such as 0 to 50 would otherwise
  // return the counts of the former sites.
  siteGroups.clear();
  sites.reserve(rawSites.size());
  for (const std::string& name : sortedContigs)
    for (size_t i = firstIndex[name]; i < rawSites.size() && rawSites[i].contig == name; ++i)
      sites.push_back(rawSites[i]);
}

// Needs sortSites to have run. siteUnits stays parallel to sites: unit i covers the single base of
// site i.
void AllelicFraction::initSites() {
  // Units point at the contig names of sortedContigs, which stay put from
  // here on.
  std::map<std::string, const char*> names;
  for (const std::string& c : sortedContigs) names.emplace(c, c.c_str());
  siteUnits.clear();
  siteUnits.reserve(sites.size());
  for (const HetSite& s : sites) {
    auto unit = std::make_unique<NamedInterval>();
    auto it = names.find(s.contig);
    unit->contig = it != names.end() ? it->second : s.contig.c_str();
    unit->start = s.position;
    unit->end = s.position + 1;
    // The name carries the 0-based position, so a site at pileup position 100 of chr1 is called
    // chr1_99.
    unit->name = s.contig + "_" + std::to_string(s.position);
    siteUnits.push_back(std::move(unit));
  }
  alleleFractionOptimizer.maxIterations = 1000;
  alleleFractionOptimizer.relativeThreshold = 0.001;
  alleleFractionOptimizer.absoluteThreshold = 0.001;
  // The cache must be empty before the next call: siteMinorFractions would otherwise find the bias
  // equal to cacheBias and hand back the old values instead of searching.
  siteFractionCache.clear();
  siteFractionCache = siteMinorFractions(cacheBias);
  siteGroups.clear();
  segmentMergeRandom.setSeed(42);
}

// The pointers are borrowed from siteUnits and end with the next initSites, which clears it.
std::vector<const NamedInterval*> AllelicFraction::unitPointers() const {
  std::vector<const NamedInterval*> out;
  out.reserve(siteUnits.size());
  for (const auto& u : siteUnits) out.push_back(u.get());
  return out;
}

// Gives each site the fraction from 0 to 0.5 that best explains its counts at the given bias. The
// cached answer is used when the bias is within 1e-8 of cacheBias.
std::vector<double> AllelicFraction::siteMinorFractions(double bias) const {
  const size_t n = sites.size();
  if (!siteFractionCache.empty() && std::fabs(bias - cacheBias) < 1e-8)
    return std::vector<double>(siteFractionCache.begin(), siteFractionCache.begin() + std::ptrdiff_t(n));
  std::vector<double> out(n);
  // The search depends on the counts alone: sites that share them share
  // its result.
  std::map<std::pair<int, int>, double> byCounts;
  for (size_t i = 0; i < n; ++i) {
    const int a = sites[i].altCount, r = sites[i].refCount;
    auto [it, isNew] = byCounts.try_emplace({a, r}, 0.0);
    if (isNew) {
      const double p = double(a) / double(a + r);
      // Folds the alternate fraction into the lower half: 30 alternate and 10 reference reads give
      // p = 0.75 and a start of 0.25.
      const double start = p < 0.5 ? p : 1 - p;
      it->second = alleleFractionOptimizer
                       .optimize([&](double f) { return fixedBiasSiteLogLikelihood(a, r, bias, f); }, false, 0,
                                 0.5, start)
                       .first;
    }
    out[i] = it->second;
  }
  return out;
}

// Makes a starting fraction per segment from the expected number of minor-allele reads. As it is
// uncertain which allele is minor, each site adds both counts, weighted by the chance of each
// case.
void AllelicFraction::initSegmentFractions() {
  minorFractions.clear();
  for (size_t s = 0; s < segmentCount(); ++s) {
    const Subsegment& seg = *snpSegments->results[s];
    double minorReads = 0, reads = 0;
    for (int32_t i = seg.start; i < seg.end; ++i) {
      const double a = sites[size_t(i)].altCount, r = sites[size_t(i)].refCount;
      // The chance that the alternate allele is the minor one.
      const double c = boost::math::ibeta(a + 1, r + 1, 0.5);
      minorReads += (1 - c) * r + c * a;
      reads += a + r;
    }
    // One site with 0 alternate and 1 reference read has c = 0.75 and adds 0.25 minor reads,
    // giving 1.25 / 3, about 0.417. The added 1 and 2 keep the start above 0 and give 0.5 for a
    // segment without sites, where the ratio would be 0/0. The result does not exceed 0.5, the
    // upper end of the later search.
    minorFractions.push_back((minorReads + 1) / (reads + 2));
  }
}

// Searches one parameter with the others and the segment fractions held at their member values.
// Like the next two fits it returns its result without storing it, which lets fitModel start all
// three from the same state.
double AllelicFraction::fitMeanBias() const {
  return alleleFractionOptimizer
      .optimize([&](double mu) { return totalLogLikelihood(mu, biasVariance, outlierProbability); }, false, 0, 5,
                meanBias)
      .first;
}

double AllelicFraction::fitBiasVariance() const {
  return alleleFractionOptimizer
      .optimize([&](double v) { return totalLogLikelihood(meanBias, v, outlierProbability); }, false, 0, 1,
                biasVariance)
      .first;
}

double AllelicFraction::fitOutlierProbability() const {
  return alleleFractionOptimizer
      .optimize([&](double pi) { return totalLogLikelihood(meanBias, biasVariance, pi); }, false, 0, 0.1,
                outlierProbability)
      .first;
}

// With the global parameters fixed, each fraction affects just its own segment's term of the
// total, so separate searches per segment also raise the sum.
std::vector<double> AllelicFraction::fitSegmentFractions() const {
  std::vector<double> out;
  out.reserve(segmentCount());
  for (size_t s = 0; s < segmentCount(); ++s)
    out.push_back(alleleFractionOptimizer
                      .optimize(
                          [&](double f) {
                            return segmentLogLikelihood(int(s), meanBias, biasVariance, outlierProbability, f);
                          },
                          false, 0, 0.5, minorFractions[s])
                      .first);
  return out;
}

// Restarts from fixed values, so an earlier fit's parameters have no influence, and returns the
// number of rounds used. snpSegments must already describe the segments wanted.
int AllelicFraction::fitModel() {
  biasVariance = 0.1;
  outlierProbability = 0.01;
  cacheBias = 1.0;
  meanBias = 1.0;
  initSegmentFractions();
  double previous = 0;
  for (int round = 1;; ++round) {
    // All three from the values at the start of the round.
    const double mu = fitMeanBias(), variance = fitBiasVariance(), pi = fitOutlierProbability();
    meanBias = mu;
    biasVariance = variance;
    outlierProbability = pi;
    // Comes after the three assignments because the segment searches read the new global values
    // from the members.
    minorFractions = fitSegmentFractions();
    const double logLikelihood = totalLogLikelihood(meanBias, biasVariance, outlierProbability);
    // Round 1 has no earlier likelihood to compare with, as previous is still 0, so at least two
    // rounds run. A change from -1000.0 to -999.7 in round 2 is below 0.5 and stops there; round
    // 50 ends the loop in any case, even if the likelihood is NaN.
    if (round >= 2 && (std::fabs(logLikelihood - previous) < 0.5 || round == 50)) return round;
    previous = logLikelihood;
  }
}
