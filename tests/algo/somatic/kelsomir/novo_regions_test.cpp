// The small-variant caller's region driver over hand-written reads: how
// active stretches become pieces inside the run's intervals, which shard
// processes a piece at a seam, the given alleles a region collects, and the
// region-level debug lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "novo_engine_fixture.h"

namespace {

using novotest::captured;
using novotest::NovoEngineTest;
using novotest::ReadSpec;

// The [start, end) of every "@" line of err, 0-based, in order.
std::vector<std::pair<Locus, Locus>> region_lines(const std::string& err) {
  std::vector<std::pair<Locus, Locus>> out;
  static const std::regex line(R"(@chr1:(\d+)-(\d+) chr1:\d+-\d+\n)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
    out.emplace_back(static_cast<Locus>(std::stoul((*it)[1]) - 1), static_cast<Locus>(std::stoul((*it)[2])));
  return out;
}

class NovoRegions : public NovoEngineTest {
 public:
  // The stderr of one shard driven as the walker drives it: prepare, exec
  // over steps of 1000 bases, done.
  std::string runShard(Locus start, Locus end) {
    return captured([&] {
      auto e = engine(start, end);
      for (Locus a = start; a < end; a += 1000) e->exec(a, std::min<Locus>(a + 1000, end));
      (void)e->done();
    });
  }
  // Activity 1.0 over [a, b) and the profile finished at the shard's end:
  // the "@" lines of the regions processed.
  std::vector<std::pair<Locus, Locus>> activate(TNhaplotyperNovo::Engine& e, Locus a, Locus b, Locus finish) {
    std::vector<double> p(b - a, 1.0);
    std::vector<int> x(b - a, 0);
    return region_lines(captured([&] {
      e.activity_profile.addRangeWithExtents(a, b, p.data(), x.data());
      e.activity_profile.finalize(finish);
      e.processActiveRegions();
    }));
  }
};

TEST_F(NovoRegions, ActiveStretchesArePiecesOfAtMost300InsideTheIntervals) {
  start({}, "*#1");
  {
    SCOPED_TRACE("one interval");
    auto e = engine(0, kLength);
    // The kernel widens [1046, 1700) to the 700 bases [1000, 1700).
    const auto lines = activate(*e, 1046, 1700, kLength);
    const std::vector<std::pair<Locus, Locus>> want{{1000, 1300}, {1300, 1600}, {1600, 1700}};
    EXPECT_EQ(lines, want);
  }
  {
    SCOPED_TRACE("two intervals");
    const Contig regions[] = {{"chr1", 1000, 1100}, {"chr1", 1150, 1300}};
    // A shard reaching back over the gap into the earlier interval.
    auto e = engine(1000, 1300, &regions[1], 1);
    e->activity_profile.reset(1000);
    const auto lines = activate(*e, 1050, 1200, 1300);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, 1100u);
    EXPECT_GE(lines[0].first, 1000u);
    EXPECT_EQ(lines[1].first, 1150u);
    EXPECT_LE(lines[1].second, 1300u);
  }
}

TEST_F(NovoRegions, EachRegionAtASeamIsProcessedByOneShard) {
  // Active sites on both sides of the seam at 2000 and far from it.
  std::vector<ReadSpec> reads;
  for (int pos : {1000, 1950, 1990, 2010, 2060, 3000}) pileup::append(reads, at(pos, 8, alt(pos), "rg0"));
  start(reads, "*#1");
  const auto whole = region_lines(runShard(0, kLength));
  auto left = region_lines(runShard(0, 2000));
  const auto right = region_lines(runShard(2000, kLength));
  ASSERT_FALSE(whole.empty());
  // A region that reaches over the seam is called by one side only.
  bool crossing = false;
  for (const auto& r : whole) crossing = crossing || (r.first < 2000 && r.second > 2000);
  EXPECT_TRUE(crossing);
  left.insert(left.end(), right.begin(), right.end());
  EXPECT_EQ(left, whole);
}

}  // namespace
