/*
 * Turns bases, qualities and read positions into the indexes and quality estimates of
 * recalibration, and carries the argument record in a binary and a text form. Two constant tables,
 * filled at start-up, serve the functions: one maps letters to codes and complements, the other
 * holds the logarithms that calcEmpiricalQuality adds up. The covariate functions fill arrays of
 * the caller with one index per base, and a base without a cycle or context gets a reserved index.
 * quality_tail finds a range in the form computeContextCovariate takes.
 */
#include "algo/qualcal/qcal_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <map>
#include <ostream>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "algo/qualcal/binary_io.h"
#include "base/string_split.h"

namespace {

struct BaseTables {
  int index[256];
  unsigned char complement[256];
  BaseTables() {
    for (int i = 0; i < 256; i++) {
      index[i] = 4;
      complement[i] = static_cast<unsigned char>(i);
    }
    const char* letters = "ACGT";
    // Code order makes 3 - b the complement: b = 1 is C and letters[2] is G. Adding 32 gives the
    // ASCII lower-case letter, whose complement is stored in upper case.
    for (int b = 0; b < 4; b++) {
      index[static_cast<unsigned char>(letters[b])] = b;
      index[static_cast<unsigned char>(letters[b] + 32)] = b;
      complement[static_cast<unsigned char>(letters[b])] = static_cast<unsigned char>(letters[3 - b]);
      complement[static_cast<unsigned char>(letters[b] + 32)] = static_cast<unsigned char>(letters[3 - b]);
    }
    // '*' shares code 0 with A and stays its own complement, so it reads as 0 on both strands.
    index[static_cast<unsigned char>('*')] = 0;
  }
};
const BaseTables kTables;

// log10 of the prior on the distance between the estimate and the prior
// mean, and the log10 error and correct probabilities of Q = 0..60.
struct EmpiricalTables {
  double prior[41];
  double logErr[61];
  double logCorrect[61];
  double errProb[128];
  EmpiricalTables() {
    for (int d = 0; d <= 40; d++) {
      // From d = 20 on, exp(-800) and smaller underflow to 0 and log10 gives minus infinity, so
      // the entry becomes the lowest finite double.
      double v = std::log10(0.9 * std::exp(-2.0 * d * d));
      prior[d] = std::isfinite(v) ? v : -DBL_MAX;
    }
    for (int q = 0; q <= 60; q++) {
      logErr[q] = -q / 10.0;
      // Minus infinity at q = 0, where no base can be correct; calcEmpiricalQuality replaces the
      // likelihood this spoils.
      logCorrect[q] = std::log10(1.0 - std::pow(10.0, -q / 10.0));
    }
    for (int q = 0; q < 128; q++) errProb[q] = std::pow(10.0, -q / 10.0);
  }
};
const EmpiricalTables kEmp;

bool parse_bool_text(const std::string& v, bool& out) {
  if (v == "true") {
    out = true;
    return true;
  }
  if (v == "false") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

using namespace qcal_io;

int base_code(uint8_t base) { return kTables.index[base]; }
uint8_t complement_base(uint8_t base) { return kTables.complement[base]; }

double qual_error_prob(int q) { return q >= 0 && q < 128 ? kEmp.errProb[q] : 0.0; }

void QCalArguments::write(std::ostream& out) const {
  put<int32_t>(out, maxQ);
  put_string(out, binary_tag_name);
  put<int32_t>(out, static_cast<int32_t>(covariate.size()));
  for (const std::string& c : covariate) put_string(out, c);
  put_string(out, default_platform);
  put<int8_t>(out, deletions_default_quality);
  put_string(out, force_platform);
  put<int32_t>(out, indels_context_size);
  put<int8_t>(out, insertions_default_quality);
  put<int8_t>(out, low_quality_tail);
  put<int32_t>(out, maximum_cycle_value);
  put<int32_t>(out, mismatches_context_size);
  put<int8_t>(out, mismatches_default_quality);
  put<int8_t>(out, no_standard_covs ? 1 : 0);
  put<int32_t>(out, quantizing_levels);
  put<double>(out, prior);
  put<int8_t>(out, run_without_dbsnp ? 1 : 0);
  put<int32_t>(out, min_qual);
  put<int32_t>(out, quantMapGiven);
  put<uint8_t>(out, tailQual);
}

bool QCalArguments::read(std::istream& in) {
  int32_t n = 0;
  int8_t b1 = 0, b2 = 0;
  // The count is bounded before it sizes the vector, so a damaged file ends in false and not in a
  // huge allocation.
  if (!get(in, maxQ) || !get_string(in, binary_tag_name) || !get(in, n) || n < 0 || n > 1024) return false;
  covariate.assign(n, std::string());
  for (std::string& c : covariate)
    if (!get_string(in, c)) return false;
  // Takes the fields in the order write puts them and stops at the first that fails. The earlier
  // ones are already overwritten by then, so a caller must not use the record after false.
  if (!get_string(in, default_platform) || !get(in, deletions_default_quality) || !get_string(in, force_platform) ||
      !get(in, indels_context_size) || !get(in, insertions_default_quality) || !get(in, low_quality_tail) ||
      !get(in, maximum_cycle_value) || !get(in, mismatches_context_size) || !get(in, mismatches_default_quality) ||
      !get(in, b1) || !get(in, quantizing_levels) || !get(in, prior) || !get(in, b2) || !get(in, min_qual) ||
      !get(in, quantMapGiven) || !get(in, tailQual))
    return false;
  no_standard_covs = b1 != 0;
  run_without_dbsnp = b2 != 0;
  return true;
}

bool QCalArguments::parseArgument(const std::string& line) {
  std::vector<std::string> f = split_by_char(line, '\t');
  if (!f.empty() && f.back().empty()) f.pop_back();
  if (f.size() != 2) {
    std::fprintf(stderr, "%s%d%s%s\n", ERRTXT("there should be "), 2, " tokens in this line: ", line.c_str());
    return false;
  }
  const std::string& key = f[0];
  const std::string& v = f[1];
  // argumentRows writes null for an empty string; here it leaves the field as it was.
  if (v == "null") return true;
  auto to_int = [&](void) { return static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10)); };
  if (key == "binary_tag_name") {
    binary_tag_name = v;
  } else if (key == "default_platform") {
    default_platform = v;
  } else if (key == "force_platform") {
    force_platform = v;
  } else if (key == "covariate") {
    for (const std::string& c : split_by_char(v, ',')) covariate.push_back(c);
  } else if (key == "deletions_default_quality") {
    deletions_default_quality = static_cast<int8_t>(to_int());
  } else if (key == "insertions_default_quality") {
    insertions_default_quality = static_cast<int8_t>(to_int());
  } else if (key == "low_quality_tail") {
    low_quality_tail = static_cast<int8_t>(to_int());
  } else if (key == "mismatches_default_quality") {
    mismatches_default_quality = static_cast<int8_t>(to_int());
  } else if (key == "indels_context_size") {
    indels_context_size = to_int();
  } else if (key == "maximum_cycle_value") {
    maximum_cycle_value = to_int();
  } else if (key == "mismatches_context_size") {
    mismatches_context_size = to_int();
  } else if (key == "quantizing_levels") {
    quantizing_levels = to_int();
  } else if (key == "no_standard_covs") {
    return parse_bool_text(v, no_standard_covs);
  } else if (key == "run_without_dbsnp") {
    return parse_bool_text(v, run_without_dbsnp);
  }
  // Names without a branch are accepted and ignored, such as the solid_nocall_strategy row that
  // argumentRows writes.
  return true;
}

