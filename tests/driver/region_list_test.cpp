/*
 * Runs build_region_list, check_interval_contigs and check_shard_contigs over a toy genome of four
 * contigs and checks the regions, the base counts and the messages on stderr. The helper build()
 * parses the interval and shard text, makes the call and captures its output; regions_of() then
 * flattens the regions for comparison and checks their links to the interval array. Text
 * coordinates are 1-based and inclusive while regions are 0-based and half-open, so chr1:101-200
 * is expected as 100 to 200. Intervals are clipped and numbered first, and the shard set then cuts
 * into that array without renumbering it.
 */
#include "driver/region_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "genome/interval_list.h"
#include "support/temp_file_test_util.h"

namespace {

// contig, start, end, region
using Region = std::tuple<std::string, Locus, Locus, int>;

// The names are string literals, so regions can still be read after the temporary vector handed to
// build() is gone. NO_COOR stands last with length 0: it counts as an interval but adds no bases.
std::vector<Contig> genome() { return {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 300}, {"NO_COOR", 0, 0}}; }

// The region number is an index into rl.intervals and stays so when a shard set drops earlier
// intervals: chr3 alone is still region 2, not 0. The seq is 0 at this stage because shards are
// numbered later, as the Sharder cuts them.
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

// Each region's source points into rl.intervals, so rl has to be kept whole: taking the regions
// without the array would leave those pointers dangling.
struct Built {
  bool ok;
  RegionList rl;
  std::string report;
  std::string err;
};

// A null intervals string hands over a null list, which means the whole genome; this differs from
// an empty list, which is an error. A null shards string means no shard set. The list is passed as
// parsed, without the padding and merging that the driver does first.
Built build(const std::vector<Contig>& contigs, const char* intervals, const char* shards) {
  IntervalList list;
  if (intervals) {
    // EXPECT rather than ASSERT, because a fatal assertion can return only from a function of type
    // void.
    EXPECT_TRUE(list.parseString(intervals));
  }
  IntervalMap shardMap;
  // The parser gets a writable buffer, so the literal is copied into a string, which stays alive
  // until build_region_list has run.
  std::string text = shards ? shards : "";
  if (shards) {
    EXPECT_TRUE(parse_interval_map(text.data(), shardMap));
  }
  Built b;
  std::ostringstream report;
  testing::internal::CaptureStderr();
  b.ok = build_region_list(contigs, intervals ? &list : nullptr, shards ? &shardMap : nullptr, b.rl, report);
  // This also ends the capture, so it has to run whether or not the call succeeded: GoogleTest
  // allows one stderr capture at a time.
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
  // 1000 + 500 + 300 + 0 bases; the unmapped contig is the fourth interval.
  EXPECT_EQ(b.report, "contig: 4 intervals 1800 bases\n");
  EXPECT_EQ(b.err, "");
}

TEST(RegionList, IntervalsAreClippedAndKeptInContigOrder) {
  // Given out of order on purpose: the result follows the contig list, with chr1 before chr2, and
  // the region numbers follow the result. chr2:401-600 starts at 400 and is cut at 500, so it
  // gives 100 of the 300 bases reported.
  Built b = build(genome(), "chr2:401-600,chr1:101-200,chr1:301-400,NO_COOR", nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 100, 200, 0}, {"chr1", 300, 400, 1},
                                                   {"chr2", 400, 500, 2}, {"NO_COOR", 0, 0, 3}}));
  EXPECT_EQ(b.report, "contig: 4 intervals 300 bases\n");
}

TEST(RegionList, IntervalBeyondItsContigIsDroppedBeforeNumbering) {
  // chr2:501-600 starts at 500 when counted from 0, which is the contig's end, so nothing of it is
  // left. Numbering comes after the drop, hence chr3 is region 1 and not 3, and the report counts
  // 10 + 5 bases.
  Built b = build(genome(), "chr1:1-10,chr2:501-600,chr2:700-800,chr3:1-5", nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 0, 10, 0}, {"chr3", 0, 5, 1}}));
  EXPECT_EQ(b.report, "contig: 2 intervals 15 bases\n");
  EXPECT_NE(b.err.find("interval chr2:501-600 lies beyond the end of contig chr2"), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("interval chr2:700-800 lies beyond"), std::string::npos) << b.err;
}

