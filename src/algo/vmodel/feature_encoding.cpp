// Categorical codes and model rows. A code is a position in a fixed table, so
// the tables below are part of every trained model: their order never
// changes, and a text outside a table gets one past its last code.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "algo/vmodel/dna_model_data.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

using Texts = std::vector<std::string>;

// The code is the position: "1,1" is 0, "1" is 1, "2" is 2. For gVCF lines extractRecord writes
// one of these texts itself; for other lines the whole INFO AC text comes through, so "1,2"
// matches nothing here and gets 3.
const Texts kAcCategories = {"1,1", "1", "2"};

const Texts kSnpRef = {"A", "C", "G", "T"};
const Texts kSnpAlt = {"A", "A,C", "A,G", "A,T", "C", "C,A", "C,G", "C,T",
                       "G", "G,A", "G,C", "G,T", "T", "T,A", "T,C", "T,G"};
// Keys are REF, an underscore, then the ALT text as encodeRecord joins them. The order of two ALTs
// counts: "A_C,G" is code 1 while "A_G,C" is code 4.
const Texts kSnpRefAlt = {"A_C",   "A_C,G", "A_C,T", "A_G",   "A_G,C", "A_G,T", "A_T",   "A_T,C", "A_T,G",
                          "C_A",   "C_A,G", "C_A,T", "C_G",   "C_G,A", "C_G,T", "C_T",   "C_T,A", "C_T,G",
                          "G_A",   "G_A,C", "G_A,T", "G_C",   "G_C,A", "G_C,T", "G_T",   "G_T,A", "G_T,C",
                          "T_A",   "T_A,C", "T_A,G", "T_C",   "T_C,A", "T_C,G", "T_G",   "T_G,A", "T_G,C"};
const Texts kSnpAcMleaf = {"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"};

// Serves both REF and ALT of INDEL records. Only texts of four or more characters become "multi";
// a shorter text missing from the list, such as "AAA" or the ALT pair "A,C", gets the code past
// the end instead.
const Texts kIndelAllele = {"A",   "AAC", "AAG", "AAT", "AC",  "ACC", "ACG", "ACT", "AG",  "AGC", "AGG", "AGT", "AT",
                            "ATC", "ATG", "ATT", "C",   "CA",  "CAA", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA",
                            "CGG", "CGT", "CT",  "CTA", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAT", "GC",  "GCA",
                            "GCC", "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTT", "T",   "TA",  "TAA", "TAC",
                            "TAG", "TC",  "TCA", "TCC", "TCG", "TG",  "TGA", "TGC", "TGG", "TTA", "TTC", "TTG", "multi"};
// The numbers stand for repeat units of 4 to 14 bases, by length, and "multi" for longer ones.
// They are sorted as text, so "4" comes after "14".
const Texts kIndelRu = {"",    "10",  "11",  "12",  "13",  "14",  "4",   "5",   "6",   "7",   "8",   "9",   "A",
                        "AAC", "AAG", "AAT", "AC",  "ACA", "ACC", "ACG", "ACT", "AG",  "AGA", "AGC", "AGG", "AGT",
                        "AT",  "ATA", "ATC", "ATG", "ATT", "C",   "CA",  "CAA", "CAC", "CAG", "CAT", "CCA", "CCG",
                        "CCT", "CG",  "CGA", "CGC", "CGG", "CGT", "CT",  "CTA", "CTC", "CTG", "CTT", "G",   "GA",
                        "GAA", "GAC", "GAG", "GAT", "GC",  "GCA", "GCC", "GCG", "GCT", "GGA", "GGC", "GGT", "GT",
                        "GTA", "GTC", "GTG", "GTT", "T",   "TA",  "TAA", "TAC", "TAG", "TAT", "TC",  "TCA", "TCC",
                        "TCG", "TCT", "TG",  "TGA", "TGC", "TGG", "TGT", "TTA", "TTC", "TTG", "multi"};

// The features that neither model uses by default: extracted all the same,
// so that a model naming them still works.
const std::set<std::string> kNotCommon = {"MQ0",    "GC",     "REF_ALT_inter", "AC_MLEAF_inter", "RU_A_r",
                                          "RU_C_r", "RU_G_r", "RU_T_r",        "RU",             "RPA_0",
                                          "RPA_1_d", "RPA_2_d", "DB_present"};
// These names and those of kIndelOnly must also stay in kNotCommon, or the default lists would
// hold them twice.
const Texts kSnpOnly = {"REF_ALT_inter", "AC_MLEAF_inter"};
const Texts kIndelOnly = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
const std::set<std::string> kCategorical = {"AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU",
                                            "DB_present"};

// Models from this version on mirror every two-ALT record unless they say.
constexpr uint64_t kMirrorAllVersion = 20220112;

Texts with(const Texts& head, const Texts& tail) {
  Texts out = head;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Turns feature names into columns, keeping their order, which becomes the order of the values in
// a model row. A single unknown name refuses the whole list.
std::vector<DNAModelData::FeatureColumn> columns_of(const DNAModelData& data, const Texts& names) {
  std::vector<DNAModelData::FeatureColumn> out;
  for (const std::string& name : names) {
    auto it = data.featureIndex.find(name);
    if (it == data.featureIndex.end())
      throw InvalidArgument(ERRTXT(
          "DNAModel: model file does not match the software version. You may want to use a newer software version."));
    out.push_back({name, it->second, DNAModelData::isCategorical(name)});
  }
  return out;
}

// An INDEL allele's category: short texts as they are, longer ones "multi".
const std::string& short_or_multi(const std::string& text) {
  // Static because the function returns a reference, which has to outlive the call. For a short
  // text the reference is to the argument itself.
  static const std::string multi = "multi";
  return text.size() < 4 ? text : multi;
}

}  // namespace

