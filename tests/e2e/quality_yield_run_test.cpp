// QualityYield through whole driver runs: every read counted once whatever
// the threads, shards and intervals; the quality columns left alone by reads
// stored without qualities; the option and set-up refusals; and the columns
// Picard's CollectQualityYieldMetrics gives on the same reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const char* kTitle =
    "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\tPF_Q30_BASES\t"
    "Q20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD";

// Repeats the string and cuts it to exactly n characters: a three-character string with n = 5
// grows to six and loses its last. An empty string with n above 0 would never end the loop.
std::string qual(const std::string& phred33, int n) {
  std::string s;
  while (int(s.size()) < n) s += phred33;
  return s.substr(0, n);
}

// Reads whose quality sums are easy to follow: all Q40 (100 bases), all Q20
// (151), QC-failed with 19/20/29/30/40, a secondary at Q30, a supplementary
// at Q10, one stored without qualities and one without coordinates at Q40.
std::string fixture_sam() {
  // pos is 1-based, as in SAM, hence the pos - 1 below. The quality string must be len characters
  // long or "*", because len also sets the CIGAR and the number of bases. The bases come from the
  // same samrun::bases(2000, 5) call that SetUp writes as c1.
  auto rec = [](const std::string& name, int flag, int pos, int len, const std::string& qual) {
    return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t60\t" + std::to_string(len) +
           "M\t*\t0\t0\t" + samrun::bases(2000, 5).substr(pos - 1, len) + "\t" + qual + "\tRG:Z:g\n";
  };
  // The header declares coordinate order, so new records must go in by position, with the unplaced
  // u1 last. u1 is spelled out because rec puts its reads on c1 with an M CIGAR.
  return "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1500\n@RG\tID:g\tSM:s\tPL:ILLUMINA\n" +
         rec("a1", 0, 100, 100, qual("I", 100)) + rec("a2", 16, 300, 151, qual("5", 151)) +
         rec("a3", 512, 500, 5, "45>?I") + rec("a4", 256, 600, 10, qual("?", 10)) +
         rec("a5", 2048, 700, 10, qual("+", 10)) + rec("a6", 0, 800, 20, "*") +
         "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n";
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder,
// holding just ref.fa and in.bam.
class QualityYieldRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(2000, 5)}, {"c2", samrun::bases(1500, 6)}}));
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"), fixture_sam()));
  }

  // driver -t N -r ref.fa -i in.bam WORDS --algo QualityYield ALGO (in the fixture's folder).
  ProcessResult driver(const std::string& words, const std::string& algo, int threads = 2) {
    // words and algo go in unquoted so that the shell splits them into arguments; an empty words
    // adds none. The cd lets the command use bare file names, which the recorded command line then
    // shows.
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam " + words + " --algo QualityYield " + algo);
  }

  // The file's lines after the first.
  std::string body(const std::string& name) {
    std::string text = read_file(dir.file(name));
    // The first line records the command, which differs between runs in thread count and output
    // name, so comparisons leave it out. Text without a newline comes back whole, since npos + 1
    // is 0.
    return text.substr(text.find('\n') + 1);
  }

  TempDir dir;
};

