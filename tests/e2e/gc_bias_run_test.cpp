// GCBias through whole driver runs: GC bins of hand-made windows (N bases,
// 37 and 100 percent, the first window, windows near the end), the
// categories and their keys, the refusals and usage, and the same tables
// as Picard's CollectGcBiasMetrics on simulated pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/metrics_table.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The lines of a file after its first, up to the first empty line.
std::vector<std::string> table_lines(const std::string& text) {
  // The first line of the file is read and dropped, so element 0 is the column title and the rows
  // follow. An empty text gives an empty vector, so callers check the size before they index.
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) lines.push_back(line);
  return lines;
}

// Builds one mapped, unpaired SAM line on c1. pos is 1-based as in SAM, and the CIGAR is a single
// M over the whole sequence, so any difference from the reference counts as a mismatch and never
// as an indel. Base qualities are all 'I', yet the tables expect a MEAN_BASE_QUALITY of 0 for
// reads without mismatches: that column comes from the errors, not from this string.
std::string rec(const std::string& name, int flag, int pos, const std::string& seq, const std::string& rg = "g1") {
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t60\t" + std::to_string(seq.size()) +
         "M\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') + "\tRG:Z:" + rg + "\n";
}

class GCBiasRun : public ::testing::Test {
 protected:
  // Not the SetUp hook of GoogleTest: each test calls it with its own reference, read groups and
  // records. The @SQ length is taken from ref, so header and FASTA cannot disagree.
  void setUp(const std::string& ref, const std::string& readGroups, const std::string& records) {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", ref}}));
    ASSERT_TRUE(metricsrun::write_sorted_bam(dir.path(), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" +
                                                             std::to_string(ref.size()) + "\n" + readGroups + records));
  }

  // algo is pasted into the command as it stands, so the shell splits it into options and file
  // names. The cd makes those names relative to dir, which is why tests read the results back
  // through dir.file.
  ProcessResult driver(const std::string& algo, int threads = 2) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam --algo GCBias " + algo);
  }

  // GoogleTest builds a new fixture object for each TEST_F, so tests do not share files. Cases
  // looped over inside one test do share this directory and overwrite ref.fa, in.bam and the
  // outputs.
  TempDir dir;
};

// The ID matches the default rg of rec, so records made without a group belong to this one.
const char* kGroup = "@RG\tID:g1\tSM:s1\tLB:l1\n";

