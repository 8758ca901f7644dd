// HsMetricAlgo through whole driver runs: the coverage histogram and its cap,
// the per-target depth dump, the library size and penalties of hand-made
// pairs, the bait-set name and design efficiency, the refusals and usage,
// and the same table as Picard's CollectHsMetrics on simulated pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/metrics_table.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The lengths must agree with the LN values in interval_list and in the BAM header below; together
// they make the GENOME_SIZE of 3000 that a test checks.
const std::string kC1 = samrun::bases(2000, 5);
const std::string kC2 = samrun::bases(1000, 6);

using Row = std::map<std::string, std::string>;

// The row under the title line that starts with `first`: cell by column.
Row table_row(const std::string& text, const std::string& first) {
  std::istringstream in(text);
  std::string line;
  // The condition does all the skipping and leaves the title in `line`. Without a title the stream
  // is at its end, the next getline fails too and the row stays empty, so a caller's row.at throws
  // and the test fails.
  while (std::getline(in, line) && line.rfind(first + "\t", 0) != 0) {
  }
  const std::vector<std::string> title = metricsrun::tab_cells(line);
  Row row;
  if (!std::getline(in, line)) return row;
  const std::vector<std::string> cells = metricsrun::tab_cells(line);
  // The shorter line sets the range: a title with no cell under it stays out of the map, and so
  // does a cell under an empty title.
  for (size_t i = 0; i < title.size() && i < cells.size(); ++i)
    if (!title[i].empty()) row[title[i]] = cells[i];
  return row;
}

// The histogram section: title and rows up to the empty line.
std::string histogram(const std::string& text) {
  // A missing section gives a text that equals no expected histogram, so a comparison fails with
  // something readable.
  const size_t at = text.find("coverage\tcount\tbaseq_count\n");
  if (at == std::string::npos) return "<none>";
  const size_t end = text.find("\n\n", at);
  // The + 1 keeps the newline of the last row and leaves out the empty line after it; a section
  // that ends the text is taken whole.
  return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// A c1Length other than 2000 makes the list disagree with the reference, which one of the refusals
// needs. The rows are appended as given and bring their own newlines.
std::string interval_list(const std::string& rows, int c1Length = 2000) {
  return "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(c1Length) + "\n@SQ\tSN:c2\tLN:1000\n" + rows;
}

// A read of `length` M bases at 1-based pos of c1 with one quality letter.
std::string rec(const std::string& name, int flag, int pos, int length, char qual = 'I', int mpos = 0, int mapq = 60) {
  // Bit 1 of the flag marks a paired read. Its mate is placed on the same contig at mpos; an
  // unpaired read gets the * and 0 that SAM uses for no mate.
  const bool paired = flag & 1;
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) + "\t" +
         std::to_string(length) + "M\t" + (paired ? "=" : "*") + "\t" + std::to_string(paired ? mpos : 0) + "\t0\t" +
         kC1.substr(pos - 1, length) + "\t" + std::string(length, qual) + "\tRG:Z:g\n";
}

