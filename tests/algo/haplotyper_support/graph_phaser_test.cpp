// Phasing by haplotype paths: windows of two paths, windows whose copy
// numbers reproduce the genotypes, and the small least-squares solve.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algo/haplotyper_support/graph_phaser.h"

namespace {

struct Site {
  int32_t pos;
  std::string ref, alt, gt;
  std::vector<std::vector<int>> haps;  // REF first
};

struct Got {
  std::string pid, pgt;
  bool operator==(const Got& o) const { return pid == o.pid && pgt == o.pgt; }
};
std::ostream& operator<<(std::ostream& os, const Got& g) { return os << "{" << g.pid << "," << g.pgt << "}"; }
const Got kNone{"", ""};

struct Case {
  const char* name;
  int mode;
  int hapCount;
  std::vector<Site> sites;
  std::vector<Got> expected;
  int32_t span;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<std::string> texts;
    std::vector<VCFRecord> records;
    records.reserve(c.sites.size());
    GraphPhaser phaser(c.hapCount, &records, c.mode);
    for (const Site& s : c.sites) {
      VCFRecord r;
      r.pos = s.pos;
      texts.push_back(s.ref);
      r.ref = Allele(texts.back().c_str(), static_cast<int>(s.ref.size()));
      texts.push_back(s.alt);
      r.alts.emplace_back(texts.back().c_str(), static_cast<int>(s.alt.size()));
      r.format["s"]["GT"] = {s.gt};
      records.push_back(std::move(r));
      phaser.add(records.back().alts, s.haps);
    }
    phaser.phase("s");
    std::vector<Got> got;
    for (const VCFRecord& r : records) {
      const auto& f = r.format.at("s");
      Got g;
      if (f.count("PID")) g.pid = f.at("PID").at(0);
      if (f.count("PGT")) g.pgt = f.at("PGT").at(0);
      got.push_back(g);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(phaser.phasedSpan, c.span);
  }
}

// Haplotype 0 carries REF everywhere; 1 carries both ALTs.
const std::vector<Site> kTwoHets = {{1000, "A", "G", "0/1", {{0}, {1}}}, {1010, "C", "T", "0|1", {{0}, {1}}}};

TEST(GraphPhaser, WindowsOfTwoPaths) {
  run_cases({
      {"one ALT path gets the all-REF path beside it", 0, 2, kTwoHets,
       {{"1001_A_G", "0|1"}, {"1001_A_G", "0|1"}}, 10},
      {"three paths over the first two sites: move on by one", 0, 4,
       {{1000, "A", "G", "0/1", {{0, 2}, {1, 3}}},
        {1010, "C", "T", "0/1", {{0, 1}, {2, 3}}},
        {1030, "G", "A", "0/1", {{0, 2, 3}, {1}}}},
       {kNone, {"1011_C_T", "0|1"}, {"1011_C_T", "1|0"}}, 20},
      {"a haplotype without an allele at a site is no path", 0, 3,
       {{1000, "A", "G", "0/1", {{0}, {1, 2}}}, {1010, "C", "T", "0/1", {{0}, {1}}}},
       {{"1001_A_G", "0|1"}, {"1001_A_G", "0|1"}}, 10},
      {"one site writes nothing", 0, 2, {kTwoHets[0]}, {kNone}, 0},
  });
}

TEST(GraphPhaser, WindowsCheckedAgainstTheGenotypes) {
  std::vector<Site> homAlt = kTwoHets;
  homAlt.push_back({1040, "T", "C", "1/1", {{0}, {1}}});
  // All four combinations of two biallelic sites: the paths are dependent.
  std::vector<Site> dependent = {{1000, "A", "G", "0/1", {{0, 2}, {1, 3}}}, {1010, "C", "T", "0/1", {{0, 3}, {1, 2}}}};
  run_cases({
      {"two hets on one haplotype: REF then ALT", 1, 2, kTwoHets,
       {{"1001_1011", "0|1"}, {"1001_1011", "0|1"}}, 10},
      {"the window stops before the site the copies cannot explain", 1, 2, homAlt,
       {{"1001_1011", "0|1"}, {"1001_1011", "0|1"}, kNone}, 10},
      {"the whole region at once, explained", 2, 2, kTwoHets,
       {{"1001_1011", "0|1"}, {"1001_1011", "0|1"}}, 10},
      {"the whole region at once, not explained", 2, 2, homAlt, {kNone, kNone, kNone}, 0},
      {"dependent paths give no result", 1, 4, dependent, {kNone, kNone}, 0},
  });
}

TEST(GraphPhaser, SolveFindsWholeCopyNumbers) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> paths;
    std::vector<int> counts;
    int result;
    std::vector<int> x;  // checked when the result is not 0
  } cases[] = {
      {"exact fit", {{0, 1, 0, 1}, {1, 0, 1, 0}}, {1, 1, 1, 1}, 1, {1, 1}},
      {"two copies of one path", {{0, 1, 0, 1}, {1, 0, 1, 0}}, {0, 2, 0, 2}, 1, {2, 0}},
      {"least squares that does not reproduce the counts", {{0, 1, 0, 1}, {1, 0, 1, 0}}, {1, 2, 1, 0}, 2, {1, 1}},
      {"a negative copy number", {{1, 0}, {1, 1}}, {0, 2}, 2, {-2, 2}},
      {"linearly dependent paths", {{1, 0, 1}, {0, 1, 0}, {1, 1, 1}}, {1, 1, 1}, 0, {}},
      {"a path that marks nothing", {{0, 0}, {1, 1}}, {1, 1}, 0, {}},
      {"no nodes and no paths", {}, {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> x;
    EXPECT_EQ(solve(c.paths, c.counts, x), c.result);
    if (c.result != 0) {
      EXPECT_EQ(x, c.x);
    }
  }
}

}  // namespace