// The number of rows must stay in step with the 17 in the header that writeText prints. Fields
// such as maxQ and prior appear only in the binary form.
std::string QCalArguments::argumentRows() const {
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string out;
  auto row = [&](const char* name, const std::string& v) { out += std::string(name) + "\t" + v + "\n"; };
  row("binary_tag_name", text(binary_tag_name));
  row("covariate", "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate");
  row("default_platform", text(default_platform));
  row("deletions_default_quality", std::to_string(deletions_default_quality));
  row("force_platform", text(force_platform));
  row("indels_context_size", std::to_string(indels_context_size));
  row("insertions_default_quality", std::to_string(insertions_default_quality));
  row("low_quality_tail", std::to_string(low_quality_tail));
  row("maximum_cycle_value", std::to_string(maximum_cycle_value));
  row("mismatches_context_size", std::to_string(mismatches_context_size));
  row("mismatches_default_quality", std::to_string(mismatches_default_quality));
  row("no_standard_covs", flag(no_standard_covs));
  row("quantizing_levels", std::to_string(quantizing_levels));
  row("recalibration_report", "null");
  row("run_without_dbsnp", flag(run_without_dbsnp));
  row("solid_nocall_strategy", "THROW_EXCEPTION");
  row("solid_recal_mode", "SET_Q_ZERO");
  return out;
}

