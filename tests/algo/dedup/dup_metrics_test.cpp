// Duplicate metrics: the library-size estimate, the optical-duplicate test
// on read names, the metrics file in its full and partial layouts, and the
// merge of partial files.
#include "algo/dedup/dup_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"
#include "support/temp_file_test_util.h"

namespace {

// Checks duplicate counting from the estimate through to the written report, comparing exact
// numbers and text. The first tests call the library-size estimate and the optical-duplicate count
// directly, over small tables of cases. The file tests start from `counters`, which fills an array
// of slots, and pass it to write_dedup_metrics to read the text back. Partial files go on through
// load_library_files, where a library's place among the #LIBRARY lines is the number that starts
// its slot lines.
TEST(LibrarySize, EstimatesAndDegenerateLibraries) {
  struct Case {
    const char* name;
    // `expected` solves c / x = 1 - exp(-n / x) for x, where n is pairs - optical and c is pairs -
    // dups. For 1000, 100 and 0, 4661 * (1 - exp(-1000 / 4661)) is about 900. With 50 optical
    // pairs n falls to 950 while c stays 900, so the estimate rises to 8705. Zero means there is
    // nothing to estimate from, and -1 that no root was found.
    int64_t pairs, dups, optical, expected;
  } cases[] = {
      {"one in ten pairs duplicated", 1000, 100, 0, 4661},
      {"half the duplicates optical", 1000, 100, 50, 8705},
      {"no duplicates", 1000, 0, 0, 0},
      {"no pairs", 0, 0, 0, 0},
      {"every pair a duplicate", 1000, 1000, 0, 0},
      {"more duplicates than pairs", 10, 20, 0, 0},
      {"fewer than one distinct pair in 745", 100000, 99900, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capture starts anew for each case, so a warning is charged to the row that caused it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(estimate_library_size(c.pairs, c.dups, c.optical), c.expected);
    const std::string err = testing::internal::GetCapturedStderr();
    // The warning has to appear for the -1 row and must stay absent for the rows that return 0,
    // which are ordinary results.
    EXPECT_EQ(err.find("doesn't bracket a root") != std::string::npos, c.expected == -1) << err;
  }
}

struct Named {
  Read read;
  explicit Named(const char* name, ReadGroupInfo* rg) {
    read.name = name;
    read.rg = rg;
  }
};

// The limit of 100 is inclusive in x: 100 against 200 counts and 100 against 201 does not. Names
// that lack the expected numeric fields give no position and so never match, even when the two
// names are equal.
TEST(OpticalDuplicates, ClustersByReadGroupTileAndDistance) {
  ReadGroupInfo g1, g2;
  g1.index = 0;
  g2.index = 1;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, ReadGroupInfo*>> reads;
    // Counts the duplicates beyond the first read of a cluster. In the chain x runs 100, 190, 280:
    // the ends are 180 apart but both are linked to the middle read, so one cluster of three gives
    // 2.
    int32_t expected;
  } cases[] = {
      {"two within 100", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:7:150:260", &g1}}, 1},
      {"y 101 apart", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:7:150:301", &g1}}, 0},
      {"x at 101", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:7:201:200", &g1}}, 0},
      {"x at 100", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:7:200:200", &g1}}, 1},
      {"chain of three", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:7:190:200", &g1}, {"a:b:c:d:7:280:200", &g1}}, 2},
      {"other tile", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:8:100:200", &g1}}, 0},
      {"other read group", {{"a:b:c:d:7:100:200", &g1}, {"a:b:c:d:7:100:200", &g2}}, 0},
      {"three colons only", {{"b:7:100:200", &g1}, {"c:7:100:200", &g1}}, 0},
      {"fields not numbers", {{"a:b:c:d:x:100:200", &g1}, {"a:b:c:d:x:100:200", &g1}}, 0},
      {"negative 16-bit tile", {{"a:b:c:d:40000:100:200", &g1}, {"a:b:c:d:40000:100:200", &g1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each Named sits on the heap because `reads` keeps pointers to its Read, which must not move
    // while `owned` grows.
    std::vector<std::unique_ptr<Named>> owned;
    std::vector<const Read*> reads;
    for (const auto& [n, g] : c.reads) {
      owned.push_back(std::make_unique<Named>(n, g));
      reads.push_back(&owned.back()->read);
    }
    EXPECT_EQ(count_optical_in_set(reads, 100), c.expected);
  }
}

class MetricsFile : public TempFileTest {};

// Arguments count reads, not pairs, so a paired count of 2000 shows up in the metrics file as 1000
// pairs.
LibraryCounters counters(uint64_t paired, uint64_t unpaired, uint64_t dupedPaired, uint64_t dupedUnpaired,
                         uint64_t optical, uint64_t qcfail = 0) {
  // The braces zero every slot; those not set below must read as 0, since the partial layout and
  // the report print non-zero slots only.
  LibraryCounters c{};
  c[kPaired] = paired;
  c[kUnpaired] = unpaired;
  c[kDupedPaired] = dupedPaired;
  c[kDupedUnpaired] = dupedUnpaired;
  // The total is derived here, so it cannot disagree with its paired and unpaired parts.
  c[kDuped] = dupedPaired + dupedUnpaired;
  c[kOpticalDup] = optical;
  c[kQcfail] = qcfail;
  return c;
}

TEST_F(MetricsFile, OneLibraryGetsTheReturnHistogram) {
  const std::string path = dir_.file("m.txt");
  // 2000 paired reads with 200 duplicates are 1000 pairs with 100 duplicates, the first case of
  // the estimate test, hence 4661 in the row below.
  write_dedup_metrics({counters(2000, 0, 200, 0, 0)}, {"lib1"}, path, false, "driver --algo Dedup x");
  const std::string text = read_file(path);
  EXPECT_EQ(text.substr(0, text.find('\n')), "#QuillmarCommandLine: driver --algo Dedup x");
  EXPECT_NE(text.find("LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"),
            std::string::npos);
  // A bin's value is 4661 * (1 - exp(-bin * 1000 / 4661)) / 900, the distinct pairs expected from
  // that many times the sequencing, relative to now. Bin 1 is 1.000005 and not 1 because the
  // library size is a whole number.
  EXPECT_NE(text.find("\nlib1\t0\t1000\t0\t0\t0\t100\t0\t0.100000\t4661\n\n#HISTOGRAM\nBIN\tVALUE\n"
                      "1.0\t1.000005\n2.0\t1.806916\n"),
            std::string::npos)
      << text;
  // By bin 100 the exponential has all but vanished, leaving the ceiling 4661 / 900 = 5.178889.
  EXPECT_NE(text.find("\n100.0\t5.178889\n"), std::string::npos) << text;
}

TEST_F(MetricsFile, QcFailedReadsWidenEveryRowAndTwoLibrariesHaveNoHistogram) {
  const std::string path = dir_.file("m.txt");
  // Only the second library has a QC-failed read, yet the column must appear in both rows or they
  // would no longer line up with the shared heading.
  write_dedup_metrics({counters(10, 10, 4, 1, 0), counters(2000, 0, 200, 0, 0, 1)}, {"", "b"}, path, false, "c");
  const std::string text = read_file(path);
  EXPECT_NE(text.find("READ_PAIRS_EXAMINED\tQCFAIL_READS\tSECONDARY"), std::string::npos);
  // The duplicate fraction is taken over reads: (4 + 1) / (10 + 10) = 0.25. The third number is
  // this library's own QC count, 0.
  EXPECT_NE(text.find("\nUnknown Library\t10\t5\t0\t0\t0\t1\t2\t0\t0.250000\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\nb\t0\t1000\t1\t0\t0\t0\t100\t0\t0.100000\t4661\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("#HISTOGRAM"), std::string::npos);
}

TEST_F(MetricsFile, PartialFilesMergeToTheSums) {
  const std::string a = dir_.file("a.txt"), b = dir_.file("b.txt");
  write_dedup_metrics({counters(10, 2, 4, 0, 1), LibraryCounters{}}, {"x", "y"}, a, true, "c");
  write_dedup_metrics({counters(6, 1, 2, 1, 0), counters(4, 0, 0, 0, 0)}, {"x", "y"}, b, true, "c");
  // The second library has only zeros and so no slot lines, but its #LIBRARY line must stay,
  // because the numbers in front of the slots refer to the order of those lines.
  EXPECT_EQ(read_file(a), "#QuillmarCommandLine: c\n#LIBRARY x\n#LIBRARY y\n0 duped 4\n0 duped_paired 4\n"
                          "0 optical_dup 1\n0 paired 10\n0 unpaired 2\n");
  std::vector<std::string> names;
  std::vector<LibraryCounters> sums;
  load_library_files({a, b}, names, sums);
  ASSERT_EQ(names, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0][kPaired], 16u);
  // The first file gives 4 duplicates and the second 2 + 1, which makes 7.
  EXPECT_EQ(sums[0][kDuped], 7u);
  EXPECT_EQ(sums[0][kOpticalDup], 1u);
  EXPECT_EQ(sums[1][kPaired], 4u);
}

// A line that splits badly is reported as unreadable, while a well-formed line with an unknown
// slot or library number is reported as unmergeable. In the third case number 1 needs a second
// #LIBRARY line, as numbering starts at 0.
TEST_F(MetricsFile, FaultyPartialFilesAreRefused) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"unknown slot", "#LIBRARY x\n0 dupes 3\n", "Dedup: cannot merge file "},
      {"too few fields", "#LIBRARY x\n0 duped\n", "Dedup: cannot read file "},
      {"library without a name", "#LIBRARY x\n1 duped 3\n", "Dedup: cannot merge file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("p.txt", c.text);
    std::vector<std::string> names;
    std::vector<LibraryCounters> sums;
    try {
      load_library_files({path}, names, sums);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(std::string(e.what()), c.message + path);
    }
  }
  std::vector<std::string> names;
  std::vector<LibraryCounters> sums;
  // Text after the value is ignored, and a library may bear the name of a slot without being taken
  // for one.
  const std::string extra = write("e.txt", "#LIBRARY reads\n0 reads 12 and more\n");
  load_library_files({extra}, names, sums);
  EXPECT_EQ(sums.at(0)[kReads], 12u);
  EXPECT_THROW(load_library_files({dir_.file("missing.txt")}, names, sums), InvalidArgument);
}

TEST(LibraryReport, NonZeroCountersAndTheOpticalHistogram) {
  LibraryCounters c = counters(20, 1, 4, 0, 3);
  Histogram h;
  // Three additions make three clusters, the largest being 2; value 1 was added twice, which gives
  // the line "1.000000 2".
  h.add(1);
  h.add(2);
  h.add(1);
  const std::vector<Histogram> histograms = {h};
  FILE* out = std::tmpfile();
  report_libraries(out, {""}, {c}, &histograms, true);
  // Moving back to the start is also what the C library requires between writing to a stream and
  // reading from it.
  std::rewind(out);
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n),
            "library :\nduped 4\nduped_paired 4\noptical_dup 3\npaired 20\nunpaired 1\n"
            "optical dup clusters 3, maxdup 2, total optical dup pairs 3\n"
            "optical duplicates histogram:\n1.000000 2\n2.000000 1\n");
}

TEST_F(MetricsFile, AnUnwritablePathFails) {
  // On Linux /dev/full opens normally and fails when data reaches it, which buffering may put off
  // until the flush or close. The second path fails already at opening, as its directory does not
  // exist.
  EXPECT_THROW(write_dedup_metrics({counters(2, 0, 0, 0, 0)}, {"x"}, "/dev/full", false, "c"), RuntimeError);
  EXPECT_THROW(write_dedup_metrics({counters(2, 0, 0, 0, 0)}, {"x"}, dir_.file("no/such/m.txt"), false, "c"),
               RuntimeError);
}

}  // namespace
