// WgsMetricsAlgo through whole driver runs: how mates, supplementaries and
// failing reads are charged on hand-made reads, the capped histogram, the
// file's layout and refusals, identical results for any threads and shards,
// and the same numbers as Picard's CollectWgsMetrics on simulated reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kRef = samrun::bases(2000, 5);

// One record on c1: bases from the reference, every quality `qual` ("*": none).
std::string rec(const std::string& name, int flag, int pos, int mapq, int len, int mpos, const std::string& qual) {
  // One character of `qual` is repeated for every base. In SAM's Phred+33 coding 'I' is quality
  // 40, '5' is 20 and '+' is 10.
  const std::string quals = qual == "*" ? "*" : std::string(size_t(len), qual[0]);
  // `pos` is 1-based, so the sequence starts at kRef[pos - 1]; the read has to lie within 1-2000,
  // or substr throws or returns fewer bases than the CIGAR states. An mpos of 0 writes "*" for the
  // mate's contig, another value "=".
  return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t" + std::to_string(mapq) + "\t" +
         std::to_string(len) + "M\t" + (mpos ? "=" : "*") + "\t" + std::to_string(mpos) + "\t0\t" +
         kRef.substr(size_t(pos - 1), size_t(len)) + "\t" + quals + "\tRG:Z:g\n";
}

// Columns by title, and the histogram rows, of one of our files.
struct WgsFile {
  std::map<std::string, std::string> summary;
  std::vector<std::string> rows;  // histogram rows as written
};

// Reads by position, not by content: command line, titles, values, a blank line, the histogram
// title, then rows. AgreesWithPicard relies on this by reshaping Picard's file to the same order.
WgsFile parse(const std::string& text) {
  WgsFile out;
  std::istringstream in(text);
  std::string line, titles, values;
  std::getline(in, line);  // command line
  std::getline(in, titles);
  std::getline(in, values);
  std::istringstream t(titles), v(values);
  // Titles and values are paired by order. A tab that ends the line adds no empty column, because
  // getline finds nothing after it and fails.
  std::string name, value;
  while (std::getline(t, name, '\t') && std::getline(v, value, '\t')) out.summary[name] = value;
  std::getline(in, line);  // empty
  std::getline(in, line);  // histogram title
  while (std::getline(in, line))
    if (!line.empty()) out.rows.push_back(line);
  return out;
}

class WgsMetricsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kRef}}));
  }
  // Overwrites in.bam, so a test can call it once per case. Records need to be in coordinate
  // order, as the header declares, and the read group g is the one rec() tags.
  void writeBam(const std::string& records) {
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"),
                                  "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:g\tSM:s\n" + records));
  }
  // `words` lands before --algo and reaches the driver itself; `algo` lands after it and holds the
  // algorithm's options and output file, named relative to the temporary folder.
  ProcessResult driver(const std::string& algo, int threads = 2, const std::string& words = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam " + words + " --algo WgsMetricsAlgo " + algo);
  }
  TempDir dir;
};

