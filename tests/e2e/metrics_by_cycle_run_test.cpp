// MeanQualityByCycle, QualDistribution and BaseDistributionByCycle through
// whole driver runs: cycles in the order the sequencer read the bases,
// second reads numbered after the first, the reads each one leaves out, and
// the same tables as Picard's tools on simulated pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

using Table = std::vector<std::vector<std::string>>;

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  return out;
}

// The first section of our file (title row first), line 1 skipped.
Table our_table(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  Table t;
  while (std::getline(in, line) && !line.empty()) t.push_back(split_tabs(line));
  return t;
}

// Picard's metrics or histogram table whose title row starts with `first`.
Table picard_table(const std::string& text, const std::string& first) {
  std::istringstream in(text);
  std::string line;
  Table t;
  while (std::getline(in, line))
    if (line.rfind(first + "\t", 0) == 0) break;
  if (line.empty()) return t;
  t.push_back(split_tabs(line));
  while (std::getline(in, line) && !line.empty()) t.push_back(split_tabs(line));
  return t;
}

class MetricsByCycleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", samrun::bases(1000, 9)}}));
  }

  ProcessResult driver(const std::string& algo, int threads = 2) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam --algo " + algo);
  }

  // Our file without its first line.
  std::string body(const std::string& name) {
    std::string text = read_file(dir.file(name));
    return text.substr(text.find('\n') + 1);
  }

  TempDir dir;
};

std::string rec(const std::string& name, int flag, int pos, const std::string& seq, const std::string& qual) {
  const bool mapped = !(flag & 0x4);
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t" + (mapped ? "60" : "0") + "\t" +
         (mapped ? std::to_string(seq.size()) + "M" : "*") + "\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g\n";
}

const char* kHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:g\tSM:s\n";

TEST_F(MetricsByCycleRun, CyclesFollowTheSequencerAndSecondReadsComeAfter) {
  // f: forward, r: reverse, both stored ACGTN with qualities 10..14; s: a
  // second read of a pair (mate unmapped) of seven bases with IUPAC codes
  // and '='; x: secondary, d: QC-failed, neither counted where they must not.
  const std::string sam = std::string(kHeader) + rec("f", 0, 10, "ACGTN", "+,-./") +
                          rec("r", 16, 20, "ACGTN", "+,-./") + rec("s", 137, 30, "RY=ACGT", "5555555") +
                          rec("x", 256, 40, "AAAAA", "IIIII") + rec("d", 512, 50, "CCCCC", "?????") +
                          rec("n", 0, 60, "GGGGG", "*");
  ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), sam));
  struct Case {
    const char* algo;
    std::string want;  // the file after its first line
  };
  const std::string nan = "-nan";
  const std::string pct = "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n";
  // End 1 has no base at cycles 6 and 7: 0/0.
  const std::string emptyCycles = "1\t6\t" + nan + "\t" + nan + "\t" + nan + "\t" + nan + "\t" + nan + "\n" +
                                  "1\t7\t" + nan + "\t" + nan + "\t" + nan + "\t" + nan + "\t" + nan + "\n";
  // s alone at end 2, whatever the options: its R, Y and = count as N.
  const std::string end2 = "2\t8\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000\n"
                           "2\t9\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000\n"
                           "2\t10\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000\n"
                           "2\t11\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000\n"
                           "2\t12\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000\n"
                           "2\t13\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000\n"
                           "2\t14\t0.000000\t0.000000\t0.000000\t100.000000\t0.000000\n\n";
  const Case cases[] = {
      // f, r, d and n at end 1 (n has no qualities: it counts here); s at
      // end 2, its R, Y and = as N. Cycles 6 and 7 of end 1 are 0/0.
      {"BaseDistributionByCycle bd.txt",
       pct + "1\t1\t25.000000\t25.000000\t25.000000\t0.000000\t25.000000\n"
           "1\t2\t0.000000\t50.000000\t25.000000\t25.000000\t0.000000\n"
           "1\t3\t0.000000\t25.000000\t75.000000\t0.000000\t0.000000\n"
           "1\t4\t0.000000\t50.000000\t25.000000\t25.000000\t0.000000\n"
           "1\t5\t25.000000\t25.000000\t25.000000\t0.000000\t25.000000\n" +
           emptyCycles + end2},
      // Only PF reads: d goes; only aligned reads changes nothing here.
      {"BaseDistributionByCycle --pf_reads_only true --aligned_reads_only true bd.txt",
       pct + "1\t1\t33.333333\t0.000000\t33.333333\t0.000000\t33.333333\n"
             "1\t2\t0.000000\t33.333333\t33.333333\t33.333333\t0.000000\n"
             "1\t3\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000\n"
             "1\t4\t0.000000\t33.333333\t33.333333\t33.333333\t0.000000\n"
             "1\t5\t33.333333\t0.000000\t33.333333\t0.000000\t33.333333\n" +
             emptyCycles + end2},
      // f and r read backwards: cycle 1 is Q10 for f and Q14 for r. n has
      // no qualities and d fails QC; s is a second read at Q20.
      {"MeanQualityByCycle mq.txt",
       "CYCLE\tMEAN_QUALITY\n1\t12.000000\n2\t12.000000\n3\t12.000000\n4\t12.000000\n5\t12.000000\n"
       "6\t" + nan + "\n7\t" + nan + "\n8\t20.000000\n9\t20.000000\n10\t20.000000\n11\t20.000000\n"
       "12\t20.000000\n13\t20.000000\n14\t20.000000\n\n\n\n"},
      // N bases are not counted; nor are n (no qualities), d and x.
      {"QualDistribution qd.txt", "QUALITY\tCOUNT_OF_Q\n10\t2\n11\t2\n12\t2\n13\t2\n20\t7\n\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = std::string(c.algo).substr(std::string(c.algo).rfind(' ') + 1);
    EXPECT_EQ(body(out), c.want);
  }
}

