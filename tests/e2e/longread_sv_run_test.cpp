// `driver --algo LongReadSV` end to end: its usage, the messages and status
// of bad set-ups, stage 0 on hand-written long-read records (the signature
// and align files byte for byte, alike for any thread count), and what each
// stage reads and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/folder_snapshot.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kChr1 = samrun::bases(20000, 21);
const std::string kChr2 = samrun::bases(5000, 22);

// One SAM line; pos is 0-based; the bases are the CIGAR's query length.
std::string rec(const std::string& name, int flag, const std::string& contig, int pos, int mapq,
                const std::string& cigar, int queryLength) {
  const std::string seq = samrun::bases(queryLength, uint32_t(pos + flag));
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos + 1) + "\t" +
         std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') +
         "\tRG:Z:lr1\n";
}

const char kHeader[] = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chr2\tLN:5000\n"
                       "@RG\tID:lr1\tSM:sample\n";

// A deletion inside one record, a segment bounded by clips, a split read
// across contigs, a read over several steps (listed once), and reads the
// stage must not take (low MAPQ, secondary).
const std::string kReads = std::string(kHeader) + rec("r_del", 0, "chr1", 1000, 60, "100M100D100M", 200) +
                           rec("r_split", 0, "chr1", 2000, 60, "300M200S", 500) +
                           rec("r_lowmq", 0, "chr1", 3000, 10, "30S100M30S", 160) +
                           rec("r_second", 256, "chr1", 4000, 60, "30S100M30S", 160) +
                           rec("r_seg", 0, "chr1", 5000, 60, "30S100M30S", 160) +
                           rec("r_long", 0, "chr1", 6500, 60, "3000M", 3000) +
                           rec("r_split", 2064, "chr2", 900, 60, "200M300S", 500);

const char kSignatures[] =
    "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\tr_del\n"
    "chr1\t5000\t-\tchr1\t5100\t+\t100\tR\tr_seg\n"
    "chr1\t2300\t+\tchr2\t1100\t+\t0\tS\tr_split\n";
const char kAlign[] =
    "r_del\t0\t0:1000-1300:0-200 \t0:1200-1300:100-200 \n"
    "r_long\t0\t0:6500-9500:0-3000 \n"
    "r_seg\t0\t0:5000-5100:30-130 \n"
    "r_split\t0\t0:2000-2300:0-300 \n"
    "r_split\t1\t1:1100-900:300-500 \n";

class LongReadSVRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("reads.bam"), kReads));
    ASSERT_TRUE(samrun::write_bam(dir->file("hardclip.bam"),
                                  std::string(kHeader) + rec("h1", 0, "chr1", 100, 60, "5H100M", 100)));
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult run(const std::vector<std::string>& words, const std::string& bam = "reads.bam",
                           int threads = 1) {
    return samrun::algo_run("LongReadSV", words, dir->file("ref.fa"), dir->file(bam),
                            {"-t", std::to_string(threads)});
  }

  static TempDir* dir;
  TempDir out;
};

TempDir* LongReadSVRun::dir = nullptr;

TEST_F(LongReadSVRun, HelpListsTheFourOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "--algo", "LongReadSV"});
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("Usage for LongReadSV:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo LongReadSV [algo_options] output.vcf[.gz]\n\nOptions for LongReadSV:\n"),
            std::string::npos)
      << text;
  // Option rows: blanks, then "--NAME".
  std::vector<std::string> listed;
  const size_t options = text.find("Options for");
  for (size_t at = text.find("\n ", options); at != std::string::npos; at = text.find("\n ", at + 1)) {
    const size_t dash = text.find_first_not_of(' ', at + 1);
    if (text.compare(dash, 2, "--") == 0)
      listed.push_back(text.substr(dash + 2, text.find_first_of(" \n", dash) - dash - 2));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"min_map_qual", "min_sv_size", "min_dp", "min_af"})) << text;
  for (const char* help : {"Minimum read mapping quality (default: 20)", "Minimum sv size (default: 25)",
                           "Minimum depth (default: 2)", "Minimum af (default 0.15)"})
    EXPECT_NE(text.find(help), std::string::npos) << help;
}

