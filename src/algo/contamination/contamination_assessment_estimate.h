#pragma once
// The statistics of ContaminationAssessment: which population and genotype
// records make a site, the bases the reads show there, one likelihood curve
// per site and category over a grid of contamination fractions, and the
// estimate with its 95% interval from the summed curves.
//
// The model: at a site the individual is homozygous for X, the population's
// minor allele of frequency f; M is the population's other allele. A read
// comes from a contaminant with probability c, whose allele is X with
// probability f. A base of error probability e shows its true allele with
// probability 1 - e and each other letter with e/3.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "genome/locus.h"

class Read;

namespace contamination {

// The alleles of one position of a step.
struct LocusAlleles {
  uint8_t ref = 'N';
  uint8_t genotypeAllele = 0;  // the genotype VCF's ALT letter
  uint8_t popMajor = 0;
  uint8_t popMinor = 0;
  double maf = 0;  // popMinor's population frequency, at most 0.5
};

// A set of loci inside [l_s, l_e) that tells in constant time how many of
// them lie below a position.
class SparseEvents {
 public:
  // Once, on an empty object: keeps the loci of [start, e), which must come
  // in increasing order.
  void init(Locus start, Locus e, const std::vector<unsigned int>& loci);
  // The number of kept loci below ls; ls must lie in [l_s, l_e].
  uint64_t getEventCntBefore(Locus ls) const;
  const std::vector<uint32_t>& loci() const { return event_locus; }

 private:
  std::vector<uint64_t> event_cnt;
  std::vector<uint32_t> event_locus;
  uint32_t l_s = 0;
  uint32_t l_e = 0;
};

// One base of one read at one site.
struct PileupBase {
  enum : uint32_t { kPassesFilters = 1, kCounted = 2 };
  const Read* read = nullptr;
  uint8_t code = 4;  // 0 A, 1 C, 2 G, 3 T, 4 anything else
  uint8_t quality = 0;
  uint32_t flags = 0;
};

// One site of one category.
struct ContaminationData {
  const char* contig = nullptr;  // the run's contig name, which outlives the record
  uint32_t position = 0;         // 0-based
  std::vector<double> logLikelihoods;  // entry k: sum over the counted bases of ln P(base | c_k)
  uint64_t basesMatching = 0;     // counted bases showing the individual's allele
  uint64_t basesMismatching = 0;  // counted bases showing the population's other allele
  uint64_t basesOther = 0;
  double popFit = 0;  // shown in debug output only
  double p = 0;       // P(fraction of the other allele >= 0.5) under a uniform prior
};

using Records = std::vector<std::unique_ptr<ContaminationData>>;

// The population's entry "NAME{A=0.7,G=0.3}" in an INFO text (NAME and '{'
// one character apart; the name is matched as a plain substring). False
// when there is none or it lacks its '}', its ',' or the first '='.
bool parsePopulationAlleles(std::string_view info, std::string_view name, LocusAlleles& alleles);

// Whether the GT value of sample column `index` (tab-separated columns after
// FORMAT) is exactly "1/1".
bool isHomAltGenotype(std::string_view format, std::string_view samples, int index);

// The base code of a letter (upper case A, C, G, T; 4 otherwise), and the
// error probability of a base quality.
uint8_t baseCode(uint8_t letter);
double errorProbability(uint8_t quality);

// The grid of contamination fractions: G points, point k standing for
// c_k = 1 - k/G; 0 is not on it. A point reports as (G - k) * 100 / G percent.
struct ContaminationGrid {
  explicit ContaminationGrid(double precisionPercent);
  // Whether a precision makes a grid: positive, and few enough points to count.
  static bool validPrecision(double precisionPercent);
  double fraction(int k) const { return 1.0 - double(k) / double(points); }
  double percent(int k) const { return double(points - k) * (100.0 / double(points)); }
  int points;
};

// The curve ln P(base | c_k) over the grid for a base of error probability
// e showing the individual's allele (matching) or the other one, at
// population frequency f.
void baseLogLikelihoods(const ContaminationGrid& grid, double e, double f, bool matching, double* out);

// P(fraction of the other allele >= 0.5) for these counts under a uniform prior.
double siteMismatchProbability(uint64_t majorCount, uint64_t minorCount);

struct ContaminationEstimate {
  double contamination = 0;  // percent
  double low = 0;
  double high = 0;
  int sites = 0;  // records that entered the sum
};

struct EstimateSettings {
  double trimFraction = 0.01;
  double trimThreshold = 0.95;
  int debugLevel = 0;
};

// The estimate of one category: trims at most floor(n * trimFraction) of the
// records with the largest p at or above trimThreshold, sums the curves,
// and grows the 95% interval of the posterior from its peak. Sorts
// `records` by p, largest first. Throws RuntimeError when no interval fits.
ContaminationEstimate estimateContamination(const ContaminationGrid& grid, Records& records,
                                            const EstimateSettings& settings);

extern const char* const kReportHeader;
extern const char* const kBaseReportHeader;

// The report line of one category.
std::string reportLine(const std::string& category, const std::string& population, const ContaminationEstimate& e);

// Lists the entries of a pileup whose flags hold every bit of `required`,
// sorted as text, and their number.
void dumpPileup(FILE* out, const std::vector<PileupBase>& pileup, uint32_t required);

}  // namespace contamination