// Every reference here is uniform or periodic, so all counted windows fall into one GC bin. With a
// single bin the normalized coverage must be 1, and the detail table must hold exactly one row.
TEST_F(GCBiasRun, BinsOfHandMadeWindows) {
  struct Case {
    const char* name;
    std::string ref;
    std::string records;
    std::vector<std::string> detail;  // rows after the title
    std::string summary;              // the one summary row
  };
  std::string fourN(1000, 'A'), fiveN(1000, 'A'), period37, allC(1000, 'C'), plain(1000, 'A');
  // Indexes are 0-based, while the read placed at position 301 covers indexes 300 to 349, so all
  // the N lie under it. Four mismatches in 50 bases give -10*log10(0.08) = 10.97, printed as 11.
  for (int i = 301; i < 305; ++i) fourN[i] = 'N';
  // A 100-base window starting at s holds indexes 301 to 305 when s is 206 to 301. That is 96
  // windows, and 899 - 96 leaves the 803 expected below.
  for (int i = 301; i < 306; ++i) fiveN[i] = 'N';
  // The period equals the window length, so a window holds exactly 37 C wherever it starts. Any
  // other period would spread the windows over several bins.
  for (int i = 0; i < 1000; ++i) period37 += i % 100 < 37 ? 'C' : 'A';
  const std::string a50(50, 'A');
  // The end of a summary row whose only coverage is in the 0 to 19 percent range: zeros for the
  // other four GC ranges, then empty SAMPLE, LIBRARY and READ_GROUP cells, as the row is for all
  // reads.
  const std::string tail = "\t0.000000\t0.000000\t0.000000\t0.000000\t\t\t";
  const Case cases[] = {
      // Four N in the read's window still give a bin; the read's four
      // bases against N are its errors (Q 11 of 4 in 50).
      {"four N",
       fourN,
       rec("a", 0, 301, a50),
       {"All Reads\tALL\t0\t899\t1\t11\t1.000000\t1.000000\t\t\t"},
       "All Reads\tALL\t100\t1\t1\t0.000000\t0.000000\t1.000000" + tail},
      // Five N: the 96 windows holding all of them have no bin, and the read
      // in one of them has no read start.
      {"five N",
       fiveN,
       rec("a", 0, 301, a50) + rec("b", 0, 601, a50),
       {"All Reads\tALL\t0\t803\t1\t0\t1.000000\t1.000000\t\t\t"},
       "All Reads\tALL\t100\t2\t2\t0.000000\t0.000000\t1.000000" + tail},
      {"37 percent",
       period37,
       rec("a", 0, 101, period37.substr(100, 50)),
       {"All Reads\tALL\t37\t899\t1\t0\t1.000000\t1.000000\t\t\t"},
       "All Reads\tALL\t100\t1\t1\t0.000000\t0.000000\t0.000000\t1.000000\t0.000000\t0.000000\t0.000000\t\t\t"},
      {"100 percent",
       allC,
       rec("a", 0, 11, std::string(50, 'C')),
       {"All Reads\tALL\t100\t899\t1\t0\t1.000000\t1.000000\t\t\t"},
       "All Reads\tALL\t100\t1\t1\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t1.000000\t\t\t"},
      // Window 0 is never counted (899 windows, not 900); a forward read at
      // the first base goes to window 1; a reverse read ending by base 100
      // and a read whose window was never computed (near the end) have no
      // read start but are aligned reads; an unmapped read is a cluster only.
      {"contig ends",
       plain,
       rec("a", 0, 1, a50) + rec("r", 16, 21, a50) + rec("e", 0, 951, a50) +
           "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n",
       {"All Reads\tALL\t0\t899\t1\t0\t1.000000\t1.000000\t\t\t"},
       "All Reads\tALL\t100\t4\t3\t0.000000\t0.000000\t1.000000" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUp(c.ref, kGroup, c.records);
    ProcessResult r = driver("--summary sum.txt gc.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> detail = table_lines(read_file(dir.file("gc.txt")));
    // Must stop the test here, because detail[0] and begin() + 1 below need at least the title
    // line.
    ASSERT_FALSE(detail.empty());
    EXPECT_EQ(detail[0],
              "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\t"
              "ERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP");
    // Whole vectors are compared, so an extra row, such as one for a bin without windows, fails as
    // well as a wrong one.
    EXPECT_EQ(std::vector<std::string>(detail.begin() + 1, detail.end()), c.detail);
    std::vector<std::string> summary = table_lines(read_file(dir.file("sum.txt")));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[1], c.summary);
  }
}

// The interval starts at 0-based index 400, and windows starting at 400 to 899 make 500. The read
// at 451 gives the one read start, and the read at 101 lies outside the interval and must not add
// to it.
TEST_F(GCBiasRun, RegionDeepInTheContigCountsItsOwnWindows) {
  const std::string a50(50, 'A');
  setUp(std::string(1000, 'A'), kGroup, rec("a", 0, 451, a50) + rec("b", 0, 101, a50));
  ProcessResult r =
      run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                " -t 2 -r ref.fa -i in.bam --interval c1:401-1000 --algo GCBias --summary sum.txt gc.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> detail = table_lines(read_file(dir.file("gc.txt")));
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[1], "All Reads\tALL\t0\t500\t1\t0\t1.000000\t1.000000\t\t\t");
}

