/*
 * Holds the arithmetic behind the contamination estimate, together with the text parsing and
 * output around it. Parsed alleles and frequencies select the sites, baseLogLikelihoods gives each
 * base a curve over a grid of contamination fractions, and the curves summed per site arrive here
 * as records. estimateContamination trims suspicious records, adds up the rest, and reads the peak
 * and a 95% interval off the normalized sum. Apart from SparseEvents, which must be initialized
 * before it is queried, the functions keep no state beyond constant lookup tables.
 */
#include "algo/contamination/contamination_assessment_estimate.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <boost/math/special_functions/beta.hpp>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "reads/read.h"

namespace contamination {

// Eight columns, matched by position with the format in reportLine, so a change to one needs the
// same change in the other.
const char* const kReportHeader =
    "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\t"
    "confidence_interval_95_high\tsites\n";
const char* const kBaseReportHeader =
    "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\tmajor_allele_counts\t"
    "minor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n";

// Builds prefix counts: event_cnt[i] is the number of loci before start + i. The extra entry lets
// e itself be queried. For start 100, e 105 and loci 101 and 103 the counts become 0, 0, 1, 1, 2,
// 2, so 103 has index 1 and the total at 105 is 2. Loci outside the range are ignored.
void SparseEvents::init(Locus start, Locus e, const std::vector<unsigned int>& loci) {
  l_s = start;
  l_e = e;
  event_cnt.assign(size_t(e - start) + 1, 0);
  for (unsigned int locus : loci) {
    if (locus < start || locus >= e) continue;
    event_locus.push_back(locus);
    // The mark goes one past the locus so that it counts as before the next position, not before
    // itself. It is set rather than added, which is why a repeated locus makes the checks below
    // fail.
    event_cnt[locus - start + 1] = 1;
  }
  for (size_t k = 1; k < event_cnt.size(); ++k) event_cnt[k] += event_cnt[k - 1];
  // Loci out of order or repeated would leave the counts short.
  for (size_t i = 0; i < event_locus.size(); ++i) {
    const Locus ls = event_locus[i];
    QM_REQUIRE(i == getEventCntBefore(ls));
  }
  QM_REQUIRE(event_locus.size() == getEventCntBefore(e));
}

uint64_t SparseEvents::getEventCntBefore(Locus ls) const {
  QM_REQUIRE(ls >= l_s && ls <= l_e);
  return event_cnt[ls - l_s];
}

// Reads an entry such as "CEU={T=0.8,C=0.2}": the first frequency is 0.8, above 0.5, so T is
// major, C is minor and maf is 0.2. The second frequency is not read. alleles is written only on
// success, so a false return leaves it untouched.
bool parsePopulationAlleles(std::string_view info, std::string_view name, LocusAlleles& alleles) {
  size_t brace = std::string_view::npos;
  for (size_t from = 0;;) {
    const size_t at = info.find(name, from);
    if (at == std::string_view::npos) return false;
    const size_t open = info.find('{', at + name.size());
    if (open == std::string_view::npos) return false;
    // Exactly one character may stand between the name and the brace. This rejects a hit inside a
    // longer name or in another field, and the search then resumes behind that brace.
    if (open == at + name.size() + 1) {
      brace = open;
      break;
    }
    from = open + 1;
  }
  const size_t close = info.find('}', brace);
  if (close == std::string_view::npos) return false;
  const std::string_view entry = info.substr(brace + 1, close - brace - 1);
  const size_t comma = entry.find(',');
  if (comma == std::string_view::npos) return false;
  const size_t eq = entry.substr(0, comma).find('=');
  if (eq == std::string_view::npos) return false;
  const uint8_t first = uint8_t(entry[0]);
  // The comma lies before the closing brace, so the index is within info even when nothing follows
  // the comma.
  const uint8_t second = uint8_t(info[brace + 1 + comma + 1]);
  const std::string value(entry.substr(eq + 1, comma - eq - 1));
  const double frequency = std::strtod(value.c_str(), nullptr);
  // At exactly 0.5 the first allele becomes the minor one. Either way maf is at most 0.5.
  if (frequency > 0.5) {
    alleles.popMajor = first;
    alleles.popMinor = second;
    alleles.maf = 1 - frequency;
  } else {
    alleles.popMajor = second;
    alleles.popMinor = first;
    alleles.maf = frequency;
  }
  return true;
}

namespace {

// The field at position `index` of text split at every `sep`; false when
// there are fewer fields.
bool field(std::string_view text, char sep, size_t index, std::string_view& out) {
  // Text without a separator is a single field, so empty text still yields one empty field at
  // index 0.
  size_t from = 0;
  for (size_t i = 0;; ++i) {
    const size_t to = text.find(sep, from);
    if (i == index) {
      out = text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
      return true;
    }
    if (to == std::string_view::npos) return false;
    from = to + 1;
  }
}

}  // namespace

// GT is located by name because its place in the format can vary: for "DP:GT" and a sample of
// "30:1/1" the value is taken from field 1. Only the exact text "1/1" counts, so a phased "1|1"
// returns false. A missing GT, sample or value also returns false.
bool isHomAltGenotype(std::string_view format, std::string_view samples, int index) {
  size_t gt = 0;
  for (std::string_view key;; ++gt) {
    if (!field(format, ':', gt, key)) return false;
    if (key == "GT") break;
  }
  std::string_view column, value;
  if (!field(samples, '\t', size_t(std::max(index, 0)), column)) return false;
  return field(column, ':', gt, value) && value == "1/1";
}

// Letters other than upper-case A, C, G and T, including N and lower-case ones, get code 4.
// Callers must test for it before indexing four counters.
uint8_t baseCode(uint8_t letter) {
  static const std::array<uint8_t, 256> codes = [] {
    std::array<uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
  }();
  return codes[letter];
}

// Phred scale: quality 20 gives 0.01 and quality 30 gives 0.001. The table covers the full range
// of uint8_t, so the index needs no check.
double errorProbability(uint8_t quality) {
  static const std::array<double, 257> table = [] {
    std::array<double, 257> t{};
    for (int q = 0; q <= 256; ++q) t[size_t(q)] = std::pow(10.0, -q / 10.0);
    return t;
  }();
  return table[quality];
}

// Rounding up makes the steps cover the whole range, and the extra point closes it. A precision of
// 30 gives 4 steps and 5 points.
ContaminationGrid::ContaminationGrid(double precisionPercent)
    : points(int(std::ceil(100.0 / precisionPercent)) + 1) {}

// To be asked before a grid is built, since the constructor converts to int unchecked. The bound
// leaves room for the extra point, and NaN fails the first comparison.
bool ContaminationGrid::validPrecision(double precisionPercent) {
  return precisionPercent > 0 && std::isfinite(precisionPercent) && std::ceil(100.0 / precisionPercent) < INT_MAX - 1;
}

// Mixes two sources of a base: the individual, who has only the matching allele, and a
// contaminant, who carries it with frequency f. An error lands on one particular wrong letter with
// e / 3. For a mismatching base with e 0.001, f 0.2 and c 0.1, own is 0.00033 and contaminant
// 0.7993, so the mixture is about 0.0802 and its logarithm -2.52.
void baseLogLikelihoods(const ContaminationGrid& grid, double e, double f, bool matching, double* out) {
  const double own = matching ? 1 - e : e / 3;
  const double contaminant = matching ? (1 - f) * e / 3 + f * (1 - e) : (1 - f) * (1 - e) + f * e / 3;
  for (int k = 0; k < grid.points; ++k) {
    const double c = grid.fraction(k);
    out[k] = std::log(c * contaminant + (1 - c) * own);
  }
}

// With a uniform prior the major allele's fraction follows Beta(major + 1, minor + 1), and this is
// the probability that it is 0.5 or more. No bases give 0.5, four major and no minor give 0.96875,
// and ten minor and no major give about 0.0005.
double siteMismatchProbability(uint64_t majorCount, uint64_t minorCount) {
  return 1 - boost::math::ibeta(double(majorCount) + 1, double(minorCount) + 1, 0.5);
}

namespace {

constexpr double kIntervalMass = 0.95;

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// The smallest run of grid points around the peak m that holds kIntervalMass.
void growInterval(const std::vector<double>& w, int m, int& lo, int& hi) {
  const int last = int(w.size()) - 1;
  double mass = w[size_t(m)];
  auto fail = [] { throw RuntimeError(ERRFMT("error in compute contanmination error bar")); };
  // A peak that holds the mass alone still gets a neighbour, so the interval is one grid step wide
  // instead of empty. A grid has at least two points, which makes index 1 valid when the peak is
  // at 0.
  if (mass >= kIntervalMass) {
    lo = m > 0 ? m - 1 : 0;
    hi = m > 0 ? m : 1;
    return;
  }
  lo = hi = m;
  while (mass < kIntervalMass) {
    bool right;
    // At an edge of the grid only the other side can grow. If both edges are reached with the mass
    // still short, fail ends the loop.
    if (m == 0 || lo == 0) right = true;
    else if (hi == last) right = false;
    else right = w[size_t(lo)] < w[size_t(hi)];
    if (right) {
      if (hi == last) fail();
      mass += w[size_t(++hi)];
    } else {
      mass += w[size_t(--lo)];
    }
  }
}

}  // namespace

// Sorts the caller's records in place and leaves the trimmed ones in the vector, at its front.
ContaminationEstimate estimateContamination(const ContaminationGrid& grid, Records& records,
                                            const EstimateSettings& settings) {
  const bool debug = settings.debugLevel & 2;
  if (debug) {
    std::fprintf(stderr, "site_results:\n");
    for (const auto& r : records)
      std::fprintf(stderr, "{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", r->contig,
                   int(r->position + 1), ul(r->basesMatching), ul(r->basesMismatching), r->p);
  }
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a->p > b->p; });
  // The fraction is a ceiling, not a quota: 250 records at 0.01 allow two to go, and each must
  // also reach the threshold. The descending order lets the loop stop at the first record below
  // it. A negative product becomes 0 before the conversion to size_t.
  const double allowed = std::floor(double(records.size()) * settings.trimFraction);
  const size_t maxTrim = allowed > 0 ? size_t(allowed) : 0;
  size_t trimmed = 0;
  while (trimmed < maxTrim && trimmed < records.size() && records[trimmed]->p >= settings.trimThreshold) {
    const ContaminationData& r = *records[trimmed];
    if (debug)
      std::fprintf(stderr,
                   "Trimming ContaminationData{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, "
                   "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
                   r.contig, int(r.position + 1), ul(r.basesMatching), ul(r.basesMismatching),
                   double(r.basesMismatching) / double(r.basesMatching + r.basesMismatching), r.p,
                   settings.trimThreshold, r.p);
    ++trimmed;
  }
  const size_t G = size_t(grid.points);
  std::vector<double> sums(G, 0.0);
  for (size_t i = trimmed; i < records.size(); ++i) {
    const ContaminationData& r = *records[i];
    if (debug)
      std::fprintf(stderr, "accumulate {site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", r.contig,
                   int(r.position + 1), ul(r.basesMatching), ul(r.basesMismatching), r.p);
    for (size_t k = 0; k < G; ++k) sums[k] += r.logLikelihoods[k];
  }
  // The first of equal maxima wins, so without any records, when every sum is 0, the peak is index
  // 0.
  const int m = int(std::max_element(sums.begin(), sums.end()) - sums.begin());
  // The sums are natural logarithms; the posterior takes them as powers of
  // 10, which leaves the peak where it is.
  std::vector<double> w(G);
  double total = 0;
  // Subtracting the peak first makes its weight 1 and the others at most 1. Sums over many sites
  // are so negative that raising them directly could underflow to 0 everywhere and leave a total
  // of 0 to divide by.
  for (size_t k = 0; k < G; ++k) total += (w[k] = std::pow(10.0, sums[k] - sums[size_t(m)]));
  for (double& v : w) v /= total;
  if (debug) {
    std::fprintf(stderr, "total=%3.6f maxIndex=%lu normalized bins:\n", total, ul(uint64_t(m)));
    for (double v : w) std::fprintf(stderr, "%3.6f\t", v);
    std::fprintf(stderr, "\n");
  }
  int lo = 0, hi = 0;
  growInterval(w, m, lo, hi);
  ContaminationEstimate e;
  e.contamination = grid.percent(m);
  // Low comes from the upper index and high from the lower one, because the percentage falls as
  // the grid index rises.
  e.low = grid.percent(hi);
  e.high = grid.percent(lo);
  e.sites = int(records.size() - trimmed);
  return e;
}

