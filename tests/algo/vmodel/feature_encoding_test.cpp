/*
 * Checks how the texts of a VCF record become the numbers a DNA model reads. Records are filled by
 * hand or extracted from a VCF line, then encodeRecord turns their texts into codes and ratios in
 * place, so it has to run before featureValues or featureRow reads them. The encoder tables are
 * ready in a default-constructed DNAModelData, while columns, version and mirror mode are set by
 * setModel, which must precede featureRow. The remaining tests pin table sizes, the default
 * feature lists and the state setModel leaves behind when it throws.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "vmodel_test_util.h"

namespace {

using Record = DNAModelData::Record;

// Fills only the texts an SNP is encoded from; a case that needs the DB flag sets it afterwards.
Record snp(const std::string& ref, const std::string& alt, const std::string& ac, const std::string& mleaf) {
  Record r;
  r.type = 0;
  r.refText = ref;
  r.altText = alt;
  r.acText = ac;
  r.mleafText = mleaf;
  return r;
}

// AC is fixed at "1" and MLEAF left unset, because the INDEL cases look at REF, ALT and the repeat
// unit.
Record indel(const std::string& ref, const std::string& alt, const std::string& ru) {
  Record r;
  r.type = 1;
  r.refText = ref;
  r.altText = alt;
  r.ruText = ru;
  r.acText = "1";
  return r;
}

TEST(FeatureEncoding, TablesHaveTheirSizes) {
  const DNAModelData d;
  struct Size {
    const char* name;
    size_t size;
  };
  const Size sizes[] = {{"SNP AC", d.snpEncoders.AC.index.size()},
                        {"SNP DB", d.snpEncoders.DB.index.size()},
                        {"SNP REF", d.snpEncoders.REF.index.size()},
                        {"SNP ALT", d.snpEncoders.ALT.index.size()},
                        {"SNP REF_ALT_inter", d.snpEncoders.REF_ALT_inter.index.size()},
                        {"SNP AC_MLEAF_inter", d.snpEncoders.AC_MLEAF_inter.index.size()},
                        {"INDEL REF", d.indelEncoders.REF.index.size()},
                        {"INDEL ALT", d.indelEncoders.ALT.index.size()},
                        {"INDEL RU", d.indelEncoders.RU.index.size()}};
  // In the order of the rows above, since the two arrays are matched by position.
  const size_t want[] = {3, 2, 4, 16, 36, 4, 65, 65, 89};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i].name);
    EXPECT_EQ(sizes[i].size, want[i]);
  }
  // one past the table for texts outside it
  EXPECT_EQ(d.snpEncoders.REF.code("N"), 4);
  EXPECT_EQ(d.snpEncoders.ALT.code("*"), 16);
  EXPECT_EQ(d.indelEncoders.REF.code("CCC"), 65);
  EXPECT_EQ(d.indelEncoders.RU.code("AA"), 89);
  // "multi" is the last of the 89 entries, code 88, and so differs from 89, the code for a text
  // outside the table.
  EXPECT_EQ(d.indelEncoders.RU.code("multi"), 88);
}

TEST(FeatureEncoding, EncodesTheWorkedExamples) {
  const DNAModelData d;
  struct Case {
    const char* name;
    Record record;
    std::map<std::string, double> values;
    std::string ruCategory;
  };
  // A base's ratio is (count + 0.25) / (length + 1): CA gives 1.25 / 3 for A and 0.25 / 3 for G,
  // and an empty unit gives 0.25 for each base. Commas add to the length, so T,TT has length 4 and
  // T gets 3.25 / 5. The category is the text itself for CA and CGT, the length for units of 4 and
  // 6 bases, and "multi" for 15.
  const Case cases[] = {
      {"SNP A>G", snp("A", "G", "1", "[0.5]"),
       {{"REF_ALT_inter", 3}, {"AC_MLEAF_inter", 1}, {"AC", 1}, {"REF", 0}, {"ALT", 8}, {"DB", 0}},
       ""},
      {"SNP 1,1 with [1.0]", snp("C", "A,T", "1,1", "[1.0]"),
       {{"AC_MLEAF_inter", 4}, {"AC", 0}, {"REF_ALT_inter", 11}, {"ALT", 3}},
       ""},
      {"SNP outside the tables", snp("N", "*", "1,1,0", "[0.5]"),
       {{"REF", 4}, {"ALT", 16}, {"AC", 3}, {"REF_ALT_inter", 36}, {"AC_MLEAF_inter", 4}},
       ""},
      {"INDEL RU CA", indel("ACA", "A", "CA"),
       {{"RU", 32}, {"RU_A_r", 1.25 / 3}, {"RU_C_r", 1.25 / 3}, {"RU_G_r", 0.25 / 3}, {"RU_T_r", 0.25 / 3},
        {"REF", 65}, {"ALT", 0}},
       "CA"},
      {"INDEL six-base RU", indel("A", "AACGTAC", "ACGTAC"), {{"RU", 8}, {"RU_A_r", 2.25 / 7}}, "6"},
      {"INDEL without RU", indel("AC", "A", ""),
       {{"RU", 0}, {"RU_A_r", 0.25}, {"RU_C_r", 0.25}, {"RU_G_r", 0.25}, {"RU_T_r", 0.25}, {"REF", 4}, {"ALT", 0}},
       ""},
      {"INDEL fifteen-base RU", indel("A", "AC", "ACGTACGTACGTACG"), {{"RU", 88}}, "multi"},
      {"INDEL REF ACGT", indel("ACGT", "A", "CGT"), {{"REF", 64}, {"ALT", 0}}, "CGT"},
      {"INDEL two-ALT text", indel("A", "AC,G", ""), {{"ALT", 64}}, ""},
      {"INDEL commas count in RU length", indel("A", "AT", "T,TT"), {{"RU", 6}, {"RU_T_r", 3.25 / 5}}, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = c.record;
    d.encodeRecord(r);
    const auto values = DNAModelData::featureValues(r);
    for (const auto& [name, want] : c.values) EXPECT_PRED2(same_feature, want, values[d.featureIndex.at(name)]) << name;
    if (r.type == 0) {
      // an SNP's repeat-unit fields stay as the record was made: zero
      EXPECT_EQ(r.RU, 0);
      EXPECT_EQ(r.RU_A_r, 0);
    } else {
      // encodeRecord overwrites ruText with the category, so the original repeat unit is gone
      // afterwards.
      EXPECT_EQ(r.ruText, c.ruCategory);
      EXPECT_EQ(r.REF_ALT_inter, 0);
      EXPECT_EQ(r.AC_MLEAF_inter, 0);
    }
  }
  Record flagged = snp("A", "G", "1", "[0.5]");
  flagged.dbFlag = true;
  d.encodeRecord(flagged);
  EXPECT_EQ(flagged.DB, 1);
}

TEST(FeatureEncoding, SecondEncodingReadsTheCategory) {
  const DNAModelData d;
  struct Case {
    std::string ru;
    int length;
    double fraction;
    std::string category;
  };
  // The second pass takes the category for a repeat unit. ACGT became "4", a text of length 1
  // without bases, so each ratio is 0.25 / 2 = 0.125. Fifteen bases became "multi", of length 5,
  // which gives 0.25 / 6 and the new category "5". Encoding is therefore not repeatable, and a
  // record should be encoded once.
  const Case cases[] = {{"ACGT", 1, 0.125, "4"},         {"ACGTACGTA", 1, 0.125, "9"},
                        {"ACGTACGTAC", 2, 0.25 / 3, "10"}, {"ACGTACGTACGTAC", 2, 0.25 / 3, "14"},
                        {"ACGTACGTACGTACG", 5, 0.25 / 6, "5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ru);
    Record r = indel("A", "AC", c.ru);
    d.encodeRecord(r);
    d.encodeRecord(r);
    EXPECT_EQ(r.ruLength, c.length);
    for (double f : {r.RU_A_r, r.RU_C_r, r.RU_G_r, r.RU_T_r}) EXPECT_DOUBLE_EQ(f, c.fraction);
    EXPECT_EQ(r.ruText, c.category);
    EXPECT_EQ(r.RU, d.indelEncoders.RU.code(c.category));
  }
}

TEST(FeatureEncoding, SetModelTakesTheMirrorMode) {
  struct Case {
    const char* name;
    uint64_t version;
    std::map<std::string, std::string> params;
    int mirror;
  };
  // Without a parameter, mirror is 2 from version 20220112 on and 0 before. A given parameter wins
  // even when it is not a number: "x" yields 0 for a new model, not the default 2.
  const Case cases[] = {{"old model", 20220111, {}, 0},
                        {"new model", 20220112, {}, 2},
                        {"parameter wins", 20220111, {{"mirror", "1"}}, 1},
                        {"parameter wins over new", 20230101, {{"mirror", "0"}}, 0},
                        {"blanks and sign", 20220111, {{"mirror", "  -3"}}, -3},
                        {"no digits", 20230101, {{"mirror", "x"}}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DNAModelData d;
    d.setModel(c.version, c.params, DNAModelData::defaultSnpFeatures(), DNAModelData::defaultIndelFeatures());
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.mirror, c.mirror);
  }
}

TEST(FeatureEncoding, DefaultListsResolveToColumns) {
  EXPECT_EQ(DNAModelData::commonFeatures().size(), 69u);
  ASSERT_EQ(DNAModelData::defaultSnpFeatures().size(), 71u);
  ASSERT_EQ(DNAModelData::defaultIndelFeatures().size(), 74u);
  // The 69 common features come first, so index 69 is the first SNP-only one; SNP adds 2 names and
  // INDEL 5.
  EXPECT_EQ(DNAModelData::defaultSnpFeatures()[69], "REF_ALT_inter");
  EXPECT_EQ(DNAModelData::defaultIndelFeatures().back(), "RU");
  DNAModelData d;
  d.setModel(20220112, {}, DNAModelData::defaultSnpFeatures(), DNAModelData::defaultIndelFeatures());
  ASSERT_EQ(d.snpColumns.size(), 71u);
  ASSERT_EQ(d.indelColumns.size(), 74u);
  int categorical = 0;
  for (const auto& c : d.snpColumns) categorical += c.categorical;
  EXPECT_EQ(categorical, 6);  // AC, DB, REF, ALT and the two combined texts
  EXPECT_EQ(d.snpColumns[0].index, 0);
  EXPECT_EQ(d.snpColumns[4].name, "SOR");
  // A column's index is not its place in the list: SOR is fifth in the list but has index 5, and
  // RU, last of 74, has 77.
  EXPECT_EQ(d.snpColumns[4].index, 5);
  EXPECT_TRUE(d.indelColumns.back().categorical);
  EXPECT_EQ(d.indelColumns.back().index, 77);
}

TEST(FeatureEncoding, ModelMayNameEveryExtractedFeature) {
  const VCFHeader header = vmodel_header();
  DNAModelData d;
  d.setModel(20220112, {}, {"MQ0", "GC", "QUAL"}, {"RU", "GC"});
  Record r = extract_line(d, header, "c\t10\t.\tA\tC\t30\t.\tMQ0=4;GC=0.375\tGT\t0/1");
  d.encodeRecord(r);
  std::vector<double> row;
  d.featureRow(r, row);
  // Values follow the order in which the model names its features, not the order in the VCF line.
  EXPECT_EQ(row, (std::vector<double>{4, 0.375, 30}));
  Record i = extract_line(d, header, "c\t10\t.\tAC\tA\t30\t.\tRU=C;GC=0.5\tGT\t0/1");
  d.encodeRecord(i);
  // The same vector is reused after holding three values; featureRow must replace them, not
  // append.
  d.featureRow(i, row);
  EXPECT_EQ(row, (std::vector<double>{31, 0.5}));
}

TEST(FeatureEncoding, UnknownFeatureNameKeepsTheEarlierColumns) {
  DNAModelData d;
  d.setModel(20220112, {}, {"QUAL", "DP"}, {"QUAL"});
  struct Case {
    const char* name;
    std::vector<std::string> snp, indel;
    size_t snpColumns;
  };
  // In the first case MQ9 stops the SNP list, so the two earlier SNP columns stay. In the second
  // the SNP list resolves and replaces them with one column before "nope" stops the INDEL list.
  const Case cases[] = {{"SNP list", {"QUAL", "MQ9"}, {"DP"}, 2}, {"INDEL list", {"FS"}, {"DP", "nope"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      d.setModel(20220111, {{"mirror", "1"}}, c.snp, c.indel);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("DNAModel: model file does not match the software version. You may "
                                               "want to use a newer software version."));
    }
    // Version and mirror are set before any name is resolved, so after the exception the object
    // has the new settings beside at least one old column list.
    EXPECT_EQ(d.version, 20220111u);
    EXPECT_EQ(d.mirror, 1);
    EXPECT_EQ(d.snpColumns.size(), c.snpColumns);
    ASSERT_EQ(d.indelColumns.size(), 1u);
    EXPECT_EQ(d.indelColumns[0].name, "QUAL");
  }
}

}  // namespace
