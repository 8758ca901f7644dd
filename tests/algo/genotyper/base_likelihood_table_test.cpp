// The genotype order and the base-likelihood rows of the pileup genotyper,
// its phmm_param parser and its allele order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "algo/calling/allele_count.h"
#include "algo/genotyper/base_likelihood_table.h"
#include "algo/genotyper/genotyper.h"

namespace {

std::string genotype_text(const std::vector<int>& counts) {
  std::string s;
  for (int b = 0; b < 4; ++b) s += std::string(counts[b], "ACGT"[b]);
  return s;
}

TEST(GenotypeOrder, FollowsTheVcfOrderOfEveryPloidy) {
  std::vector<std::string> diploid;
  for (const auto& g : enumerate_genotypes(2, 4)) diploid.push_back(genotype_text(g));
  EXPECT_EQ(diploid, (std::vector<std::string>{"AA", "AC", "CC", "AG", "CG", "GG", "AT", "CT", "GT", "TT"}));
  for (int ploidy = 1; ploidy <= 5; ++ploidy) {
    SCOPED_TRACE(ploidy);
    auto all = enumerate_genotypes(ploidy, 4);
    EXPECT_EQ(all.size(), binomial_u64(ploidy + 3, 3));
    // The calling core's index of the same counts is the position here.
    GenotypeIndex gi(4);
    for (size_t i = 0; i < all.size(); ++i) {
      for (int b = 0; b < 4; ++b) gi.set(b, all[i][b]);
      gi.recalc();
      EXPECT_EQ(gi.index, static_cast<int>(i)) << genotype_text(all[i]);
    }
  }
}

class DiploidTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    table = new BaseLikelihoodTable();
    table->init(2, 17, 1);
  }
  static void TearDownTestSuite() { delete table; }
  static BaseLikelihoodTable* table;
};
BaseLikelihoodTable* DiploidTable::table = nullptr;

TEST_F(DiploidTable, HoldsEveryQualityPairInEvenRows) {
  EXPECT_EQ(table->genotypeCount, 10);
  EXPECT_EQ(table->bytes(), 83968000u);
  for (int ploidy : {1, 3, 4}) {
    SCOPED_TRACE(ploidy);
    BaseLikelihoodTable t;
    t.init(ploidy, 17, 1);
    EXPECT_EQ(t.genotypeCount, ploidy == 1 ? 4 : ploidy == 3 ? 20 : 36);
    EXPECT_FALSE(t.hasPairs());
    // The padding past the 35 genotypes of ploidy 4 adds nothing.
    if (ploidy == 4) {
      EXPECT_EQ(t.single(30, 2)[35], 0.0);
    }
    // Other ploidies trust the molecule: no library substitution.
    EXPECT_LT(t.single(60, 0)[ploidy], -5.9);
  }
}

TEST_F(DiploidTable, RowsWeighBasesByQualityAndGenotype) {
  // A at q30: AA best, AC half as likely, CC at the error rate.
  const double* a30 = table->single(30, 0);
  EXPECT_NEAR(a30[0], std::log10(0.9999 * 0.999 + 0.0001 / 3 * 0.001 / 3 * 3), 1e-9);
  EXPECT_NEAR(a30[1] - a30[0], std::log10(0.5), 0.001);
  EXPECT_LT(a30[2], a30[0] - 2.9);
  EXPECT_GT(a30[2], a30[0] - 3.6);
  // Higher quality separates further.
  EXPECT_LT(table->single(40, 0)[2], a30[2]);
}

TEST_F(DiploidTable, MatesOfOneFragmentShareOneSubstitutionDraw) {
  // An absent mate base leaves the evidence of the other alone.
  for (int b = 0; b < 4; ++b)
    for (int g = 0; g < 10; ++g) {
      EXPECT_DOUBLE_EQ(table->pair(30, 0, 0, b)[g], table->single(30, 0)[g]);
      EXPECT_DOUBLE_EQ(table->pair(0, 35, b, 2)[g], table->single(35, 2)[g]);
    }
  // Two agreeing q40 bases cannot outweigh one library substitution.
  const double* cc = table->pair(40, 40, 1, 1);
  EXPECT_NEAR(cc[0] - cc[2], std::log10(0.0001 / 3), 0.05);
  EXPECT_LT(2 * (table->single(40, 1)[0] - table->single(40, 1)[2]), cc[0] - cc[2] - 3);
}

TEST(PhmmParams, ItemsNeedANameAValueAndNothingAfterIt) {
  struct Case {
    std::string text;
    bool ok;
    std::map<std::string, double> values;
  };
  const Case cases[] = {
      {"indelGCP=12,indelGOP=40", true, {{"indelGCP", 12}, {"indelGOP", 40}}},
      {"indelGOP=40,", true, {{"indelGOP", 40}}},
      {"a=1,a=2.5", true, {{"a", 2.5}}},
      {"=3", true, {{"", 3}}},
      {"", true, {}},
      {"indelGOP", false, {}},
      {"indelGOP=", false, {}},
      {"indelGOP=,x=1", false, {}},
      {"indelGOP=4x", false, {}},
      {"x,y=2", false, {}},
      {",a=1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::map<std::string, double> got;
    EXPECT_EQ(parse_phmm_params(c.text, got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.values);
    }
  }
}

TEST(AlleleOrder, ComparesBytesThenPutsTheShorterFirst) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {{"AC", "AG", true}, {"AG", "AC", false}, {"A", "AC", true}, {"AC", "A", false},
                        {"", "A", true},    {"AC", "AC", false}, {"T", "AA", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(allele_less(Allele(c.a, static_cast<int>(std::strlen(c.a))), Allele(c.b, static_cast<int>(std::strlen(c.b)))),
              c.less);
  }
}

}  // namespace
