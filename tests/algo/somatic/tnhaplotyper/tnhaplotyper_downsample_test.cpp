// The contamination downsampling arithmetic: the allele ranking, the score,
// the target counts and which reads each mode removes.
#include "algo/somatic/tnhaplotyper/tnhaplotyper_downsample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Names = std::vector<std::pair<std::string, int>>;

// Pairs each allele name with its index into the counts. The order of the list is the order in
// which candidates are tried, which decides ties.
const Names kTwo{{"A", 0}, {"C", 1}};

TEST(TNhaplotyperDownsample, InformativeNeedsMoreThanPointTwoAndNoNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> row;
    int expected;
  };
  const Case cases[] = {
      {"gap of exactly 0.2", {-1.0, -0.8}, -1},
      {"gap above 0.2", {-1.0, -0.7}, 1},
      {"reference best", {-0.1, -3.0}, 0},
      {"alternate within 1e-6 of the reference stays second", {-1.0, -1.0 + 5e-7}, -1},
      {"third allele beats the second", {-3.0, -2.0, -1.0}, 2},
      {"NaN row", {nan, -1.0}, -1},
      {"NaN alternate", {-1.0, nan}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is the index of the winning allele, or -1 when no allele leads clearly enough.
    EXPECT_EQ(informative_allele(c.row.data(), static_cast<int>(c.row.size())), c.expected);
  }
  // The best stays the lower index on a tie within the margin.
  const double tie[] = {-1.0, -1.0 + 1e-6};
  EXPECT_EQ(bestTwoAlleles(tie, 2, 1e-6).best, 0);
  EXPECT_EQ(bestTwoAlleles(tie, 2, 1e-6).second, 1);
  // Index 1 leads by 0.01, far over the margin of 2e-6, so the two places swap.
  const double up[] = {-1.0, -0.99};
  EXPECT_EQ(bestTwoAlleles(up, 2, 2e-6).best, 1);
  EXPECT_EQ(bestTwoAlleles(up, 2, 2e-6).second, 0);
}

TEST(TNhaplotyperDownsample, ScoreIsWhatNeitherOneAlleleNorABalancedPairExplains) {
  // The smaller of two remainders counts: 50 and 48 leave 48 reads beyond the larger allele but
  // only 2 beyond a balanced pair, so the score is 2.
  EXPECT_EQ(contaminationScore({50, 48}, 98), 2);
  EXPECT_EQ(contaminationScore({3, 100}, 103), 3);
  EXPECT_EQ(contaminationScore({27, 3}, 30), 3);
  EXPECT_EQ(contaminationScore({10}, 10), 0);
}

TEST(TNhaplotyperDownsample, TenPercentOfThirtyTakesTheThreeAlternateReads) {
  const std::vector<int> counts{27, 3};
  // 0.1 of 30 is 3 reads. Taking them all from the second allele lowers the score from 3 to 0.
  EXPECT_EQ(contamination_target(counts, 30, 0.1, kTwo), (std::vector<int>{27, 0}));
  // 27 reference reads then 3 alternate ones interleaved.
  std::vector<int> best;
  for (int j = 0; j < 30; ++j) best.push_back(j % 10 == 5 ? 1 : 0);
  // When a whole allele goes, the choice of reads no longer matters, so both modes must agree.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const std::vector<bool> removed = contamination_removed(best, counts, {0, 3}, mode);
    for (int j = 0; j < 30; ++j) EXPECT_EQ(removed[j], best[j] == 1) << j;
  }
}

TEST(TNhaplotyperDownsample, NothingGoesWhenTheShareTruncatesToZeroOrNoCandidateScoresLower) {
  // 0.99 of one read truncates to 0, so nothing may be taken.
  EXPECT_EQ(contamination_target({1, 0}, 1, 0.99, kTwo), (std::vector<int>{1, 0}));
  EXPECT_EQ(contamination_target({0, 0}, 0, 0.5, kTwo), (std::vector<int>{0, 0}));
  // A balanced pair already scores 0: removing stays unchosen.
  EXPECT_EQ(contamination_target({10, 10}, 20, 0.1, kTwo), (std::vector<int>{10, 10}));
}

