// The HiFi caller's repeat-length error model: both text formats, the lines
// it skips, extension to larger counts and the straight-line gap filling.
#include "algo/hifihp/repeat_model_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/hifihp/repeat_evidence.h"
#include "algo/hifihp/repeat_key.h"
#include "algo/hifihp/repeat_model_fit.h"

namespace {

uint32_t key(const char* unit, uint32_t count) { return *repeatKey(unit, count); }

RepeatModelTable load(const std::string& text, std::map<uint32_t, uint32_t>* largest = nullptr) {
  RepeatModelTable table;
  std::map<uint32_t, uint32_t> counts;
  EXPECT_TRUE(loadRepeatModel(text, table, counts));
  if (largest) *largest = counts;
  return table;
}

TEST(RepeatModelTable, ReadsTheTableFormatAndSkipsLinesItCannotKey) {
  std::map<uint32_t, uint32_t> largest;
  const RepeatModelTable t = load(
      "A\t4\t30\t31\t3:20.000000,4:0.500000,5:30,12:40,-1:7\n"
      "A\t4\t30\t31\t6:10\n"                    // same key: same vector
      "C\t5\t30\t31 4:10\n"                     // blank after the third number
      "N\t5\t30\t31\t4:10\n"                    // not ACGT
      "ACGTACGTACG\t5\t30\t31\t4:10\n"          // longer than a key holds
      "G\t300\t30\t31\t4:10\n"                  // more copies than a key holds
      "T\t6\t30\t31\t5:10,6:bad,7:10\n"         // a malformed pair ends the line
      "AC\t4\t30\t31\t4:1.5",                   // the last pair needs no line feed
      &largest);
  ASSERT_EQ(t.size(), 3u);
  const std::vector<double>& a = t.at(key("A", 4));
  ASSERT_EQ(a.size(), 12u);  // 3 x count; index 12 and -1 are ignored
  EXPECT_DOUBLE_EQ(a[3], -2.0);
  EXPECT_DOUBLE_EQ(a[4], -0.05);
  EXPECT_DOUBLE_EQ(a[5], -3.0);
  EXPECT_DOUBLE_EQ(a[6], -1.0);
  EXPECT_EQ(a[0], 0.0);
  const std::vector<double>& tt = t.at(key("T", 6));
  EXPECT_DOUBLE_EQ(tt[5], -1.0);
  EXPECT_EQ(tt[7], 0.0);
  EXPECT_DOUBLE_EQ(t.at(key("AC", 4))[4], -0.15);
  EXPECT_EQ(largest.size(), 3u);
  EXPECT_EQ(largest.at(repeat_key_unit_code(key("A", 4))), 4u);
}

TEST(RepeatModelTable, ReadsTheFourColumnFormatWhenNoColonAppears) {
  std::map<uint32_t, uint32_t> largest;
  const RepeatModelTable t = load("A 5 0 3\nA 5 -1 20\nA 5 99 20\nA 7 1 10\nGT 4 0 1.5\nQ 4 0 1\n", &largest);
  ASSERT_EQ(t.size(), 3u);
  const std::vector<double>& a5 = t.at(key("A", 5));
  ASSERT_EQ(a5.size(), 15u);
  EXPECT_DOUBLE_EQ(a5[5], -0.3);
  EXPECT_DOUBLE_EQ(a5[4], -2.0);
  EXPECT_DOUBLE_EQ(t.at(key("A", 7))[8], -1.0);
  EXPECT_DOUBLE_EQ(t.at(key("GT", 4))[4], -0.15);
  // A largest count per unit: 7 for A, whatever the offsets.
  EXPECT_EQ(largest.at(repeat_key_unit_code(key("A", 5))), 7u);
}

TEST(RepeatModelTable, FillsGapsOnStraightLinesAndContinuesTheSlope) {
  // Known at c = 10 and c - 3 = 7 (downward) and at 12 (upward); a value 0
  // (Phred 0) is a gap like any other.
  RepeatModelTable t = load("A\t10\t30\t31\t7:40,10:1,12:31,13:0\n");
  std::map<uint32_t, uint32_t> largest = {{repeat_key_unit_code(key("A", 10)), 50}};
  completeRepeatModel(t, largest);
  const std::vector<double>& v = t.at(key("A", 10));
  ASSERT_EQ(v.size(), 30u);
  const double step = (-4.0 - -0.1) / 3;  // per copy from c down to 7
  EXPECT_NEAR(v[9], -0.1 + step, 1e-12);
  EXPECT_NEAR(v[8], -0.1 + 2 * step, 1e-12);
  for (int k = 6; k >= 0; --k) EXPECT_NEAR(v[k], -4.0 + (7 - k) * step, 1e-9) << k;
  EXPECT_NEAR(v[11], (-0.1 + -3.1) / 2, 1e-12);
  for (int k = 13; k < 30; ++k) EXPECT_NEAR(v[k], -3.1 + (k - 12) * (-3.1 - v[11]), 1e-9) << k;
  EXPECT_DOUBLE_EQ(v[10], -0.1);
}

TEST(RepeatModelTable, ExtendsAUnitToFiftyCopiesAsShiftedCopies) {
  std::map<uint32_t, uint32_t> largest;
  RepeatModelTable t = load("C\t12\t30\t31\t11:20,12:1,13:20\n", &largest);
  completeRepeatModel(t, largest);
  EXPECT_EQ(t.size(), 39u);  // counts 12 to 50
  EXPECT_EQ(t.count(key("C", 51)), 0u);
  const std::vector<double>& base = t.at(key("C", 12));
  for (uint32_t L : {13u, 30u, 50u}) {
    SCOPED_TRACE(L);
    const std::vector<double>& v = t.at(key("C", L));
    ASSERT_EQ(v.size(), 3u * L);
    EXPECT_DOUBLE_EQ(v[L], -0.1);
    EXPECT_DOUBLE_EQ(v[L - 1], -2.0);
    EXPECT_DOUBLE_EQ(v[L + 1], -2.0);
    // Gaps filled: both flanks fall on from the peak.
    EXPECT_LT(v[L - 3], v[L - 2]);
    EXPECT_LT(v[L + 3], v[L + 2]);
    EXPECT_DOUBLE_EQ(v[L + 5], base[17]);
  }
  // A unit already at 50 copies gets nothing new.
  RepeatModelTable big = load("G\t50\t30\t31\t50:1\n", &largest);
  completeRepeatModel(big, largest);
  EXPECT_EQ(big.size(), 1u);
}

TEST(RepeatModelTable, LookupPastTheEndGivesTheLastValue) {
  RepeatModelTable t = load("A 4 0 1\nA 4 7 50\n");
  const uint32_t k = key("A", 4);
  ASSERT_NE(repeat_model_value(t, k, 4), nullptr);
  EXPECT_DOUBLE_EQ(*repeat_model_value(t, k, 4), -0.1);
  EXPECT_DOUBLE_EQ(*repeat_model_value(t, k, 11), -5.0);
  EXPECT_DOUBLE_EQ(*repeat_model_value(t, k, 200), -5.0);
  EXPECT_EQ(repeat_model_value(t, key("A", 5), 4), nullptr);
}

TEST(RepeatModelTable, LoadsWhatRepeatModelWrites) {
  // Statistics that RepeatModel fits: 1000 reads at c = 8 of unit A, with
  // 5 % one copy short and 3 % one copy long.
  RepeatModelStats stats;
  std::vector<uint32_t>& h = stats[key("A", 8)];
  h.assign(24, 0);
  h[7] = 50;
  h[8] = 920;
  h[9] = 30;
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  write_repeat_model(out, stats, 1.5, 100);
  std::fclose(out);
  const std::string text(buf, size);
  std::free(buf);
  ASSERT_NE(text.find("A\t8\t"), std::string::npos) << text;
  std::map<uint32_t, uint32_t> largest;
  const RepeatModelTable t = load(text, &largest);
  const std::vector<double>& v = t.at(key("A", 8));
  EXPECT_NEAR(v[8], std::log10(0.92), 1e-6);
  EXPECT_NEAR(v[7], std::log10(0.05), 1e-6);
  EXPECT_NEAR(v[9], std::log10(0.03), 1e-6);
  // Its reverse-complement family member comes along.
  EXPECT_EQ(t.count(key("T", 8)), 1u);
}

}  // namespace