// Tries each quality 0..60 and keeps the one with the highest sum of log10 binomial likelihood and
// log10 prior. Two observations and one error are added first, so that even error-free counts have
// an error to weigh: 1000 observations with 10 errors become n = 1002 and k = 11.
double calcEmpiricalQuality(int64_t observations, int32_t maxQ, double priorMean, double errors) {
  int64_t n = observations + 2;
  int64_t k = static_cast<int64_t>(errors + 0.5) + 1;
  const int64_t kMaxN = 2147483646;
  // log10_binomial_coef is called with int arguments, so larger counts are scaled down with their
  // error rate kept.
  if (n > kMaxN) {
    k = static_cast<int64_t>(static_cast<double>(k) * (static_cast<double>(kMaxN) / static_cast<double>(n)) + 0.5);
    n = kMaxN;
  }
  if (k > n) k = n;
  const double h = log10_binomial_coef(static_cast<int>(n), static_cast<int>(k));
  double best = -DBL_MAX;
  int bestQ = 0;
  for (int q = 0; q <= 60; q++) {
    // The cast drops the fraction: with a prior mean of 29.6 both q = 29 and q = 30 have distance
    // 0. The clamp to 40 keeps the index inside the prior table.
    int64_t d = std::llabs(static_cast<int64_t>(q - priorMean));
    if (d > 40) d = 40;
    double l = static_cast<double>(n - k) * kEmp.logCorrect[q] + static_cast<double>(k) * kEmp.logErr[q] + h;
    // q = 0 gives minus infinity, or NaN when n equals k, and a NaN would fail every comparison.
    if (!std::isfinite(l)) l = -DBL_MAX;
    double score = l + kEmp.prior[d];
    if (score > best) {
      best = score;
      bestQ = q;
    }
  }
  return static_cast<double>(std::min(maxQ, bestQ));
}

int platformIdOf(const char* pl) {
  static const std::map<std::string, int> kPlatforms = {
      {"454", 5},   {"CAPILLARY", 8},  {"COMPLETE", 3}, {"DNBSEQ", 3}, {"ELEMENT", 0}, {"HELICOS", 9}, {"ILLUMINA", 0},
      {"IONTORRENT", 6}, {"LS454", 5}, {"PACBIO", 2},   {"SLX", 0},    {"SOLEXA", 0},  {"SOLID", 1}};
  if (!pl) return -1;
  std::string up(pl);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Substring search in the map's sorted order: the first name found inside the value decides, so
  // "my solid run" gives 1.
  for (const auto& [name, id] : kPlatforms)
    if (up.find(name) != std::string::npos) return id;
  return -1;
}

namespace {

void discrete_cycles(int length, bool second, bool reverse, int lo, int hi, int noCycle, int* mOut, int* gapOut) {
  for (int i = 0; i < length; i++) {
    // Cycles count from 1 in sequencing order, so a reverse read of length 5 gives 5, 4, 3, 2, 1,
    // and second negates them. With lo = -500 cycle 1 has index 501; cycle 0 is never produced.
    int c = reverse ? length - i : i + 1;
    if (second) c = -c;
    mOut[i] = c >= lo && c <= hi ? c - lo : noCycle;
  }
  if (!gapOut) return;
  for (int i = 0; i < length; i++) gapOut[i] = i < 4 || i >= length - 4 ? noCycle : mOut[i];
}

// Flow platforms: a stretch that follows the flow order T, A, C, G shares a cycle.
void flow_cycles(const uint8_t* bases, int length, bool second, bool reverse, int lo, int hi, int noCycle,
                 int maxCycle, int* mOut, int* gapOut) {
  const int step = second ? -1 : 1;
  int cycle = step;
  int last = -1;
  for (int n = 0; n < length; n++) {
    int i = reverse ? length - 1 - n : n;
    int o;
    switch (bases[i]) {
      case 'T': case 't': o = 0; break;
      case 'A': case 'a': o = 1; break;
      case 'C': case 'c': o = 2; break;
      case 'G': case 'g': o = 3; break;
      default: o = 4;
    }
    // The cycle steps when the flow order goes backwards; equal letters share one. T, A, T gives
    // 1, 1, 2. An unknown letter steps on its own and, as code 4, makes the next base step too: T,
    // N, A gives 1, 2, 3.
    if (o == 4 || (last >= 0 && o < last)) cycle += step;
    last = o;
    bool in = cycle >= -maxCycle && cycle <= maxCycle && cycle >= lo && cycle <= hi;
    mOut[i] = in ? cycle - lo : noCycle;
  }
  if (gapOut) std::memcpy(gapOut, mOut, sizeof(int) * length);
}

}  // namespace