std::string reportLine(const std::string& category, const std::string& population, const ContaminationEstimate& e) {
  const char* format = "%s\t%s\t%s\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n";
  auto print = [&](char* out, size_t size) {
    return std::snprintf(out, size, format, category.c_str(), population.c_str(), "n/a", e.contamination,
                         e.high - e.low, e.low, e.high, e.sites);
  };
  // The first call only measures, so long names are not cut. The second passes one byte more than
  // the size for the terminator, which lands on the string's own.
  std::string line(size_t(print(nullptr, 0)), '\0');
  print(line.data(), line.size() + 1);
  return line;
}

// A required value of 0 lists the whole pileup. The base is printed as its character code, 65 for
// A, and the lines are sorted as text so that the output does not depend on read order.
void dumpPileup(FILE* out, const std::vector<PileupBase>& pileup, uint32_t required) {
  std::vector<std::string> lines;
  for (const PileupBase& b : pileup) {
    if ((b.flags & required) != required) continue;
    const int letter = "ACGTN"[std::min<int>(b.code, 4)];
    const int n = std::snprintf(nullptr, 0, "%s %d %d %d", b.read->name, int(b.read->mapq), letter, int(b.quality));
    std::string text(size_t(n), '\0');
    std::snprintf(text.data(), text.size() + 1, "%s %d %d %d", b.read->name, int(b.read->mapq), letter,
                  int(b.quality));
    lines.push_back(std::move(text));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) std::fprintf(out, "%s\n", l.c_str());
  std::fprintf(out, "Total cnt = %lu\n", ul(lines.size()));
}

}  // namespace contamination
