/*
 * Scores each ALT of a call by how well contamination or sequencing error explains the tumour's
 * read counts compared with the somatic model. Construction settles the contamination fraction,
 * reading the table if one was given, and predict then works from INFO fields, the tumour's AD and
 * the clustering model. Copies made by clone carry their own model, and mergeLearned brings the
 * prior entries they gathered back. The builders at the end register both filters under the names
 * used to select them.
 */
#include "algo/tnfilter/evidence_filters.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/table_field.h"
#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tn_filter_registry.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "base/string_split.h"

namespace {

const OptionDef kContaminationParams[] = {
    {"contamination", 1, 0, "Path to the contamination table from ContaminationModel"}, {nullptr, 0, 0, nullptr}};
const OptionDef kNoParams[] = {{nullptr, 0, 0, nullptr}};

// log10(e). Dividing a log10 value by it gives the natural logarithm: 2 / 0.4343 is about 4.605.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kMinContamination = 1e-10;

// The fallback applies only when the option is absent; once a table is named, a missing row ends
// the run instead.
double contaminationOf(const TNFilterParams& params, const std::string& sample, double fallback) {
  auto it = params.find("contamination");
  if (it == params.end()) return fallback;
  const std::map<std::string, double> table = readContaminationTable(it->second);
  auto entry = table.find(sample);
  // A table given for another sample would leave the filter off without a
  // word: the run asked for contamination to be weighed.
  if (entry == table.end())
    throw InvalidArgument("ContaminationTNFilter: contamination file " + it->second + " has no row for tumor sample " +
                          sample);
  return entry->second;
}

double sum(const std::vector<int>& values) {
  double total = 0;
  for (int v : values) total += v;
  return total;
}

}  // namespace

// Reads the whole table before returning, so a bad row anywhere stops the run, even one for a
// sample nobody asked about. Columns after the third are ignored.
std::map<std::string, double> readContaminationTable(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in)
    throw InvalidArgument("ContaminationTNFilter: cannot open contamination file " + path + ", " +
                          std::strerror(errno));
  const char* const owner = "ContaminationTNFilter";
  std::map<std::string, double> table;
  std::map<std::string, size_t> rowOf;  // sample -> its line
  size_t lines = 0;
  bool readFailed = false;
  // The stream is a plain FILE, so a throw from the row checks must close it here before passing
  // on.
  try {
    readFailed = !read_table_lines(in, [&](size_t lineNo, const std::string& line) {
      lines = lineNo;
      const std::vector<std::string> fields = split_by_char(line, '\t');
      // The column names: without them the first row would be taken for
      // them and lost.
      if (lineNo == 1) {
        if (fields.size() < 3 || fields[0] != "sample" || fields[1] != "contamination" || fields[2] != "error")
          table_field_error(owner, path, lineNo,
                            "the column names sample, contamination and error expected, found '" + line + "'");
        return;
      }
      // sample, contamination, error: a row short of a column is cut or
      // not the table this filter reads.
      if (fields.size() < 3 || fields[0].empty())
        table_field_error(owner, path, lineNo,
                          "a row of sample, contamination and error expected, found '" + line + "'");
      const double contamination = table_field_real(owner, path, lineNo, "contamination", fields[1], 0, 1);
      // The estimate's standard error: not used by the filter, but a table
      // whose error is no number is not one the contamination model wrote.
      table_field_real(owner, path, lineNo, "error", fields[2], 0, DBL_MAX);
      // Two rows of one sample (two tables run together) leave no way to
      // tell which estimate the run meant.
      const auto [at, fresh] = rowOf.emplace(fields[0], lineNo);
      if (!fresh)
        table_field_error(owner, path, lineNo,
                          "sample '" + fields[0] + "' has a row already, on line " + std::to_string(at->second));
      table.emplace(fields[0], contamination);
    });
  } catch (...) {
    std::fclose(in);
    throw;
  }
  // Only a file without a single line ends here. One with just the column names gives an empty
  // map, which contaminationOf then reports as lacking the tumour sample.
  if (lines == 0) {
    std::fclose(in);
    throw RuntimeError("ContaminationTNFilter: Empty input contamination file " + path);
  }
  if (std::fclose(in) != 0 || readFailed)
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
  return table;
}

ContaminationTNFilter::ContaminationTNFilter(const TNFilterParams& params, const TNFilterContext& context,
                                             const std::string& id)
    : TNFilterBase(id, "contamination", kTNNonSomatic, true),
      tumorSample(context.tumorSample),
      clustering(context, id) {
  contamination = contaminationOf(params, tumorSample, defaultContamination);
  // With a contamination of 0 both logarithms are minus infinity; predict returns before using
  // them, as 0 is below kMinContamination.
  logContamination = std::log10(contamination);
  logHalfContamination = std::log10(0.5 * contamination);
}

// The copy constructor takes over the fraction and its logarithms, so the table is not read again,
// while ClusteringRef's copy makes the private model.
std::unique_ptr<TNFilter> ContaminationTNFilter::clone() const {
  return std::make_unique<ContaminationTNFilter>(*this);
}

// The cast is unchecked: learned must be a ContaminationTNFilter, such as one made by clone.
void ContaminationTNFilter::mergeLearned(const TNFilter& learned) {
  clustering.mergePriors(static_cast<const ContaminationTNFilter&>(learned).clustering);
}

