#pragma once
// What a base-quality recalibration table is made of: the count cell, the
// argument record every table carries, the empirical-quality estimate, the
// platform names, and the cycle and context covariates that the counting
// side and the apply side compute alike.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Event types of a base, in table order.
enum QCalEvent : int { kEventM = 0, kEventI = 1, kEventD = 2 };
constexpr int kEventCount = 3;
constexpr char kEventLetters[3] = {'M', 'I', 'D'};

// Reported qualities 0..93 have cells of their own; 93 caps them.
constexpr int kQualCount = 94;
constexpr int kMaxQual = 93;
// Bases below this quality are never counted.
constexpr int kMinCountedQual = 6;
// Qualities at or below this form the low-quality tails.
constexpr int kTailQual = 2;
// Insertion and deletion quality of a read without BI/BD ('N').
constexpr int kDefaultGapKey = 45 + 33;
// Errors are stored in units of 2^-24.
constexpr double kErrorUnit = 16777216.0;

struct QCalDataUnit {
  double reported = 0.0;
  double empirical = -1.0;
  int64_t observations = 0;
  int64_t errors = 0;
};
static_assert(sizeof(QCalDataUnit) == 32, "the partial table stores cells raw");

struct QCalArguments {
  int32_t maxQ = 93;
  std::string binary_tag_name;
  std::vector<std::string> covariate;
  std::string default_platform;
  int8_t deletions_default_quality = 45;
  std::string force_platform;
  int32_t indels_context_size = 3;
  int8_t insertions_default_quality = 45;
  int8_t low_quality_tail = 2;
  int32_t maximum_cycle_value = 500;
  int32_t mismatches_context_size = 2;
  int8_t mismatches_default_quality = -1;
  bool no_standard_covs = false;
  int32_t quantizing_levels = 16;
  double prior = -1.0;
  bool run_without_dbsnp = false;
  int32_t min_qual = 6;
  int32_t quantMapGiven = 0;
  uint8_t tailQual = 2;

  // The binary form of the partial table file; read returns false on a
  // short read.
  void write(std::ostream& out) const;
  [[nodiscard]] bool read(std::istream& in);
  // One "name\tvalue" row of the Arguments table; false after its message
  // (or silently for a bad boolean).
  bool parseArgument(const std::string& line);
  // The 17 Arguments rows, each ending in "\n".
  std::string argumentRows() const;
};

// Base code: A/a/* 0, C/c 1, G/g 2, T/t 3, anything else 4.
int base_code(uint8_t base);
uint8_t complement_base(uint8_t base);

// Error probability 10^(-q/10) for q = 0..127.
double qual_error_prob(int q);

// The Phred quality the counts support, given a prior mean quality; errors
// as an error count. An integer in 0..min(60, maxQ).
double calcEmpiricalQuality(int64_t observations, int32_t maxQ, double priorMean, double errors);

// The platform id of a PL value (-1 when no known name occurs in it).
int platformIdOf(const char* pl);

// Cycle indexes of one read: index = cycle - lo when lo <= cycle <= hi, else
// noCycle. M gets every base's cycle; I and D (gapOut, may be null) the
// same, except the first and last four bases on discrete platforms. Throws
// InvalidArgument for a read longer than maxCycle; and for an unsupported
// platform id.
void computeCycleCovariate(const uint8_t* bases, int length, int platform, bool second, bool reverse, int lo,
                           int hi, int noCycle, int maxCycle, int* mOut, int* gapOut);

// Context values of one read for context length k: 4^k where a base has no
// context (outside the tail range, or an N in it).
void computeContextCovariate(int length, int k, const uint8_t* bases, int tailStart, int tailLength, bool reverse,
                             int* out);

// The k letters of context index `value`, lowest base-4 digit first.
std::string context_text(int value, int k);
// The index of a context text, -1 for a length other than k or another letter.
int context_index(const std::string& text, int k);

// Low-quality tails: the first and last base above the threshold.
void quality_tail(const uint8_t* quals, int length, int threshold, int& start, int& span);

// Round half away from zero, as the quantization and the lookups round.
inline int round_half_away(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }
