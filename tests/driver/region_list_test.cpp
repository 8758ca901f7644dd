#include "driver/region_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "genome/interval_list.h"

namespace {

// contig, start, end, region
using Region = std::tuple<std::string, Locus, Locus, int>;

std::vector<Contig> genome() { return {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 300}, {"NO_COOR", 0, 0}}; }

std::vector<Region> regions_of(const RegionList& rl) {
  std::vector<Region> out;
  for (const Shard& s : rl.regions) {
    out.emplace_back(s.contig, s.start, s.end, s.region);
    // Each region points at the interval-array entry it came from.
    EXPECT_EQ(s.source, &rl.intervals[s.region]);
    EXPECT_EQ(s.seq, 0);
  }
  return out;
}

struct Built {
  bool ok;
  RegionList rl;
  std::string report;
  std::string err;
};

Built build(const std::vector<Contig>& contigs, const char* intervals, const char* shards) {
  IntervalList list;
  if (intervals) {
    EXPECT_TRUE(list.parseString(intervals));
  }
  IntervalMap shardMap;
  std::string text = shards ? shards : "";
  if (shards) {
    EXPECT_TRUE(parse_interval_map(text.data(), shardMap));
  }
  Built b;
  std::ostringstream report;
  testing::internal::CaptureStderr();
  b.ok = build_region_list(contigs, intervals ? &list : nullptr, shards ? &shardMap : nullptr, b.rl, report);
  b.err = testing::internal::GetCapturedStderr();
  b.report = report.str();
  return b;
}

TEST(RegionList, WholeGenomeIsOneRegionPerContig) {
  std::vector<Contig> contigs = genome();
  Built b = build(contigs, nullptr, nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 0, 1000, 0}, {"chr2", 0, 500, 1}, {"chr3", 0, 300, 2},
                                                   {"NO_COOR", 0, 0, 3}}));
  // Names are the contig list's own pointers, which outlive the run.
  EXPECT_EQ(b.rl.intervals[1].name, contigs[1].name);
  EXPECT_EQ(b.report, "contig: 4 intervals 1800 bases\n");
  EXPECT_EQ(b.err, "");
}

TEST(RegionList, IntervalsAreClippedAndKeptInContigOrder) {
  Built b = build(genome(), "chr2:401-600,chr1:101-200,chr1:301-400,NO_COOR", nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 100, 200, 0}, {"chr1", 300, 400, 1},
                                                   {"chr2", 400, 500, 2}, {"NO_COOR", 0, 0, 3}}));
  EXPECT_EQ(b.report, "contig: 4 intervals 300 bases\n");
}

TEST(RegionList, IntervalBeyondItsContigIsDroppedBeforeNumbering) {
  Built b = build(genome(), "chr1:1-10,chr2:501-600,chr2:700-800,chr3:1-5", nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 0, 10, 0}, {"chr3", 0, 5, 1}}));
  EXPECT_EQ(b.report, "contig: 2 intervals 15 bases\n");
  EXPECT_NE(b.err.find("Interval chr2:501-600 lies beyond the end of contig chr2"), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("Interval chr2:700-800 lies beyond"), std::string::npos) << b.err;
}

TEST(RegionList, UnknownContigsAreReportedOncePerContig) {
  Built b = build(genome(), "chrX:1-10,chrX:20-30,chr1:1-10,chrM:5-6", nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 0, 10, 0}}));
  EXPECT_EQ(b.err, "Unknown contig chrM, ignored\nUnknown contig chrX, ignored\n");
}

TEST(RegionList, NoIntervalOnAKnownContigFails) {
  Built b = build(genome(), "chrX:1-10,chrY", nullptr);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.err, "Unknown contig chrX, ignored\nUnknown contig chrY, ignored\nNo interval is on a known contig\n");
}

// A run over nothing would end with status 0 and empty outputs.
TEST(RegionList, IntervalListThatLeavesNothingFails) {
  IntervalList empty;
  RegionList rl;
  std::ostringstream report;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(build_region_list(genome(), &empty, nullptr, rl, report));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No interval to process\n");
  EXPECT_EQ(report.str(), "");

  Built b = build(genome(), "chr2:501-600,chr3:400-500", nullptr);
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.err.find("Interval chr3:400-500 lies beyond"), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("\nNo interval to process\n"), std::string::npos) << b.err;
}

struct ShardCase {
  const char* name;
  const char* intervals;  // null: whole genome
  const char* shards;
  std::vector<Region> regions;
  uint64_t bases;
  const char* error;  // null: the set is contiguous
};

class RegionListShards : public ::testing::TestWithParam<ShardCase> {};

TEST_P(RegionListShards, KeepsOnlyOverlapsOfOneContiguousStretch) {
  const ShardCase& c = GetParam();
  Built b = build(genome(), c.intervals, c.shards);
  if (c.error) {
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.err, c.error);
    return;
  }
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(regions_of(b.rl), c.regions);
  EXPECT_EQ(b.rl.bases, c.bases);
  // The first number counts the whole interval array.
  EXPECT_EQ(b.report.substr(0, 19), "contig: " + std::to_string(b.rl.intervals.size()) + " intervals");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionListShards,
    ::testing::Values(
        ShardCase{"AdjacentStretchesMerge", nullptr, "chr1:1-400,chr1:401-700", {{"chr1", 0, 700, 0}}, 700, nullptr},
        ShardCase{"OverlappingStretchesMerge", nullptr, "chr1:1-400,chr1:300-700", {{"chr1", 0, 700, 0}}, 700,
                  nullptr},
        ShardCase{"GapOnOneContig", nullptr, "chr1:1-100,chr1:201-300", {}, 0,
                  "Discontinuity between shard chr1:1-100 and chr1:201-300\n"},
        ShardCase{"NeighbourContigs", nullptr, "chr1:901-,chr2:1-50", {{"chr1", 900, 1000, 0}, {"chr2", 0, 50, 1}},
                  150, nullptr},
        ShardCase{"ContigSkipped", nullptr, "chr1:901-,chr3:1-50", {}, 0,
                  "Discontinuity between shard chr1:901-4294967295 and chr3:1-50\n"},
        ShardCase{"PreviousContigNotToItsEnd", nullptr, "chr1:901-999,chr2:1-50", {}, 0,
                  "Discontinuity between shard chr1:901-999 and chr2:1-50\n"},
        ShardCase{"NextContigNotFromItsStart", nullptr, "chr1:901-1000,chr2:2-50", {}, 0,
                  "Discontinuity between shard chr1:901-1000 and chr2:2-50\n"},
        ShardCase{"UnmappedIncluded", nullptr, "chr3:101-,NO_COOR", {{"chr3", 100, 300, 2}, {"NO_COOR", 0, 0, 3}},
                  200, nullptr},
        ShardCase{"UnmappedLeftOut", nullptr, "chr3", {{"chr3", 0, 300, 2}}, 300, nullptr},
        ShardCase{"UnknownShardContigIgnored", nullptr, "chr3,chrZ:1-5", {{"chr3", 0, 300, 2}}, 300, nullptr},
        ShardCase{"OneShardOverTwoIntervals", "chr1:101-200,chr1:301-400,chr2:1-10", "chr1:150-350",
                  {{"chr1", 149, 200, 0}, {"chr1", 300, 350, 1}}, 101, nullptr},
        ShardCase{"StretchMeetsNoInterval", "chr1:101-200", "chr2:1-100", {}, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