TEST_F(LongReadSVRun, BadSetUpsAreRefusedBeforeAnyFileIsMade) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
    bool ref = true, bam = true;
  };
  const std::string sig = out.file("sig.txt");
  const Case cases[] = {
      {{"--no_such", "1", "o.vcf"}, "LongReadSV: unknown option\n"},
      {{"--min_map_qual", "256", "o.vcf"}, "svcollect: invalid min_map_qual 256\n"},
      {{"--min_map_qual", "-1", "o.vcf"}, "svcollect: invalid min_map_qual -1\n"},
      {{"--min_map_qual", "2x", "o.vcf"}, "svcollect: invalid min_map_qual 2x\n"},
      {{"--min_sv_size", "abc", "o.vcf"}, "LongReadSV: invalid min_sv_size abc\n"},
      {{"--min_af", "x", "o.vcf"}, "LongReadSV: invalid min_af x\n"},
      {{"--read_flag_mask", "bogus", "o.vcf"}, "bogus"},
      {{}, "LongReadSV: missing output file\n"},
      {{"--stage", "3", "o.vcf"}, "LongReadSV: invaid stage\n"},
      {{"--stage", "-2", "o.vcf"}, "LongReadSV: invaid stage\n"},
      {{"--stage", "0", "o.vcf"}, "LongReadSV: missing candidate file\n"},
      {{"--stage", "1", "--candidate", "c.txt", "o.vcf"}, "LongReadSV: missing candidate file\n"},
      {{"--stage", "1", "--signature", sig, "o.vcf"}, "LongReadSV: missing candidate file\n"},
      {{"--stage", "2", "o.vcf"}, "LongReadSV: missing candidate file\n"},
      {{"o.vcf"}, "Error: LongReadSV: Missing reference and bam input", false, false},
      {{"o.vcf"}, "Error: LongReadSV: Missing reference\n", false, true},
      {{"o.vcf"}, "Error: LongReadSV: Missing bam input", true, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& w : c.words) label += w + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> words = c.words;
    if (!words.empty() && words.back() == "o.vcf") words.back() = out.file("o.vcf");
    ProcessResult r = samrun::algo_run("LongReadSV", words, c.ref ? dir->file("ref.fa") : "",
                                       c.bam ? dir->file("reads.bam") : "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(folder_snapshot(out.path()).empty());
  }
  // 255 is a mapping quality like any other.
  EXPECT_EQ(run({"--min_map_qual", "255", "--stage", "0", "--signature", sig, out.file("o.vcf")}).status, 0);
}

TEST_F(LongReadSVRun, HardClippedReadEndsTheRun) {
  ProcessResult r = run({"--stage", "0", "--signature", out.file("sig.txt"), out.file("o.vcf")}, "hardclip.bam");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("LongReadSV: can't support read with hardclip"), std::string::npos) << r.err;
}

TEST_F(LongReadSVRun, StageZeroWritesTheGoldenFilesForAnyThreadCount) {
  for (int threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    TempDir t;
    ProcessResult r = run({"--stage", "0", "--signature", t.file("sig.txt"), t.file("o.vcf")}, "reads.bam", threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t.file("sig.txt")), kSignatures);
    EXPECT_EQ(read_file(t.file("sig.txt.align")), kAlign);
    EXPECT_NE(r.err.find("\nfetch: "), std::string::npos) << r.err;
    // Stage 0 writes no VCF.
    EXPECT_FALSE(std::filesystem::exists(t.file("o.vcf")));
  }
}

TEST_F(LongReadSVRun, FullRunWritesDebugFilesOnlyWhereAsked) {
  // Without debug nothing but the (future) VCF; with debug and no paths,
  // no hidden files in the working folder either.
  for (const char* debug : {"0", "1"}) {
    SCOPED_TRACE(debug);
    TempDir t;
    ProcessResult r = run_shell("cd " + q(t.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r " +
                                q(dir->file("ref.fa")) + " -i " + q(dir->file("reads.bam")) +
                                " --algo LongReadSV --debug " + std::string(debug) + " out.vcf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folder_snapshot(t.path()).empty());
  }
  TempDir t;
  ProcessResult r = run({"--debug", "1", "--signature", t.file("sig.txt"), t.file("o.vcf")}, "reads.bam", 2);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t.file("sig.txt")), kSignatures);
  EXPECT_EQ(read_file(t.file("sig.txt.align")), kAlign);
}

TEST_F(LongReadSVRun, LaterStagesCollectNoRead) {
  TempDir t;
  write_file(t.file("sig.txt"), kSignatures);
  write_file(t.file("cand.txt"), "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\t3\t1100\t1100\t1200\t1200\tr_del\n");
  for (const char* stage : {"1", "2"}) {
    SCOPED_TRACE(stage);
    ProcessResult r = run({"--stage", stage, "--signature", t.file("sig.txt"), "--candidate", t.file("cand.txt"),
                           t.file("o.vcf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("\nfetch: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(t.file("sig.txt.align")));
  }
  // Stage 1 reads the signatures back, stage 2 the candidates.
  ProcessResult r = run({"--stage", "1", "--signature", t.file("sig.txt"), "--candidate", t.file("c2.txt"),
                         t.file("o.vcf")});
  EXPECT_NE(r.err.find("3 signatures and 0 candidates kept"), std::string::npos) << r.err;
  r = run({"--stage", "2", "--candidate", t.file("cand.txt"), t.file("o2.vcf")});
  EXPECT_NE(r.err.find("0 signatures and 1 candidates kept"), std::string::npos) << r.err;
  r = run({"--stage", "2", "--candidate", t.file("none.txt"), t.file("o3.vcf")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Failed to open candidate file"), std::string::npos) << r.err;
}

TEST_F(LongReadSVRun, UnwritableSignatureFileFailsTheRun) {
  for (const std::string& path : {std::string("/dev/full"), out.file("no/such/sig.txt")}) {
    SCOPED_TRACE(path);
    ProcessResult r = run({"--stage", "0", "--signature", path, out.file("o.vcf")});
    EXPECT_NE(r.status, 0) << r.err;
  }
}

}  // namespace
