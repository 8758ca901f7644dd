#include "algo/tnfilter/record_values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"

namespace {

// Null means the key is absent, while a key without values gives a pointer to an empty list;
// hasInfo relies on the difference. The pointer looks into the record's own map, so it must not
// outlive a change to it.
const std::vector<std::string>* infoList(const VariantGetter& g, const std::string& key) {
  auto it = g.record->info.find(key);
  return it == g.record->info.end() ? nullptr : &it->second;
}

const std::vector<std::string>* sampleList(const VariantGetter& g, const std::string& sample, const std::string& key) {
  auto s = g.record->format.find(sample);
  if (s == g.record->format.end()) return nullptr;
  auto it = s->second.find(key);
  return it == s->second.end() ? nullptr : &it->second;
}

// `field` names the value's key ("INFO/TLOD", "FORMAT/AD of sample T").
std::vector<double> toDoubles(const std::vector<std::string>& texts, const std::string& field) {
  std::vector<double> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) {
    double v = 0;
    const int rc = parse_double(t.c_str(), &v);
    if (rc != 0)
      throw RecordValueError(field + " value '" + t + "' is " + (rc == ERANGE ? "out of range" : "not a number"));
    out.push_back(v);
  }
  return out;
}

std::vector<int> toInts(const std::vector<std::string>& texts, const std::string& field) {
  std::vector<int> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) {
    int64_t v = 0;
    // The int limits are passed to the parser, so the cast below cannot lose bits: 3000000000 is
    // reported as out of range instead of wrapping.
    const int rc = parse_integer(t.c_str(), 10, INT_MIN, INT_MAX, &v);
    if (rc != 0)
      throw RecordValueError(field + " value '" + t + "' is " + (rc == ERANGE ? "out of range" : "not a whole number"));
    out.push_back(static_cast<int>(v));
  }
  return out;
}

std::string infoField(const std::string& key) { return "INFO/" + key; }
std::string sampleField(const std::string& sample, const std::string& key) {
  return "FORMAT/" + key + " of sample " + sample;
}

}  // namespace

std::vector<double> getInfoDoubles(const VariantGetter& record, const std::string& key,
                                   const std::vector<double>& fallback) {
  const std::vector<std::string>* l = infoList(record, key);
  // A key that is present without values takes the fallback too.
  return l && !l->empty() ? toDoubles(*l, infoField(key)) : fallback;
}

std::vector<std::string> getSampleStrings(const VariantGetter& record, const std::string& sample,
                                          const std::string& key) {
  const std::vector<std::string>* l = sampleList(record, sample, key);
  return l ? *l : std::vector<std::string>();
}

std::vector<double> getSampleDoubles(const VariantGetter& record, const std::string& sample, const std::string& key,
                                     const std::vector<double>& fallback) {
  const std::vector<std::string>* l = sampleList(record, sample, key);
  return l && !l->empty() ? toDoubles(*l, sampleField(sample, key)) : fallback;
}

std::vector<int> getSampleInts(const VariantGetter& record, const std::string& sample, const std::string& key,
                               const std::vector<int>& fallback) {
  const std::vector<std::string>* l = sampleList(record, sample, key);
  return l && !l->empty() ? toInts(*l, sampleField(sample, key)) : fallback;
}

std::vector<int> getInfoInts(const VariantGetter& record, const std::string& key) {
  const std::vector<std::string>* l = infoList(record, key);
  return l ? toInts(*l, infoField(key)) : std::vector<int>();
}

bool hasInfo(const VariantGetter& record, const std::string& key) { return infoList(record, key) != nullptr; }

size_t altCount(const VariantGetter& record) { return record.record->alts.size(); }

// The length is tested first, so an empty allele's bytes are not read. The cast matters where char
// is signed: a byte of 128 or more would be negative and pass as below 32.
bool isSymbolicAllele(const Allele& a) { return a.len == 1 && static_cast<unsigned char>(a.seq[0]) < 32; }

void throwInconsistentFields(const std::string& contig, long pos) {
  throw InvalidArgument(QM_FMT("Invalid VCF format with inconsistent number of fields at ") + contig + ":" +
                        std::to_string(pos));
}

void checkFieldCount(const VariantGetter& record, size_t count, size_t expected) {
  if (count != expected) throwInconsistentFields(record.record->chrom, record.record->pos);
}

std::vector<std::string> alleleStatusByThreshold(const std::vector<double>& probs, const std::string& id,
                                                 double threshold) {
  std::vector<std::string> words;
  words.reserve(probs.size());
  // With threshold 0.5, the values 0.4 and 0.6 give "SITE" and the id.
  for (double p : probs) words.push_back(p > threshold ? id : "SITE");
  return words;
}

std::map<std::string, double> siteFilterIfAllFail(const std::vector<double>& probs, const std::string& id,
                                                  double threshold) {
  if (probs.empty()) return {};
  // One allele at or below the threshold saves the site: at 0.5, the list 0.4, 0.6 gives nothing
  // and 0.6, 0.7 gives the id with 1.0.
  for (double p : probs)
    if (!(p > threshold)) return {};
  return {{id, 1.0}};
}

std::map<std::string, double> siteFilterByFirst(const std::vector<double>& probs, const std::string& id,
                                                double threshold) {
  // Later values are not looked at, so this suits filters that give every ALT the same value.
  if (probs.empty() || !(probs[0] > threshold)) return {};
  return {{id, probs[0]}};
}

int phred_quality(double p) {
  double q = -10 * std::log10(p);
  // This test must precede lround, because p = 0 makes q infinite, which has no rounded value. For
  // ordinary input, p = 0.001 gives 30, and p = 0.9 gives 0.46, which rounds to 0 and is raised to
  // 1.
  if (q > 93) return 93;
  long rounded = std::lround(q);
  return rounded <= 0 ? 1 : static_cast<int>(rounded);
}
