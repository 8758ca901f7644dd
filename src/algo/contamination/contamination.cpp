/*
 * Fits a mixture model of contamination to a sample's pileup records and then counts the
 * contamination directly at selected sites. fit segments the records and alternates between the
 * segments' minor allele fractions and one common contamination, each fit holding the other's last
 * result fixed. estimate then uses those segments, fractions and contamination to pick sites by
 * genotype, so fit has to come first on the object whose sites are selected. The counts themselves
 * are taken from the target's records and with the target's error rate, and the result overwrites
 * the fitted contamination.
 */
#include "algo/contamination/contamination.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/math/brent_optimizer.h"
#include "base/math/log_math.h"

namespace contamination {

namespace {

constexpr double kLn10 = 2.302585092994046;

// Standing in for the rate of a sample that shows no other base at all: at
// a rate of 0 the homozygous mixtures are exactly 0 and 1 at contamination
// 0, and every site without reads of the other allele has likelihood NaN.
constexpr double kErrorRateFloor = 1e-6;

double error_rate_of(const std::vector<PileupRecord>& records) {
  double other = 0, depth = 0;
  for (const PileupRecord& r : records) {
    other += r.other_alt_count;
    depth += r.depth;
  }
  // Other alternates are two of the three possible wrong bases, so their share is scaled by 3/2 to
  // cover the third: 20 such bases in a depth of 30000 give 0.001. The NaN of an empty sample is
  // not equal to 0 and passes through the next line unchanged.
  const double rate = 1.5 * other / depth;  // NaN without records
  return rate == 0 ? kErrorRateFloor : rate;
}

// The sample's own alternate fraction per genotype.
void own_fractions(double e, double f, double a[4]) {
  // The order must match the Genotype enum and the prior arrays, since all are indexed by the same
  // g. An error turns a reference base into this one alternate a third of the time, hence e / 3
  // here but the full e below.
  a[0] = e / 3;
  a[1] = f;
  a[2] = 1 - f;
  a[3] = 1 - e;
}

double alt_fraction(const PileupRecord& r) { return static_cast<double>(r.alt_count) / r.depth; }

}  // namespace

Contamination::Contamination(const std::vector<PileupRecord>& recs) : records(recs), errorRate(error_rate_of(recs)) {}

std::vector<double> Contamination::genotypeLikelihoods(const PileupRecord& r, double c, double f) const {
  const double p = r.allele_frequency;
  const int n = r.ref_count + r.alt_count, k = r.alt_count;
  // The heterozygous prior 2p(1 - p) is split evenly over the two cases of which allele is the
  // minor one, so the four priors sum to 1.
  const double prior[4] = {(1 - p) * (1 - p), p * (1 - p), p * (1 - p), p * p};
  double a[4];
  own_fractions(errorRate, f, a);
  std::vector<double> l(4);
  for (int g = 0; g < 4; ++g) {
    // A read comes from the contaminant with probability c and then shows the alternate with
    // probability p. For c = 0.1, p = 0.2, f = 0.4 and an error rate of 0.003, the four values are
    // 0.0209, 0.38, 0.56 and 0.9173.
    const double q = (1 - c) * a[g] + c * p;
    l[g] = std::pow(10.0, std::log10(prior[g]) + log10_binomial_prob(n, k, std::log10(q)));
  }
  return l;
}

// ln of the sum of the four likelihoods, in natural logs throughout: the
// fits call it for every site at every step.
double Contamination::siteLogLikelihood(const PileupRecord& r, double c, double f) const {
  const double p = r.allele_frequency;
  const int n = r.ref_count + r.alt_count, k = r.alt_count;
  const double lnP = std::log(p), ln1P = std::log1p(-p);
  const double lnPrior[4] = {2 * ln1P, lnP + ln1P, lnP + ln1P, 2 * lnP};
  // The helper works in base 10, so its result is converted before it joins the natural logs.
  const double lnCoef = log10_binomial_coef(n, k) * kLn10;
  double a[4];
  own_fractions(errorRate, f, a);
  double sum = 0;
  for (int g = 0; g < 4; ++g) {
    const double q = (1 - c) * a[g] + c * p;
    sum += std::exp(lnPrior[g] + lnCoef + k * std::log(q) + (n - k) * std::log1p(-q));
  }
  return std::log(sum);
}

double Contamination::pileupsLogLikelihood(const std::vector<PileupRecord>& recs, double c, double f) const {
  double total = 0;
  for (const PileupRecord& r : recs) total += siteLogLikelihood(r, c, f);
  return total;
}

double Contamination::segmentsLogLikelihood(double c, const std::vector<int>& segs) const {
  double total = 0;
  for (int s : segs) total += pileupsLogLikelihood(segmentation.segmentRecords[s], c, segmentFractions[s]);
  return total;
}

double Contamination::fitMinorAlleleFraction(const std::vector<PileupRecord>& segmentRecords) const {
  const BrentOptimizer optimizer(30, 0.01, 0.01);
  const std::function<double(double)> f = [this, recs = segmentRecords, c = contamination](double fraction) {
    return pileupsLogLikelihood(recs, c, fraction);
  };
  return optimizer.optimize(f, false, 0.1, 0.5, 0.4).first;
}

// Lowers the threshold from 0.4 in steps of 0.04 until more than a quarter of the segments have
// been counted above it. The count carries over between steps, as the fractions are sorted
// downwards. With 8 segments all at 0.5, the first scan counts 8, more than 2, and 0.4 is
// returned. If no step suffices, the negative result lets every segment with a fraction of 0 or
// more through.
double Contamination::fractionThreshold() const {
  std::vector<double> sorted = segmentFractions;
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  double t = 0.4;
  int count = 0;
  size_t pos = 0;
  for (;;) {
    // The fraction that stops a scan is passed over for good.
    while (pos < sorted.size()) {
      if (!(sorted[pos++] > t)) break;
      ++count;
    }
    if (count > 0.25 * static_cast<double>(sorted.size())) return t;
    t -= 0.04;
    if (t < 0) return t;
  }
}

double Contamination::fitContamination() const {
  const double t = fractionThreshold();
  std::vector<int> chosen;
  for (size_t s = 0; s < segmentFractions.size(); ++s)
    if (segmentFractions[s] > t) chosen.push_back(static_cast<int>(s));
  const std::function<double(double)> f = [this, segs = chosen](double c) { return segmentsLogLikelihood(c, segs); };
  std::pair<double, double> best{contaminationGrid.front(), f(contaminationGrid.front())};
  const BrentOptimizer optimizer(20, 0.0001, 0.0001);
  // The search is repeated from several starts because a single one may end in a local maximum. On
  // equal likelihoods the later start wins.
  for (double start : contaminationGrid) {
    const std::pair<double, double> found = optimizer.optimize(f, false, 0, 0.5, start);
    if (found.second >= best.second) best = found;
  }
  return best.first;
}

// The first pass fits the fractions against the initial contamination; each later pass uses the
// value the previous one stored. Fractions come first in a pass because fitContamination chooses
// and weighs its segments by them.
void Contamination::fit() {
  segmentation.segment(records);
  segmentFractions.assign(segmentation.segmentRecords.size(), 0.5);
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (size_t s = 0; s < segmentFractions.size(); ++s)
      segmentFractions[s] = fitMinorAlleleFraction(segmentation.segmentRecords[s]);
    contamination = fitContamination();
  }
}