// The denominators differ: the PCT_EXC_ columns divide by all aligned bases, MEAN_COVERAGE and
// PCT_1X by the 2000 positions of the genome.
TEST_F(WgsMetricsRun, ChargesEachBaseToOneReason) {
  // The mates cover 101-150 and 121-170, sharing 30 positions. Of 100 bases 30 are charged to
  // overlap (0.3), leaving 70 positions at depth 1 and a mean of 70/2000 = 0.035.
  const std::string pair = rec("p", 99, 101, 60, 50, 121, "I") + rec("p", 147, 121, 60, 50, 101, "I");
  struct Case {
    const char* name;
    std::string records;
    const char* options;
    std::map<std::string, std::string> expect;
    const char* depth1;  // histogram row 1
  };
  // The supplementary covers 131-150, where both mates already lie, so its 20 bases join the 30:
  // 50/120 = 0.41667, and depth 1 stays at 70. In the capped case the reads cover 101-150 and
  // 131-180; the 20 shared positions hold one base above the cap, so 20/100 = 0.2 is charged and
  // 80 positions read as depth 1. Quality 10 fails the default floor but passes a floor of 5.
  const Case cases[] = {
      {"mates overlapping by 30 count once", pair, "",
       {{"PCT_EXC_OVERLAP", "0.3"}, {"PCT_EXC_TOTAL", "0.3"}, {"MEAN_COVERAGE", "0.035"}}, "1\t70"},
      {"mates in one step that do not overlap count in full",
       rec("f", 99, 101, 60, 50, 201, "I") + rec("f", 147, 201, 60, 50, 101, "I"), "",
       {{"PCT_EXC_OVERLAP", "0"}, {"PCT_EXC_TOTAL", "0"}, {"MEAN_COVERAGE", "0.05"}}, "1\t100"},
      {"a supplementary of the same name joins the template",
       rec("p", 99, 101, 60, 50, 121, "I") + rec("p", 147, 121, 60, 50, 101, "I") +
           rec("p", 2145, 131, 60, 20, 121, "I"),
       "", {{"PCT_EXC_OVERLAP", "0.41667"}}, "1\t70"},
      {"a read without a mapped mate", rec("u", 0, 101, 60, 50, 0, "I"), "",
       {{"PCT_EXC_UNPAIRED", "1"}, {"PCT_EXC_TOTAL", "1"}}, "1\t0"},
      {"unless unpaired reads are counted", rec("u", 0, 101, 60, 50, 0, "I"), "--include_unpaired true",
       {{"PCT_EXC_UNPAIRED", "0"}, {"PCT_1X", "0.025"}}, "1\t50"},
      {"low mapping quality", rec("m", 99, 101, 10, 50, 301, "I"), "", {{"PCT_EXC_MAPQ", "1"}}, "1\t0"},
      {"duplicate", rec("d", 99 | 1024, 101, 60, 50, 301, "I"), "", {{"PCT_EXC_DUPE", "1"}}, "1\t0"},
      {"low base quality", rec("b", 99, 101, 60, 50, 301, "+"), "", {{"PCT_EXC_BASEQ", "1"}}, "1\t0"},
      {"no stored qualities: bases fail, nothing sampled", rec("n", 99, 101, 60, 50, 301, "*"), "",
       {{"PCT_EXC_BASEQ", "1"}, {"HET_SNP_SENSITIVITY", "0"}}, "1\t0"},
      {"a lower base-quality floor", rec("b", 99, 101, 60, 50, 301, "+"), "--min_base_qual 5",
       {{"PCT_EXC_BASEQ", "0"}}, "1\t50"},
      {"capped depth", rec("a", 0, 101, 60, 50, 0, "I") + rec("b", 0, 131, 60, 50, 0, "I"),
       "--include_unpaired true --coverage_cap 1", {{"PCT_EXC_CAPPED", "0.2"}, {"PCT_5X", "0"}}, "1\t80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBam(c.records);
    ProcessResult r = driver(std::string(c.options) + " wgs.txt");
    // A failed run has to end the loop here: wgs.txt could still be the file of the case before.
    ASSERT_EQ(r.status, 0) << r.err;
    WgsFile f = parse(read_file(dir.file("wgs.txt")));
    EXPECT_EQ(f.summary["GENOME_TERRITORY"], "2000");
    for (const auto& [column, value] : c.expect) EXPECT_EQ(f.summary[column], value) << column;
    // The histogram starts at depth 0, so rows[1] is depth 1; the size check keeps that index in
    // range.
    ASSERT_GE(f.rows.size(), 2u);
    EXPECT_EQ(f.rows[1], c.depth1);
  }
}

TEST_F(WgsMetricsRun, WritesTheTitlesAndHistogramItIsAskedFor) {
  // u covers 101-150 at quality 40 and v 131-180 at quality 20, which still passes the default
  // floor. They share 20 positions: 60 at depth 1 and 20 at depth 2 without a cap, all 80 at depth
  // 1 with a cap of 1.
  writeBam(rec("u", 0, 101, 60, 50, 0, "I") + rec("v", 0, 131, 60, 50, 0, "5"));
  ProcessResult r = driver("--coverage_cap=1 --include_unpaired true wgs.txt", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(dir.file("wgs.txt"));
  // The line is built from the arguments the shell passed on: the doubled blank that driver()
  // leaves before --algo is gone, while the "=" and the blank-separated option keep their own
  // forms.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "#QuillmarCommandLine: " + std::string(QM_DRIVER_PATH) +
                " -t 1 -r ref.fa -i in.bam --algo WgsMetricsAlgo --coverage_cap=1 --include_unpaired true wgs.txt");
  EXPECT_NE(text.find("\tHET_SNP_SENSITIVITY\tHET_SNP_Q\t\n2000\t"), std::string::npos);
  // Taking the text from the blank line to the end also shows that nothing follows the last row.
  // Uncovered positions are 2000 - 80 = 1920.
  EXPECT_EQ(text.substr(text.find("\n\n")), "\n\ncoverage\thigh_quality_coverage_count\t\n0\t1920\n1\t80\n");

  // With the quality column: row j shows quality j, 0 past the qualities seen.
  r = driver("--include_unpaired true --base_qual_histogram true wgs.txt", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  WgsFile f = parse(read_file(dir.file("wgs.txt")));
  ASSERT_EQ(f.rows.size(), 251u);
  EXPECT_EQ(f.rows[20], "20\t0\t50");
  EXPECT_EQ(f.rows[40], "40\t0\t50");
  EXPECT_EQ(f.rows[250], "250\t0\t0");
  EXPECT_EQ(f.rows[1], "1\t60\t0");
  EXPECT_EQ(f.rows[2], "2\t20\t0");
}

TEST_F(WgsMetricsRun, WithoutAnyUsableBaseTheFractionsAreUndefined) {
  // With no reads the depth figures are 0, but the seven PCT_EXC_ columns divide 0 by 0 and print
  // -nan, sign included. The line has 1 + 4 + 7 + 16 = 28 values.
  writeBam("");
  ProcessResult r = driver("wgs.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(dir.file("wgs.txt"));
  EXPECT_NE(text.find("\n2000\t0\t0\t0\t0\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t-nan\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t"
                      "0\t0\t0\t0\t0\t\n"),
            std::string::npos)
      << text;
}

TEST_F(WgsMetricsRun, RefusesBadSetUpBeforeWritingAnything) {
  writeBam(rec("u", 0, 101, 60, 50, 0, "I"));
  struct Case {
    std::string command;  // after the driver path
    int status;
    const char* message;
  };
  const std::string run = " -r ref.fa -i in.bam --algo WgsMetricsAlgo ";
  const Case cases[] = {
      {run + "--coverage_cap 0 wgs.txt", 1, "WgsMetricsAlgo: coverage_cap should be a positive number"},
      {run + "--coverage_cap=-1 wgs.txt", 1, "WgsMetricsAlgo: coverage_cap should be a positive number"},
      {run + "--coverage_cap abc wgs.txt", 1, "WgsMetricsAlgo: invalid coverage_cap abc\n"},
      {run + "--include_unpaired yes wgs.txt", 1, "WgsMetricsAlgo: set true or false for argument include_unpaired"},
      {run + "--bogus 1 wgs.txt", 1, "WgsMetricsAlgo: invalid option ?"},
      {run, 1, "WgsMetricsAlgo: missing output file"},
      {run + "wgs.txt more.txt", 1, "WgsMetricsAlgo: extra argument after output"},
      {" -i in.bam --algo WgsMetricsAlgo wgs.txt", 1, "WgsMetricsAlgo: Missing reference"},
      {" -r ref.fa --algo WgsMetricsAlgo wgs.txt", 1, "WgsMetricsAlgo: Missing bam input"},
      {run + "no/such/dir/wgs.txt", 1,
       "WgsMetricsAlgo: failed to create output file no/such/dir/wgs.txt: No such file or directory"},
      {" -r ref.fa -i in.bam --shard c1:1-1000 --algo WgsMetricsAlgo wgs.txt", 255,
       "Algo WgsMetricsAlgo does not support sharded traversal mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A wgs.txt left by an earlier case would make the check for no output fail for the wrong
    // reason.
    std::remove(dir.file("wgs.txt").c_str());
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_FALSE(std::ifstream(dir.file("wgs.txt")).good());
    }
  }
}

TEST_F(WgsMetricsRun, OutputOnAFullDiskFails) {
  writeBam(rec("u", 0, 101, 60, 50, 0, "I"));
  // /dev/full opens like an ordinary file and then fails writes with ENOSPC, so the error can
  // surface as late as the close, after the work is done; the run must still end non-zero.
  ProcessResult r = driver("/dev/full");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("WgsMetricsAlgo: Failed to close file /dev/full"), std::string::npos) << r.err;
}

TEST_F(WgsMetricsRun, HelpPrintsUsageAndTheCapRowAsNamed) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "WgsMetricsAlgo"});
  const std::string all = r.err + r.out;
  EXPECT_NE(all.find("Usage for WgsMetricsAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                     "         --algo WgsMetricsAlgo \\\n         wgs_metrics.txt\n\nOptions for WgsMetricsAlgo:\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\n      --coverage_cap    Maximum coverage limit for histogram\n"), std::string::npos) << all;
  // Descriptions start at column 24. --coverage_cap ends at 6 + 14 = 20 and leaves a gap;
  // --include_unpaired ends at 6 + 18 = 24, so its text moves to the next line.
  EXPECT_NE(all.find("\n      --include_unpaired\n                        Count unpaired reads"), std::string::npos)
      << all;
}

// The bundled simulated genome and pairs, indexed in the fixture's folder.
class WgsMetricsSimulated : public ::testing::Test {
 protected:
  // Data and indexes are copied together, so runs write here and not in the examples folder. cp
  // exits non-zero if one source is missing, which keeps the test body from running.
  void SetUp() override {
    const std::string src = std::string(QM_SOURCE_DIR) + "/examples/";
    ASSERT_EQ(run_shell("cp " + q(src + "ref.fa") + " " + q(src + "ref.fa.fai") + " " + q(src + "reads.bam") + " " +
                        q(src + "reads.bam.bai") + " " + q(dir.path()))
                  .status,
              0);
  }
  ProcessResult driver(const std::string& words, const std::string& algo, int threads) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i reads.bam " + words + " --algo WgsMetricsAlgo " + algo);
  }
  // Drops the command line, which names the threads and the output file and so differs between
  // equal results.
  std::string body(const std::string& name) {
    std::string text = read_file(dir.file(name));
    return text.substr(text.find('\n') + 1);
  }
  TempDir dir;
};