TEST_F(GCBiasRun, CategoriesInOrderWithUnknownKeys) {
  const std::string ref(1000, 'A');
  // Each group lacks something different: g2 has no PU, g3 has neither LB nor PU. Missing keys are
  // pooled, so g2 and g3 share one "unknown" read group, while only g3 lands in the "unknown"
  // library.
  const std::string groups = "@RG\tID:g1\tSM:s1\tLB:libA\tPU:pu1\n@RG\tID:g2\tSM:s2\tLB:libA\n@RG\tID:g3\tSM:s1\n";
  const std::string a50(50, 'A');
  // Flag 1024 marks a duplicate, so read d counts under ALL but not under UNIQUE. For sample s1
  // (g1 and g3) that gives a, d and c, 3 clusters, against 2 without d.
  setUp(ref, groups,
        rec("a", 0, 101, a50, "g1") + rec("d", 1024, 201, a50, "g1") + rec("b", 0, 301, a50, "g2") +
            rec("c", 0, 401, a50, "g3"));
  // The level list is out of order and holds an empty and an unknown name, and it leaves out
  // ALL_READS. The run must still succeed, print the All Reads rows, and use its own fixed order
  // of levels.
  ProcessResult r = driver(
      "--summary sum.txt --accum_level READ_GROUP,SAMPLE,,FOO,LIBRARY --also_ignore_duplicates "
      "gc.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got;
  for (const std::string& line : table_lines(read_file(dir.file("sum.txt")))) {
    const std::vector<std::string> c = metricsrun::tab_cells(line);
    // The cells picked below go up to index 14, so a shorter row has to end the test first.
    ASSERT_EQ(c.size(), 15u) << line;
    got.push_back(c[0] + "|" + c[1] + "|" + c[3] + "|" + c[12] + "|" + c[13] + "|" + c[14]);
  }
  const std::vector<std::string> expected = {
      "ACCUMULATION_LEVEL|READS_USED|TOTAL_CLUSTERS|SAMPLE|LIBRARY|READ_GROUP",
      "All Reads|ALL|4|||",
      "All Reads|UNIQUE|3|||",
      "Sample|ALL|3|s1||",
      "Sample|UNIQUE|2|s1||",
      "Sample|ALL|1|s2||",
      "Sample|UNIQUE|1|s2||",
      "Library|ALL|3||libA|",
      "Library|UNIQUE|2||libA|",
      "Library|ALL|1||unknown|",
      "Library|UNIQUE|1||unknown|",
      "Read Group|ALL|2|||pu1",
      "Read Group|UNIQUE|1|||pu1",
      "Read Group|ALL|2|||unknown",
      "Read Group|UNIQUE|2|||unknown",
  };
  EXPECT_EQ(got, expected);
  // Detail rows follow the same order, one bin each here.
  std::vector<std::string> detail = table_lines(read_file(dir.file("gc.txt")));
  ASSERT_EQ(detail.size(), expected.size());
  // Row 9 counts the title as row 0, so it matches expected[9], the ALL row of the "unknown"
  // library. Its only read is c, hence one read start.
  EXPECT_EQ(detail[9], "Library\tALL\t0\t899\t1\t0\t1.000000\t1.000000\t\tunknown\t");
}

TEST_F(GCBiasRun, RefusesBadOptionsAndFiles) {
  setUp(std::string(500, 'A'), kGroup, rec("a", 0, 101, std::string(50, 'A')));
  struct Case {
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"gc.txt", "GCBias: missing option --summary"},
      {"--summary sum.txt", "GCBias: missing output file"},
      {"--summary sum.txt a.txt b.txt", "GCBias: extra argument after output"},
      {"--summary sum.txt --bogus gc.txt", "GCBias: invalid option ?"},
      {"--summary no/such/sum.txt gc.txt", "cannot open file no/such/sum.txt, "},
      {"--summary sum.txt no/such/gc.txt", "cannot open file no/such/gc.txt, "},
  };
  // Messages are matched as substrings of stderr. For the files that cannot be opened, the
  // expected text ends at the comma, so whatever follows it is not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ProcessResult r = driver(c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Built by hand because driver() always passes -r.
  ProcessResult noRef = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                  " -i in.bam --algo GCBias --summary sum.txt gc.txt");
  EXPECT_EQ(noRef.status, 1);
  EXPECT_NE(noRef.err.find("GCBias: Missing reference"), std::string::npos) << noRef.err;
  // /dev/full opens normally and fails on writing with "no space left", so this reaches errors
  // that appear only once output is written or flushed. Each of the two outputs is tried in turn,
  // and only a nonzero status is required.
  for (const char* words : {"--summary /dev/full gc.txt", "--summary sum.txt /dev/full"}) {
    SCOPED_TRACE(words);
    EXPECT_NE(driver(words).status, 0);
  }
}

