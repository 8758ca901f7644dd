#include "algo/orientation/orientation_model.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/table_file.h"
#include "algo/table_field.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "io/stdio_file.h"

namespace orientation {

namespace {

constexpr double kLog10E = 0.4342944819032518;
// The value of a state that a site cannot be in, before the log10 scaling;
// far enough below any computed value that it normalises to exactly 0.
constexpr double kImpossible = -1000000.0;

// std::lgamma stores the sign in the global signgam: a data race when the
// somatic filters score sites on many threads at once.
double lnGamma(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

}  // namespace

void BetaBinomial::setParams(double a, double b) {
  alpha = a;
  beta = b;
  lnB = lnGamma(alpha) + lnGamma(beta) - lnGamma(alpha + beta);
}

double BetaBinomial::logProb(int n, int k) const {
  if (k < 0 || k > n) return std::numeric_limits<double>::quiet_NaN();
  const double lnChoose = log10_binomial_coef(n, k) / kLog10E;
  return lnChoose + lnGamma(k + alpha) + lnGamma(n - k + beta) - lnGamma(n + alpha + beta) - lnB;
}

int OrientationModel::f1r2State(char alt) {
  switch (alt) {
    case 'A': return kF1R2A;
    case 'C': return kF1R2C;
    case 'G': return kF1R2G;
    case 'T': return kF1R2T;
    default: return kNoArtifactState;
  }
}

int OrientationModel::f2r1State(char alt) {
  const int s = f1r2State(alt);
  return s == kNoArtifactState ? s : s + 4;
}

void OrientationModel::initDistributions() {
  auto add = [this](double afA, double afB, double f1A, double f1B) {
    afDistributions.emplace_back();
    afDistributions.back().setParams(afA, afB);
    f1r2Distributions.emplace_back();
    f1r2Distributions.back().setParams(f1A, f1B);
  };
  for (int s = 0; s < 4; ++s) add(artifactAfAlpha, artifactAfBeta, artifactF1R2Alpha, artifactF1R2Beta);
  for (int s = 0; s < 4; ++s) add(artifactAfAlpha, artifactAfBeta, artifactF1R2Beta, artifactF1R2Alpha);
  add(homAfAlpha, homAfBeta, balancedF1R2, balancedF1R2);
  add(germlineHetAf, germlineHetAf, balancedF1R2, balancedF1R2);
  add(somaticHetAfAlpha, somaticHetAfBeta, balancedF1R2, balancedF1R2);
  add(homAfBeta, homAfAlpha, balancedF1R2, balancedF1R2);
}

OrientationModel::SiteTerms OrientationModel::siteTerms(int ref, char alt, int altCount, int altF1R2Count,
                                                        int depth) const {
  SiteTerms t;
  const int a = base_index(alt);
  if (a != ref && a < 4) t.artifact = a;
  const int states[6] = {t.artifact, t.artifact + 4, kHomRef, kGermlineHet, kSomaticHet, kHomVar};
  for (int i = t.artifact >= 0 ? 0 : 2; i < 6; ++i) {
    t.af[i] = afDistributions[states[i]].logProb(depth, altCount);
    t.f1r2[i] = f1r2Distributions[states[i]].logProb(altCount, altF1R2Count);
  }
  return t;
}

void OrientationModel::posterior(const StateVector& logPrior, const SiteTerms& t, bool excludeHomRef, double* v) {
  for (int s = 0; s < kNumOrientationStates; ++s) v[s] = kImpossible;
  auto set = [&](int s, int slot) { v[s] = logPrior[s] + t.af[slot] + t.f1r2[slot]; };
  if (t.artifact >= 0) {
    set(t.artifact, 0);
    set(t.artifact + 4, 1);
  }
  for (int s = kHomRef; s < kNumOrientationStates; ++s) set(s, 2 + s - kHomRef);
  for (int s = 0; s < kNumOrientationStates; ++s) v[s] *= kLog10E;
  if (excludeHomRef) v[kHomRef] = -std::numeric_limits<double>::infinity();
  normalize_log10(v, v + kNumOrientationStates, false, false);
}

OrientationModel::StateVector OrientationModel::stateLogLikelihoods(const std::string& context, char alt,
                                                                    int altCount, int altF1R2Count, int depth,
                                                                    bool excludeHomRef) const {
  auto it = logPriors.find(context);
  if (it == logPriors.end() || context.size() < 2 || afDistributions.size() < kNumOrientationStates)
    throw RuntimeError("Un-recognized reference encountered.");
  StateVector v(kNumOrientationStates);
  posterior(it->second, siteTerms(base_index(context[1]), alt, altCount, altF1R2Count, depth), excludeHomRef,
            v.data());
  return v;
}

namespace {

const char* const kPriorColumns[] = {"f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a",       "f2r1_c",
                                     "f2r1_g", "f2r1_t", "hom_ref", "germline_het", "somatic_het", "hom_var"};

// Splits a prior-table row at tabs: the context, one of the 64, and its
// reverse complement, then up to twelve priors from the third field on,
// each a probability; the two counts after them, when the row has them,
// are whole numbers of sites, and later fields are not read. Returns false
// for an empty line.
bool parse_prior_row(std::string line, std::string& context, std::vector<double>& values, const std::string& path,
                     size_t lineNo) {
  line.erase(std::min(line.find_first_of("\r\n"), line.size()));
  if (line.empty()) return false;
  const std::vector<std::string> fields = split_by_char(line, '\t');
  auto bad = [&](const std::string& field, const char* column, const std::string& what) {
    throw InvalidArgument("Invalid value \"" + field + "\" in orientation bias prior table file " + path + " line " +
                          std::to_string(lineNo) + ": " + column + " is not " + what);
  };
  values.clear();
  context = fields[0];
  // A context the model has no row for would only fail, or be passed over,
  // at the first site in it.
  if (canonical_context(context).empty()) bad(context, "context", "one of the 64 contexts of A, C, G and T");
  // The columns of a row hold the artifacts in that context's own strand: a
  // row whose two names do not agree was not written by the model.
  if (fields.size() > 1 && fields[1] != reverse_complement(context))
    bad(fields[1], "rev_comp", "the reverse complement of " + context + ", " + reverse_complement(context));
  for (size_t i = 2; i < fields.size() && values.size() < kNumOrientationStates; ++i) {
    double x;
    if (parse_real(fields[i].c_str(), 0, 1, &x) != 0) bad(fields[i], kPriorColumns[i - 2], "a probability");
    values.push_back(x);
  }
  static const char* const kCounts[] = {"num_examples", "num_alt_examples"};
  for (size_t i = 2 + kNumOrientationStates; i < fields.size() && i < 4 + kNumOrientationStates; ++i) {
    int64_t n;
    if (parse_integer(fields[i].c_str(), 10, 0, INT64_MAX, &n) != 0)
      bad(fields[i], kCounts[i - 2 - kNumOrientationStates], "a count of sites");
  }
  return true;
}

}  // namespace

void OrientationModel::loadPriors(const std::string& path, const std::string& sample) {
  priors.clear();
  logPriors.clear();
  FilePtr in(std::fopen(path.c_str(), "r"));
  if (!in)
    throw InvalidArgument("Cannot open orientation bias prior table file " + path + ", " + std::strerror(errno));
  bool headed = false;
  std::string context;
  std::vector<double> values;
  std::map<std::string, size_t> rowOf;  // context -> its line
  const bool read = read_table_lines(in.get(), [&](size_t lineNo, const std::string& buf) {
    if (buf[0] == '#') {
      headed = true;
      const size_t at = buf.find("SAMPLE=");
      if (at == std::string::npos) return;
      if (buf.substr(at + 7) != sample)
        throw InvalidArgument("Sample name in orientation bias prior table file " + path +
                              " does not match tumor sample name. " +
                              table_sample_mismatch(buf.substr(at + 7), sample, lineNo));
      return;
    }
    if (buf.rfind("context\t", 0) == 0) return;  // the column names
    if (!parse_prior_row(buf, context, values, path, lineNo)) return;
    if (values.size() < kNumOrientationStates)
      throw InvalidArgument("Incomplete line in orientation bias prior table file " + path + ": line " +
                            std::to_string(lineNo) + " has " + std::to_string(values.size()) + " of " +
                            std::to_string(kNumOrientationStates) + " priors");
    // Two rows of one context (two tables run together) leave no way to
    // tell which priors the run meant.
    const auto [at, fresh] = rowOf.emplace(context, lineNo);
    if (!fresh)
      throw InvalidArgument("Repeated context \"" + context + "\" in orientation bias prior table file " + path +
                            " line " + std::to_string(lineNo) + ": line " + std::to_string(at->second) +
                            " holds its priors already");
    StateVector logs(kNumOrientationStates);
    for (int s = 0; s < kNumOrientationStates; ++s) logs[s] = std::log(values[s]);
    priors[context] = values;
    logPriors[context] = std::move(logs);
  });
  if (!read)
    throw RuntimeError("Cannot read orientation bias prior table file " + path + ", " + std::strerror(errno));
  if (!headed) throw RuntimeError("Empty orientation bias prior table file " + path);
  // The model writes every context; one without priors would end the run,
  // or leave its sites unjudged, only once a call in it is scored.
  for (const std::string& c : all_contexts())
    if (!priors.count(c))
      throw InvalidArgument("Incomplete orientation bias prior table file " + path + ": no row for context " + c +
                            " (" + std::to_string(priors.size()) + " of the " +
                            std::to_string(all_contexts().size()) + " contexts given)");
  if (std::fclose(in.release()) != 0)
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
}

void OrientationModel::writePriors(const std::string& path, const std::string& sample,
                                   const std::string& algo) const {
  // Columns of a reverse-complement row, as states of its canonical context:
  // an F1R2 artifact of alt X there is an F2R1 artifact of X's complement.
  static const int kMirror[kNumOrientationStates] = {kF2R1T, kF2R1G, kF2R1C, kF2R1A, kF1R2T,      kF1R2G,
                                                     kF1R2C, kF1R2A, kHomRef, kGermlineHet, kSomaticHet, kHomVar};
  // Look every row up first, so that a model without priors writes nothing.
  for (const std::string& c : canonical_contexts())
    if (!priors.count(c) || priors.at(c).size() < kNumOrientationStates)
      throw RuntimeError("No orientation priors for reference context " + c);
  auto count = [](const std::map<std::string, int32_t>& m, const std::string& c) {
    auto it = m.find(c);
    return it == m.end() ? 0 : it->second;
  };
  FilePtr out = open_table_for_writing(path, algo);
  FILE* f = out.get();
  std::fprintf(f, "#<METADATA>SAMPLE=%s\n", sample.c_str());
  std::fputs(
      "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\tgermline_het\t"
      "somatic_het\thom_var\tnum_examples\tnum_alt_examples\n",
      f);
  for (const std::string& c : all_contexts()) {
    const std::string& k = canonical_context(c);
    const StateVector& p = priors.at(k);
    std::fprintf(f, "%s\t%s", c.c_str(), reverse_complement(c).c_str());
    for (int s = 0; s < kNumOrientationStates; ++s) std::fprintf(f, "\t%g", p[k == c ? s : kMirror[s]]);
    std::fprintf(f, "\t%d\t%d\n", count(siteCount, k), count(altSiteCount, k));
  }
  close_written_table(std::move(out), path);
}

}  // namespace orientation
