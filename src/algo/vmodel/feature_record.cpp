// Extraction of one VCF line into the genotype model's feature record: the
// alleles taken, the raw INFO and FORMAT values with their sentinels, the
// gVCF repairs and the values derived from them. Derived values keep the
// sentinels in (a missing DP gives (-999 + 1) / (DP + 1)), and division by
// zero gives infinities and NaNs: the models are trained on exactly these.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "algo/calling/variant_getter.h"
#include "algo/vmodel/dna_model_data.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/fisher_exact.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

// 32-bit integer arithmetic that wraps instead of overflowing, for values
// read as 64-bit and kept in 32 bits.
int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The keys extraction reads.
enum InfoKey {
  I_AC, I_DB, I_DP, I_Entropy, I_FS, I_GC, I_MLEAF, I_MQ, I_MQ0, I_MQRankSum, I_NBQ, I_QD, I_RAW_MQ, I_RPA, I_RU,
  I_ReadPosEndDist, I_SOR, I_UDP, kInfoKeys
};
constexpr std::string_view kInfoNames[kInfoKeys] = {
    "AC", "DB", "DP", "Entropy", "FS", "GC", "MLEAF", "MQ", "MQ0", "MQRankSum", "NBQ", "QD", "RAW_MQ", "RPA", "RU",
    "ReadPosEndDist", "SOR", "UDP"};
enum FormatKey { F_AD, F_DP, F_GQ, F_GT, F_PL, F_SB, kFormatKeys };
constexpr std::string_view kFormatNames[kFormatKeys] = {"AD", "DP", "GQ", "GT", "PL", "SB"};

// The keys are a few bytes long: compared byte by byte, not through memcmp.
template <int N>
int key_index(const std::string_view (&names)[N], const char* key, int len) {
  for (int k = 0; k < N; ++k) {
    if (names[k].size() != static_cast<size_t>(len)) continue;
    int i = 0;
    while (i < len && names[k][i] == key[i]) ++i;
    if (i == len) return k;
  }
  return -1;
}

// One key's text in the line: absent, present without values (an INFO
// flag), or its comma-separated values, "" being one empty value.
struct Field {
  const char* text = nullptr;
  int len = 0;
  bool present = false;

  // Value i, or false when there is none.
  bool value(size_t i, std::string_view& out) const {
    if (!text) return false;
    // values are short: a plain scan beats memchr's call
    const char* p = text;
    const char* end = text + len;
    for (; i > 0; --i) {
      while (p < end && *p != ',') ++p;
      if (p == end) return false;
      ++p;
    }
    const char* q = p;
    while (q < end && *q != ',') ++q;
    out = std::string_view(p, q - p);
    return true;
  }
  std::string_view all() const { return text ? std::string_view(text, len) : std::string_view(); }
};

// The numbers of one line, read straight from its text: INFO and the first
// sample's FORMAT values, each parsed where it is read. A later copy of a
// key replaces an earlier one; INFO key "." and FORMAT values that are
// empty, or "." outside GT, count as absent. "." (VCF's missing value) is
// absent; any other text without a number is refused with the key and the
// line's locus.
class LineNumbers {
 public:
  LineNumbers(const VCFCache::Event& line, const VCFHeader& header) : line_(line) {
    VCFFieldIterator it;
    for (it.init(&line, -1); it.index >= 0; it.next()) {
      const int k = it.keyLen > 0 ? key_index(kInfoNames, it.key, it.keyLen) : -1;
      if (k < 0) continue;
      info_[k] = Field{it.value, it.valueLen, true};
    }
    // a sample named like the first one merges into its values
    const auto& samples = header.getSamples();
    for (size_t s = 0; s < samples.size(); ++s) {
      if (s > 0 && samples[s] != samples[0]) continue;
      for (it.init(&line, static_cast<int>(s)); it.index >= 0; it.next()) {
        if (!it.value || it.valueLen == 0 || it.keyLen == 0) continue;
        const int k = key_index(kFormatNames, it.key, it.keyLen);
        if (k < 0 || (k != F_GT && it.valueLen == 1 && it.value[0] == '.')) continue;
        format_[k] = Field{it.value, it.valueLen, true};
      }
    }
  }

