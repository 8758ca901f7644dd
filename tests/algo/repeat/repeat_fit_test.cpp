// The gap-quality fitting of RepeatStat: unit classes, the starting
// estimate, which rows get a fit, that every fit is a local minimum of the
// length error within 10..254, and the table's layout.
#include "algo/repeat/repeat_fit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/printed_test_util.h"

namespace {

using Counts = RepeatStat::Counts;

Counts row(uint64_t ref, uint64_t ins1, uint64_t del1, uint64_t ins2 = 0, uint64_t del2 = 0) {
  Counts c;
  c.c[1] = ref;
  c.c[2] = ins1;
  c.c[3] = ins2;
  c.c[9] = del1;
  c.c[10] = del2;
  return c;
}

std::string table_text(const RepeatStat::StatMap& stats) {
  return printed([&](FILE* f) { write_gap_qual_table(f, stats); });
}

TEST(RepeatUnitClass, HoldsRotationsAndReverseComplements) {
  struct Case {
    std::string unit;
    std::set<std::string> members;
  };
  const Case cases[] = {
      {"AC", {"AC", "CA", "GT", "TG"}},
      {"TG", {"AC", "CA", "GT", "TG"}},
      {"AAG", {"AAG", "AGA", "GAA", "CTT", "TCT", "TTC"}},
      {"TTC", {"AAG", "AGA", "GAA", "CTT", "TCT", "TTC"}},
      {"A", {"A", "T"}},
      {"AT", {"AT", "TA"}},
      {"AN", {"AN", "NA", "NT", "TN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(repeat_unit_class(c.unit), c.members);
  }
}

TEST(GapQualStart, ConvergesToTheClosedFormRates) {
  const GapQualStart s = start_gap_quals(1, 12, 10000, 200, 300);
  EXPECT_EQ(s.iterations, 4);
  EXPECT_NEAR(s.ins_rate, 0.0017526, 5e-7);
  EXPECT_NEAR(s.del_rate, 0.0026314, 5e-7);
  EXPECT_EQ(s.insQ, 27);
  EXPECT_EQ(s.delQ, 25);
  // Rates too high for quality 10 (here beyond any rate) start the climb at 10.
  const GapQualStart high = start_gap_quals(1, 2, 100, 40, 40);
  EXPECT_EQ(high.insQ, 10);
  EXPECT_EQ(high.delQ, 10);
}

TEST(RepeatFitRows, PoolsSparseRowsAndNeedsOneUnitChanges) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, Counts>> rows;  // copy count -> row
    std::vector<int> fitted;                   // copy counts fitted
    uint64_t lastTotal;                        // observations of the last fitted row
  };
  std::vector<std::pair<int, Counts>> pooling;
  for (int n = 5; n <= 12; ++n) pooling.push_back({n, row(10000, 20, 30)});
  pooling.push_back({13, row(3960, 20, 20)});
  pooling.push_back({14, row(1000, 5, 5)});
  pooling.push_back({30, row(0, 7, 7)});  // no reference-length reads, still pooled
  std::vector<std::pair<int, Counts>> longOnes = {{20, row(20000, 50, 50)}, {21, row(20000, 50, 50)}};
  const Case cases[] = {
      {"rows 5 to 12 one by one, row 13 takes the rest", pooling, {5, 6, 7, 8, 9, 10, 11, 12, 13}, 4000 + 1010 + 14},
      {"nine one-unit insertions are not enough", {{8, row(1000000, 9, 50)}}, {}, 0},
      {"nine one-unit deletions are not enough", {{8, row(1000000, 50, 9)}}, {}, 0},
      {"ten of each are", {{8, row(1000000, 10, 10)}}, {8}, 1000020},
      {"10000 observations do not pool", {{4, row(9980, 10, 10)}, {5, row(20000, 10, 10)}}, {4, 5}, 20020},
      {"copy counts above 20 are not fitted", longOnes, {20}, 20100},
      {"a row without reference-length reads is passed over", {{3, row(0, 50, 50)}, {4, row(20000, 10, 10)}}, {4},
       20020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Counts> table(100);
    for (const auto& [n, r] : c.rows) table[size_t(n - 1)] = r;
    std::vector<int> fitted;
    uint64_t last = 0;
    for (const RepeatFitRow& f : repeat_rows_to_fit(table)) {
      fitted.push_back(f.count);
      last = f.row.total();
    }
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_EQ(last, c.lastTotal);
  }
}

TEST(SimReadSet, PredictsADistributionOnlyWithinTheQualityRange) {
  RepeatStat::SimReadSet set("A", 3, 7);
  std::vector<double> p = {42};
  for (auto [ins, del] : {std::pair{9, 30}, {30, 9}, {255, 30}, {30, 255}}) {
    EXPECT_FALSE(set.predictLengths(ins, del, p));
    EXPECT_EQ(p, std::vector<double>{42});
  }
  ASSERT_TRUE(set.predictLengths(30, 20, p));
  ASSERT_EQ(p.size(), 15u);
  double sum = 0;
  for (double x : p) sum += x;
  EXPECT_NEAR(sum, 1, 1e-9);
  // Fewer than 0 copies cannot be: those places stay empty.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[size_t(i)], 0) << i;
  EXPECT_GT(p[7], 0.9);
  // A lower deletion cap makes deletions likelier than insertions.
  EXPECT_GT(p[6], p[8]);
  std::vector<double> q;
  ASSERT_TRUE(set.predictLengths(20, 30, q));
  EXPECT_GT(q[8], q[6]);
}

// Rows with the given one-unit rates fitted at several copy counts: every fit
// lies in 10..254 and none of its four neighbours has a strictly lower error.
TEST(SimReadSet, EveryFitIsALocalMinimum) {
  struct Case {
    std::string unit;
    int count;
    Counts counts;
  };
  const Case cases[] = {
      {"A", 12, row(10000, 200, 300)},        {"A", 4, row(50000, 60, 40, 5, 2)},
      {"AC", 6, row(30000, 100, 150, 10, 20)}, {"AAG", 5, row(20000, 15, 12)},
      {"A", 10, row(400, 40, 40, 10, 10)},    // rates above what quality 10 gives
      {"C", 20, row(10000000, 10, 10)},        // far below quality 40
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit + " x" + std::to_string(c.count));
    std::vector<Counts> table(100);
    table[size_t(c.count - 1)] = c.counts;
    const std::vector<RepeatStat::GapQualFit> fits = fit_repeat_class(c.unit, table);
    ASSERT_EQ(fits.size(), 1u);
    const RepeatStat::GapQualFit& f = fits[0];
    EXPECT_EQ(f.count, c.count);
    EXPECT_GE(f.insQ, 10);
    EXPECT_LE(f.insQ, 254);
    EXPECT_GE(f.delQ, 10);
    EXPECT_LE(f.delQ, 254);
    RepeatStat::SimReadSet set(c.unit, c.count, 7);
    const std::vector<double> observed = observed_lengths(c.counts);
    std::vector<double> p;
    ASSERT_TRUE(set.predictLengths(f.insQ, f.delQ, p));
    const double e = set.lengthError(p, observed);
    const int moves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& m : moves) {
      if (!set.predictLengths(f.insQ + m[0], f.delQ + m[1], p)) continue;
      EXPECT_GE(set.lengthError(p, observed), e) << m[0] << "," << m[1];
    }
  }
}

