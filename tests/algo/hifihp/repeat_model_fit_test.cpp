/*
 * Checks the path from a histogram of observed copy counts to the written model: choosing the
 * range of usable bins, deriving start caps from the neighbours of the reference count, searching
 * for better caps and printing the line. One worked example is followed through with its numbers,
 * and its histogram returns in later tests as the known answer. The writers print to a FILE, so
 * their output is captured in memory and compared as text.
 */
#include "algo/hifihp/repeat_model_fit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "algo/hifihp/repeat_key.h"
#include "algo/repeat/repeat_fit.h"

namespace {

// A histogram of 3 x L x c bins with `bins` from index `from` on.
std::vector<uint32_t> histogram(uint32_t L, uint32_t c, uint32_t from, const std::vector<uint32_t>& bins) {
  std::vector<uint32_t> h(size_t(3) * L * c, 0);
  // Bin i counts the reads that show i copies. Nothing checks the bounds, so from + bins.size()
  // must stay within 3 x L x c; the example fills bins 9 to 15 of 36.
  for (size_t i = 0; i < bins.size(); ++i) h[from + i] = bins[i];
  return h;
}

// What a writer puts into a FILE, as text.
template <class Write>
std::string written(Write write) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  write(f);
  // The stream must be closed before buf and len are read, as open_memstream brings them up to
  // date only on a flush or close. The buffer is then the caller's to free.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// The example: family A at c = 12, min_decay 1.5.
const std::vector<uint32_t> kExample = histogram(1, 12, 9, {5, 40, 400, 6000, 200, 15, 3});

TEST(RepeatModelFit, WorkedExample) {
  std::optional<RepeatRange> range = repeat_fit_range(kExample, 12, 1.5, 100);
  ASSERT_TRUE(range.has_value());
  // Bins 9 and 15 would pass the decay of 1.5 (5 x 1.5 is below 40, 3 x 1.5 below 15), but they
  // hold fewer than 10 reads, so the range stops at 10 and 14. Its total is 40 + 400 + 6000 + 200
  // + 15 = 6655.
  EXPECT_EQ(range->lo, 10u);
  EXPECT_EQ(range->hi, 14u);
  EXPECT_EQ(range->t, 6655u);
  const GapQualStart start = start_gap_quals(1, 12, range->t, kExample[13], kExample[11]);
  EXPECT_NEAR(start.ins_rate, 0.0027522, 5e-8);
  EXPECT_NEAR(start.del_rate, 0.0055214, 5e-8);
  int ins = 0, del = 0;
  repeat_start_caps(1, kExample, 12, *range, ins, del);
  // As Phred values the two start rates are 25.6 and 22.6; the caps are these with the fraction
  // dropped.
  EXPECT_EQ(ins, 25);
  EXPECT_EQ(del, 22);
  // Each value printed is -10 log10 of the bin's share of range->t: 6000 / 6655 gives 0.449968 for
  // 12 copies.
  const RepeatModelLine line{12, *range, ins, del};
  EXPECT_EQ(written([&](FILE* f) { write_repeat_model_line(f, "A", kExample, line); }),
            "A\t12\t25\t22\t10:22.210881,11:12.210881,12:0.449968,13:15.221181,14:26.470568\n");
  // The same histogram has no range once 7000 reads are asked for, as it holds fewer in all.
  EXPECT_FALSE(repeat_fit_range(kExample, 12, 1.5, 7000).has_value());
}

// Each failing row changes one neighbour of the peak in the shape that passes. The decay limit is
// inclusive: 4000 x 1.5 equals 6000 and is fitted, while 4001 x 1.5 is 6001.5 and is refused.
TEST(RepeatModelFit, RangesNeedEvidenceOnBothSides) {
  struct Case {
    const char* name;
    std::vector<uint32_t> bins;  // from count 10 on, c = 12
    bool fitted;
  };
  const Case cases[] = {
      {"the example's shape", {40, 400, 6000, 200, 15}, true},
      {"c - 1 under 10 reads", {40, 9, 6000, 200, 15}, false},
      {"c + 1 under 10 reads", {40, 400, 6000, 9, 15}, false},
      {"h[c + 1] x 1.5 above h[c]", {40, 400, 6000, 4001, 15}, false},
      {"h[c - 1] x 1.5 above h[c]", {40, 4001, 6000, 200, 15}, false},
      {"h[c + 1] x 1.5 exactly h[c]", {40, 400, 6000, 4000, 15}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repeat_fit_range(histogram(1, 12, 10, c.bins), 12, 1.5, 100).has_value(), c.fitted);
  }
}

RepeatModelStats stats_of(const std::string& unit, uint32_t c, const std::vector<uint32_t>& h) {
  RepeatModelStats s;
  s[*repeatKey(unit, c)] = h;
  return s;
}

// The model lines as (unit, the rest of the line).
std::vector<std::pair<std::string, std::string>> model_lines(const RepeatModelStats& stats) {
  std::istringstream in(written([&](FILE* f) { write_repeat_model(f, stats, 1.5, 100); }));
  std::vector<std::pair<std::string, std::string>> out;
  // The second part keeps its leading tab, so lines of different units can be compared whole.
  for (std::string l; std::getline(in, l);) out.emplace_back(l.substr(0, l.find('\t')), l.substr(l.find('\t')));
  return out;
}

TEST(RepeatModelFit, EveryMemberOfTheFamilyGetsTheLine) {
  // A key of T counts for the family A.
  auto lines = model_lines(stats_of("T", 12, kExample));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "A");
  EXPECT_EQ(lines[1].first, "T");
  EXPECT_EQ(lines[0].second, lines[1].second);
  // The family of GT holds its rotation TG, its reverse complement AC and that one's rotation CA,
  // hence four lines.
  lines = model_lines(stats_of("GT", 12, histogram(2, 12, 9, {5, 40, 400, 6000, 200, 15, 3})));
  ASSERT_EQ(lines.size(), 4u);
  std::string units;
  for (const auto& l : lines) {
    units += l.first + " ";
    EXPECT_EQ(l.second, lines[0].second);
  }
  EXPECT_EQ(units, "AC CA GT TG ");
}