// Keeps the order of allFeatureNames, so reordering that list also reorders the default columns.
// Built once, on the first call.
const std::vector<std::string>& DNAModelData::commonFeatures() {
  static const Texts names = [] {
    Texts out;
    for (const std::string& n : allFeatureNames())
      if (!kNotCommon.count(n)) out.push_back(n);
    return out;
  }();
  return names;
}

const std::vector<std::string>& DNAModelData::defaultSnpFeatures() {
  static const Texts names = with(commonFeatures(), kSnpOnly);
  return names;
}

const std::vector<std::string>& DNAModelData::defaultIndelFeatures() {
  static const Texts names = with(commonFeatures(), kIndelOnly);
  return names;
}

bool DNAModelData::isCategorical(const std::string& name) { return kCategorical.count(name) != 0; }

// The encoders are matched by position, and most share one type, so two swapped tables would still
// compile and give wrong codes.
DNAModelData::DNAModelData()
    : featureNames(allFeatureNames()),
      snpEncoders{Encoder<std::string>(kAcCategories), Encoder<bool>({false, true}), Encoder<std::string>(kSnpRef),
                  Encoder<std::string>(kSnpAlt), Encoder<std::string>(kSnpRefAlt),
                  Encoder<std::string>(kSnpAcMleaf)},
      indelEncoders{Encoder<std::string>(kAcCategories), Encoder<bool>({false, true}),
                    Encoder<std::string>(kIndelAllele), Encoder<std::string>(kIndelAllele),
                    Encoder<std::string>(kIndelRu)} {
  // The index is also the position in the array featureValues returns, because both come from the
  // same macro list. featureRow relies on this.
  for (size_t i = 0; i < featureNames.size(); ++i) featureIndex[featureNames[i]] = static_cast<int>(i);
}

void DNAModelData::setModel(uint64_t modelVersion, const std::map<std::string, std::string>& params,
                            const std::vector<std::string>& snpFeatures,
                            const std::vector<std::string>& indelFeatures) {
  version = modelVersion;
  // An explicit "mirror" parameter wins over the version. Without one, version 20220112 gives 2
  // and 20220111 gives 0, so the version has to be stored first.
  auto it = params.find("mirror");
  if (it != params.end())
    mirror = static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
  else
    mirror = version >= kMirrorAllVersion ? 2 : 0;
  snpColumns = columns_of(*this, snpFeatures);
  indelColumns = columns_of(*this, indelFeatures);
}

// Fills the numeric codes from the texts extractRecord left in the record, so it must run before
// featureRow. Any type other than 0 takes the INDEL path.
void DNAModelData::encodeRecord(Record& r) const {
  if (r.type == 0) {
    const SnpEncoders& e = snpEncoders;
    // Rebuilt from the current texts on every call, so a record whose ALT text has changed gets a
    // matching pair code.
    r.refAltText = r.refText + "_" + r.altText;
    r.acMleafText = r.acText + "_" + r.mleafText;
    r.AC = e.AC.code(r.acText);
    r.DB = e.DB.code(r.dbFlag);
    r.REF = e.REF.code(r.refText);
    r.ALT = e.ALT.code(r.altText);
    r.AC_MLEAF_inter = e.AC_MLEAF_inter.code(r.acMleafText);
    r.REF_ALT_inter = e.REF_ALT_inter.code(r.refAltText);
    return;
  }
  const IndelEncoders& e = indelEncoders;
  // Measured before ruText is replaced below. On a second encoding a stored "5" has length 1 and
  // no bases, giving ratios of 0.25 / 2 = 0.125, and a stored "multi", five characters long,
  // becomes "5".
  const int length = static_cast<int>(r.ruText.size());
  int nA = 0, nC = 0, nG = 0, nT = 0;
  for (char c : r.ruText) {
    nA += c == 'A';
    nC += c == 'C';
    nG += c == 'G';
    nT += c == 'T';
  }
  r.ruLength = length;
  // The added 0.25 and 1 keep the ratios defined when there is no unit: each is then 0.25 / 1. For
  // "CAG" the A ratio is 1.25 / 4 = 0.3125 and the T ratio 0.25 / 4 = 0.0625.
  r.RU_A_r = (nA + 0.25) / (length + 1);
  r.RU_C_r = (nC + 0.25) / (length + 1);
  r.RU_G_r = (nG + 0.25) / (length + 1);
  r.RU_T_r = (nT + 0.25) / (length + 1);
  // The category replaces the unit, so a second encoding (after mirroring)
  // reads the category text: the mirrored row carries those values.
  if (length >= 15)
    r.ruText = "multi";
  else if (length >= 4)
    r.ruText = std::to_string(length);
  r.AC = e.AC.code(r.acText);
  r.DB = e.DB.code(r.dbFlag);
  // Unlike the repeat unit, the allele texts are shortened only for the lookup; the record keeps
  // them whole, so encoding again gives the same codes for the same alleles.
  r.REF = e.REF.code(short_or_multi(r.refText));
  r.ALT = e.ALT.code(short_or_multi(r.altText));
  r.RU = e.RU.code(r.ruText);
}

// Computes every feature value, then picks those the model names, in its column order. setModel
// must have filled the columns first; without them the row comes out empty.
void DNAModelData::featureRow(const Record& record, std::vector<double>& row) const {
  const FeatureArray values = featureValues(record);
  const auto& columns = record.type == 0 ? snpColumns : indelColumns;
  // The caller's vector can be reused from record to record: it is resized to the model's width
  // and every slot is overwritten.
  row.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) row[i] = values[columns[i].index];
}
