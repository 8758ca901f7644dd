// `driver ... --algo ReadWriter` on the dozen reads with option values and
// interval files that are not what they seem: each is refused with its
// message and status 1 before any output is opened, and values at the edges
// of their ranges give the records samtools selects.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/dozen_reads.h"
#include "support/sam_run_fixture.h"

namespace {

class DriverValuesRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"),
                                        {{"chr1", samrun::bases(1000, 11)}, {"chr2", samrun::bases(1000, 22)}}));
    // Every read of a run needs a read group.
    const std::string r07 = "r07\t2048\tchr1\t700\t255\t15M\t*\t0\t0\tACGTACGTACGTACG\t*\tRG:Z:grp2";
    ASSERT_TRUE(samrun::write_bam(dir->file("fx.bam"), dozen::sam({r07})));
    write_file(dir->file("no_end.bed"), "chr1\t100\n");
    write_file(dir->file("exponent.bed"), "chr1 1e3 2e3\n");
    write_file(dir->file("junk_end.bed"), "chr1\t0\t200x\n");
    write_file(dir->file("chr2.bed"), "chr2\t150\t450\n");
  }
  static void TearDownTestSuite() { delete dir; }

  static std::vector<std::string> expand(std::vector<std::string> words) {
    for (std::string& w : words)
      for (size_t at; (at = w.find("$DIR")) != std::string::npos;) w.replace(at, 4, dir->path());
    return words;
  }

  static std::string label(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords) {
    std::string text;
    for (const std::string& w : driverWords) text += w + " ";
    for (const std::string& w : algoWords) text += w + " ";
    return text;
  }
  // Two threads, the reference and the dozen reads, then the given words.
  static ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                           const std::string& bam) {
    return samrun::read_writer(2, dir->file("ref.fa"), dir->file("fx.bam"), expand(driverWords), bam, algoWords);
  }
  // The read names samtools view prints for ARGS, joined by spaces.
  static std::string names(const std::string& args) {
    ProcessResult r = run_shell("samtools view " + args + " | cut -f1 | paste -sd' '");
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  static TempDir* dir;
  TempDir out;
};
TempDir* DriverValuesRun::dir = nullptr;

TEST_F(DriverValuesRun, MalformedValuesStopTheRunBeforeAnyOutput) {
  struct Case {
    std::vector<std::string> driverWords;
    std::vector<std::string> algoWords;
    std::string tail;  // the end of standard error
  } cases[] = {
      {{"-t", "8x"}, {}, "Invalid thread count 8x\n"},
      {{"--traverse_param", "12abc"}, {},
       "Invalid --traverse_param 12abc, <shard_size>[/<step_size>] with both at least 1 expected\n"},
      {{"--interval", "chr1", "--interval_padding", "-10"}, {},
       "Invalid --interval_padding -10, an integer from 0 to 2147483647 expected\n"},
      {{"--interval", ""}, {}, "Error: Interval string \"\" names no interval\n"},
      {{"--interval", "chr1:100-200x"}, {},
       "Error: Failed to parse interval string chr1:100-200x: end \"200x\" is not a whole number\n"},
      // A BED line without its end names no whole contig.
      {{"--interval", "$DIR/no_end.bed"}, {},
       "Error: Unexpected coordinate 100 after interval string chr1 at line 1 of interval file $DIR/no_end.bed\n"},
      {{"--interval", "$DIR/exponent.bed"}, {}, "Error: Invalid chromStart value 1e3 at line 1 of BED file $DIR/exponent.bed\n"},
      {{"--interval", "$DIR/junk_end.bed"}, {}, "Error: Invalid chromEnd value 200x at line 1 of BED file $DIR/junk_end.bed\n"},
      {{"--interval", "chrX:1-10"}, {}, "Error: Contig chrX of interval chrX:1-10 is not in the reference\n"},
      {{}, {"--bam_compression", "abc"},
       "Error: ReadWriter: Invalid bam_compression abc, an integer from 0 to 9 expected\n"},
      {{}, {"--output_mapq_filter", "min_map_qual=20abc"},
       "output_mapq_filter: Invalid min_map_qual value 20abc\n"
       "ReadWriter: invalid output_mapq_filter min_map_qual=20abc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.driverWords, c.algoWords));
    const std::string bam = out.file("out.bam");
    std::remove(bam.c_str());
    ProcessResult r = run(c.driverWords, c.algoWords, bam);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string tail = expand({c.tail})[0];
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(run_shell("test -e " + samrun::q(bam)).status, 1) << "an output was opened";
  }
}

TEST_F(DriverValuesRun, ValuesAtTheEdgesOfTheirRangesSelectWhatSamtoolsSelects) {
  struct Case {
    std::vector<std::string> driverWords;
    std::vector<std::string> algoWords;
    const char* region;  // samtools view's selection of the same records
  } cases[] = {
      {{"-t", "1"}, {}, ""},
      {{"--traverse_param", "1"}, {}, ""},  // one base per shard: only the shard size changes
      {{"--traverse_param", "4294967295/1"}, {}, ""},
      {{"--interval", "chr1:1-1000", "--interval_padding", "0"}, {}, "chr1"},
      {{"--interval", "chr2:300", "--interval_padding", "2147483647"}, {}, "chr2"},
      {{"--interval", "$DIR/chr2.bed"}, {}, "chr2:151-450"},
      {{"--interval", "chr1:100-300,,chr2:500-"}, {}, "chr1:100-300 chr2:500-1000"},
      {{}, {"--bam_compression", "0"}, ""},
      {{}, {"--bam_compression", "9"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(label(c.driverWords, c.algoWords));
    const std::string bam = out.file("out.bam");
    ProcessResult r = run(c.driverWords, c.algoWords, bam);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(samrun::column(bam, "-f1"), names(dir->file("fx.bam") + " " + c.region));
  }
}

}  // namespace