TEST_F(WgsMetricsSimulated, SameFileForAnyThreadsAndShards) {
  ProcessResult r = driver("", "--base_qual_histogram true one.txt", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string words : {"", "--traverse_param 7000", "--traverse_param 2500/1000"}) {
    for (int threads : {4, 8}) {
      SCOPED_TRACE(words + " -t " + std::to_string(threads));
      r = driver(words, "--base_qual_histogram true other.txt", threads);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(body("other.txt"), body("one.txt"));
    }
  }
}

bool close_enough(const std::string& ours, const std::string& theirs) {
  // The tolerance is relative, 1e-4 of Picard's value, with a floor of 1e-6 near zero: against 30
  // it allows 0.003. A NaN on either side makes the comparison false.
  const double a = std::strtod(ours.c_str(), nullptr), b = std::strtod(theirs.c_str(), nullptr);
  return std::fabs(a - b) <= std::max(1e-4 * std::fabs(b), 1e-6);
}

TEST_F(WgsMetricsSimulated, AgreesWithPicard) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  struct Case {
    const char* ours;
    const char* picard;
  };
  const Case cases[] = {
      {"", "COUNT_UNPAIRED=false"},
      {"--include_unpaired true", "COUNT_UNPAIRED=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picard);
    ProcessResult r = driver("", std::string(c.ours) + " --base_qual_histogram true ours.txt", 4);
    ASSERT_EQ(r.status, 0) << r.err;
    // Picard's exit status is not checked below, so the first case's file could pass for the
    // second's; once it is removed, a failed run cannot be compared with old numbers.
    std::remove(dir.file("picard.txt").c_str());
    // The thresholds are given to Picard but not to our run, so the comparison also pins our
    // defaults: quality floors of 20 and a cap of 250.
    run_shell("cd " + q(dir.path()) +
              " && PicardCommandLine CollectWgsMetrics I=reads.bam O=picard.txt R=ref.fa INCLUDE_BQ_HISTOGRAM=true "
              "MINIMUM_MAPPING_QUALITY=20 MINIMUM_BASE_QUALITY=20 COVERAGE_CAP=250 " +
              c.picard + " >/dev/null 2>&1");
    const std::string text = read_file(dir.file("picard.txt"));
    ASSERT_FALSE(text.empty());
    // Picard's file: comment lines, then the summary and histogram as ours.
    std::string stripped;
    std::istringstream in(text);
    std::string line;
    // Blank lines before the titles go, later ones stay, because parse() needs the one between
    // summary and histogram. The "#" put in front afterwards stands where our command line would
    // be.
    while (std::getline(in, line))
      if (line.empty() ? !stripped.empty() : line[0] != '#') stripped += line + "\n";
    WgsFile theirs = parse("#\n" + stripped);
    WgsFile ours = parse(read_file(dir.file("ours.txt")));
    // Without this count an empty summary would skip the loop below and pass.
    ASSERT_EQ(ours.summary.size(), 28u);
    for (const auto& [column, value] : ours.summary) {
      SCOPED_TRACE(column);
      ASSERT_TRUE(theirs.summary.count(column));
      if (column == "GENOME_TERRITORY")
        EXPECT_EQ(value, theirs.summary[column]);
      else
        EXPECT_TRUE(close_enough(value, theirs.summary[column])) << value << " vs " << theirs.summary[column];
    }
    EXPECT_EQ(ours.rows, theirs.rows);
  }
}

}  // namespace