TEST_F(QualityYieldRun, CountsEachReadOnceWithTheOptionsItIsGiven) {
  struct Case {
    const char* options;
    const char* line;
  };
  // First row worked through: 100 + 151 + 5 + 20 + 10 = 286 bases over 5 reads gives length 57,
  // the fraction dropped. In a3, "45>?I" is Q19, 20, 29, 30, 40, so four bases reach Q20 and two
  // reach Q30: 100 + 151 + 4 + 10 = 265 and 100 + 2 + 10 = 112. The qualities sum to 4000 + 3020 +
  // 138 + 400 = 7558, and 7558 / 20 gives 377; without a3, 7420 / 20 = 371.
  const Case cases[] = {
      // a1 a2 a3 a6 u1: 286 bases; a3 is not PF; a6 adds bases only.
      {"", "5\t4\t57\t286\t281\t265\t261\t112\t110\t377\t371"},
      {"--include_secondary true", "6\t5\t49\t296\t291\t275\t271\t122\t120\t392\t386"},
      {"--include_secondary true --include_supplementary true", "7\t6\t43\t306\t301\t275\t271\t122\t120\t397\t391"},
      {"--include_supplementary true --include_secondary false", "6\t5\t49\t296\t291\t265\t261\t112\t110\t382\t376"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ProcessResult r = driver("", std::string(c.options) + " qy.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the whole body also pins the end of the file: one data row, one empty line and
    // nothing after.
    EXPECT_EQ(body("qy.txt"), std::string(kTitle) + "\n" + c.line + "\n\n");
  }
}

TEST_F(QualityYieldRun, FirstLineIsTheCommandAndTheFileIsTheSameForAnyThreadsAndShards) {
  ProcessResult r = driver("", "--include_secondary true qy.txt", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = read_file(dir.file("qy.txt"));
  EXPECT_EQ(first.substr(0, first.find('\n')),
            "#QuillmarCommandLine: " + std::string(QM_DRIVER_PATH) +
                " -t 1 -r ref.fa -i in.bam --algo QualityYield --include_secondary true qy.txt");
  // The loop variable is a std::string, not a const char*, so that the + in the trace label below
  // joins text.
  for (const std::string words : {"", "--traverse_param 7", "--traverse_param 100/10"}) {
    for (int threads : {1, 4, 8}) {
      SCOPED_TRACE(words + " -t " + std::to_string(threads));
      r = driver(words, "--include_secondary true other.txt", threads);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(body("other.txt"), body("qy.txt"));
    }
  }
}

TEST_F(QualityYieldRun, WithIntervalsEachOverlappingReadCountsOnce) {
  // a1 (100-199) and a2 (300-450) both reach into both intervals of c1; a3
  // (500-504) is in neither. samtools' -M counts each read once too.
  write_file(dir.file("two.bed"), "c1\t149\t350\nc1\t399\t480\n");
  // BED starts are 0-based and ends exclusive, so the two lines mean 150-350 and 400-480, the
  // regions given to samtools below. a2 overlaps both, so counting per interval would give 3
  // reads, not 2.
  ProcessResult r = driver("--interval two.bed", "qy.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  // 0x900 leaves out secondary (0x100) and supplementary (0x800) reads, as the run does without
  // its include options.
  ProcessResult peer =
      run_shell("samtools view -c -F 0x900 -M " + q(dir.file("in.bam")) + " c1:150-350 c1:400-480");
  ASSERT_EQ(peer.status, 0);
  std::istringstream lines(body("qy.txt"));
  std::string title, data;
  std::getline(lines, title);
  std::getline(lines, data);
  EXPECT_EQ(data.substr(0, data.find('\t')) + "\n", peer.out);
  // The literal count catches the case where both tools agree on a wrong number.
  EXPECT_EQ(data.substr(0, data.find('\t')), "2");
}

TEST_F(QualityYieldRun, RefusesBadSetUpBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::string command;  // after the driver path
    const char* message;
  };
  const Case cases[] = {
      {"not a boolean", " -r ref.fa -i in.bam --algo QualityYield --include_secondary yes qy.txt",
       "QualityYield: set true or false for argument include_secondary"},
      {"unknown option", " -r ref.fa -i in.bam --algo QualityYield --bogus 1 qy.txt", "QualityYield: unknown option"},
      {"option without value", " -r ref.fa -i in.bam --algo QualityYield --include_secondary",
       "QualityYield: unknown option"},
      {"no output", " -r ref.fa -i in.bam --algo QualityYield", "QualityYield: missing output file"},
      {"two outputs", " -r ref.fa -i in.bam --algo QualityYield qy.txt more.txt",
       "QualityYield: extra argument after output"},
      {"no reference", " -i in.bam --algo QualityYield qy.txt", "QualityYield: Missing reference"},
      {"unwritable output", " -r ref.fa -i in.bam --algo QualityYield no/such/dir/qy.txt",
       "cannot open file no/such/dir/qy.txt, No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because driver() always supplies -r and the algo, while these cases vary what
    // follows the driver path.
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + c.command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one folder, so a qy.txt left by one refusal would fail the later cases too.
    EXPECT_FALSE(std::ifstream(dir.file("qy.txt")).good());
  }
}

TEST_F(QualityYieldRun, OutputOnAFullDiskFails) {
  // On Linux /dev/full opens normally and fails writes with "no space left", so the error surfaces
  // after a successful open, here when the file is closed.
  ProcessResult r = driver("", "/dev/full");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("QualityYield: Failed to close file /dev/full"), std::string::npos) << r.err;
}

TEST_F(QualityYieldRun, HelpPrintsUsageAndOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "QualityYield"});
  EXPECT_NE(r.err.find("Usage for QualityYield:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo QualityYield qy_metrics.txt\n\nOptions for QualityYield:\n"),
            std::string::npos)
      << r.err << r.out;
  EXPECT_NE((r.err + r.out).find("include_supplementary"), std::string::npos);
}

// Picard's table, columns by name.
std::map<std::string, std::string> picard_row(const std::string& text) {
  // Skips lines until one starts with TOTAL_READS, then takes the next as the data row. Without
  // such a line the map is empty, and the caller's check for the column name fails.
  std::istringstream in(text);
  std::string line, title, data;
  while (std::getline(in, line))
    if (line.rfind("TOTAL_READS", 0) == 0) {
      title = line;
      std::getline(in, data);
      break;
    }
  std::map<std::string, std::string> row;
  std::istringstream t(title), d(data);
  std::string name, value;
  while (std::getline(t, name, '\t') && std::getline(d, value, '\t')) row[name] = value;
  return row;
}

TEST_F(QualityYieldRun, AgreesWithPicardColumnByColumn) {
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  struct Case {
    const char* ours;
    // Starts with a blank when not empty, because it is appended straight after
    // USE_ORIGINAL_QUALITIES=false.
    const char* picard;
  };
  const Case cases[] = {
      {"", ""},
      {"--include_secondary true --include_supplementary true",
       " INCLUDE_SECONDARY_ALIGNMENTS=true INCLUDE_SUPPLEMENTAL_ALIGNMENTS=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    ProcessResult r = driver("", std::string(c.ours) + " qy.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // Without this, the table from the previous case could stand in for one that Picard failed to
    // write.
    std::remove(dir.file("picard.txt").c_str());
    // The pipeline's status is that of tail, so success is judged by the output file instead. The
    // redirections send standard error into the pipe and drop standard output, in that order,
    // leaving Picard's last five error lines in p.out.
    ProcessResult p = run_shell("PicardCommandLine CollectQualityYieldMetrics I=" + q(dir.file("in.bam")) + " O=" +
                                q(dir.file("picard.txt")) + " USE_ORIGINAL_QUALITIES=false" + c.picard +
                                " 2>&1 >/dev/null | tail -5");
    ASSERT_TRUE(std::ifstream(dir.file("picard.txt")).good()) << p.out;
    std::map<std::string, std::string> theirs = picard_row(read_file(dir.file("picard.txt")));
    std::istringstream ours(body("qy.txt"));
    std::string title, data, name, value;
    std::getline(ours, title);
    std::getline(ours, data);
    std::istringstream t(title), d(data);
    while (std::getline(t, name, '\t') && std::getline(d, value, '\t')) {
      // Checked first because theirs[name] would quietly insert an empty value for a missing
      // column. Columns that Picard alone prints are not compared.
      ASSERT_TRUE(theirs.count(name)) << name;
      EXPECT_EQ(value, theirs[name]) << name;
    }
  }
}

}  // namespace