TEST_F(GCBiasRun, HelpShowsTheUsageAndOptions) {
  // Help needs no reference or input, ends with status 0 and is written to stderr.
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo GCBias");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for GCBias:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo GCBias --summary gc_summary.txt gc_metrics.txt\n\nOptions for GCBias:\n"),
            std::string::npos)
      << r.err;
  for (const char* option : {"--summary", "--accum_level", "--also_ignore_duplicates"})
    EXPECT_NE(r.err.find(option), std::string::npos) << option;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  // The newlines and indent around the name demand a line of its own, so a mention of GCBias
  // inside other text does not pass.
  EXPECT_NE(list.err.find("\n  GCBias\n"), std::string::npos) << list.err;
}

// Rows of a table (after any '#' lines, up to the first empty line after
// the title) by key columns, cell by column.
using Table = std::map<std::string, std::map<std::string, std::string>>;

// Reads both our tables and Picard's, whose title follows several '#' lines and a blank one. Rows
// with the same key overwrite each other, so the keys must name a row uniquely.
Table keyed_table(const std::string& text, const std::vector<std::string>& keys) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
  }
  // The loop above stops with the title still in line; reading again here would lose it.
  const std::vector<std::string> title = metricsrun::tab_cells(line);
  Table t;
  while (std::getline(in, line) && !line.empty()) {
    const std::vector<std::string> cells = metricsrun::tab_cells(line);
    std::map<std::string, std::string> row;
    // Cells are stored by column name, so the two programs may order their columns differently. A
    // short row leaves its last columns out, and at() then throws for them in the comparison.
    for (size_t i = 0; i < title.size() && i < cells.size(); ++i) row[title[i]] = cells[i];
    std::string key;
    // Every part ends with '|', even an empty one: the all-reads row for GC 37 gets the key "All
    // Reads|ALL||||37|".
    for (const std::string& k : keys) key += row[k] + "|";
    t[key] = row;
  }
  return t;
}