  const Field& info(InfoKey key) const { return info_[key]; }
  const Field& format(FormatKey key) const { return format_[key]; }

  double real(InfoKey key, size_t i, double missing) const { return real(info_[key], i, kInfoNames[key], missing); }
  int32_t integer(InfoKey key, size_t i, int32_t missing) const {
    return integer(info_[key], i, kInfoNames[key], missing);
  }
  int32_t integer(FormatKey key, size_t i, int32_t missing) const {
    return integer(format_[key], i, kFormatNames[key], missing);
  }

  const char* chrom() const { return line_.line; }
  int pos() const { return static_cast<int32_t>(line_.start); }

 private:
  double real(const Field& field, size_t i, std::string_view key, double missing) const {
    std::string_view text;
    if (!field.value(i, text) || text == ".") return missing;
    // from_chars rounds as strtod does; a text it does not read whole
    // (leading blanks or '+', hexadecimal, trailing text, out of range) goes
    // through strtod itself
    double v;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && ptr == text.data() + text.size()) return v;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    v = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || errno == ERANGE) refuse(key, copy);
    return v;
  }

  int32_t integer(const Field& field, size_t i, std::string_view key, int32_t missing) const {
    std::string_view text;
    if (!field.value(i, text) || text == ".") return missing;
    // the digits from the start, as strtoll reads them; blanks, '+' and
    // values beyond 64 bits go through strtoll itself
    long long v;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc()) return static_cast<int32_t>(v);
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(copy.c_str(), &end, 10);
    if (end == copy.c_str() || errno == ERANGE) refuse(key, copy);
    return static_cast<int32_t>(v);
  }

  [[noreturn]] void refuse(std::string_view key, const std::string& text) const {
    const std::string k(key);
    throw InvalidArgument(ERRFMT("DNAModel: the value \"%s\" of %s at %s:%d is not a number", text.c_str(), k.c_str(),
                                 chrom(), pos() + 1));
  }

  const VCFCache::Event& line_;
  Field info_[kInfoKeys];
  Field format_[kFormatKeys];
};

// QUAL as a number: "." is missing (NaN); other text reads as strtod reads it.
double line_qual(const VCFCache::Event& line) {
  const std::string_view text(line.column(3), line.columnLength(3));
  if (text == ".") return NAN;
  double v;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && ptr == text.data() + text.size()) return v;
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// The feature record refuses an allele number without a slot: counting it
// would write outside the slots.
int count_genotype(const std::string& gt, std::vector<int>& counts, const LineNumbers& line) {
  const int ploidy = countGenotype(gt, counts);
  if (ploidy < 0)
    throw InvalidArgument(ERRFMT("DNAModel: the genotype \"%s\" at %s:%d names an allele the line does not have",
                                 gt.c_str(), line.chrom(), line.pos() + 1));
  return ploidy;
}

// Position of the genotype j/k in the VCF order of likelihoods.
int genotype_index(int j, int k) { return k * (k + 1) / 2 + j; }

void repair_gvcf(const LineNumbers& n, DNAModelData::Record& r) {
  if (!(r.MQ >= 0) && r.DP >= 1) {
    double rawMq = n.real(I_RAW_MQ, 0, DNAModelData::kMissing);
    if (rawMq >= 0) r.MQ = std::sqrt(rawMq / r.DP);
  }
  if (r.QD < 0 && r.sampleDP > 0) r.QD = r.QUAL / r.sampleDP;
  if (r.FS < 0 && r.SOR < 0) {
    int32_t t[4];
    for (int k = 0; k < 4; ++k) {
      t[k] = n.integer(F_SB, k, DNAModelData::kMissing);
      if (t[k] < 0) return;
    }
    r.SOR = symmetricOddsRatio(t);
    if (int64_t(t[0]) + t[1] + t[2] + t[3] > 2) {
      // fisherExactTest scales tables above 400 reads to 200 in place
      double p = fisherExactTest(200, t, false);
      r.FS = std::max(0.0, -10 * std::log10(p));
    }
  }
}