// Each test gets its own directory with a reference, a target list and a bait list. A test that
// measures something calls bam() first, as driver() reads the in.bam it leaves there, and then
// reads the output file it named.
class HsMetricRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kC1}, {"c2", kC2}}));
    // Two targets of 100 bases make a target territory of 200. Each bait reaches 50 bases past its
    // target on both sides, 200 bases apiece, so the bait territory is 400 and the design
    // efficiency 200 / 400 = 0.5.
    write_file(dir.file("targets.interval_list"), interval_list("c1\t201\t300\t+\tt1\nc1\t1001\t1100\t+\tt2\n"));
    write_file(dir.file("baits.interval_list"), interval_list("c1\t151\t350\t+\tb1\nc1\t951\t1150\t+\tb2\n"));
  }

  // Records may come in any order, hence SO:unsorted in the header. The read group g declared here
  // is the one that rec puts into its RG tag.
  void bam(const std::string& records) {
    ASSERT_TRUE(metricsrun::write_sorted_bam(
        dir.path(), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1000\n@RG\tID:g\tSM:s\n" + records));
  }

  // `algo` holds the options and, last, the output file. `env` is pasted directly before the
  // program as a shell assignment, so it needs its own trailing space, as in "debugDump=1 ". The
  // cd lets the tests use plain file names, which also appear in the messages they compare.
  ProcessResult driver(const std::string& algo, int threads = 2, const std::string& env = "") {
    return run_shell("cd " + q(dir.path()) + " && " + env + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam --algo HsMetricAlgo " + algo);
  }

  TempDir dir;
};

TEST_F(HsMetricRun, CoverageCapFoldsDeepBasesIntoTheLastRow) {
  // Twelve reads over the first half of t1 at quality 10: depth 12 there,
  // 0 over its second half and over all of t2.
  std::string reads;
  // The reads share one start but carry no duplicate flag, so all twelve count. Quality 10 passes
  // because the run lowers min_base_qual to 5.
  for (int i = 0; i < 12; ++i) reads += rec("r" + std::to_string(i), 0, 201, 50, '+');
  bam(reads);
  ProcessResult r = driver(
      "--targets_list targets.interval_list --baits_list baits.interval_list "
      "--min_base_qual 5 --coverage_cap 10 hs.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  // Depth 0 covers the 50 bases left in t1 and the 100 of t2, which makes 150.
  std::string expected = "coverage\tcount\tbaseq_count\n0\t150\t0\n";
  for (int k = 1; k < 10; ++k) expected += std::to_string(k) + "\t0\t0\n";
  // The cap moves the 50 bases of depth 12 into row 10 but does not shorten the base count: 12 *
  // 50 = 600, not 10 * 50.
  expected += "10\t50\t600\n";
  const std::string text = read_file(dir.file("hs.txt"));
  EXPECT_EQ(histogram(text), expected);
  const Row row = table_row(text, "BAIT_SET");
  // The totals are not capped either: 600 bases over a territory of 200 give a mean of 3. One
  // target of two has no coverage, and 50 of 200 target bases reach 10X.
  EXPECT_EQ(row.at("ON_TARGET_BASES"), "600");
  EXPECT_EQ(row.at("ZERO_CVG_TARGETS_PCT"), "0.5");
  EXPECT_EQ(row.at("PCT_TARGET_BASES_10X"), "0.25");
  EXPECT_EQ(row.at("MEAN_TARGET_COVERAGE"), "3");
}

TEST_F(HsMetricRun, CoverageCapOutsideSixteenBitsIsRefused) {
  bam(rec("a", 0, 201, 50));
  // Two values below the range, the first one above it, and a word that is no number.
  for (const char* cap : {"0", "-3", "32768", "abc"}) {
    SCOPED_TRACE(cap);
    ProcessResult r = driver(std::string("--targets_list targets.interval_list --coverage_cap ") + cap + " hs.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("HsMetricAlgo: invalid coverage_cap ") + cap +
                         "\nHsMetricAlgo: coverage_cap takes an integer from 1 to 32767\n"),
              std::string::npos)
        << r.err;
  }
  // The upper end belongs to the range, and a target list without baits is enough for a run.
  ProcessResult ok = driver("--targets_list targets.interval_list --coverage_cap 32767 hs.txt");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(HsMetricRun, DebugDumpPrintsCoveredTargetsOnly) {
  // The reads cover 201-250 and 221-270, so within t1 the depth is 1 for offsets 0 to 19, 2 up to
  // 49, 1 up to 69 and 0 for the last 30.
  bam(rec("a", 0, 201, 50) + rec("b", 0, 221, 50));
  ProcessResult r =
      driver("--targets_list targets.interval_list --baits_list baits.interval_list hs.txt", 2, "debugDump=1 ");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string depths;
  for (int i = 0; i < 100; ++i) depths += (i ? ", " : "") + std::to_string(i < 20 ? 1 : i < 50 ? 2 : i < 70 ? 1 : 0);
  // The line holds the contig, the 1-based range, the length and one depth per base. The leading
  // newline in the pattern ties it to the start of a line.
  EXPECT_NE(r.err.find("\nc1:201-300:100:" + depths + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("c1:1001-1100"), std::string::npos) << r.err;
  // Without the variable the same covered target is not printed.
  ProcessResult quiet = driver("--targets_list targets.interval_list hs.txt");
  EXPECT_EQ(quiet.err.find("c1:201-300:"), std::string::npos) << quiet.err;
}

TEST_F(HsMetricRun, LibrarySizeAndPenaltiesOfDuplicatedPairs) {
  // 1000 selected pairs, 500 of them duplicates, all near the second bait
  // but off every target: the library holds 627 fragments, and no target
  // coverage from pairs leaves every penalty unknown.
  std::string reads;
  for (int i = 0; i < 1000; ++i) {
    // The remainder is taken before the division, so pos runs over 50 starts and mpos over 10,
    // which gives 500 distinct pairs; i and i + 500 get the same one. The first reads start 10 to
    // 59 bases past the end of the second bait at 1150.
    const int pos = 1160 + i % 500 / 10, mpos = 1300 + i % 10;
    // 1024 is the SAM duplicate flag and goes on both mates of the second 500 pairs. 65 and 129
    // are paired first and paired second, without the proper-pair bit.
    const int dup = i >= 500 ? 1024 : 0;
    reads += rec("p" + std::to_string(i), 65 + dup, pos, 50, 'I', mpos);
    reads += rec("p" + std::to_string(i), 129 + dup, mpos, 50, 'I', pos);
  }
  bam(reads);
  ProcessResult r = driver("--targets_list targets.interval_list --baits_list baits.interval_list hs.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const Row row = table_row(read_file(dir.file("hs.txt")), "BAIT_SET");
  // The size X solves 500 / X = 1 - exp(-1000 / X) for 1000 pairs with 500 unique; X is about
  // 627.5, and the table shows the whole part.
  EXPECT_EQ(row.at("HS_LIBRARY_SIZE"), "627");
  for (const char* goal : {"10X", "20X", "30X", "40X", "50X", "100X"})
    EXPECT_EQ(row.at(std::string("HS_PENALTY_") + goal), "-1");
  EXPECT_EQ(row.at("TOTAL_READS"), "2000");
  EXPECT_EQ(row.at("PF_UNIQUE_READS"), "1000");
  EXPECT_EQ(row.at("ON_TARGET_BASES"), "0");
}

TEST_F(HsMetricRun, BaitSetNameAndDesignEfficiency) {
  bam(rec("a", 0, 201, 50));
  ASSERT_EQ(run_shell("cd " + q(dir.path()) +
                      " && mkdir -p x.y dir && cp baits.interval_list x.y/baits && "
                      "cp baits.interval_list dir/panel.baits.interval_list")
                .status,
            0);
  struct Case {
    const char* lists;
    const char* name;
    const char* efficiency;
  };
  // The name is the file name without its directory and last extension: panel.baits.interval_list
  // keeps its inner dot, and the dot in x.y is not taken for an extension. A single list serves as
  // both targets and baits, so its efficiency is 1.
  const Case cases[] = {
      {"--targets_list targets.interval_list --baits_list baits.interval_list", "baits", "0.5"},
      {"--baits_list baits.interval_list", "baits", "1"},
      {"--targets_list baits.interval_list", "baits", "1"},
      {"--targets_list targets.interval_list --baits_list x.y/baits", "baits", "0.5"},
      {"--targets_list targets.interval_list --baits_list dir/panel.baits.interval_list", "panel.baits", "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lists);
    ProcessResult r = driver(std::string(c.lists) + " hs.txt");
    // Every case writes the same hs.txt, so a failed run has to stop the test here, before the
    // table of the previous case is read as its own.
    ASSERT_EQ(r.status, 0) << r.err;
    const Row row = table_row(read_file(dir.file("hs.txt")), "BAIT_SET");
    EXPECT_EQ(row.at("BAIT_SET"), c.name);
    EXPECT_EQ(row.at("BAIT_DESIGN_EFFICIENCY"), c.efficiency);
    EXPECT_EQ(row.at("GENOME_SIZE"), "3000");
  }
}

TEST_F(HsMetricRun, NoReadsLeaveEveryCountZero) {
  bam("");
  ProcessResult r = driver(
      "--targets_list targets.interval_list --baits_list baits.interval_list --coverage_cap 3 "
      "hs.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(dir.file("hs.txt"));
  const Row row = table_row(text, "BAIT_SET");
  EXPECT_EQ(row.at("BAIT_TERRITORY"), "400");
  EXPECT_EQ(row.at("TARGET_TERRITORY"), "200");
  EXPECT_EQ(row.at("BAIT_DESIGN_EFFICIENCY"), "0.5");
  // The name, the territories, the genome size and the efficiency come from the lists and the
  // reference. Every other column must print a plain 0, ratios with a zero denominator and
  // penalties included.
  for (const auto& [column, value] : row) {
    if (column == "BAIT_SET" || column == "GENOME_SIZE" || column.find("TERRITORY") != std::string::npos ||
        column == "BAIT_DESIGN_EFFICIENCY")
      continue;
    EXPECT_EQ(value, "0") << column;
  }
  // With a cap of 3 the rows run from 0 to 3. With no reads at all, row 0 stays at 0 too and does
  // not count the 200 uncovered target bases.
  EXPECT_EQ(histogram(text), "coverage\tcount\tbaseq_count\n0\t0\t0\n1\t0\t0\n2\t0\t0\n3\t0\t0\n");
}

TEST_F(HsMetricRun, ExclusionsOfDuplicatesMappingQualityAndOverlap) {
  // A proper pair overlapping by 30 bases inside t1: the earlier mate is
  // clipped by 30; a duplicate and a low-mapping-quality read are kept out.
  bam(rec("p", 99, 201, 50, 'I', 221) + rec("p", 147, 221, 50, 'I', 201) + rec("d", 1024, 201, 50) +
      rec("m", 0, 201, 50, 'I', 0, 19) + rec("o", 0, 1500, 50));
  ProcessResult r = driver("--targets_list targets.interval_list --baits_list baits.interval_list hs.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const Row row = table_row(read_file(dir.file("hs.txt")), "BAIT_SET");
  // The five reads of 50 bases split without remainder: 70 on target, 50 duplicate, 50 of low
  // mapping quality, 30 overlap and 50 off target. The mates cover 201-250 and 221-270, so the
  // earlier one keeps 20 bases and the later one 50.
  EXPECT_EQ(row.at("PF_BASES_ALIGNED"), "250");
  EXPECT_EQ(row.at("ON_TARGET_BASES"), "70");
  EXPECT_EQ(row.at("PCT_EXC_DUPE"), "0.2");
  EXPECT_EQ(row.at("PCT_EXC_MAPQ"), "0.2");
  EXPECT_EQ(row.at("PCT_EXC_OVERLAP"), "0.12");
  // Only the read far from every target is off target.
  EXPECT_EQ(row.at("PCT_EXC_OFF_TARGET"), "0.2");
  EXPECT_EQ(row.at("OFF_BAIT_BASES"), "50");
}

TEST_F(HsMetricRun, RefusesBadListsAndOptions) {
  bam(rec("a", 0, 201, 50));
  write_file(dir.file("strings.txt"), "c1:1-100\n");
  write_file(dir.file("empty.interval_list"), "");
  write_file(dir.file("sites.vcf"),
             "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\t.\tA\tC\t.\t.\t.\n");
  // c1 is declared one base longer than in the reference, so the names agree and only the length
  // differs.
  write_file(dir.file("long.interval_list"), interval_list("c1\t201\t300\t+\tt1\n", 2001));
  write_file(dir.file("other.interval_list"), "@HD\tVN:1.6\n@SQ\tSN:c9\tLN:500\nc9\t1\t100\t+\tx\n");
  struct Case {
    std::string options;
    std::string message;
  };
  const Case cases[] = {
      {"--targets_list strings.txt hs.txt", "HsMetricAlgo: invalid interval list file strings.txt"},
      {"--targets_list empty.interval_list hs.txt",
       "Interval list empty.interval_list has no SAM header (@HD and @SQ lines)\n"},
      {"--targets_list sites.vcf hs.txt", "HsMetricAlgo: invalid interval list file sites.vcf"},
      {"--targets_list targets.interval_list --baits_list strings.txt hs.txt",
       "HsMetricAlgo: invalid interval list file strings.txt"},
      {"--targets_list nope.interval_list hs.txt", "HsMetricAlgo: cannot open interval list file nope.interval_list"},
      {"--targets_list long.interval_list hs.txt",
       "HsMetricAlgo: the contigs in target list don't match the reference"},
      {"--targets_list targets.interval_list --baits_list other.interval_list hs.txt",
       "HsMetricAlgo: the contigs in baits list don't match the reference"},
      {"hs.txt", "HsMetricAlgo: missing options --targets_list and --baits_list"},
      {"--targets_list targets.interval_list", "HsMetricAlgo: missing output file"},
      {"--targets_list targets.interval_list a.txt b.txt", "HsMetricAlgo: extra argument after output"},
      {"--targets_list targets.interval_list --clip_overlapping_reads yes hs.txt",
       "HsMetricAlgo: clip_overlapping_reads possible values: {true, false} "},
      {"--targets_list targets.interval_list --bogus 1 hs.txt", "HsMetricAlgo: invalid option ?"},
      {"--targets_list targets.interval_list no/such/dir/hs.txt",
       "HsMetricAlgo: cannot open file no/such/dir/hs.txt, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ProcessResult r = driver(c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The option takes its two words in any of these spellings, while the "yes" above is refused.
  for (const char* value : {"TRUE", "False"}) {
    ProcessResult r =
        driver(std::string("--targets_list targets.interval_list --clip_overlapping_reads ") + value + " hs.txt");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // /dev/full opens normally and fails on writing, so this run checks that a write error reaches
  // the exit status.
  ProcessResult full = driver("--targets_list targets.interval_list /dev/full");
  EXPECT_NE(full.status, 0);
}

TEST_F(HsMetricRun, HelpShowsTheUsageAndOptions) {
  // Help needs neither a BAM nor a reference; it goes to stderr and still exits with 0.
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo HsMetricAlgo");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for HsMetricAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo HsMetricAlgo --targets_list targets --baits_list baits \\\n"
                       "         hs_metrics.txt\n\nOptions for HsMetricAlgo:\n"),
            std::string::npos)
      << r.err;
  for (const char* option : {"--targets_list", "--baits_list", "--clip_overlapping_reads", "--min_map_qual",
                             "--min_base_qual", "--coverage_cap"})
    EXPECT_NE(r.err.find(option), std::string::npos) << option;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  HsMetricAlgo\n"), std::string::npos) << list.err;
}

TEST(HsMetricSimulated, AgreesWithPicard) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  TempDir dir;
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") + " " +
                      q(src + "reads.bam") + " " + q(src + "reads.bam.bai") +
                      " . && samtools dict -o ref.dict ref.fa && python3 " +
                      q(std::string(QM_SOURCE_DIR) + "/scripts/synth_intervals.py") +
                      " ref.fa 7 targets.interval_list baits.interval_list")
                .status,
            0);
  ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                              " -t 4 -r ref.fa -i reads.bam --algo HsMetricAlgo --targets_list targets.interval_list "
                              "--baits_list baits.interval_list hs.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult p =
      run_shell("cd " + q(dir.path()) +
                " && PicardCommandLine CollectHsMetrics I=reads.bam O=picard.txt R=ref.fa "
                "BAIT_INTERVALS=baits.interval_list TARGET_INTERVALS=targets.interval_list >/dev/null 2>&1");
  ASSERT_EQ(p.status, 0);
  const std::string ours = read_file(dir.file("hs.txt")), theirs = read_file(dir.file("picard.txt"));
  const Row a = table_row(ours, "BAIT_SET"), b = table_row(theirs, "BAIT_SET");
  // The loop below walks over our columns alone, so their number is pinned first; a column that
  // only Picard has is not compared.
  ASSERT_EQ(a.size(), 50u);
  const std::vector<std::string> loose = {"MEAN_TARGET_COVERAGE", "ZERO_CVG_TARGETS_PCT", "FOLD_80_BASE_PENALTY",
                                          "AT_DROPOUT", "GC_DROPOUT"};
  for (const auto& [column, value] : a) {
    SCOPED_TRACE(column);
    ASSERT_TRUE(b.count(column));
    const std::string& other = b.at(column);
    if (column == "BAIT_SET") {
      EXPECT_EQ(value, other);
      continue;
    }
    // Picard leaves some cells empty where our table has a number; an empty one is read as 0.
    const double x = std::stod(value), y = other.empty() ? 0 : std::stod(other);
    // Integers on both sides are taken as counts and must be equal. A ratio can print as a bare 0
    // or 1 as well, so the relaxed columns are kept out of the exact branch below.
    const bool isCount = value.find_first_of(".e") == std::string::npos && other.find('.') == std::string::npos;
    bool relaxed = column.rfind("PCT_TARGET_BASES_", 0) == 0 || column.rfind("PCT_EXC_", 0) == 0 ||
                   column.rfind("HS_PENALTY_", 0) == 0;
    for (const std::string& l : loose) relaxed |= column == l;
    if (column == "BAIT_DESIGN_EFFICIENCY" || (isCount && !relaxed))
      EXPECT_EQ(x, y);
    else if (relaxed)
      EXPECT_LE(std::fabs(x - y), std::max(1e-3 * std::fabs(y), 1e-6));
    else
      EXPECT_LE(std::fabs(x - y), std::max(1e-5 * std::fabs(y), 1e-6));
  }
  // The coverage column of our histogram is Picard's high-quality coverage count.
  std::istringstream ho(histogram(ours)), ht(theirs.substr(theirs.find("## HISTOGRAM")));
  std::string line;
  std::getline(ho, line);
  std::getline(ht, line);
  std::getline(ht, line);
  const std::vector<std::string> title = metricsrun::tab_cells(line);
  size_t hq = 0;
  while (hq < title.size() && title[hq] != "high_quality_coverage_count") ++hq;
  ASSERT_LT(hq, title.size());
  std::map<std::string, std::string> picardCounts;
  while (std::getline(ht, line) && !line.empty()) {
    const std::vector<std::string> cells = metricsrun::tab_cells(line);
    picardCounts[cells[0]] = cells[hq];
  }
  int rows = 0;
  while (std::getline(ho, line) && !line.empty()) {
    const std::vector<std::string> cells = metricsrun::tab_cells(line);
    // A coverage that Picard lacks yields an empty string from the map and shows up as a mismatch.
    EXPECT_EQ(cells[1], picardCounts[cells[0]]) << "coverage " << cells[0];
    ++rows;
  }
  // Rows 0 to 200, the cap when no option is given. The count also catches an empty histogram, for
  // which the loop would check nothing.
  EXPECT_EQ(rows, 201);
}

}  // namespace