TEST(RepeatModelFit, KeysOfOneFamilyAddUp) {
  RepeatModelStats s = stats_of("A", 12, histogram(1, 12, 9, {5, 20, 200, 3000, 100, 10, 3}));
  // Bin by bin the two histograms add up to kExample, for instance 10 + 5 = 15 reads at 14 copies.
  s[*repeatKey("T", 12)] = histogram(1, 12, 9, {0, 20, 200, 3000, 100, 5, 0});
  const auto lines = model_lines(s);
  ASSERT_EQ(lines.size(), 2u);
  // The same numbers as the example: 40, 400, 6000, 200 and 15 reads.
  EXPECT_NE(lines[0].second.find("\t10:22.210881,11:12.210881,12:0.449968,13:15.221181,14:26.470568"),
            std::string::npos)
      << lines[0].second;
}

TEST(RepeatModelFit, SearchEndsAtALocalMinimumWithinBounds) {
  struct Case {
    const char* unit;
    std::vector<uint32_t> h;
    uint32_t c;
  };
  const Case cases[] = {
      {"A", kExample, 12},
      {"AC", histogram(2, 6, 4, {30, 2000, 20000, 1500, 40}), 6},
      // Slips on a third of the reads: the closed form lies below 10.
      {"AC", histogram(2, 4, 3, {100, 150, 100}), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    std::optional<RepeatRange> range = repeat_fit_range(c.h, c.c, 1.5, 100);
    ASSERT_TRUE(range.has_value());
    const RepeatModelLine line = fit_repeat_line(c.unit, c.h, c.c, *range);
    EXPECT_GE(line.ins, 10);
    EXPECT_LE(line.ins, 254);
    EXPECT_GE(line.del, 10);
    EXPECT_LE(line.del, 254);
    const std::vector<double> target = repeat_target(c.h, *range);
    RepeatStat::SimReadSet sims(c.unit, int(c.c), int(range->lo), int(range->hi));
    std::vector<double> d;
    ASSERT_TRUE(sims.predictLengths(line.ins, line.del, d));
    // The error is taken before the moves below, because they reuse d for their own predictions.
    const double here = sims.lengthError(d, target);
    const int moves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& m : moves) {
      // A neighbour for which no prediction can be made, as may happen at the edge of the allowed
      // caps, does not count against the minimum.
      if (!sims.predictLengths(line.ins + m[0], line.del + m[1], d)) continue;
      EXPECT_GE(sims.lengthError(d, target), here) << "neighbour " << m[0] << "," << m[1];
    }
    int ins0 = 0, del0 = 0;
    repeat_start_caps(int(std::string(c.unit).size()), c.h, c.c, *range, ins0, del0);
    ASSERT_TRUE(sims.predictLengths(ins0, del0, d));
    // The search may stay at its closed-form start but must not end with a larger error.
    EXPECT_LE(here, sims.lengthError(d, target));
  }
}

TEST(RepeatModelFit, DetailLinesAndEmptyTables) {
  RepeatModelStats s;
  s[*repeatKey("A", 5)] = histogram(1, 5, 4, {3, 7});
  // A key with 24 zero bins still gets its line, ending after the count with no tab; bins of zero
  // reads are not listed.
  s[*repeatKey("AC", 4)] = std::vector<uint32_t>(24, 0);
  EXPECT_EQ(written([&](FILE* f) { write_repeat_model_detail(f, s); }), "A\t5\t4:3,5:7\nAC\t4\n");
  EXPECT_EQ(written([&](FILE* f) { write_repeat_model_detail(f, RepeatModelStats()); }), "");
  EXPECT_EQ(written([&](FILE* f) { write_repeat_model(f, RepeatModelStats(), 1.5, 100); }), "");
}

}  // namespace
