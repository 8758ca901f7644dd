// The arithmetic of contamination downsampling: the score of a count
// vector, the targets the removal aims at, and the seeded draw held against
// an independent script of the same arithmetic.
#include "algo/somatic/tnhaplotyper2/tnhaplotyper2_downsample.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace {

using Sorted = std::vector<std::pair<std::string, int>>;

TEST(TNhaplotyper2Downsample, TheScoreIsWhatTwoAllelesLeaveOver) {
  struct Case {
    std::vector<int> counts;
    unsigned total;
    int score;
  };
  const Case cases[] = {
      {{40, 3}, 43, 3},       // homozygous: all but the largest
      {{20, 18, 2}, 40, 4},   // heterozygous: 40 - 36
      {{18, 18, 0}, 36, 0},
      {{0, 5}, 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(alleleCountScore(c.counts, c.total), c.score);
}

TEST(TNhaplotyper2Downsample, TargetsOfTheExamples) {
  struct Case {
    const char* name;
    std::vector<int> counts;
    int numToRemove;
    Sorted sorted;
    std::vector<int> target;
  };
  const Case cases[] = {
      {"REF 40, ALT 3, four to remove", {40, 3}, 4, {{"A", 0}, {"C", 1}}, {40, 0}},
      {"REF 20, ALT 18, ALT2 2", {20, 18, 2}, 4, {{"A", 0}, {"C", 1}, {"G", 2}}, {18, 18, 0}},
      {"nothing to remove", {20, 18, 2}, 0, {{"A", 0}, {"C", 1}, {"G", 2}}, {20, 18, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int total = 0;
    for (int n : c.counts) total += n;
    EXPECT_EQ(contamination_targets(c.counts, total, c.numToRemove, c.sorted), c.target);
  }
}

// Each allele's reads in order, 1 for a removed one.
std::string drawn(int count, int toRemove) {
  SeededRemoval draw({count}, {toRemove});
  std::string out;
  for (int i = 0; i < count; ++i) out += draw.remove(0) ? '1' : '0';
  return out;
}

TEST(TNhaplotyper2Downsample, TheSeededDrawMatchesTheIndependentScript) {
  // The last case wraps the seed past 2^31, where the draws turn negative.
  const std::vector<std::pair<int, int>> cases{{40, 4}, {3, 3}, {18, 2}, {7, 0}, {1000, 37}, {70000, 500}};
  std::string args;
  for (const auto& [n, k] : cases) args += " " + std::to_string(n) + ":" + std::to_string(k);
  const ProcessResult py =
      run_shell("python3 " + std::string(QM_SOURCE_DIR) + "/tests/algo/somatic/tnhaplotyper2/seeded_draws.py" + args);
  ASSERT_EQ(py.status, 0);
  std::string want;
  for (const auto& [n, k] : cases) want += drawn(n, k) + "\n";
  EXPECT_EQ(py.out, want);
}

}  // namespace