void derive(DNAModelData::Record& r) {
  const double dp = r.DP;
  r.PL_1_r = double(r.PL_1) / r.PL_0;
  r.PL_2_r = double(r.PL_2) / r.PL_0;
  r.PL_3_r = double(r.PL_3) / r.PL_0;
  r.PL_4_r = double(r.PL_4) / r.PL_0;
  r.PL_5_r = double(r.PL_5) / r.PL_0;
  r.DPdiffratio = (dp - r.sampleDP) * 100 / (dp + 1);
  r.AD_1_r = (r.AD_1 + 1.0) / (r.AD_0 + 1.0);
  r.AD_2_r = (r.AD_2 + 1.0) / (r.AD_0 + 1.0);
  r.AD_diff_DP = (double(std::max(r.AD_1, r.AD_2)) - r.AD_0) / dp;
  r.MQ_by_NBQ = (r.MQ + 1) / (r.NBQ + 1);
  r.MQRS_by_DP = (r.MQRankSum + 1) / (dp + 1);
  r.UDP_diff = wrap_sub(r.UDP, r.DP);
  r.UDP_r = dp / r.UDP;
  r.GQ_by_DP = (r.GQ + 1.0) / (dp + 1);
  DNAModelData::derivePairs(r);
}

}  // namespace

// The values that depend on which ALT is first; mirroring recomputes them.
void DNAModelData::derivePairs(Record& r) {
  const double dp = r.DP;
  const int lo = std::min({r.PL_0, r.PL_1, r.PL_2}), hi = std::max({r.PL_0, r.PL_1, r.PL_2});
  r.PLdiff = double(r.PL_0) + r.PL_1 + r.PL_2 - lo - hi;
  r.PLdiffOverDP = r.PLdiff / (dp + 1);
  r.AD_12_diff = wrap_sub(r.AD_1, r.AD_2);
  r.PL_01_diff = wrap_sub(r.PL_1, r.PL_0);
  r.PL_02_diff = wrap_sub(r.PL_2, r.PL_0);
  r.PL_12_diff_DP = (double(r.PL_1) - r.PL_2) / dp;
  r.PL_23_diff_DP = (double(r.PL_2) - r.PL_3) / dp;
  r.PL_13_diff_DP = (double(r.PL_1) - r.PL_3) / dp;
  r.PL_12_diff_r = r.PL_1_r - r.PL_2_r;
  r.PL_34_diff_r = r.PL_3_r - r.PL_4_r;
  r.PL_35_diff_r = r.PL_3_r - r.PL_5_r;
}

const std::vector<std::string>& DNAModelData::allFeatureNames() {
  static const std::vector<std::string> names = {
#define QM_VMODEL_NAME(f) #f,
      QM_VMODEL_FEATURES(QM_VMODEL_NAME)
#undef QM_VMODEL_NAME
  };
  return names;
}

DNAModelData::FeatureArray DNAModelData::featureValues(const Record& r) {
  return FeatureArray{
#define QM_VMODEL_VALUE(f) static_cast<double>(r.f),
      QM_VMODEL_FEATURES(QM_VMODEL_VALUE)
#undef QM_VMODEL_VALUE
  };
}

int countGenotype(const std::string& gt, std::vector<int>& counts) {
  int ploidy = 0;
  size_t i = 0;
  while (i < gt.size()) {
    ++ploidy;
    if (gt[i] == '.') {
      i += 2;
      continue;
    }
    const char* start = gt.c_str() + i;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || v < 0 || v >= static_cast<long>(counts.size())) return -1;
    ++counts[v];
    i += static_cast<size_t>(end - start) + 1;
  }
  return ploidy;
}

void DNAModelData::requireSample(const VCFHeader& header, const char* owner, const char* path) {
  if (header.getSamples().empty())
    throw InvalidArgument(
        ERRFMT("%s: VCF file %s has no sample column; genotype-model features need a sample", owner, path));
}

