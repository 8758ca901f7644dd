/*
 * Scores each ALT allele for strand bias from the per-strand read counts in AS_SB_TABLE, with one
 * learned model and one hard rule that share the table parsing and checks. For the model, learn()
 * stores per-allele posteriors computed under the current parameters, mergeLearned() gathers the
 * stored records of other instances, and finishLearning() refits the artifact prior and the
 * artifact strand's beta-binomial from them. predict() runs the same scoring as learn(), so its
 * results depend on whether a fit has already happened. Both filters return an empty vector when a
 * record gives them nothing to score.
 */
#include "algo/tnfilter/strand_bias_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"
#include "base/math/brent_optimizer.h"
#include "base/math/log_math.h"
#include "base/parse_number.h"

namespace {

const OptionDef kNoParams[] = {{nullptr, 0, 0, nullptr}};
const OptionDef kStrictParams[] = {
    {"min_alt_reads_per_strand", 1, 0, "Minimum number of ALT reads on each strand (default: 0)"},
    {nullptr, 0, 0, nullptr}};

constexpr double kLog10E = 0.4342944819032518;
// These values index the components vector, and the rows of shapes in the constructor follow the
// same order, so a new entry has to be added in both places.
enum Component { kNoArtifact = 0, kSameLength, kShortIndel, kLongIndel, kArtifactStrand, kComponents };

void appendField(const std::string& text, size_t from, size_t to, std::vector<int>& group) {
  if (from >= to) return;
  const std::string field = text.substr(from, to - from);
  int64_t v = 0;
  // The int limits passed here are what make the narrowing cast below lossless; a value outside
  // them is rejected like any other bad number.
  if (parse_integer(field.c_str(), 10, INT_MIN, INT_MAX, &v) != 0)
    throw RecordValueError("INFO/AS_SB_TABLE value '" + field + "' is not a whole number");
  group.push_back(static_cast<int>(v));
}

}  // namespace

// Turns "[10,12|3,0]" into {{10,12},{3,0}}: brackets are dropped, commas separate numbers and bars
// separate groups. Empty fields are skipped, so "1,2||3,4" gives two groups rather than three, and
// callers must check the group count before indexing by allele.
std::vector<std::vector<int>> parseStrandBiasTable(const std::string& raw) {
  std::string text;
  for (char c : raw)
    if (c != '[' && c != ']') text += c;
  std::vector<std::vector<int>> groups;
  std::vector<int> group;
  size_t mark = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      appendField(text, mark, i, group);
      mark = i + 1;
    } else if (text[i] == '|') {
      appendField(text, mark, i, group);
      if (!group.empty()) groups.push_back(std::move(group));
      group.clear();
      mark = i + 1;
    }
  }
  // A text ending at a separator ends with nothing more to keep, so the
  // numbers after its last bar go with it.
  if (mark < text.size()) {
    appendField(text, mark, text.size(), group);
    groups.push_back(std::move(group));
  }
  return groups;
}

// The INFO value is held as a list of parts, so a table split at its commas is glued back
// together: "10", "12|3", "0" becomes "10,12|3,0". A record without the key gives an empty text,
// which parses to no groups.
std::string strandBiasText(const VariantGetter& record) {
  auto it = record.record->info.find("AS_SB_TABLE");
  std::string text;
  if (it == record.record->info.end()) return text;
  for (const std::string& part : it->second) text += (text.empty() ? "" : ",") + part;
  return text;
}

namespace {

// The groups of every ALT allele must be there, each with both counts:
// anything else is a malformed record rather than counts to read past.
void checkGroups(const VariantGetter& record, const std::vector<std::vector<int>>& groups) {
  // One group for the reference comes first, then one per ALT allele, symbolic ones included; this
  // is why allele k is read from groups[k + 1].
  checkFieldCount(record, groups.size(), altCount(record) + 1);
  // The size is capped at two, so a group with extra numbers is accepted while a shorter one is
  // reported.
  for (const auto& g : groups) checkFieldCount(record, g.size() < 2 ? g.size() : 2, 2);
}

}  // namespace

StrandBiasTNFilter::StrandBiasTNFilter(const TNFilterParams&, const TNFilterContext& context, const std::string& id)
    : TNFilterBase(id, "Evidence for alt allele comes from one read direction only", kTNArtifact, true),
      tumorSample(context.tumorSample),
      components(kComponents) {
  // A beta shape pair (a, b) has mean a / (a + b): the three error rows expect ALT fractions near
  // 1/1001, 1/5001 and 1/50001, while {1, 1} is flat over all fractions.
  const double shapes[kComponents][2] = {{1, 1}, {1, 1000}, {1, 5000}, {1, 50000}, {alpha, beta}};
  for (int c = 0; c < kComponents; ++c) components[c].setParams(shapes[c][0], shapes[c][1]);
}

