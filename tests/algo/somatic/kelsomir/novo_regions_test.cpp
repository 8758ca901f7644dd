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

#include "novo_driver_fixture.h"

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

TEST_F(NovoRegions, GivenRecordsBecomeTrimmedAllelesOfTheRegion) {
  // Besides the kept ones: a LowQual record, a deletion reaching past the
  // padded end, records before and after the region.
  writeGiven({"1050\tA\tC\t.", "1101\tACGT\tAGGT\t.", "1201\tAC\t.\tPASS", "1301\tAC\t<DEL>\t.",
              "1401\tA\tC\tLowQual", "1501\tA\tC,<NON_REF>,*\t.", "1551\tAC\tAC,GC\t.", "1595\tACGTACGTAC\tA\t.", "1640\tA\tC\t."});
  start({});
  auto e = engine(0, kLength);
  TNhaplotyperNovoBase::VarMap vars;
  // The region [1100, 1600), its padded window ending at 1600 + 3.
  e->collectGivenAlleles(Interval{"chr1", 1100, 1600}, 1603, vars);
  struct Want {
    Locus pos;
    std::string ref, alt;
  };
  const std::vector<Want> want{
      {1101, "C", "G"},  // the shared A and GT trimmed off
      {1200, "A", ""},   // no ALT: the first REF base alone
      {1300, "A", ""},   // only a symbolic ALT
      {1500, "A", "C"},  // the symbolic and star ALTs dropped
      {1550, "A", "G"},  // the ALT equal to REF dropped before the trimming
  };
  std::vector<Want> got;
  for (const auto& [pos, list] : vars)
    for (const auto& v : list) {
      EXPECT_EQ(v.haplotype, -1);
      got.push_back({pos, std::string(v.ref.seq, v.ref.len), std::string(v.alt.seq, v.alt.len)});
    }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].pos, want[i].pos);
    EXPECT_EQ(got[i].ref, want[i].ref);
    EXPECT_EQ(got[i].alt, want[i].alt);
  }
  captured([&] { (void)e->done(); });
}

TEST_F(NovoRegions, InGivenModeARegionWithoutAUsableRecordIsDone) {
  writeGiven({"1051\tA\tC\tLowQual", "2051\tA\tC\tPASS"});
  start({}, "*#1");
  auto e = engine(0, kLength);
  const std::string err = captured([&] {
    e->processRegion(Interval{"chr1", 1000, 1100});
    e->processRegion(Interval{"chr1", 2000, 2100});
    (void)e->done();
  });
  EXPECT_EQ(region_lines(err), (std::vector<std::pair<Locus, Locus>>{{2000, 2100}})) << err;
}

TEST_F(NovoRegions, DebugLevelsPrintTheRegionAndItsReads) {
  ReadSpec tumour, normal, other;
  tumour.start = 950;
  tumour.name = "tum";
  normal.start = 1020;
  normal.name = "nor";
  normal.rg = "rg1";
  other.start = 3000;  // outside the padded window
  struct Case {
    const char* debug;
    bool region, reads, assembly;
  };
  const Case cases[] = {
      {"chr1:1050-1050#1", true, false, false},
      {"chr1:1050-1050#3", true, true, false},
      {"chr1:1050-1050#5", true, false, true},
      {"chr1:2050-2050#3", false, false, false},  // no debug interval meets the region
      // The padded window meets the interval, the region does not: its
      // assembly stays as quiet as the region (no text outside the lock).
      {"chr1:1150-1150#7", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    start({tumour, normal, other}, c.debug);
    auto e = engine(0, kLength);
    const std::string err = captured([&] {
      e->processRegion(Interval{"chr1", 1000, 1100});
      (void)e->done();
    });
    EXPECT_EQ(err.find("@chr1:1001-1100 chr1:901-1200\n") != std::string::npos, c.region) << err;
    EXPECT_EQ(err.find("org reads\n") != std::string::npos, c.reads) << err;
    const std::string t = "R0\tT\ttum\t951\t60\t" + chr.substr(950, 50) + "\t" + std::string(50, '?') + "\t50M\n";
    const std::string n = "R1\tN\tnor\t1021\t60\t" + chr.substr(1020, 50);
    EXPECT_EQ(err.find(t) != std::string::npos, c.reads) << err;
    EXPECT_EQ(err.find(n) != std::string::npos, c.reads) << err;
    EXPECT_EQ(err.find("\tother"), std::string::npos);
    EXPECT_EQ(err.find("extened active region chr1:901-1200\n") != std::string::npos, c.assembly) << err;
    // Haplotypes come only from assembly; without them no "#" line.
    EXPECT_EQ(err.find("#chr1:"), std::string::npos) << err;
  }
}

}  // namespace
