// InsertSizeMetricAlgo through whole driver runs: each pair counted once
// through its second read, the statistics and trimmed histogram of hand-made
// pairs, the option refusals, and the same table as Picard's
// CollectInsertSizeMetrics on simulated pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// Runs the driver as a separate process on small SAM inputs and compares the text it writes. The
// record builders produce SAM lines, the fixture turns them into a sorted, indexed in.bam beside
// ref.fa, runs the driver there, and hands back the table without its first line. That folder is
// the only state the steps share, so the input must be written before the driver runs, and a later
// case overwrites an earlier one's files. Expected tables are compared as exact text, while the
// comparison with Picard matches columns by title and allows a small numeric difference.
const char* kStatsTitle =
    "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
    "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
    "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\t"
    "WIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT";

// Positions are 1-based, hence the pos - 1 into the sequence. The bases come from the same call
// that SetUp writes as c1, so pos must be at most 1951: beyond that, substr gives fewer than the
// 50 bases that 50M promises.
std::string rec(const std::string& name, int flag, int pos, int mpos, int tlen) {
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t60\t50M\t=\t" +
         std::to_string(mpos) + "\t" + std::to_string(tlen) + "\t" + samrun::bases(2000, 3).substr(pos - 1, 50) +
         "\t*\tRG:Z:g\n";
}

// A proper FR pair of two 50-base reads spanning `size` bases from `pos`.
std::string fr_pair(const std::string& name, int pos, int size) {
  // The second read ends on the last base of the span: pos 100 and size 200 put it at 250,
  // covering 250 to 299, and 100 to 299 is 200 bases. Flags 99 and 147 make the first read forward
  // and the second reverse.
  const int mpos = pos + size - 50;
  return rec(name, 99, pos, mpos, size) + rec(name, 147, mpos, pos, -size);
}

// Reads that never count: unpaired, first of pair only, duplicate,
// secondary, supplementary, mate unmapped, template length 0.
std::string never_counted() {
  // Most of these carry a plausible template length, so it is the flag that must keep them out:
  // 1024, 256 and 2048 are added to the otherwise countable 147, and 137 is a paired second read
  // with the mate-unmapped bit 8. Read z has the good flag 147 and is excluded by its length
  // alone.
  return rec("u", 0, 50, 0, 0) + rec("f", 99, 60, 300, 290) + rec("d", 1024 + 147, 70, 10, -110) +
         rec("s", 256 + 147, 80, 10, -120) + rec("p", 2048 + 147, 90, 10, -130) + rec("m", 137, 95, 95, 150) +
         rec("z", 147, 99, 99, 0);
}

// GoogleTest builds a new fixture object for each test, so each gets its own folder and reference.
class InsertSizeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(2000, 3)}}));
  }

  // Returns void because ASSERT_EQ can only be used in a function that does.
  void bam(const std::string& records) {
    // samtools sorts them, as the driver needs.
    write_file(dir.file("in.sam"), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:2000\n@RG\tID:g\tSM:s\n" + records);
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && samtools sort -o in.bam in.sam 2>/dev/null && samtools index "
                        "in.bam")
                  .status,
              0);
  }

  // The text in algo follows the algorithm's name unchanged, so it holds the options, a blank, and
  // last the output file. File names are relative because the shell first changes into the test
  // folder.
  ProcessResult driver(const std::string& algo, int threads = 2) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam --algo InsertSizeMetricAlgo " + algo);
  }

  // Drops the first line, which is not part of the compared tables. Text without a newline comes
  // back whole, since npos + 1 wraps to 0.
  std::string body(const std::string& name) {
    std::string text = read_file(dir.file(name));
    return text.substr(text.find('\n') + 1);
  }

  TempDir dir;
};