TEST(GapQualTable, WritesEveryMemberOfAClassAlike) {
  RepeatStat::StatMap stats;
  stats["AC"] = std::vector<Counts>(100);
  stats["AC"][5] = row(20000, 60, 90);
  stats["GT"] = std::vector<Counts>(100);
  stats["GT"][5] = row(10000, 30, 45);
  stats["GT"][7] = row(5000, 5, 5);  // pooled alone, too few changes
  stats["AAG"] = std::vector<Counts>(100);
  stats["AAG"][3] = row(30000, 3, 50);  // too few insertions: no fit, no lines
  const std::string text = table_text(stats);
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> units, values;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    units.push_back(line.substr(0, tab));
    values.push_back(line.substr(tab + 1));
  }
  EXPECT_EQ(units, (std::vector<std::string>{"AC", "CA", "GT", "TG"})) << text;
  for (const std::string& v : values) EXPECT_EQ(v, values[0]);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values[0].substr(0, 2), "6\t");
  // The class table is the sum of its units' rows: AC alone with the summed
  // counts fits the same.
  RepeatStat::StatMap summed;
  summed["CA"] = std::vector<Counts>(100);
  summed["CA"][5] = row(30000, 90, 135);
  summed["CA"][7] = row(5000, 5, 5);
  EXPECT_EQ(table_text(summed), text);
}

TEST(GapQualTable, ATableWithoutAcceptedSitesIsEmpty) {
  EXPECT_EQ(table_text({}), "");
  RepeatStat::StatMap stats;
  stats["A"] = std::vector<Counts>(100);
  EXPECT_EQ(table_text(stats), "");
}

}  // namespace