TEST(GCBiasSimulated, AgreesWithPicard) {
  if (!have_tool("PicardCommandLine") || !have_tool("Rscript")) GTEST_SKIP() << "Picard or R is not installed";
  TempDir dir;
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  // Picard needs the sequence dictionary beside the reference. Filter 0xB00 drops secondary
  // (0x100), failed quality (0x200) and supplementary (0x800) records, so both programs start from
  // the same reads. Duplicates (0x400) stay, as the UNIQUE rows depend on them.
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") +
                      " . && samtools dict -o ref.dict ref.fa && samtools view -b -F 0xB00 -o in.bam " +
                      q(src + "reads.bam") + " && samtools index in.bam")
                .status,
            0);
  ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                              " -t 4 -r ref.fa -i in.bam --algo GCBias --summary sum.txt --accum_level "
                              "ALL_READS,SAMPLE,LIBRARY,READ_GROUP --also_ignore_duplicates gc.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult p = run_shell("cd " + q(dir.path()) +
                              " && PicardCommandLine CollectGcBiasMetrics I=in.bam O=picard.txt CHART=chart.pdf "
                              "S=picard_sum.txt R=ref.fa ALSO_IGNORE_DUPLICATES=true LEVEL=ALL_READS LEVEL=SAMPLE "
                              "LEVEL=LIBRARY LEVEL=READ_GROUP >/dev/null 2>&1");
  ASSERT_EQ(p.status, 0);
  // GC must stay last: the category is found below by cutting the last cell off the key.
  const std::vector<std::string> keys = {"ACCUMULATION_LEVEL", "READS_USED", "SAMPLE", "LIBRARY", "READ_GROUP", "GC"};
  const Table ours = keyed_table(read_file(dir.file("gc.txt")), keys);
  const Table theirs = keyed_table(read_file(dir.file("picard.txt")), keys);
  // Keeps the loops below from passing on an empty or nearly empty table.
  ASSERT_GT(ours.size(), 100u);
  std::map<std::string, double> bin50;  // the positive bin-50 dropout term per category
  std::map<std::string, std::pair<double, double>> totals;
  for (const auto& [key, row] : ours) {
    // The search starts before the final '|', so it finds the one in front of the GC cell: "All
    // Reads|ALL||||50|" becomes "All Reads|ALL||||". That is the same form as the summary keys,
    // which lets bin50 be looked up by them.
    const std::string category = key.substr(0, key.rfind('|', key.size() - 2) + 1);
    totals[category].first += std::stod(row.at("WINDOWS"));
    totals[category].second += std::stod(row.at("READ_STARTS"));
  }
  // A second pass, because the bin 50 shares need the finished totals of their category. It walks
  // our rows, so rows that only Picard prints are not compared.
  for (const auto& [key, row] : ours) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(theirs.count(key));
    const auto& other = theirs.at(key);
    for (const char* exact : {"WINDOWS", "READ_STARTS", "MEAN_BASE_QUALITY"})
      EXPECT_EQ(row.at(exact), other.at(exact)) << exact;
    for (const char* close : {"NORMALIZED_COVERAGE", "ERROR_BAR_WIDTH"})
      EXPECT_NEAR(std::stod(row.at(close)), std::stod(other.at(close)), 1e-6) << close;
    if (row.at("GC") == "50") {
      const std::string category = key.substr(0, key.rfind('|', key.size() - 2) + 1);
      // The share of windows minus the share of read starts, in percentage points. With 100 of
      // 1000 windows and 10 of 200 read starts, the term is 10 - 5 = 5; a bin with more reads than
      // its share adds 0.
      const double d = (std::stod(row.at("WINDOWS")) / totals[category].first -
                        std::stod(row.at("READ_STARTS")) / totals[category].second) *
                       100;
      bin50[category] = d > 0 ? d : 0;
    }
  }
  const std::vector<std::string> sumKeys = {"ACCUMULATION_LEVEL", "READS_USED", "SAMPLE", "LIBRARY", "READ_GROUP"};
  const Table ourSum = keyed_table(read_file(dir.file("sum.txt")), sumKeys);
  const Table theirSum = keyed_table(read_file(dir.file("picard_sum.txt")), sumKeys);
  // Four levels times ALL and UNIQUE, with a single sample, library and read group in the example
  // reads.
  ASSERT_EQ(ourSum.size(), 8u);
  for (const auto& [key, row] : ourSum) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(theirSum.count(key));
    const auto& other = theirSum.at(key);
    for (const char* exact : {"TOTAL_CLUSTERS", "ALIGNED_READS"}) EXPECT_EQ(row.at(exact), other.at(exact)) << exact;
    for (const char* close : {"GC_NC_0_19", "GC_NC_20_39", "GC_NC_40_59", "GC_NC_60_79", "GC_NC_80_100"})
      EXPECT_NEAR(std::stod(row.at(close)), std::stod(other.at(close)), 1e-6) << close;
    for (const char* drop : {"AT_DROPOUT", "GC_DROPOUT"}) {
      const double a = std::stod(row.at(drop)), b = std::stod(other.at(drop));
      // A dropout may equal Picard's or exceed it by exactly the bin 50 term: with a term of 5,
      // ours at 7.5 agrees with 7.5 or 2.5 and nothing between. A category without a bin 50 row
      // gets 0 from operator[], which leaves only plain equality.
      const bool same = std::fabs(a - b) <= 1e-6 || std::fabs(a - bin50[key] - b) <= 1e-6;
      EXPECT_TRUE(same) << drop << " ours " << a << " Picard " << b << " bin 50 term " << bin50[key];
    }
  }
}

}  // namespace
