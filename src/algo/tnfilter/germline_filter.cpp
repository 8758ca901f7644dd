/*
 * Computes how likely a call is to be germline by comparing two germline genotypes with a somatic
 * origin, all in log10 space. The constructor loads the optional segment table once, and predict
 * looks up the expected allele fraction in it for each record. The clustering model supplies the
 * somatic likelihood and the variant prior, and mergeLearned carries priors over from another
 * instance. annotate then writes the value predict returned as a Phred-scaled INFO field. An empty
 * list from predict means that the filter has no value for the record, which differs from a list
 * of zeros.
 */
#include "algo/tnfilter/germline_filter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

// The constructor looks this name up in the parameters, so the two spellings must stay alike.
const OptionDef kGermlineParams[] = {
    {"tumor_segments", 1, 0, "Tumor segmentation table from ContaminationModel"}, {nullptr, 0, 0, nullptr}};

// Multiplying by kLog10E takes a natural logarithm to base 10, and dividing goes back; kLn10 also
// takes base 10 to natural. The terms in predict come in both bases, so each must be converted
// before it is added to another.
constexpr double kLog10E = 0.4342944819032518;
constexpr double kLn10 = 2.302585092994046;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

}  // namespace

// Table positions are 1-based and inclusive, while the result is 0-based and half-open: a row with
// start 101 and end 200 becomes [100, 200). Rows keep their file order, which minorAlleleFraction
// relies on when segments overlap.
std::vector<TumorSegment> readSegmentationTable(const std::string& path, const std::string& sample,
                                                const std::vector<Contig>* contigs) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in)
    throw InvalidArgument("GermlineTNFilter: cannot open segmentation table file " + path + ", " +
                          std::strerror(errno));
  const char* const owner = "GermlineTNFilter";
  std::vector<TumorSegment> segments;
  bool headed = false;
  bool readFailed = false;
  try {
    readFailed = !read_table_lines(in, [&](size_t lineNo, const std::string& line) {
      if (line.size() > 0 && line[0] == '#') {
        // Any line starting with '#' counts as the header, so a table with header lines and no
        // rows is accepted and gives no segments.
        headed = true;
        size_t at = line.find("SAMPLE=");
        // The name is everything after the seven characters of "SAMPLE=" up to the end of the
        // line, so trailing text makes it differ.
        if (at != std::string::npos && line.substr(at + 7) != sample)
          throw InvalidArgument("GermlineTNFilter: sample name in segmentation table file " + path +
                                " does not match tumor sample name. " +
                                table_sample_mismatch(line.substr(at + 7), sample, lineNo));
        return;
      }
      // Only the column names are skipped: a contig whose name holds
      // "contig" is a segment like any other.
      if (line.rfind("contig\t", 0) == 0) return;
      const std::vector<std::string> fields = split_by_char(line, '\t');
      if (fields.size() < 4)
        throw InvalidArgument("GermlineTNFilter: Incomplete line in segmentation table file " + path + " line " +
                              std::to_string(lineNo) + ": " + line);
      const Contig* contig = nullptr;
      if (contigs) {
        for (const Contig& c : *contigs)
          if (fields[0] == c.name) contig = &c;
        if (!contig) table_field_error(owner, path, lineNo, "contig '" + fields[0] + "' is not in the reference");
      }
      // Without a contig list there is no known length, so the limit is the largest value the
      // 32-bit fields can hold.
      const uint32_t maxEnd = contig ? contig->end : std::numeric_limits<uint32_t>::max();
      const auto start = static_cast<uint32_t>(table_field_integer(owner, path, lineNo, "start", fields[1], 1, maxEnd));
      // The lower bound is the start just read, which rejects reversed rows but allows one-base
      // segments: 5 to 5 is stored as [4, 5).
      const auto end = static_cast<uint32_t>(table_field_integer(owner, path, lineNo, "end", fields[2], start, maxEnd));
      // The fraction of the allele that is the minor one: never above one half.
      const double fraction = table_field_real(owner, path, lineNo, "minor_allele_fraction", fields[3], 0, 0.5);
      segments.push_back({fields[0], start - 1, end, fraction});
    });
  } catch (...) {
    // The handle is a plain pointer, so it has to be closed here before a parse error travels on.
    std::fclose(in);
    throw;
  }
  if (!headed) {
    std::fclose(in);
    throw RuntimeError("GermlineTNFilter: Empty segmentation table file " + path);
  }
  // fclose stands first because || skips its right side: the file is closed even when reading has
  // already failed.
  if (std::fclose(in) != 0 || readFailed)
    throw RuntimeError(ERRFMT("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
  return segments;
}

GermlineTNFilter::GermlineTNFilter(const TNFilterParams& params, const TNFilterContext& context,
                                   const std::string& id)
    : TNFilterBase(id, "Evidence indicates this site is germline, not somatic", kTNNonSomatic, false),
      tumorSample(context.tumorSample),
      clustering(context, id) {
  // Without the parameter the list stays empty, and every lookup falls back to the default
  // fraction of 0.5.
  auto it = params.find("tumor_segments");
  if (it != params.end()) segments = readSegmentationTable(it->second, tumorSample, context.contigs);
}

std::unique_ptr<TNFilter> GermlineTNFilter::clone() const { return std::make_unique<GermlineTNFilter>(*this); }

void GermlineTNFilter::mergeLearned(const TNFilter& learned) {
  // The cast is unchecked, so the argument must be another GermlineTNFilter.
  clustering.mergePriors(static_cast<const GermlineTNFilter&>(learned).clustering);
}

// Both ranges are half-open, so a variant at [200, 201) does not touch a segment [100, 200). When
// several segments overlap the variant, the earliest in the list wins.
double GermlineTNFilter::minorAlleleFraction(const std::string& contig, uint32_t start, uint32_t end) const {
  for (const TumorSegment& s : segments)
    if (s.contig == contig && start < s.end && end > s.start) return s.minorAlleleFraction;
  return defaultMinorAlleleFraction;
}

// Picks the ALT with the largest TLOD, weighs its germline and somatic explanations, and gives the
// result to all ALT alleles. A record lacking TLOD, POPAF, AD or AF gets an empty list, while a
// missing NLOD is tolerated.
std::vector<double> GermlineTNFilter::predict(const VariantGetter& record, const std::vector<unsigned char>&,
                                              Locus) const {
  const std::vector<double> tlod = getInfoDoubles(record, "TLOD", {});
  if (tlod.empty()) return {};
  const size_t alts = altCount(record);
  checkFieldCount(record, tlod.size(), alts);
  const size_t h = static_cast<size_t>(std::max_element(tlod.begin(), tlod.end()) - tlod.begin());
  const std::vector<double> popaf = getInfoDoubles(record, "POPAF", {});
  if (popaf.empty()) return {};
  checkFieldCount(record, popaf.size(), alts);
  // POPAF is a negative log10 frequency: 3 means a = 0.001. The two exits below also keep a and 1
  // - a away from zero, so the logarithms further down stay finite.
  const double a = std::pow(10.0, -popaf[h]);
  if (a < 1e-10) return {};
  if (a > 0.9999999999) return std::vector<double>(alts, 1.0);
  const std::vector<double> nlod = getInfoDoubles(record, "NLOD", {});
  if (!nlod.empty()) checkFieldCount(record, nlod.size(), alts);
  // A missing NLOD counts as 0, which leaves the germline weights unchanged; a positive one lowers
  // both.
  const double normal = nlod.empty() ? 0.0 : nlod[h] * kLn10;
  const std::vector<int> ad = getSampleInts(record, tumorSample, "AD", {});
  if (ad.empty()) return {};
  checkFieldCount(record, ad.size(), alts + 1);
  double total = 0;
  for (int v : ad) total += v;
  const int n = static_cast<int>(total);
  if (n == 0) return {};
  // AD lists the reference first, so ALT h is found at h + 1.
  const int k = ad[h + 1];
  const std::vector<double> af = getSampleDoubles(record, tumorSample, "AF", {});
  if (af.empty()) return {};
  checkFieldCount(record, af.size(), alts);
  const double f = af[h];
  const VCFRecord& rec = *record.record;
  const double m = minorAlleleFraction(rec.chrom, static_cast<uint32_t>(rec.pos),
                                       static_cast<uint32_t>(rec.pos + rec.ref.len));
  // The ALT may sit on the minor or the major copy, so both fractions are tried: m = 0.3 tests 0.3
  // and 0.7.
  const double het[2] = {log10_binomial_prob(n, k, std::log10(m)), log10_binomial_prob(n, k, std::log10(1 - m))};
  // Subtracting ln 2 halves the summed probabilities, giving both copies equal weight. For m =
  // 0.5, 5 ALT reads of 10 give 0.246 twice, and the average is again 0.246.
  const double hetLik = log10_sum_exp(het, het + 2) / kLog10E - std::log(2.0);
  SomaticClustering& model = clustering.model();
  const double somaticLik = model.log_likelihood(k, n);
  // Minus infinity removes the homozygous explanation altogether: with the default threshold, f =
  // 0.85 rules it out and f = 0.95 leaves it in.
  const double homAlt = f < homAltThreshold ? kNegInf : 0.0;
  // The prior depends on the length change: 0 for a substitution, 2 for a two-base insertion,
  // negative for a deletion.
  const double lp = model.log_variant_prior(rec.alts[h].len - rec.ref.len);
  // This is log10(1 - e^lp); expm1 keeps precision when lp is close to 0.
  const double notSomatic = std::log10(-std::expm1(lp));
  // Genotype frequencies follow Hardy-Weinberg: a = 0.01 gives 0.0198 heterozygous, 0.0001
  // homozygous ALT and 0.9801 without the allele, which is the somatic case's factor below. The
  // somatic likelihood is divided out of the heterozygous term, so it must not appear in the
  // somatic weight.
  const double germline[2] = {
      std::log10(2 * a * (1 - a)) + (hetLik - somaticLik - normal) * kLog10E + notSomatic,
      2 * std::log10(a) + (homAlt - normal) * kLog10E + notSomatic};
  double weights[2] = {log10_sum_exp(germline, germline + 2), 2 * std::log10(1 - a) + lp * kLog10E};
  normalize_log10(weights, weights + 2, false, false);
  return std::vector<double>(alts, weights[0]);
}

void GermlineTNFilter::addHeaderLines(VCFHeader& header) const {
  TNFilterBase::addHeaderLines(header);
  header.addInfo("GERMQ", "1", "Integer", "\"Phred-scaled quality that alt alleles are not germline variants\"");
}

void GermlineTNFilter::annotate(VCFRecord& record, const std::vector<double>& probs, double) const {
  auto has = [&](const char* key) {
    auto it = record.info.find(key);
    return it != record.info.end() && !it->second.empty();
  };
  if (!has("TLOD") || !has("POPAF")) return;
  // The probabilities can be empty although both fields exist, for instance when the population
  // frequency is below 1e-10; probability 0 is used then, so the field is still written.
  record.addInfo("GERMQ", "%d", phred_quality(probs.empty() ? 0 : probs[0]));
}

namespace {

TemplateTNFilterBuilder<GermlineTNFilter> germline_builder("germline", "Germline Risk Artifact Filter",
                                                           kGermlineParams);

}  // namespace