TEST_F(InsertSizeRun, StatisticsAndHistogramOfHandMadePairs) {
  struct Case {
    const char* name;
    std::string records;
    std::string options;
    std::string stats;  // rows of the first section
    std::string hist;   // title and rows of the second
  };
  // The ten width columns, from 10 to 99 percent, when every pair has the median size.
  const std::string ones = "\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1";
  // Widths are odd because they grow by one base on both sides of the median. Sizes 200, 200, 300
  // have two thirds of the pairs in width 1, so 70 percent needs 2 * 100 + 1 = 201, even though
  // 300 is trimmed from the histogram. The deviation divides by n - 1: 100 and 101 give 0.707107.
  // One tandem pair in three is 0.333, just under the ratio 0.34.
  const Case cases[] = {
      {"no pairs", never_counted(), "", "", "insert_size\n"},
      {"one pair", fr_pair("a", 100, 200) + never_counted(), "",
       "200.000000\t0.000000\t200\t200\t200.000000\t0.000000\t1\tFR" + ones + "\n",
       "insert_size\tAll_Reads.fr_count\n200\t1\n"},
      {"two middle sizes", fr_pair("a", 100, 100) + fr_pair("b", 300, 101), "",
       "100.500000\t0.500000\t100\t101\t100.500000\t0.707107\t2\tFR\t1\t1\t1\t1\t1\t3\t3\t3\t3\t3\n",
       "insert_size\tAll_Reads.fr_count\n100\t1\n101\t1\n"},
      // mad 0: the limit is the median, so 300 leaves the histogram, the mean
      // and the deviation, and stays the maximum.
      {"mad zero trims above the median", fr_pair("a", 100, 200) + fr_pair("b", 150, 200) + fr_pair("c", 400, 300),
       "", "200.000000\t0.000000\t200\t300\t200.000000\t0.000000\t3\tFR\t1\t1\t1\t1\t1\t1\t201\t201\t201\t201\n",
       "insert_size\tAll_Reads.fr_count\n200\t2\n"},
      {"width below every size", fr_pair("a", 100, 200), "--hist_width 8 ",
       "200.000000\t0.000000\t200\t200\t0.000000\t0.000000\t1\tFR" + ones + "\n", "insert_size\tAll_Reads.fr_count\n"},
      {"width between the sizes", fr_pair("a", 100, 200) + fr_pair("c", 400, 300), "--hist_width 256 ",
       "250.000000\t50.000000\t200\t300\t200.000000\t0.000000\t2\tFR\t101\t101\t101\t101\t101\t101\t101\t101\t101\t101\n",
       "insert_size\tAll_Reads.fr_count\n200\t1\n"},
      // Short sizes and long ones are counted apart until the end: the
      // histogram and statistics hold both.
      {"a short and a very long size",
       fr_pair("a", 100, 200) + rec("w", 99, 300, 600, 9000) + rec("w", 147, 600, 300, -9000), "",
       "4600.000000\t4400.000000\t200\t9000\t4600.000000\t6222.539674\t2\tFR"
       "\t8801\t8801\t8801\t8801\t8801\t8801\t8801\t8801\t8801\t8801\n",
       "insert_size\tAll_Reads.fr_count\n200\t1\n9000\t1\n"},
      // Two FR pairs and one tandem pair (both reads forward): the tandem
      // one is reported only when the ratio lets a single pair in.
      {"tandem below the ratio", fr_pair("a", 100, 200) + fr_pair("b", 150, 200) + rec("t", 129, 500, 300, -250),
       "--min_read_ratio 0.34 ", "200.000000\t0.000000\t200\t200\t200.000000\t0.000000\t2\tFR" + ones + "\n",
       "insert_size\tAll_Reads.fr_count\n200\t2\n"},
      {"tandem with ratio 0", fr_pair("a", 100, 200) + fr_pair("b", 150, 200) + rec("t", 129, 500, 300, -250),
       "--min_read_ratio 0 ",
       "200.000000\t0.000000\t200\t200\t200.000000\t0.000000\t2\tFR" + ones + "\n" +
           "250.000000\t0.000000\t250\t250\t250.000000\t0.000000\t1\tTANDEM" + ones + "\n",
       "insert_size\tAll_Reads.fr_count\tAll_Reads.tandem_count\n200\t2\t0\n250\t0\t1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bam(c.records);
    ProcessResult r = driver(c.options + "is.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty line closes each section, so with no pairs the statistics title is followed
    // directly by that line.
    EXPECT_EQ(body("is.txt"), std::string(kStatsTitle) + "\n" + c.stats + "\n" + c.hist + "\n");
  }
}

TEST_F(InsertSizeRun, RefusesBadOptionValues) {
  // The input is a valid pair, which leaves the option as the reason for status 1.
  bam(fr_pair("a", 100, 200));
  struct Case {
    const char* options;
    const char* message;
  };
  // Text that is no number and numbers out of range get different messages. 2147483648 is one more
  // than a signed 32-bit integer holds.
  const Case cases[] = {
      {"--deviation -1", "InsertSizeMetricAlgo: deviation value -1 is not a double >= 0.000000."},
      {"--deviation abc", "InsertSizeMetricAlgo: Invalid deviation value abc."},
      {"--min_read_ratio 0.6", "InsertSizeMetricAlgo: min_read_ratio value 0.6 is out of range [0.000000, 0.500000]."},
      {"--hist_width -1", "InsertSizeMetricAlgo: hist_width value -1 is not an integer >= 0."},
      {"--hist_width 2147483648", "InsertSizeMetricAlgo: hist_width value 2147483648 is not an integer >= 0."},
      {"--hist_width 12abc", "InsertSizeMetricAlgo: Invalid hist_width value 12abc."},
      // Decimal only: C's hexadecimal once passed as a width.
      {"--hist_width 0x10", "InsertSizeMetricAlgo: Invalid hist_width value 0x10."},
      {"--bins 3", "InsertSizeMetricAlgo: unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ProcessResult r = driver(std::string(c.options) + " is.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(InsertSizeRun, AgreesWithPicardOnSimulatedPairs) {
  // Rscript is required too, because Picard draws its histogram PDF through R.
  if (!have_tool("PicardCommandLine") || !have_tool("Rscript")) GTEST_SKIP() << "Picard or R is not installed";
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  // The example reference and its index replace those SetUp wrote, so that they fit the example
  // reads, which are copied under the name driver() expects.
  ASSERT_EQ(run_shell("cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") + " " + q(dir.path()) + " && cp " +
                      q(src + "reads.bam") + " " + q(dir.file("in.bam")) + " && samtools index " +
                      q(dir.file("in.bam")))
                .status,
            0);
  ProcessResult r = driver("is.txt", 4);
  ASSERT_EQ(r.status, 0) << r.err;
  run_shell("cd " + q(dir.path()) + " && PicardCommandLine CollectInsertSizeMetrics I=in.bam O=picard.txt H=h.pdf "
            ">/dev/null 2>&1");
  const std::string theirs = read_file(dir.file("picard.txt"));
  // Picard's exit status is not looked at; a missing or empty table is caught here.
  ASSERT_FALSE(theirs.empty());
  // Statistics by column name; Picard has columns ours does not.
  auto table = [](const std::string& text, const std::string& first) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line) && line.rfind(first, 0) != 0) {
    }
    // The title line found above becomes row 0, and rows are added up to the first empty line or
    // the end of the text. Without a matching title the result is a single row.
    do {
      std::vector<std::string> row;
      // Splitting this way loses an empty last cell, so a row that ends in a tab is one cell
      // shorter than its title.
      std::istringstream f(line);
      std::string cell;
      while (std::getline(f, cell, '\t')) row.push_back(cell);
      rows.push_back(row);
    } while (std::getline(in, line) && !line.empty());
    return rows;
  };
  const std::string ours = body("is.txt");
  auto a = table(ours, "MEDIAN_INSERT_SIZE"), b = table(theirs, "MEDIAN_INSERT_SIZE");
  ASSERT_EQ(a.size(), b.size());
  // At least one data row must follow the title, or the loop below would compare nothing and pass.
  ASSERT_GE(a.size(), 2u);
  for (size_t k = 0; k < a[0].size(); ++k) {
    // Finds the Picard column with the same title, wherever it stands. Rows, however, are paired
    // by index, so both tables must list the orientations in the same order.
    size_t j = 0;
    while (j < b[0].size() && b[0][j] != a[0][k]) ++j;
    ASSERT_LT(j, b[0].size()) << a[0][k];
    for (size_t i = 1; i < a.size(); ++i) {
      SCOPED_TRACE(a[0][k]);
      // The orientation is text such as FR, on which std::stod would throw.
      if (a[0][k] == "PAIR_ORIENTATION")
        EXPECT_EQ(a[i][k], b[i][j]);
      else
        EXPECT_NEAR(std::stod(a[i][k]), std::stod(b[i][j]), 1e-6);
    }
  }
  // The histogram has to agree cell by cell as text, column titles included.
  EXPECT_EQ(table(ours, "insert_size"), table(theirs, "insert_size"));
}

}  // namespace