std::unique_ptr<TNFilter> StrandBiasTNFilter::clone() const { return std::make_unique<StrandBiasTNFilter>(*this); }

// The cast is unchecked, so the argument must be a StrandBiasTNFilter. Append order is irrelevant
// because finishLearning() sorts.
void StrandBiasTNFilter::mergeLearned(const TNFilter& learned) {
  const auto& other = static_cast<const StrandBiasTNFilter&>(learned);
  records.insert(records.end(), other.records.begin(), other.records.end());
}

void StrandBiasTNFilter::learn(const VariantGetter& record, const std::vector<double>&, const TypeMaxima&,
                               const RecordFilterProbs&) {
  std::vector<VarRecord> scored = makeVarRecords(record);
  records.insert(records.end(), scored.begin(), scored.end());
}

// Computes, per ALT allele, the posterior that its reads are an artifact of the forward or of the
// reverse strand. The result is either empty or has one entry per allele in ALT order, which
// predict() relies on.
std::vector<StrandBiasTNFilter::VarRecord> StrandBiasTNFilter::makeVarRecords(const VariantGetter& record) const {
  const std::vector<std::vector<int>> groups = parseStrandBiasTable(strandBiasText(record));
  if (groups.size() < 2) return {};
  const VCFRecord& rec = *record.record;
  const size_t alts = altCount(record);
  std::vector<size_t> scored;
  for (size_t k = 0; k < alts; ++k)
    if (!isSymbolicAlt(record, k)) scored.push_back(k);
  // Leaving before checkGroups() means a record with only symbolic alleles is not rejected for its
  // table.
  if (scored.empty()) return {};
  checkGroups(record, groups);
  // Depth per strand is the reference plus the non-symbolic alleles: {10,12} and {3,0} give 13
  // forward and 12 reverse.
  int forward = groups[0][0], reverse = groups[0][1];
  for (size_t k : scored) {
    forward += groups[k + 1][0];
    reverse += groups[k + 1][1];
  }
  std::vector<VarRecord> out(alts);
  for (size_t k = 0; k < alts; ++k) {
    out[k].contig = rec.chrom;
    out[k].pos = rec.pos;
    out[k].allele = static_cast<int32_t>(k);
  }
  for (size_t k : scored) {
    VarRecord& v = out[k];
    const int aF = groups[k + 1][0], aR = groups[k + 1][1];
    v.forwardDepth = forward;
    v.reverseDepth = reverse;
    v.forwardAlt = aF;
    v.reverseAlt = aR;
    const int d = std::abs(rec.alts[k].len - rec.ref.len);
    // Alleles without reads, or with too large a length change, keep the artifact values VarRecord
    // starts with.
    if (aF + aR == 0 || d > maxArtifactLengthDiff) continue;
    const orientation::BetaBinomial& error =
        components[d == 0 ? kSameLength : d < longIndelLengthDiff ? kShortIndel : kLongIndel];
    const orientation::BetaBinomial& artifact = components[kArtifactStrand];
    // The artifact prior is split evenly between the two strands. It must stay strictly between 0
    // and 1, or a logarithm here or below becomes infinite.
    const double halfPrior = std::log10(0.5 * artifactPrior);
    // Three hypotheses in log10: artifact on forward with plain error on reverse, the mirror case,
    // and no artifact. The last multiplies the chance of the total ALT count by the chance of its
    // split over the strands. For 3 of 13 forward and 0 of 12 reverse, the split is C(13,3) *
    // C(12,0) / C(25,3) = 286/2300, about 0.12, and the flat component gives 1/26. logProb is in
    // natural logs, hence the kLog10E factors.
    double scores[3] = {
        kLog10E * artifact.logProb(forward, aF) + kLog10E * error.logProb(reverse, aR) + halfPrior,
        kLog10E * artifact.logProb(reverse, aR) + kLog10E * error.logProb(forward, aF) + halfPrior,
        log10_binomial_coef(forward, aF) + log10_binomial_coef(reverse, aR) -
            log10_binomial_coef(forward + reverse, aF + aR) +
            kLog10E * components[kNoArtifact].logProb(forward + reverse, aF + aR) + std::log10(1 - artifactPrior)};
    normalize_log10(scores, scores + 3, false, false);
    v.forwardArtifact = scores[0];
    v.reverseArtifact = scores[1];
  }
  return out;
}

std::vector<double> StrandBiasTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                Locus) const {
  std::vector<VarRecord> scored = makeVarRecords(record);
  std::vector<double> out;
  out.reserve(scored.size());
  for (const VarRecord& v : scored) out.push_back(v.forwardArtifact + v.reverseArtifact);
  return out;
}

