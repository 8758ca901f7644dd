/*
 * Checks how one VCF line becomes a feature record, by comparing extracted values with numbers
 * worked out by hand. A line of text goes through extract_line into a Record, named_values turns
 * that into a map from name to double, and the big table of cases lists only the fields its lines
 * are meant to settle. Text fields are compared apart, through text_of. The later tests cover the
 * choice of sample column, fixed positions in the feature list, and the InvalidArgument messages
 * for lines or headers that cannot be used.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "vmodel_test_util.h"

namespace {

// Expected for a ratio whose divisor is zero: with PL 0,0,90 the value PL_2_r is 90 / 0.
constexpr double kInf = INFINITY;

// Every feature value by name, and the raw fields that only feed others.
std::map<std::string, double> named_values(const DNAModelData::Record& r) {
  // Names and values are paired by index alone, so featureValues must return them in the order of
  // allFeatureNames and hold at least as many.
  std::map<std::string, double> out;
  const auto values = DNAModelData::featureValues(r);
  const auto& names = DNAModelData::allFeatureNames();
  for (size_t i = 0; i < names.size(); ++i) out[names[i]] = values[i];
  const std::map<std::string, double> raw = {
      {"type", r.type},         {"ploidy", r.ploidy},     {"pos", r.pos},       {"altCount", r.altCount},
      {"alt1", r.alt1},         {"alt2", r.alt2},         {"gvcf", r.gvcf},     {"AD_1", r.AD_1},
      {"PL_0", r.PL_0},         {"PL_4", r.PL_4},         {"PL_5", r.PL_5},     {"PL_2_r", r.PL_2_r},
      {"PL_3_r", r.PL_3_r},     {"PL_4_r", r.PL_4_r},     {"PLdiff", r.PLdiff}, {"sampleDP", r.sampleDP},
      {"UDP", r.UDP},           {"RPA_1", r.RPA_1},       {"RPA_2", r.RPA_2},   {"dbFlag", r.dbFlag}};
  // A range insert keeps entries that are already there, so should a raw field ever share its name
  // with a feature, the feature's value is the one compared.
  out.insert(raw.begin(), raw.end());
  return out;
}

// One row of the table. Fields left out of both maps are not checked, so a row states only what
// its line is about, and the name does no more than label a failure.
struct Case {
  const char* name;
  std::string line;
  std::map<std::string, double> values;      // fields checked, by name
  std::map<std::string, std::string> texts;  // acText, mleafText, refText, altText, ruText
};

std::string text_of(const DNAModelData::Record& r, const std::string& name) {
  if (name == "acText") return r.acText;
  if (name == "mleafText") return r.mleafText;
  if (name == "refText") return r.refText;
  if (name == "altText") return r.altText;
  if (name == "ruText") return r.ruText;
  // A misspelt name in a row fails here by itself, whatever text the row wants.
  ADD_FAILURE() << "no text field " << name;
  return "";
}

// Lines worked by hand; "c\t101" is 0-based position 100.
const std::string kRich =
    "c\t101\t.\tA\tG\t50\t.\tAC=1;DP=20;MQ=60;MQRankSum=-1.5;NBQ=29;UDP=25;QD=2.5;FS=1.2;SOR=0.7;"
    "ReadPosEndDist=12;Entropy=1.8;MLEAF=0.5;GC=0.4;MQ0=2;RPA=3,4;DB\tGT:AD:DP:GQ:PL\t0/1:8,11:19:99:200,0,300";
// With no DP, MQ or NBQ in the line, the sentinel -999 goes through the formulas like a number.
// PLdiffOverDP is 200 / (-999 + 1) = 200 / -998, UDP_diff is 25 - -999 = 1024, DPdiffratio is 0
// because both depths are -999, and MQ_by_NBQ is -998 / -998 = 1. Special treatment of missing
// depth in the formulas would change these values.
const std::string kNoDepth =
    "c\t101\t.\tA\tG\t50\t.\tAC=1;MQRankSum=-1.5;UDP=25\tGT:AD:GQ:PL\t0/1:8,11:99:200,0,300";

// The two constants above must stay ahead of this array, since its rows copy them during start-up
// in order of definition. In the rich line GQ_by_DP adds one on both sides, (99 + 1) / (20 + 1),
// while AD_diff_DP divides by DP itself, (11 - 8) / 20 = 0.15. PL_12_diff_r subtracts after
// dividing by PL_0: 0 / 200 - 300 / 200 = -1.5.
const Case kCases[] = {
    {"no ALT", "c\t10\t.\tA\t.\t50\t.\tDP=10\tGT\t0/0", {{"type", -1}, {"gvcf", 0}}, {}},
    {"gVCF reference block", "c\t10\t.\tA\t<NON_REF>\t.\t.\tEND=20\tGT:DP\t0/0:12", {{"type", -1}, {"gvcf", 1}}, {}},
    {"gVCF 0/0 with an ALT", "c\t10\t.\tA\tC,<NON_REF>\t3\t.\t.\tGT:PL\t0/0:0,3,30,6,33,36", {{"type", -1}}, {}},
    {"gVCF 0/1",
     "c\t10\t.\tA\tC,<NON_REF>\t30\t.\t.\tGT:AD:PL\t0/1:5,6,0:90,0,120,100,130,200",
     {{"type", 0}, {"gvcf", 1}, {"altCount", 1}, {"alt1", 1}, {"alt2", 3}, {"ploidy", 2}, {"AD_0", 5},
      {"AD_1", 6}, {"AD_2", 0}, {"PL_0", 90}, {"PL_1", 0}, {"PL_2", 120}, {"PL_3", -999}, {"PL_4", -999}},
     {{"acText", "1"}, {"altText", "C"}}},
    {"gVCF 1/1 counts no reference", "c\t10\t.\tA\tC,<NON_REF>\t30\t.\t.\tGT\t1/1",
     {{"type", 0}, {"altCount", 1}}, {{"acText", "2"}}},
    {"gVCF 1/2 takes both", "c\t10\t.\tA\tC,G,<NON_REF>\t30\t.\t.\tGT\t1/2",
     {{"altCount", 2}, {"alt1", 1}, {"alt2", 2}}, {{"acText", "1,1"}, {"altText", "C,G"}}},
    {"gVCF 0/2 skips the uncalled ALT", "c\t10\t.\tA\tC,G,<NON_REF>\t30\t.\t.\tGT\t0/2",
     {{"altCount", 1}, {"alt1", 2}, {"alt2", 4}}, {{"acText", "1"}, {"altText", "G"}}},
    {"three ALTs take two", "c\t10\t.\tA\tC,G,T\t30\t.\tAC=1,1,0\tGT\t1/2",
     {{"type", 0}, {"altCount", 2}, {"alt1", 1}, {"alt2", 2}}, {{"acText", "1,1,0"}, {"altText", "C,G"}}},
    {"insertion", "c\t10\t.\tA\tAT\t30\t.\t.\tGT\t0/1", {{"type", 1}}, {{"refText", "A"}, {"altText", "AT"}}},
    {"two-base REF", "c\t10\t.\tAC\tGT\t30\t.\t.\tGT\t0/1", {{"type", 1}}, {}},
    {"long second ALT", "c\t10\t.\tA\tC,CT\t30\t.\t.\tGT\t1/2", {{"type", 1}}, {}},
    {"missing genotype", "c\t10\t.\tA\tC\t30\t.\t.\tGT\t./.", {{"ploidy", 2}, {"type", 0}}, {}},
    {"no GT", "c\t10\t.\tA\tC\t30\t.\t.\tDP\t7", {{"ploidy", 0}, {"sampleDP", 7}}, {}},
    {"haploid", "c\t10\t.\tA\tC\t30\t.\t.\tGT\t1", {{"ploidy", 1}}, {}},
    {"gVCF without GT", "c\t10\t.\tA\tC,<NON_REF>\t30\t.\t.\tDP\t7", {{"type", -1}}, {}},
    {"one ALT",
     "c\t10\t.\tA\tC\t30\t.\t.\tGT:AD:PL\t0/1:4,5:10,0,90",
     {{"AD_2", 0}, {"PL_3", -999}, {"PL_4", -999}, {"PL_5", -999}, {"PL_3_r", -99.9}, {"PL_1_r", 0},
      {"PL_2_r", 9}},
     {}},
    {"PL_0 of 0",
     "c\t10\t.\tA\tC\t30\t.\t.\tGT:PL\t1/1:0,0,90",
     {{"PL_1_r", NAN}, {"PL_2_r", kInf}, {"PL_3_r", -kInf}, {"PL_5_r", -kInf}, {"PL_12_diff_r", NAN}},
     {}},
    {"gVCF MQ from RAW_MQ", "c\t10\t.\tA\tC,<NON_REF>\t30\t.\tDP=10;RAW_MQ=36000\tGT\t0/1", {{"MQ", 60}}, {}},
    {"gVCF MQ kept when present", "c\t10\t.\tA\tC,<NON_REF>\t30\t.\tDP=10;MQ=50;RAW_MQ=36000\tGT\t0/1",
     {{"MQ", 50}}, {}},
    {"plain line keeps MQ missing", "c\t10\t.\tA\tC\t30\t.\tDP=10;RAW_MQ=36000\tGT\t0/1", {{"MQ", -999}}, {}},
    {"gVCF QD from QUAL and sample DP", "c\t10\t.\tA\tC,<NON_REF>\t45\t.\t.\tGT:DP\t0/1:9", {{"QD", 5}}, {}},
    {"gVCF SB all zero", "c\t10\t.\tA\tC,<NON_REF>\t45\t.\t.\tGT:SB\t0/1:0,0,0,0",
     {{"SOR", std::log(2.0)}, {"FS", -999}}, {}},
    // [[3,0],[0,3]]: the two extreme tables have p = 1/20 each, so p = 0.1
    {"gVCF SB 3,0,0,3", "c\t10\t.\tA\tC,<NON_REF>\t45\t.\t.\tGT:SB\t0/1:3,0,0,3",
     {{"SOR", std::log(16.0625)}, {"FS", 10}}, {}},
    // every table of [[1,1],[1,1]] has p at least p0: the sum passes 1
    {"gVCF SB balanced", "c\t10\t.\tA\tC,<NON_REF>\t45\t.\t.\tGT:SB\t0/1:1,1,1,1", {{"FS", 0}}, {}},
    {"gVCF SB with a missing cell", "c\t10\t.\tA\tC,<NON_REF>\t45\t.\t.\tGT:SB\t0/1:3,0,0",
     {{"SOR", -999}, {"FS", -999}}, {}},
    {"gVCF FS kept when present", "c\t10\t.\tA\tC,<NON_REF>\t45\t.\tFS=2\tGT:SB\t0/1:3,0,0,3",
     {{"SOR", -999}, {"FS", 2}}, {}},
    {"MLEAF two halves", "c\t10\t.\tA\tC,G\t30\t.\tMLEAF=0.5,0.5\tGT\t1/2", {}, {{"mleafText", "[0.5, 0.5]"}}},
    {"MLEAF 0.5", "c\t10\t.\tA\tC\t30\t.\tMLEAF=0.5\tGT\t0/1", {}, {{"mleafText", "[0.5]"}}},
    {"MLEAF 1.0", "c\t10\t.\tA\tC\t30\t.\tMLEAF=1.0\tGT\t1/1", {}, {{"mleafText", "[1.0]"}}},
    {"MLEAF 0", "c\t10\t.\tA\tC\t30\t.\tMLEAF=0\tGT\t0/1", {}, {{"mleafText", "[0.5, 0.5]"}}},
    {"MLEAF absent", "c\t10\t.\tA\tC\t30\t.\t.\tGT\t0/1", {}, {{"mleafText", "[0.5, 0.5]"}}},
    {"RPA and RU", "c\t10\t.\tAT\tA,ATT\t30\t.\tRU=T;RPA=5,4,6\tGT\t1/2",
     {{"RPA_0", 5}, {"RPA_1", 4}, {"RPA_2", 6}, {"RPA_1_d", -1}, {"RPA_2_d", 1}}, {{"ruText", "T"}}},
    {"RPA of one ALT", "c\t10\t.\tAT\tA\t30\t.\tRU=T;RPA=3,4\tGT\t0/1",
     {{"RPA_0", 3}, {"RPA_1", 4}, {"RPA_2", 0}, {"RPA_1_d", 1}, {"RPA_2_d", -3}}, {}},
    {"RPA absent", "c\t10\t.\tAT\tA\t30\t.\t.\tGT\t0/1", {{"RPA_0", 0}, {"RPA_1_d", 0}}, {{"ruText", ""}}},
    {"missing values are -999 and QUAL NaN", "c\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1",
     {{"QUAL", NAN}, {"MQRankSum", -999}, {"FS", -999}, {"MQ", -999}, {"MQ0", -999}, {"SOR", -999}, {"DP", -999},
      {"QD", -999}, {"NBQ", -999}, {"GQ", -999}, {"GC", -999}, {"sampleDP", -999}, {"UDP", -999},
      {"ReadPosEndDist", -999}, {"Entropy", -999}, {"dbFlag", 0}, {"AD_0", 0}, {"PL_0", -999}},
     {{"acText", ""}}},
    {"INFO dot is missing", "c\t10\t.\tA\tC\t30\t.\tMQ=.;DP=.\tGT\t0/1", {{"MQ", -999}, {"DP", -999}}, {}},
    {"integers keep 32 bits", "c\t10\t.\tA\tC\t30\t.\tDP=4294967297\tGT\t0/1", {{"DP", 1}}, {}},
    // the line is read in place: keys match whole, a later copy replaces an
    // earlier one, a flag is present without values, and a FORMAT value that
    // is empty or "." (outside GT) is absent
    {"later copies replace earlier ones", "c\t10\t.\tA\tC\t30\t.\tDP=10;AC=1;DP=20;AC=2\tGT:DP:GT:DP\t0/0:5:1/1:7",
     {{"DP", 20}, {"sampleDP", 7}, {"ploidy", 2}, {"type", 0}}, {{"acText", "2"}}},
    {"keys match whole", "c\t10\t.\tA\tC\t30\t.\tD=1;DPP=2;MQ0=3;M=4;XDP=5\tGT:DPX:G\t0/1:6:7",
     {{"DP", -999}, {"MQ0", 3}, {"MQ", -999}, {"sampleDP", -999}, {"GQ", -999}}, {}},
    {"flags have no values", "c\t10\t.\tA\tC\t30\t.\tDP;AC;RU;MLEAF;DB=0\tGT\t0/1",
     {{"DP", -999}, {"dbFlag", 1}}, {{"acText", ""}, {"ruText", ""}, {"mleafText", "[0.5, 0.5]"}}},
    {"empty and dot FORMAT values are absent", "c\t10\t.\tA\tC\t30\t.\t.\tGT:DP:GQ:DP:GQ\t0/1:6:9::.",
     {{"sampleDP", 6}, {"GQ", 9}}, {}},
    {"every value of a rich line",
     kRich,
     {{"pos", 100}, {"QUAL", 50}, {"DP", 20}, {"MQ", 60}, {"MQ0", 2}, {"GC", 0.4}, {"dbFlag", 1}, {"AD_0", 8},
      {"AD_1", 11}, {"AD_2", 0}, {"PL_0", 200}, {"PL_1", 0}, {"PL_2", 300}, {"PL_3", -999}, {"PL_1_r", 0},
      {"PL_2_r", 1.5}, {"PL_3_r", -4.995}, {"PL_4_r", -4.995}, {"PL_5_r", -4.995}, {"PLdiff", 200},
      {"PLdiffOverDP", 200.0 / 21}, {"DPdiffratio", 100.0 / 21}, {"AD_12_diff", 11}, {"AD_1_r", 12.0 / 9},
      {"AD_2_r", 1.0 / 9}, {"AD_diff_DP", 0.15}, {"PL_01_diff", -200}, {"PL_02_diff", 100},
      {"PL_12_diff_DP", -15}, {"PL_23_diff_DP", 64.95}, {"PL_13_diff_DP", 49.95}, {"PL_12_diff_r", -1.5},
      {"PL_34_diff_r", 0}, {"PL_35_diff_r", 0}, {"MQ_by_NBQ", 61.0 / 30}, {"MQRS_by_DP", -0.5 / 21},
      {"UDP_diff", 5}, {"UDP_r", 0.8}, {"GQ_by_DP", 100.0 / 21}, {"RPA_1_d", 1}, {"RPA_2_d", -3}},
     {{"acText", "1"}, {"mleafText", "[0.5]"}, {"refText", "A"}, {"altText", "G"}}},
    {"derived values keep the sentinels",
     kNoDepth,
     {{"DP", -999}, {"sampleDP", -999}, {"PLdiffOverDP", 200.0 / -998}, {"DPdiffratio", 0},
      {"MQRS_by_DP", -0.5 / -998}, {"GQ_by_DP", 100.0 / -998}, {"UDP_diff", 1024}, {"UDP_r", -999.0 / 25},
      {"AD_diff_DP", 3.0 / -999}, {"PL_12_diff_DP", 300.0 / 999}, {"MQ_by_NBQ", 1}},
     {}},
};

TEST(FeatureRecord, ExtractsEveryFieldAsWorkedByHand) {
  const DNAModelData data;
  const VCFHeader header = vmodel_header();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Extraction fills some gaps for gVCF lines: MQ is sqrt(36000 / 10) = 60 from RAW_MQ and DP,
    // QD is 45 / 9 = 5 from QUAL and the sample's DP, and SOR and FS come from SB unless FS is
    // given. SB 3,0,0,3 becomes 4,1,1,4 after adding one to each cell, so SOR is log(16 + 1/16),
    // and FS is -10 * log10(0.1) = 10.
    const DNAModelData::Record r = extract_line(data, header, c.line);
    const auto got = named_values(r);
    for (const auto& [name, want] : c.values) {
      // An unknown name has to end the test here, because got.at below would throw for it.
      ASSERT_TRUE(got.count(name)) << name;
      // Some wanted values are NaN, such as QUAL for ".", and NaN is not equal to itself, so the
      // comparison goes through same_feature instead of EXPECT_EQ.
      EXPECT_PRED2(same_feature, want, got.at(name)) << name;
    }
    for (const auto& [name, want] : c.texts) EXPECT_EQ(text_of(r, name), want) << name;
  }
}

// A later sample column named like the first merges into its values as a
// later copy of a key does; a sample of another name is not read.
TEST(FeatureRecord, ReadsTheFirstSampleAndColumnsOfItsName) {
  const DNAModelData data;
  const std::string line = "c\t10\t.\tA\tC\t30\t.\t.\tGT:DP:GQ\t0/1:5:.\t1:.:30";
  // The second s1 column replaces GT, so ploidy drops from 2 to 1, and supplies GQ 30, but its "."
  // for DP counts as absent and leaves the 5 of the first column.
  const DNAModelData::Record same = extract_line(data, vmodel_header("\tFORMAT\ts1\ts1"), line);
  EXPECT_EQ(same.ploidy, 1);
  EXPECT_EQ(same.sampleDP, 5);
  EXPECT_EQ(same.GQ, 30);
  // Here the second column is named s2 and is left alone, so the "." for GQ stays missing.
  const DNAModelData::Record other = extract_line(data, vmodel_header("\tFORMAT\ts1\ts2"), line);
  EXPECT_EQ(other.ploidy, 2);
  EXPECT_EQ(other.sampleDP, 5);
  EXPECT_EQ(other.GQ, -999);
}

// Holds the feature list to fixed positions: a feature added or moved ahead of a checked entry
// shifts its index and fails here.
TEST(FeatureRecord, FeatureListHasItsIndexes) {
  const DNAModelData data;
  ASSERT_EQ(data.featureNames.size(), 82u);
  EXPECT_EQ(data.featureIndex.at("NB_QUAL_MEAN_100"), 53);
  EXPECT_EQ(data.featureIndex.at("NB_AD_diff_DP_MEAN_1000"), 70);
  EXPECT_EQ(data.featureIndex.at("REF_ALT_inter"), 71);
  EXPECT_EQ(data.featureIndex.at("DB_present"), 81);
  EXPECT_EQ(data.featureNames.front(), "QUAL");
  // A repeated name would take two places in the list but one key in the map, so the equal sizes
  // speak for unique names.
  EXPECT_EQ(data.featureIndex.size(), 82u);
}

// Each line carries a value that cannot be stored, and the message must let a user find it: it
// gives the contig and the position as written in the file, 1234, not the 0-based form that
// Record::pos holds.
TEST(FeatureRecord, RefusesValuesWithoutSlotOrNumber) {
  const DNAModelData data;
  const VCFHeader header = vmodel_header();
  struct Bad {
    const char* name;
    std::string line;
    std::vector<std::string> words;
  };
  const Bad cases[] = {
      {"allele beyond the ALTs", "chr7\t1234\t.\tA\tC\t30\t.\t.\tGT\t0/2", {"chr7:1234", "\"0/2\""}},
      {"negative allele", "chr7\t1234\t.\tA\tC\t30\t.\t.\tGT\t-1/0", {"chr7:1234", "\"-1/0\""}},
      {"allele that is no number", "chr7\t1234\t.\tA\tC\t30\t.\t.\tGT\tx/0", {"chr7:1234", "\"x/0\""}},
      {"INFO text", "chr7\t1234\t.\tA\tC\t30\t.\tMQ=high\tGT\t0/1", {"MQ", "chr7:1234", "\"high\""}},
      {"FORMAT text", "chr7\t1234\t.\tA\tC\t30\t.\t.\tGT:PL\t0/1:a,b,c", {"PL", "chr7:1234"}},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      extract_line(data, header, c.line);
      // Reached only when nothing was thrown. An exception of another type passes the catch below
      // and fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      for (const std::string& w : c.words) EXPECT_THAT(e.what(), testing::HasSubstr(w));
      EXPECT_THAT(e.what(), testing::HasSubstr("DNAModel: "));
    }
  }
}

TEST(FeatureRecord, VcfWithoutSampleIsRefusedWhereItIsOpened) {
  const VCFHeader none = vmodel_header("");
  try {
    // The caller's name and the file path go into the message, so each tool reports the failure as
    // its own.
    DNAModelData::requireSample(none, "DNAModelApply", "in.vcf.gz");
    ADD_FAILURE() << "accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("DNAModelApply: VCF file in.vcf.gz has no sample column"));
  }
  EXPECT_NO_THROW(DNAModelData::requireSample(vmodel_header(), "DNAModelApply", "in.vcf.gz"));
  // extraction itself reads no sample rather than a wrong one
  const DNAModelData data;
  // Without a sample, fields taken from FORMAT keep their missing values: ploidy 0, as for a line
  // without GT, and GQ -999.
  const auto r = extract_line(data, none, "c\t10\t.\tA\tC\t30\t.\tDP=3");
  EXPECT_EQ(r.ploidy, 0);
  EXPECT_EQ(r.GQ, -999);
}

}  // namespace
