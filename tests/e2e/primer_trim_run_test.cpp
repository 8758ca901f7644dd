// `driver --read_filter TrimPrimerReadTransform,... --algo ReadWriter` on the
// two-amplicon table of tests/data/primer: the statistics and metrics of a
// run against the golden files for one thread and for eight, the clip modes
// as written to the output, table errors, and the index builder refusing
// output that trimming moved out of order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The reference the golden files were made on: chr1 of 400 bases, chr2 of 100.
const std::string kChr1 = samrun::bases(400, 7);
const std::string kChr2 = samrun::bases(100, 11);
const std::string kGolden = std::string(QM_TEST_DATA_DIR) + "/primer/";
const std::string kTable = kGolden + "amplicons.bed";

const char* kHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:400\n@SQ\tSN:chr2\tLN:100\n@RG\tID:g\tSM:s\n";

// An unpaired read of chr1 with reference bases.
std::string unpaired(const std::string& name, int pos0, int len, const std::string& extra = "") {
  return name + "\t0\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + std::to_string(len) + "M\t*\t0\t0\t" +
         kChr1.substr(pos0, len) + "\t" + std::string(len, '?') + "\tRG:Z:g" + extra + "\n";
}

class PrimerTrimRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}}));
  }
  static void TearDownTestSuite() { delete dir; }

  ProcessResult trim(int threads, const std::string& bamIn, const std::string& options, const std::string& bamOut) {
    return samrun::read_writer(threads, dir->file("ref.fa"), bamIn,
                               {"--read_filter", "TrimPrimerReadTransform,amplicon_table=" + kTable + options}, bamOut);
  }

  static TempDir* dir;
  TempDir out;
};
TempDir* PrimerTrimRun::dir = nullptr;

// The reads of the library's golden test, in coordinate order: both ends of
// amplicon 0, a start-only match, a pair across amplicons 0 and 1, a read of
// chr2 outside any amplicon, both ends of amplicon 1 and an unmapped read.
TEST_F(PrimerTrimRun, StatisticsAndMetricsMatchGoldenFilesForOneThreadAndEight) {
  const std::string in = out.file("in.bam");
  ASSERT_TRUE(samrun::write_bam(
      in, kHeader + unpaired("r1", 100, 200) +
              "r3\t33\tchr1\t101\t60\t50M\t=\t341\t290\t" + kChr1.substr(100, 50) + "\t*\tRG:Z:g\n" +
              unpaired("r2", 103, 190) + unpaired("r6", 320, 70) + "r5\t0\tchr2\t11\t60\t50M\t*\t0\t0\t" +
              kChr2.substr(10, 50) + "\t*\tRG:Z:g\n" + "r4\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\tRG:Z:g\n"));
  const std::string stat = read_file(kGolden + "amplicon_stat.golden");
  std::string first;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const std::string metrics = out.file("metrics" + std::to_string(threads) + ".txt");
    const std::string bam = out.file("t" + std::to_string(threads) + ".bam");
    ProcessResult r = trim(threads, in, ",metrics=" + metrics, bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(stat), std::string::npos) << r.err;
    EXPECT_EQ(read_file(metrics), read_file(kGolden + "metrics.golden"));
    EXPECT_EQ(samrun::column(bam, "-f1"), "r1 r6");
    EXPECT_EQ(samrun::column(bam, "-f12-", "-x RG"), "ZA:Z:0 ZA:Z:1");
    if (first.empty()) first = samrun::records(bam);
    EXPECT_EQ(samrun::records(bam), first);
  }
}