void DNAModelData::extractRecord(const VCFCache::Event& line, const VCFHeader& header, Record& r) const {
  const LineNumbers n(line, header);
  Allele ref;
  std::vector<Allele> alts;
  lineAlleles(line, ref, alts);

  r.refText.assign(ref.seq, ref.len);
  r.type = r.refText.size() == 1 ? 0 : 1;
  const int slots = static_cast<int>(alts.size()) + 1;
  std::vector<int> counts(slots, 0);
  r.ploidy = count_genotype(std::string(n.format(F_GT).all()), counts, n);
  r.altCount = 0;
  r.alt1 = r.alt2 = slots;

  if (alts.empty()) {
    r.gvcf = false;
    r.type = -1;
    return;
  }
  size_t candidates = alts.size();
  r.gvcf = alts.back() == Allele::nonRef;
  if (r.gvcf) {
    --candidates;
    if (candidates == 0 || counts[0] == r.ploidy) {
      r.type = -1;
      return;
    }
  }
  for (size_t i = 1; i <= candidates; ++i) {
    if (r.gvcf && counts[i] == 0) continue;
    if (r.altCount == 2) break;
    (r.altCount == 0 ? r.alt1 : r.alt2) = static_cast<int>(i);
    ++r.altCount;
    const std::string text = alts[i - 1].toString();
    if (text.size() != 1) r.type = 1;
    if (!r.altText.empty()) r.altText += ',';
    r.altText += text;
  }

  if (r.gvcf) {
    if (r.altCount == 2)
      r.acText = "1,1";
    else if (r.altCount == 1)
      r.acText = counts[0] != 0 ? "1" : "2";
  } else {
    r.acText = n.info(I_AC).all();
  }

  r.pos = n.pos();
  r.QUAL = line_qual(line);
  const int miss = kMissing;
  r.MQRankSum = n.real(I_MQRankSum, 0, miss);
  r.FS = n.real(I_FS, 0, miss);
  r.MQ = n.real(I_MQ, 0, miss);
  r.MQ0 = n.integer(I_MQ0, 0, miss);
  r.SOR = n.real(I_SOR, 0, miss);
  r.DP = n.integer(I_DP, 0, miss);
  r.QD = n.real(I_QD, 0, miss);
  r.NBQ = n.real(I_NBQ, 0, miss);
  r.GQ = n.integer(F_GQ, 0, miss);
  r.GC = n.real(I_GC, 0, miss);
  r.sampleDP = n.integer(F_DP, 0, miss);
  r.UDP = n.integer(I_UDP, 0, miss);
  r.ReadPosEndDist = n.real(I_ReadPosEndDist, 0, miss);
  r.Entropy = n.real(I_Entropy, 0, miss);
  r.dbFlag = n.info(I_DB).present;

  if (r.gvcf) repair_gvcf(n, r);

  const double m1 = n.real(I_MLEAF, r.alt1 - 1, 0), m2 = n.real(I_MLEAF, r.alt2 - 1, 0);
  r.mleafText = m1 - m2 == 0 ? "[0.5, 0.5]" : m1 - m2 == 0.5 ? "[0.5]" : "[1.0]";
  r.ruText = n.info(I_RU).all();

  r.RPA_0 = n.integer(I_RPA, 0, 0);
  r.RPA_1 = n.integer(I_RPA, r.alt1, 0);
  r.RPA_2 = n.integer(I_RPA, r.alt2, 0);
  r.RPA_1_d = wrap_sub(r.RPA_1, r.RPA_0);
  r.RPA_2_d = wrap_sub(r.RPA_2, r.RPA_0);

  r.AD_0 = n.integer(F_AD, 0, 0);
  r.AD_1 = n.integer(F_AD, r.alt1, 0);
  r.AD_2 = n.integer(F_AD, r.alt2, 0);

  r.PL_0 = n.integer(F_PL, genotype_index(0, 0), miss);
  r.PL_1 = n.integer(F_PL, genotype_index(0, r.alt1), miss);
  r.PL_2 = n.integer(F_PL, genotype_index(r.alt1, r.alt1), miss);
  r.PL_3 = n.integer(F_PL, genotype_index(0, r.alt2), miss);
  r.PL_4 = n.integer(F_PL, genotype_index(r.alt1, r.alt2), miss);
  r.PL_5 = n.integer(F_PL, genotype_index(r.alt2, r.alt2), miss);

  derive(r);
}
