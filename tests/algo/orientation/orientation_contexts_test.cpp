/*
 * Checks the tables for three-base contexts: base codes, complements, the fixed order of the 64
 * contexts, and the 32 that stand for both strands. Keys built on these join a context, an
 * alternate base and a read orientation. canonical_context and partner_alt_key must agree with
 * reverse_complement, or the two strands' views would not meet.
 */
#include "algo/orientation/orientation_contexts.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orientation;

TEST(OrientationContexts, BaseIndexOfEveryLetterKind) {
  struct Case {
    char c;
    int index;
  } cases[] = {{'A', 0}, {'a', 0}, {'C', 1}, {'c', 1}, {'G', 2}, {'g', 2}, {'T', 3}, {'t', 3}, {'N', 4},
               {'n', 4}, {'D', 5}, {'d', 5}, {'x', 78}, {'U', 78}, {'\0', 78}, {'\xff', 78}, {'-', 78}};
  // '\xff' is negative where char is signed, so a table lookup needs an unsigned index to give it
  // 78.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(1, k.c));
    EXPECT_EQ(base_index(k.c), k.index);
  }
}

TEST(OrientationContexts, ComplementsAndReverseComplements) {
  EXPECT_EQ(reverse_complement("ACGTN"), "NACGT");
  EXPECT_EQ(reverse_complement("acgtnd"), "NNACGT");
  EXPECT_EQ(reverse_complement("ACG"), "CGT");
  EXPECT_EQ(reverse_complement(""), "");
  // Outside A, C, G, T, N, D there is no complement; N stands for it.
  EXPECT_EQ(complement_base('x'), 'N');
  EXPECT_EQ(reverse_complement("AxT"), "ANT");
}

TEST(OrientationContexts, AllContextsInOrder) {
  const auto& all = all_contexts();
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all[0], "AAA");
  EXPECT_EQ(all[1], "AAC");
  // The first base counts 16, the middle 4 and the last 1, with A, C, G, T as 0 to 3: ACA is 4.
  EXPECT_EQ(all[4], "ACA");
  EXPECT_EQ(all[63], "TTT");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// Of a context and its reverse complement the alphabetically first is canonical, so TGA goes to
// TCA. A middle base is never its own complement, so no context pairs with itself and 64 / 2 = 32
// remain.
TEST(OrientationContexts, CanonicalContextsExactly) {
  const std::vector<std::string> expected = {"AAA", "AAC", "AAG", "AAT", "ACA", "ACC", "ACG", "ACT",
                                             "AGA", "AGC", "AGG", "ATA", "ATC", "ATG", "CAA", "CAC",
                                             "CAG", "CCA", "CCC", "CCG", "CGA", "CGC", "CTA", "CTC",
                                             "GAA", "GAC", "GCA", "GCC", "GGA", "GTA", "TAA", "TCA"};
  EXPECT_EQ(canonical_contexts(), expected);
  EXPECT_EQ(canonical_context("ACG"), "ACG");
  EXPECT_EQ(canonical_context("CGT"), "ACG");
  EXPECT_EQ(canonical_context("TGA"), "TCA");
  EXPECT_EQ(canonical_context("TTT"), "AAA");
  for (const std::string& c : all_contexts()) {
    SCOPED_TRACE(c);
    const std::string& k = canonical_context(c);
    EXPECT_TRUE(k == c || k == reverse_complement(c));
    EXPECT_EQ(k, canonical_context(reverse_complement(c)));
  }
  EXPECT_EQ(canonical_context("ANG"), "");
  EXPECT_EQ(canonical_context("acg"), "");
}

// A key's place is 6 x context + 2 x alternate + orientation; AAA_T_F2R1 is 0 + 2 x 2 + 1 = 5.
TEST(OrientationContexts, AltKeys) {
  const auto& all = all_alt_keys();
  ASSERT_EQ(all.size(), 384u);
  EXPECT_EQ(all[0], "AAA_C_F1R2");
  EXPECT_EQ(all[1], "AAA_C_F2R1");
  EXPECT_EQ(all[2], "AAA_G_F1R2");
  EXPECT_EQ(all[5], "AAA_T_F2R1");
  EXPECT_EQ(all[6], "AAC_C_F1R2");  // AAC's middle base is A: its first alt is C
  EXPECT_EQ(all[383], "TTT_G_F2R1");
  const auto& canonical = canonical_alt_keys();
  ASSERT_EQ(canonical.size(), 192u);
  EXPECT_EQ(canonical[0], "AAA_C_F1R2");
  EXPECT_EQ(canonical[191], "TCA_T_F2R1");
  for (const std::string& key : all) EXPECT_NE(key[4], key[1]) << key;
}

// ACG becomes CGT, T becomes A and F1R2 becomes F2R1; doing it twice gives the first key back.
TEST(OrientationContexts, PartnerKeyIsTheOtherStrandsView) {
  EXPECT_EQ(partner_alt_key("ACG_T_F1R2"), "CGT_A_F2R1");
  EXPECT_EQ(partner_alt_key("CGT_A_F2R1"), "ACG_T_F1R2");
  EXPECT_EQ(partner_alt_key("AAA_C_F2R1"), "TTT_G_F1R2");
  // Every canonical key's partner is one of the other 192 keys.
  for (const std::string& key : canonical_alt_keys()) {
    const std::string p = partner_alt_key(key);
    EXPECT_NE(std::find(all_alt_keys().begin(), all_alt_keys().end(), p), all_alt_keys().end()) << key;
    EXPECT_EQ(std::find(canonical_alt_keys().begin(), canonical_alt_keys().end(), p), canonical_alt_keys().end())
        << key;
  }
}