TEST_F(MetricsByCycleRun, NoReadsGiveTitlesOnlyAndOptionsAreChecked) {
  ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), kHeader));
  struct Case {
    const char* algo;
    int status;
    std::string want;  // the file body, or the message
  };
  const Case cases[] = {
      {"MeanQualityByCycle mq.txt", 0, "CYCLE\tMEAN_QUALITY\n\n\n\n"},
      {"QualDistribution qd.txt", 0, "QUALITY\tCOUNT_OF_Q\n\n\n\n"},
      {"BaseDistributionByCycle bd.txt", 0, "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n\n"},
      {"MeanQualityByCycle --x 1 mq.txt", 1, "MeanQualityByCycle: unknown option"},
      {"QualDistribution --pf_reads_only true qd.txt", 1, "QualDistribution: unknown option"},
      {"BaseDistributionByCycle --pf_reads_only TRUE bd.txt", 1,
       "BaseDistributionByCycle: set true or false for argument pf_reads_only"},
      {"BaseDistributionByCycle --aligned_reads_only 1 bd.txt", 1,
       "BaseDistributionByCycle: set true or false for argument aligned_reads_only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      const std::string out = std::string(c.algo).substr(std::string(c.algo).rfind(' ') + 1);
      EXPECT_EQ(body(out), c.want);
    } else {
      EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    }
  }
}

// Every cell of ours against Picard's, rows by their first column, columns
// by name; numbers within 1e-6, NaN where Picard has NaN or nothing.
void expect_same(const Table& ours, const Table& theirs) {
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < theirs[0].size(); ++i) column[theirs[0][i]] = i;
  std::map<std::string, const std::vector<std::string>*> rows;
  for (size_t i = 1; i < theirs.size(); ++i) rows[theirs[i][0] + "/" + theirs[i][1]] = &theirs[i];
  size_t matched = 0;
  for (size_t i = 1; i < ours.size(); ++i) {
    auto row = rows.find(ours[i][0] + "/" + ours[i][1]);
    if (row == rows.end()) continue;
    matched++;
    for (size_t k = 0; k < ours[0].size(); ++k) {
      auto col = column.find(ours[0][k]);
      ASSERT_NE(col, column.end()) << ours[0][k];
      const double a = std::strtod(ours[i][k].c_str(), nullptr);
      const double b = std::strtod((*row->second)[col->second].c_str(), nullptr);
      EXPECT_NEAR(a, b, 1e-6) << ours[0][k] << " at " << ours[i][0] << "/" << ours[i][1];
    }
  }
  EXPECT_EQ(matched, rows.size()) << "rows of Picard's missing from ours";
  EXPECT_EQ(matched + 1, ours.size()) << "rows of ours missing from Picard's";
  EXPECT_GT(matched, 20u);
}

TEST_F(MetricsByCycleRun, AgreeWithPicardOnSimulatedPairs) {
  if (!have_tool("PicardCommandLine") || !have_tool("Rscript")) GTEST_SKIP() << "Picard or R is not installed";
  const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
  // Picard counts what these algos never see (secondary and supplementary
  // records), and takes only PF reads where ours leaves QC-failed out.
  ASSERT_EQ(run_shell("cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") + " " + q(dir.path()) +
                      " && samtools view -b -F 0x900 -o " + q(dir.file("in.bam")) + " " + q(src + "reads.bam") +
                      " && samtools index " + q(dir.file("in.bam")) + " && samtools dict -o " +
                      q(dir.file("ref.dict")) + " " + q(dir.file("ref.fa")))
                .status,
            0);
  struct Case {
    const char* algo;
    std::string picard;
    const char* firstColumn;
    // Our two-column tables are keyed by their first column alone.
    bool twoColumns;
  };
  const Case cases[] = {
      {"MeanQualityByCycle mq.txt", "MeanQualityByCycle PF_READS_ONLY=true CHART_OUTPUT=chart.pdf", "CYCLE", true},
      {"QualDistribution qd.txt", "QualityScoreDistribution PF_READS_ONLY=true CHART_OUTPUT=chart.pdf", "QUALITY",
       true},
      {"BaseDistributionByCycle bd.txt", "CollectBaseDistributionByCycle CHART_OUTPUT=chart.pdf", "READ_END", false},
      {"BaseDistributionByCycle --pf_reads_only true --aligned_reads_only true bd.txt",
       "CollectBaseDistributionByCycle PF_READS_ONLY=true ALIGNED_READS_ONLY=true CHART_OUTPUT=chart.pdf",
       "READ_END", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    ProcessResult r = driver(c.algo, 4);
    ASSERT_EQ(r.status, 0) << r.err;
    std::remove(dir.file("picard.txt").c_str());
    ProcessResult p = run_shell("cd " + q(dir.path()) + " && PicardCommandLine " + c.picard +
                                " I=in.bam O=picard.txt 2>&1 | tail -3");
    const std::string theirsText = read_file(dir.file("picard.txt"));
    ASSERT_FALSE(theirsText.empty()) << p.out;
    const std::string out = std::string(c.algo).substr(std::string(c.algo).rfind(' ') + 1);
    Table ours = our_table(read_file(dir.file(out)));
    Table theirs = picard_table(theirsText, c.firstColumn);
    if (c.twoColumns) {
      // Key the rows by their first column: prefix a constant column.
      for (auto* t : {&ours, &theirs})
        for (size_t i = 0; i < t->size(); ++i) (*t)[i].insert((*t)[i].begin(), i ? "k" : "KEY");
    }
    expect_same(ours, theirs);
  }
}

}  // namespace