// Unpaired reads whose ends lie within align_tol (5) of amplicon 0's PCR
// start and end match and are written; one base further they match nothing
// and are dropped.
TEST_F(PrimerTrimRun, EndsWithinAlignTolMatch) {
  struct Case {
    const char* name;
    int startDelta, endDelta;
  } cases[] = {{"s-6", -6, 0}, {"s-5e+5", -5, 5}, {"e-6", 0, -6}, {"exact", 0, 0}, {"e+6", 0, 6},
               {"s+5e-5", 5, -5}, {"s+6", 6, 0}};
  std::string sam = kHeader;
  for (const Case& c : cases) sam += unpaired(c.name, 100 + c.startDelta, 200 - c.startDelta + c.endDelta);
  const std::string in = out.file("in.bam");
  ASSERT_TRUE(samrun::write_bam(in, sam));
  ProcessResult r = trim(2, in, ",calc_stat=0", out.file("o.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samrun::column(out.file("o.bam"), "-f1"), "s-5e+5 exact s+5e-5");
}

// A read over all of amplicon 0 ([100, 300), primers [100, 120) and
// [280, 300)) carrying BI, OQ and a stale amplicon tag.
TEST_F(PrimerTrimRun, ClipModesAsWritten) {
  std::string bi(200, 'B'), oq(200, 'I');
  for (int i = 0; i < 200; ++i) bi[i] = static_cast<char>('A' + i % 20), oq[i] = static_cast<char>('#' + i % 40);
  const std::string in = out.file("in.bam");
  ASSERT_TRUE(samrun::write_bam(in, kHeader + unpaired("r", 100, 200, "\tBI:Z:" + bi + "\tOQ:Z:" + oq + "\tZA:Z:99")));
  struct Case {
    const char* options;
    std::string fields;  // POS, CIGAR, bases, qualities and tags after the run
  } cases[] = {
      {",trim_base_qual=2", "101\t200M\t" + kChr1.substr(100, 200) + "\t" + std::string(20, '#') +
                                std::string(160, '?') + std::string(20, '#') + "\tRG:Z:g\tBI:Z:" + bi + "\tOQ:Z:" + oq +
                                "\tZA:Z:0"},
      {",clip=soft", "121\t20S160M20S\t" + kChr1.substr(100, 200) + "\t" + std::string(200, '?') + "\tRG:Z:g\tBI:Z:" +
                         bi + "\tOQ:Z:" + oq + "\tZA:Z:0"},
      {",clip=hard", "121\t20H160M20H\t" + kChr1.substr(120, 160) + "\t" + std::string(160, '?') + "\tRG:Z:g\tBI:Z:" +
                         bi.substr(20, 160) + "\tOQ:Z:" + oq.substr(20, 160) + "\tZA:Z:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string bam = out.file("o.bam");
    ProcessResult r = trim(2, in, std::string(",calc_stat=0") + c.options, bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell("samtools view " + q(bam) + " | cut -f4,6,10-").out, c.fields + "\n");
  }
}

// A read lying wholly in the forward primer becomes unmapped in the soft
// and hard modes and keeps its alignment when only qualities are masked.
TEST_F(PrimerTrimRun, ReadWhollyInAPrimerBecomesUnmapped) {
  const std::string in = out.file("in.bam");
  ASSERT_TRUE(samrun::write_bam(in, kHeader + unpaired("p", 100, 15)));
  struct Case {
    const char* options;
    const char* flag;
  } cases[] = {{",clip=soft", "4"}, {",clip=hard", "4"}, {"", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string bam = out.file("o.bam");
    ProcessResult r = trim(2, in, std::string(",calc_stat=0,match_mode=0") + c.options, bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::column(bam, "-f2"), c.flag);
  }
}

TEST_F(PrimerTrimRun, TableErrorsStopTheRun) {
  write_file(out.file("seven.bed"), "# amplicons\nchr1\t100\t300\tamp0\t.\t+\t120\t280\nchr1\t320\t390\tamp1\t.\t+\t330\n");
  std::string many = "track name=x\n";
  for (int i = 0; i < 12; ++i) many += "chr1\t1\t2\n";
  write_file(out.file("many.bed"), many);
  const std::string in = out.file("in.bam");
  ASSERT_TRUE(samrun::write_bam(in, kHeader + unpaired("r", 100, 200)));
  struct Case {
    std::string table;
    std::string tail;
  } cases[] = {
      {out.file("seven.bed"), "Failed to parse line 3\n"},
      // Reading stops on the line where the tenth error is counted.
      {out.file("many.bed"),
       "Failed to parse line 2\nFailed to parse line 3\nFailed to parse line 4\nFailed to parse line 5\n"
       "Failed to parse line 6\nFailed to parse line 7\nFailed to parse line 8\nFailed to parse line 9\n"
       "Failed to parse line 10\nFailed to parse line 11\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ProcessResult r = samrun::read_writer(2, dir->file("ref.fa"), in,
                                          {"--read_filter", "TrimPrimerReadTransform,amplicon_table=" + c.table},
                                          out.file("o.bam"));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string tail = c.tail + "TrimPrimerReadTransform: failed to load amplicon_table " + c.table +
                             "\nFailed to initialize some read filters\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  }
}

// Soft clipping moves the first read's start from 100 to 120, past a later
// read at 110 that matches no amplicon: the output index builder refuses
// the order instead of writing a file samtools could not index.
TEST_F(PrimerTrimRun, TrimmedReadOvertakingALaterReadIsNotSorted) {
  const std::string in = out.file("in.bam");
  ASSERT_TRUE(samrun::write_bam(in, kHeader + unpaired("moved", 100, 200) + unpaired("later", 110, 10)));
  ProcessResult r = trim(1, in, ",calc_stat=0,clip=soft,discard_unmatched=0", out.file("o.bam"));
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("is not sorted: 120 > 110 on refID 0\n"), std::string::npos) << r.err;
}

}  // namespace