std::vector<double> ContaminationTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                   Locus) const {
  if (contamination < kMinContamination) return {};
  const size_t alts = altCount(record);
  // A record without POPAF gets infinity for each ALT, which becomes a frequency of 0 below and
  // leaves that ALT's result at 0.
  const std::vector<double> popaf =
      getInfoDoubles(record, "POPAF", std::vector<double>(alts, std::numeric_limits<double>::infinity()));
  checkFieldCount(record, popaf.size(), alts);
  const std::vector<int> ad = getSampleInts(record, tumorSample, "AD", {});
  if (ad.empty()) return std::vector<double>(alts, 0.0);
  checkFieldCount(record, ad.size(), alts + 1);
  // AD lists the reference first and then the ALTs, so it needs alts + 1 entries. For AD 90,10 the
  // depth n is 100 and the first ALT's k is ad[1], 10.
  const int n = static_cast<int>(sum(ad));
  const VCFRecord& rec = *record.record;
  SomaticClustering& model = clustering.model();
  std::vector<double> out(alts);
  for (size_t i = 0; i < alts; ++i) {
    const double af = std::pow(10.0, -popaf[i]);
    // A contaminant cannot carry an allele nobody in the population has.
    if (af == 0) continue;
    const int k = ad[i + 1];
    const double somatic = model.log_likelihood(k, n);
    // The contaminant is heterozygous (fraction c/2) or homozygous
    // (fraction c) for the allele, with Hardy-Weinberg weights.
    const double terms[2] = {std::log10(2 * af * (1 - af)) + log10_binomial_prob(n, k, logHalfContamination),
                             2 * std::log10(af) + log10_binomial_prob(n, k, logContamination)};
    // The two genotypes exclude each other, so their probabilities are added, then turned to
    // natural logs. At af 0.01 the weights are 0.0198 for heterozygous and 0.0001 for homozygous.
    const double u = log10_sum_exp(terms, terms + 2) / kLog10E;
    // The second explanation takes the allele at its population frequency within the contaminating
    // reads: subtracting POPAF multiplies the fraction by af. A contamination of 0.02 with POPAF 2
    // gives an expected ALT fraction of 0.0002.
    const double v = log10_binomial_prob(n, k, logContamination - popaf[i]) / kLog10E;
    // The somatic model has to beat the better of the two contamination explanations, so the
    // larger is subtracted; a positive x favours somatic.
    const double x = somatic - (u > v ? u : v);
    // The prior is looked up by length change: 0 for a substitution, 2 for A to ATT, -2 for the
    // reverse. The lookup may add an entry to the model, though predict is const.
    const double lp = model.log_variant_prior(rec.alts[i].len - rec.ref.len);
    out[i] = posterior_not_somatic(x, lp);
  }
  return out;
}

TumorEvidenceTNFilter::TumorEvidenceTNFilter(const TNFilterParams&, const TNFilterContext& context,
                                             const std::string& id)
    : TNFilterBase(id, "Mutation does not meet likelihood threshold", kTNTumorEvidence, true),
      tumorSample(context.tumorSample),
      clustering(context, id) {}

std::unique_ptr<TNFilter> TumorEvidenceTNFilter::clone() const {
  return std::make_unique<TumorEvidenceTNFilter>(*this);
}

// As with the contamination filter, learned must be of this same class, since the cast does not
// check it.
void TumorEvidenceTNFilter::mergeLearned(const TNFilter& learned) {
  clustering.mergePriors(static_cast<const TumorEvidenceTNFilter&>(learned).clustering);
}

std::vector<double> TumorEvidenceTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                                   Locus) const {
  const std::vector<double> tlod = getInfoDoubles(record, "TLOD", {});
  if (tlod.empty()) return {};
  const std::vector<int> ad = getSampleInts(record, tumorSample, "AD", {});
  // Without the tumour's counts there is nothing to weigh the TLOD against.
  if (ad.empty()) return {};
  const size_t alts = altCount(record);
  // Both counts are checked before the loop, which indexes ad and rec.alts by the position of the
  // TLOD value.
  checkFieldCount(record, tlod.size(), alts);
  checkFieldCount(record, ad.size(), alts + 1);
  const int n = static_cast<int>(sum(ad));
  const VCFRecord& rec = *record.record;
  SomaticClustering& model = clustering.model();
  std::vector<double> out(tlod.size());
  for (size_t i = 0; i < tlod.size(); ++i) {
    // TLOD is converted from log10 to natural log, so a TLOD of 2 enters as about 4.605. The ALT's
    // own depth, the total depth over all alleles and the signed length change go with it.
    const SomaticDatum datum{tlod[i] / kLog10E, ad[i + 1], n, 0.0, rec.alts[i].len - rec.ref.len, 0.0};
    out[i] = model.probability_of_sequencing_error(datum);
  }
  return out;
}

namespace {

// Constructed during static initialisation, which is what makes the filter known by name; the
// parameter arrays end with a null entry that marks their end.
TemplateTNFilterBuilder<ContaminationTNFilter> contamination_builder("contamination", "Contamination Filter",
                                                                     kContaminationParams);
TemplateTNFilterBuilder<TumorEvidenceTNFilter> weak_evidence_builder("weak_evidence", "Tumor Evidence Filter",
                                                                     kNoParams);

}  // namespace