std::vector<std::vector<int>> Contamination::selectSites(int g, double threshold) const {
  const auto& lists = segmentation.segmentRecords;
  std::vector<std::vector<int>> selected(lists.size());
  for (size_t s = 0; s < lists.size(); ++s) {
    if (!(segmentFractions[s] > threshold)) continue;
    for (size_t b = 0; b < lists[s].size(); ++b) {
      const std::vector<double> l = genotypeLikelihoods(lists[s][b], contamination, segmentFractions[s]);
      // The four likelihoods already contain the priors, so dividing by their sum gives the
      // posterior. At most one genotype can exceed 0.5, and a NaN selects nothing.
      if (l[g] / (l[0] + l[1] + l[2] + l[3]) > 0.5) selected[s].push_back(static_cast<int>(b));
    }
  }
  return selected;
}

// Needs both sides in the same contig order with ascending positions, because the cursor never
// moves back. The indices in selected must come from this object's own segment lists; a non-empty
// selection also guarantees that front() exists.
std::vector<int> Contamination::matchSites(const std::vector<std::vector<int>>& selected,
                                           const Contamination& target) const {
  const std::vector<PileupRecord>& to = target.records;
  const auto& lists = segmentation.segmentRecords;
  std::vector<int> found;
  size_t cursor = 0;
  for (size_t s = 0; s < selected.size(); ++s) {
    if (selected[s].empty()) continue;
    const char* contig = lists[s].front().contig;
    while (cursor < to.size() && std::strcmp(to[cursor].contig, contig) != 0) ++cursor;
    if (cursor == to.size()) return found;
    for (int idx : selected[s]) {
      const uint32_t position = lists[s][idx].position;
      while (cursor < to.size() && to[cursor].position < position) ++cursor;
      if (cursor == to.size()) break;
      if (to[cursor].position == position) found.push_back(static_cast<int>(cursor++));
    }
  }
  return found;
}