// Ties beta to a so that the mean stays fixed, leaving a one-dimensional search: mean 0.25 with a
// = 2 gives beta = 6, and 2/8 is 0.25 again. Each strand's term is weighted by its artifact
// posterior.
double StrandBiasTNFilter::alphaLogLikelihood(const std::vector<VarRecord>& candidates, double mean,
                                              double a) const {
  orientation::BetaBinomial dist;
  dist.setParams(a, (1 / mean - 1) * a);
  double sum = 0;
  for (const VarRecord& v : candidates)
    sum += v.forwardArtifact * dist.logProb(v.forwardDepth, v.forwardAlt) +
           v.reverseArtifact * dist.logProb(v.reverseDepth, v.reverseAlt);
  return sum;
}

// Keeps alpha, beta and the scoring component in step; changing the members alone would not affect
// scoring.
void StrandBiasTNFilter::setArtifactDistribution(double a, double b) {
  alpha = a;
  beta = b;
  components[kArtifactStrand].setParams(a, b);
}

void StrandBiasTNFilter::finishLearning() {
  // The learning engines hand in their records in the order they finish,
  // which changes from run to run; floating sums in a fixed order make the
  // fit, and every probability after it, the same on every run.
  auto key = [](const VarRecord& v) {
    // std::tie holds references, so comparing records copies no contig strings.
    return std::tie(v.contig, v.pos, v.allele, v.forwardDepth, v.reverseDepth, v.forwardAlt, v.reverseAlt,
                    v.forwardArtifact, v.reverseArtifact);
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const VarRecord& x, const VarRecord& y) { return key(x) < key(y); });
  std::vector<VarRecord> candidates;
  double artifacts = 0, nonArtifacts = 0, altSum = 0, depthSum = 0;
  for (const VarRecord& v : records) {
    const double a = v.forwardArtifact + v.reverseArtifact;
    // Counted before the threshold test, so records that are not candidates still pull the
    // artifact prior down.
    nonArtifacts += 1 - a;
    if (a <= candidateThreshold) continue;
    artifacts += a;
    // Counts are weighted by posterior: 3 of 13 forward reads at 0.9 add 2.7 to altSum and 11.7 to
    // depthSum.
    altSum += v.forwardAlt * v.forwardArtifact + v.reverseAlt * v.reverseArtifact;
    depthSum += v.forwardDepth * v.forwardArtifact + v.reverseDepth * v.reverseArtifact;
    candidates.push_back(v);
  }
  artifactPrior = (artifacts + priorArtifactPseudoCount) /
                  (artifacts + nonArtifacts + priorArtifactPseudoCount + priorNonArtifactPseudoCount);
  // The initial shapes act as pseudo-counts; without candidates the mean is simply initialAlpha /
  // (initialAlpha + initialBeta).
  const double mean = (altSum + initialAlpha) / (depthSum + initialAlpha + initialBeta);
  const BrentOptimizer optimizer(100, 0.01, 0.01);
  const double a =
      optimizer
          .optimize([&](double x) { return alphaLogLikelihood(candidates, mean, x); }, false, 0.01, 100,
                    initialAlpha)
          .first;
  setArtifactDistribution(a, (1 / mean - 1) * a);
  // The stored posteriors belong to the old parameters, so a further round of learning must start
  // from an empty list.
  records.clear();
}

StrictStrandBiasTNFilter::StrictStrandBiasTNFilter(const TNFilterParams& params, const TNFilterContext&,
                                                   const std::string& id)
    : TNFilterBase(id, "Evidence for alt allele is not represented in both directions", kTNArtifact, true),
      minAltReadsPerStrand(tn_param_int(params, "min_alt_reads_per_strand", 0, 0)) {}

std::unique_ptr<TNFilter> StrictStrandBiasTNFilter::clone() const {
  return std::make_unique<StrictStrandBiasTNFilter>(*this);
}

std::vector<double> StrictStrandBiasTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                      Locus) const {
  // A setting of zero, the default, turns the filter off before the table is parsed, so a
  // malformed table raises no error here.
  if (minAltReadsPerStrand == 0) return {};
  const std::vector<std::vector<int>> groups = parseStrandBiasTable(strandBiasText(record));
  if (groups.empty()) return {};
  checkGroups(record, groups);
  const size_t alts = altCount(record);
  std::vector<double> out(alts, 0.0);
  bool scored = false;
  for (size_t i = 0; i < alts; ++i) {
    if (isSymbolicAlt(record, i)) continue;
    scored = true;
    const std::vector<int>& g = groups[i + 1];
    if (std::any_of(g.begin(), g.end(), [](int n) { return n < 1; })) out[i] = 1.0;
  }
  if (!scored) return {};
  return out;
}

namespace {

TemplateTNFilterBuilder<StrandBiasTNFilter> strand_bias_builder("strand_bias",
                                                                "Model-based strad bias artifact Filter", kNoParams);
TemplateTNFilterBuilder<StrictStrandBiasTNFilter> strict_strand_builder("strict_strand", "Hard Strand Bias Filter",
                                                                        kStrictParams);

}  // namespace