TEST(RegionList, UnknownContigsAreReportedOncePerContig) {
  Built b = build(genome(), "chrX:1-10,chrX:20-30,chr1:1-10,chrM:5-6", nullptr);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(regions_of(b.rl), (std::vector<Region>{{"chr1", 0, 10, 0}}));
  // The second interval on chrX adds no line, and the one line names the first, chrX:1-10. The
  // lines come in the order of the contig names, chrM before chrX, although chrX was given first.
  EXPECT_EQ(b.err,
            "Unknown contig chrM of interval chrM:5-6, ignored\nUnknown contig chrX of interval chrX:1-10, ignored\n");
}

TEST(RegionList, NoIntervalOnAKnownContigFails) {
  // A whole-contig interval is printed as it was written, chrY without a range. The warnings come
  // before the error, so the user can see why no interval was left.
  Built b = build(genome(), "chrX:1-10,chrY", nullptr);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.err,
            "Unknown contig chrX of interval chrX:1-10, ignored\nUnknown contig chrY of interval chrY, ignored\n"
            "Error: No interval is on a known contig\n");
}

// A run over nothing would end with status 0 and empty outputs.
TEST(RegionList, IntervalListThatLeavesNothingFails) {
  // A list that is present but empty must not be taken for the null pointer that selects the whole
  // genome. Nothing is written to the report either.
  IntervalList empty;
  RegionList rl;
  std::ostringstream report;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(build_region_list(genome(), &empty, nullptr, rl, report));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: No interval to process\n");
  EXPECT_EQ(report.str(), "");

  // Both contigs are known here but both intervals start past the end, so the message is the one
  // for an empty list and not the one about unknown contigs.
  Built b = build(genome(), "chr2:501-600,chr3:400-500", nullptr);
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.err.find("interval chr3:400-500 lies beyond"), std::string::npos) << b.err;
  EXPECT_NE(b.err.find("\nError: No interval to process\n"), std::string::npos) << b.err;
}