// Estimates the contamination g as the surplus of the other allele over the bases a pure
// contaminant would show. Take 100 homozygous alternate sites of depth 30, p = 0.3, 24 reference
// bases and an error rate of 0.001: weighted is 2100, one error is expected, and g = 23 / 2100,
// about 0.011. The standard error is about 0.0024, below the limit of 0.0032, so the count is
// accepted. Without sites, g is 0, error is 1 and the count is refused.
bool Contamination::countAt(const std::vector<int>& sites, bool homAlt, const Contamination& target, double& g) {
  if (sites.empty()) {
    g = 0;
    error = 1;
    return false;
  }
  double depth = 0, weighted = 0, other = 0;
  for (int i : sites) {
    const PileupRecord& r = target.records[i];
    const double f = homAlt ? 1 - r.allele_frequency : r.allele_frequency;
    depth += r.depth;
    weighted += r.depth * f;
    other += homAlt ? r.ref_count : r.alt_count;
  }
  const double expectedErrors = std::round(depth * target.errorRate / 3);
  // Fewer other bases than expected errors would make g negative, so the surplus stops at 0. Then
  // the variance is 0 too and the count passes as precise.
  g = std::max(other - expectedErrors, 0.0) / weighted;
  double variance = 0;
  for (int i : sites) {
    const PileupRecord& r = target.records[i];
    const double f = homAlt ? 1 - r.allele_frequency : r.allele_frequency;
    variance += g * r.depth * f * (1 - g + g * r.depth * (1 - f));
  }
  error = std::sqrt(variance) / weighted;
  return error < 0.2 * g + 0.001;
}

// With no records on either side nothing changes. Otherwise g stays local until a count is
// accepted or the threshold falls below 0, since selectSites still needs the fitted contamination
// in between; in the latter case the last g is reported with the error of its count.
void Contamination::estimate(const Contamination& target) {
  if (target.records.empty() || records.empty()) return;
  error = 1;
  double t = 0.4, g = 0;
  bool homAlt = true, haveSites = true;
  std::vector<int> sites = matchSites(selectSites(kHomAlt, t), target);
  for (;;) {
    if (haveSites && countAt(sites, homAlt, target, g)) {
      contamination = g;
      return;
    }
    t -= 0.04;
    if (t < 0) {
      contamination = g;
      return;
    }
    haveSites = true;
    // Homozygous alternates are tried at 0.4, 0.36, 0.32 and 0.28, homozygous references at 0.24,
    // and the sites chosen by raw alternate fraction at the lowest thresholds.
    if (t > 0.25) {
      homAlt = true;
      sites = matchSites(selectSites(kHomAlt, t), target);
    } else if (t > 0.2) {
      homAlt = false;
      sites = matchSites(selectSites(kHomRef, t), target);
    } else {
      // Sites of low alternate fraction stand in for homozygous references.
      homAlt = false;
      std::vector<double> fractions;
      for (const PileupRecord& r : target.records)
        if (alt_fraction(r) < 0.15) fractions.push_back(alt_fraction(r));
      if (fractions.empty()) {
        haveSites = false;
        continue;
      }
      std::sort(fractions.begin(), fractions.end());
      // Takes the value nine tenths of the way up: for 25 fractions the index is 22. The cut below
      // is at least 0.1, so a very clean sample does not lose its sites just above that value.
      const size_t at = std::min(fractions.size() - 1, static_cast<size_t>(0.9 * fractions.size()));
      const double thr = std::max(fractions[at], 0.1);
      sites.clear();
      for (size_t i = 0; i < target.records.size(); ++i) {
        const double f = alt_fraction(target.records[i]);
        if (f < 0.15 && f <= thr) sites.push_back(static_cast<int>(i));
      }
    }
  }
}

}  // namespace contamination
