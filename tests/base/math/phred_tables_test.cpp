// The Phred probability tables of the likelihood engines.
#include <gtest/gtest.h>

#include <cmath>

#include "base/math/phred_tables.h"

namespace {

TEST(PhredTables, ErrorProbabilities) {
  struct Case {
    int q;
    double p;
  };
  for (Case c : {Case{0, 1.0}, Case{10, 0.1}, Case{30, 1e-3}, Case{127, 1.9952623149688797e-13}}) {
    EXPECT_NEAR(qual_to_error_prob_table.get<double>()[c.q], c.p, c.p * 1e-14) << c.q;
    // the float table is computed in single precision throughout
    EXPECT_NEAR(qual_to_error_prob_table.get<float>()[c.q], c.p, c.p * 1e-6) << c.q;
  }
}

TEST(PhredTables, MatchToMatchByLargerAndSmallerQuality) {
  struct Case {
    int a, b;
    double p;
  };
  const Case cases[] = {
      {45, 45, 1 - 2 * std::pow(10.0, -4.5)},
      {40, 30, 1 - 1e-3 - 1e-4},
      {3, 3, 0.0},                    // 2 x 0.5 is not below 1
      {0, 0, 0.0},
      {100, 10, 1 - 0.1},             // past 80 apart the larger term is left out
      {90, 10, 1 - 0.1 - 1e-9},       // exactly 80 apart it still counts
      {254, 254, 1 - 2 * std::pow(10.0, -25.4)},
  };
  for (const Case& c : cases) {
    const size_t i = MatchToMatchProbTable::index(c.a, c.b);
    const MatchToMatchProbTable& table = match_to_match_prob_table();
    EXPECT_NEAR(table.get<double>()[i], c.p, 1e-15) << c.a << "," << c.b;
    EXPECT_EQ(table.get<float>()[i], static_cast<float>(table.d[i]));
  }
  EXPECT_EQ(MatchToMatchProbTable::kSize, 32640);
  EXPECT_EQ(MatchToMatchProbTable::index(254, 254), 32639u);
}

}  // namespace