// Clipping runs less than was asked for: each given interval that reaches
// past its contig's end is named once, as given, and the run covers it up to
// the end. The driver pads and merges before the list gets here; padding that
// reaches past the end is the run's own and is clipped without a word.
TEST(RegionList, IntervalsPastTheirContigsEndAreNamedOnceAsGiven) {
  // The base counts pin the clipping. In "padding past the end", chr2:451-500 padded by 100 spans
  // 350 to 600 and is cut to 150 bases, and with chr3's 300 that makes 450. In "padding onto a
  // past interval", 520 to 530 padded by 50 starts at 470, so 30 bases are run although the given
  // interval is reported as ignored. In "open ends" the sum is 1000 + 100 + 51, since
  // chr3:250+1000000 gives a start and a length.
  struct Case {
    const char* name;
    const char* intervals;
    int padding;
    uint64_t bases;
    std::string err;
  } cases[] = {
      {"reaches past the end", "chr1:101-200,chr2:401-600", 0, 200,
       "Warning: interval chr2:401-600 reaches past the end of contig chr2 (500 bases): clipped to chr2:401-500\n"},
      {"two that merge are each named", "chr2:401-600,chr2:451-700", 0, 100,
       "Warning: interval chr2:401-600 reaches past the end of contig chr2 (500 bases): clipped to chr2:401-500\n"
       "Warning: interval chr2:451-700 reaches past the end of contig chr2 (500 bases): clipped to chr2:451-500\n"},
      {"wholly past while others remain", "chr2:501-600,chr3:1-5", 0, 5,
       "Warning: interval chr2:501-600 lies beyond the end of contig chr2 (500 bases), ignored\n"},
      {"padding past the end", "chr2:451-500,chr3:1-300", 100, 450, ""},
      {"padding onto a past interval", "chr2:521-530", 50, 30,
       "Warning: interval chr2:521-530 lies beyond the end of contig chr2 (500 bases), ignored\n"},
      {"up to the end", "chr1:901-1000,chr3:300", 0, 101, ""},
      {"open ends", "chr1,chr2:401-,chr3:250+1000000,NO_COOR", 0, 1151,
       "Warning: interval chr3:250-1000249 reaches past the end of contig chr3 (300 bases): clipped to chr3:250-300\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalList list;
    ASSERT_TRUE(list.parseString(c.intervals));
    list.pad(c.padding);
    // Merging joins chr2:401-600 and chr2:451-700 into one interval, yet the expected text names
    // both. The list therefore has to remember the intervals as given through pad() and merge().
    list.merge();
    RegionList rl;
    std::ostringstream report;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(build_region_list(genome(), &list, nullptr, rl, report));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(rl.bases, c.bases);
    // 1000 is the length of the longest contig, so this is a coarse upper bound; the base count
    // above is the exact check. The unmapped entry has to end at 0.
    for (const Contig& e : rl.intervals) EXPECT_LE(e.end, e.name == std::string("NO_COOR") ? 0u : 1000u);
  }
}

// Against the reference, a contig of the list it lacks stops the run, named
// with the first interval on it (and its file and line); against the input
// headers only a length that differs does, and other contigs are dropped
// later with a warning.
class IntervalContigs : public TempFileTest {};

TEST_F(IntervalContigs, MismatchNamesTheContigAndTheIntervalOnIt) {
  const std::string bed = write("t.bed", "# targets\nchr1\t0\t10\nchrZ\t0\t100\nchrZ\t200\t300\n");
  // The header declares chrM but no row uses it. Against the reference the declaration alone is
  // enough to fail, and the message then names the file instead of an interval.
  const std::string picard =
      write("t.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chrM\tLN:16569\nchr1\t1\t10\t+\ta\n");
  const std::string longer = write("long.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\nchr1\t1\t10\t+\ta\n");
  // The rows with a null text are loaded from a file. The flag fromReference selects both the
  // strictness, as chrZ fails against the reference but passes against input headers, and the
  // closing words of the length message. A wrong length fails either way.
  struct Case {
    const char* name;
    const char* text;  // an interval string, else
    std::string file;  // an interval file
    bool fromReference;
    bool ok;
    std::string err;
  } cases[] = {
      {"string", "chr1:1-10,chrZ:1-100", "", true, false,
       "Error: Contig chrZ of interval chrZ:1-100 is not in the reference\n"},
      {"whole contig", "chrZ", "", true, false, "Error: Contig chrZ of interval chrZ is not in the reference\n"},
      {"file", nullptr, bed, true, false,
       "Error: Contig chrZ of interval chrZ:1-100 (" + bed + " line 3) is not in the reference\n"},
      {"declared only", nullptr, picard, true, false,
       "Error: Contig chrM declared by interval file " + picard + " is not in the reference\n"},
      {"all known", "chr3:1-10,chr1", "", true, true, ""},
      {"unknown contig, input headers", "chrZ:1-100", "", false, true, ""},
      // One line, naming the file and the header line that gave the length.
      {"other length", nullptr, longer, true, false,
       "Error: Contig chr1 of interval list file " + longer +
           " has length 2000 in its header (line 2), but 1000 in the reference\n"},
      {"other length, input headers", nullptr, longer, false, false,
       "Error: Contig chr1 of interval list file " + longer +
           " has length 2000 in its header (line 2), but 1000 in the input headers\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalList list;
    ASSERT_TRUE(c.text ? list.parseString(c.text) : list.load(c.file.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_interval_contigs(list, genome(), c.fromReference), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

// A shard must name bases of the run's contigs: one on a contig the run
// lacks, or wholly past its contig's end, would run on nothing and leave an
// empty output with status 0. Reaching past the end, or an open end, is the
// rest of the contig.
TEST(ShardContigs, EveryShardStartsWithinAContigOfTheRun) {
  // The boundary is a contig's last base: on chr3, 300 bases long, a shard from 300 is taken and
  // one from 301 is refused, even with an open end. Rows with several shards put the bad one after
  // a good one, so checking the first alone would not do.
  struct Case {
    const char* shards;
    const char* err;  // null: taken
  } cases[] = {
      {"chr1:1-100,chr2:401-,NO_COOR", nullptr},
      {"chr3:300", nullptr},
      {"chr3:250-400", nullptr},
      {"chr3", nullptr},
      {"chrZ:1-5", "Error: Shard chrZ:1-5 is not on a contig of the reference or the inputs\n"},
      {"chr1,chrZ", "Error: Shard chrZ is not on a contig of the reference or the inputs\n"},
      {"chr3:301-400", "Error: Shard chr3:301-400 lies beyond the end of contig chr3 (300 bases)\n"},
      {"chr3:301-", "Error: Shard chr3:301- lies beyond the end of contig chr3 (300 bases)\n"},
      {"chr2:1-500,chr2:600-700,NO_COOR",
       "Error: Shard chr2:600-700 lies beyond the end of contig chr2 (500 bases)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shards);
    std::string text = c.shards;
    IntervalMap shards;
    ASSERT_TRUE(parse_interval_map(text.data(), shards));
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_shard_contigs(genome(), shards), c.err == nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err ? c.err : "");
  }
}

// One shard set applied to one interval list, or to the whole genome. The regions carry numbers
// from the whole interval array, and bases counts just what is kept after the shard cut.
struct ShardCase {
  const char* name;
  const char* intervals;  // null: whole genome
  const char* shards;
  std::vector<Region> regions;
  uint64_t bases;
  // Compared with the whole of stderr, so an error must come without further warnings. Null also
  // covers a stretch that meets no interval: the call then succeeds with no regions and 0 bases.
  const char* error;  // null: the set is contiguous
};

class RegionListShards : public ::testing::TestWithParam<ShardCase> {};

// When an error is expected, the regions and the report are left unchecked. The report prefix
// compared at the end is 19 characters, as in "contig: 4 intervals", which fits while the interval
// array has fewer than ten entries.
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

// Shards are contiguous if they touch or overlap on one contig, or if one runs to its contig's end
// and the next starts at the first base of the next contig: chr1:901-1000 with chr2:1-50 passes,
// while ending at 999 or starting at 2 fails. The unknown chrZ is ignored here, as refusing it is
// the job of check_shard_contigs. OneShardOverTwoIntervals keeps 149 to 200 and 300 to 350, 51 +
// 50 bases. The names become test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionListShards,
    ::testing::Values(
        ShardCase{"AdjacentStretchesMerge", nullptr, "chr1:1-400,chr1:401-700", {{"chr1", 0, 700, 0}}, 700, nullptr},
        ShardCase{"OverlappingStretchesMerge", nullptr, "chr1:1-400,chr1:300-700", {{"chr1", 0, 700, 0}}, 700,
                  nullptr},
        ShardCase{"GapOnOneContig", nullptr, "chr1:1-100,chr1:201-300", {}, 0,
                  "Error: Discontinuity between shard chr1:1-100 and chr1:201-300\n"},
        ShardCase{"NeighbourContigs", nullptr, "chr1:901-,chr2:1-50", {{"chr1", 900, 1000, 0}, {"chr2", 0, 50, 1}},
                  150, nullptr},
        ShardCase{"ContigSkipped", nullptr, "chr1:901-,chr3:1-50", {}, 0,
                  "Error: Discontinuity between shard chr1:901-1000 and chr3:1-50\n"},
        // Whole contigs and open ends are named as far as their contigs go.
        ShardCase{"WholeContigSkipped", nullptr, "chr1,chr3", {}, 0,
                  "Error: Discontinuity between shard chr1:1-1000 and chr3:1-300\n"},
        ShardCase{"GapBeforeAnOpenEnd", nullptr, "chr2:1-100,chr2:201-", {}, 0,
                  "Error: Discontinuity between shard chr2:1-100 and chr2:201-500\n"},
        ShardCase{"PreviousContigNotToItsEnd", nullptr, "chr1:901-999,chr2:1-50", {}, 0,
                  "Error: Discontinuity between shard chr1:901-999 and chr2:1-50\n"},
        ShardCase{"NextContigNotFromItsStart", nullptr, "chr1:901-1000,chr2:2-50", {}, 0,
                  "Error: Discontinuity between shard chr1:901-1000 and chr2:2-50\n"},
        ShardCase{"UnmappedIncluded", nullptr, "chr3:101-,NO_COOR", {{"chr3", 100, 300, 2}, {"NO_COOR", 0, 0, 3}},
                  200, nullptr},
        ShardCase{"UnmappedLeftOut", nullptr, "chr3", {{"chr3", 0, 300, 2}}, 300, nullptr},
        ShardCase{"UnknownShardContigIgnored", nullptr, "chr3,chrZ:1-5", {{"chr3", 0, 300, 2}}, 300, nullptr},
        ShardCase{"OneShardOverTwoIntervals", "chr1:101-200,chr1:301-400,chr2:1-10", "chr1:150-350",
                  {{"chr1", 149, 200, 0}, {"chr1", 300, 350, 1}}, 101, nullptr},
        ShardCase{"StretchMeetsNoInterval", "chr1:101-200", "chr2:1-100", {}, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