TEST(TNhaplotyperDownsample, CandidatesFollowTheNameOrderAndTiesKeepTheEarlier) {
  // Counts 20, 6, 5 (score 11) and four reads to go. By names A, C (allele
  // 2), G (allele 1): A+C gives 18,6,3 (9); C+C gives 20,6,1 (7); C+G gives
  // 20,4,3 and G+G 20,2,5, both 7 too late. In index order G+G would win.
  const std::vector<int> counts{20, 6, 5};
  // 0.13 of 31 is 4.03, truncated to the four reads.
  EXPECT_EQ(contamination_target(counts, 31, 0.13, {{"A", 0}, {"C", 2}, {"G", 1}}), (std::vector<int>{20, 6, 1}));
  EXPECT_EQ(contamination_target(counts, 31, 0.13, {{"A", 0}, {"G", 1}, {"C", 2}}), (std::vector<int>{20, 2, 5}));
}

TEST(TNhaplotyperDownsample, ModeZeroRemovesTheEarliestReadsOfAnAllele) {
  const std::vector<int> best{-1, 1, 0, 1, 1, 0, -1, 1};
  const std::vector<bool> removed = contamination_removed(best, {2, 4}, {1, 2}, 0);
  // Allele 0 loses read 2, and allele 1 loses reads 1 and 3 but keeps 4 and 7. Reads marked -1
  // stay.
  EXPECT_EQ(removed, (std::vector<bool>{false, true, true, true, false, false, false, false}));
}

// The selection-sampling hash written out independently: 32-bit two's
// complement throughout, remainders carrying the dividend's sign.
std::vector<bool> hash_selection(const std::vector<int>& best, const std::vector<int>& counts,
                                 std::vector<int> toRemove) {
  std::vector<bool> removed(best.size(), false);
  std::vector<int32_t> remaining(counts.begin(), counts.end()), seed(counts.size());
  for (size_t u = 0; u < counts.size(); ++u)
    seed[u] = static_cast<int32_t>(static_cast<uint32_t>(counts[u]) * 32719u + static_cast<uint32_t>(toRemove[u]));
  for (size_t j = 0; j < best.size(); ++j) {
    if (best[j] < 0) continue;
    const size_t u = static_cast<size_t>(best[j]);
    const int32_t q = remaining[u];
    // Counted down for each read of the allele, removed or not, so q is the number still to be
    // visited including this one. It stays at least 1 while counts agree with best.
    remaining[u] = q - 1;
    // Needed because x can be negative: it would pass the test below even with a target of 0 and
    // remove one read too many.
    if (toRemove[u] <= 0) continue;
    // Unsigned arithmetic wraps by definition, where signed overflow would be undefined. Only the
    // first step of an allele can wrap here: afterwards the seed is below 32749 in size and the
    // product stays near 1.07 billion.
    const uint32_t wrapped = static_cast<uint32_t>(seed[u]) * 32719u + 32722u;
    int32_t x = static_cast<int32_t>(wrapped);
    x = x % 32749;
    x = x % q;
    seed[u] = x;
    if (x < toRemove[u]) {
      removed[j] = true;
      --toRemove[u];
    }
  }
  return removed;
}

TEST(TNhaplotyperDownsample, ModeOneRemovesTheReadsTheWrappingHashSelects) {
  struct Case {
    const char* name;
    int counts0, counts1, remove0, remove1;
  };
  const Case cases[] = {
      {"three of thirty", 30, 4, 3, 0},
      {"large counts wrap negative", 70000, 100000, 5000, 17},
      {"every read of an allele", 5, 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> best;
    // Every third read goes to allele 1 until counts1 is used up or the reads end: 70000 and
    // 100000 give 113334 and 56666. The counts are therefore taken again from best.
    for (int k = 0; k < c.counts0 + c.counts1; ++k) best.push_back(k % 3 == 2 && k / 3 < c.counts1 ? 1 : 0);
    std::vector<int> counts{0, 0};
    for (int b : best) ++counts[b];
    // Inserted after the counting, where -1 would index outside counts.
    best.insert(best.begin() + 1, -1);
    const std::vector<int> toRemove{std::min(c.remove0, counts[0]), std::min(c.remove1, counts[1])};
    const std::vector<bool> removed = contamination_removed(best, counts, toRemove, 1);
    EXPECT_EQ(removed, hash_selection(best, counts, toRemove));
    int gone = 0;
    for (bool r : removed) gone += r;
    // Keeps the comparison from passing on two empty selections.
    EXPECT_GT(gone, 0);
    EXPECT_FALSE(removed[1]);
  }
}

}  // namespace