void computeCycleCovariate(const uint8_t* bases, int length, int platform, bool second, bool reverse, int lo, int hi,
                           int noCycle, int maxCycle, int* mOut, int* gapOut) {
  if (platform < 0 || platform > 9 || platform == 4) {
    char buf[256];
    std::snprintf(buf, sizeof buf, QM_FMT("Error: the specified platform index %d is not supported"), platform);
    throw InvalidArgument(buf);
  }
  if (length > maxCycle) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  QM_FMT("Error: cycle %d exceeding the maximum allowed: %d, please use the --cycle_val_max argument "
                         "to increase the maximum allowed value, which will increase the memory consumption"),
                  length, maxCycle);
    throw InvalidArgument(buf);
  }
  if (platform <= 3)
    discrete_cycles(length, second, reverse, lo, hi, noCycle, mOut, gapOut);
  else
    flow_cycles(bases, length, second, reverse, lo, hi, noCycle, maxCycle, mOut, gapOut);
}

void computeContextCovariate(int length, int k, const uint8_t* bases, int tailStart, int tailLength, bool reverse,
                             int* out) {
  const int* idx = kTables.index;
  const int none = 1 << (2 * k);
  for (int i = 0; i < length; i++) out[i] = none;
  if (k <= 0) return;
  const int from = std::max(tailStart, 0), to = std::min(tailStart + tailLength, length);
  // Rolled in sequencing order: the newest base enters as the most
  // significant digit and the oldest drops out; a letter other than A, C,
  // G, T restarts the run of bases a context needs.
  const int top = 2 * (k - 1);
  int value = 0, run = 0;
  auto roll = [&](int i, int code) {
    if (code == 4) {
      run = 0;
      return;
    }
    // For k = 2 the bases A, C roll to 0 and then 1 << 2 = 4, which context_text turns back into
    // AC. value needs no reset after an unknown letter, since the k shifts before the next output
    // push all old digits out.
    value = (value >> 2) | (code << top);
    if (++run >= k) out[i] = value;
  };
  if (!reverse) {
    for (int i = from; i < to; i++) roll(i, idx[bases[i]]);
  } else {
    // A reverse read is walked from its high end with complemented bases: stored G, T reads as A,
    // C, and the context 4 lands on the G.
    for (int i = to - 1; i >= from; i--) roll(i, idx[kTables.complement[bases[i]]]);
  }
}

std::string context_text(int value, int k) {
  std::string s(k, 'A');
  for (int p = 0; p < k; p++) {
    s[p] = "ACGT"[value & 3];
    value >>= 2;
  }
  return s;
}

int context_index(const std::string& text, int k) {
  if (static_cast<int>(text.size()) != k) return -1;
  int v = 0;
  // Runs from the last letter down, so the first letter ends as the lowest digit, the inverse of
  // context_text: AC gives 1, then 1 * 4 + 0 = 4.
  for (int p = k - 1; p >= 0; p--) {
    int code = text[p] == '*' ? 0 : kTables.index[static_cast<unsigned char>(text[p])];
    if (code == 4) return -1;
    v = v * 4 + code;
  }
  return v;
}

void quality_tail(const uint8_t* quals, int length, int threshold, int& start, int& span) {
  int first = -1, last = -1;
  for (int i = 0; i < length; i++) {
    // Low qualities between two good bases stay inside the range: 2, 30, 2, 30, 2 with threshold 2
    // gives start 1 and span 3. With no base above the threshold both are 0, an empty range.
    if (quals[i] > threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  start = first < 0 ? 0 : first;
  span = first < 0 ? 0 : last - first + 1;
}
