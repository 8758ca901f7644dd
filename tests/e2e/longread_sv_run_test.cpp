// `driver --algo LongReadSV` end to end: its usage, the messages and status
// of bad set-ups, stage 0 on hand-written long-read records (the signature
// and align files byte for byte, alike for any thread count), and what each
// stage reads and writes.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "support/folder_snapshot.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The lengths must match the LN values in kHeader, 20000 for chr1 and 5000 for chr2, since the
// reference and the BAM files are used together in the runs.
const std::string kChr1 = samrun::bases(20000, 21);
const std::string kChr2 = samrun::bases(5000, 22);

// One SAM line; pos is 0-based; the bases are the CIGAR's query length.
std::string rec(const std::string& name, int flag, const std::string& contig, int pos, int mapq,
                const std::string& cigar, int queryLength) {
  // The second argument depends on position and flag alone, so reads such as del_1, del_2 and
  // del_3, alike in both, ask for the same bases. The records of a split read do not: r_split
  // passes 2000 for its first and 900 + 2064 = 2964 for its second.
  const std::string seq = samrun::bases(queryLength, uint32_t(pos + flag));
  // SAM positions are 1-based, so pos 1000 is written as 1001; the expected signature and align
  // files count from 0 and show 1000 again. The RG tag names the lr1 group that kHeader declares.
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos + 1) + "\t" +
         std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') +
         "\tRG:Z:lr1\n";
}

// The header promises coordinate order, and kReads and kClusterReads list their records by contig
// and then position; a new record has to go in at its place. As this is a char array, both wrap it
// in std::string before adding to it.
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

// r_del starts at 1000, so its 100M ends at 1100 and the 100D leads to 1200. r_seg gives its
// aligned segment 5000-5100 with its length, 100. r_split leaves chr1 at 2000 + 300 = 2300 and,
// being reversed on chr2, enters at the far end of 900-1100. The rows are not in position order
// (r_seg's 5000 comes before r_split's 2300), and the comparison is byte for byte, so their order
// counts.
const char kSignatures[] =
    "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\tr_del\n"
    "chr1\t5000\t-\tchr1\t5100\t+\t100\tR\tr_seg\n"
    "chr1\t2300\t+\tchr2\t1100\t+\t0\tS\tr_split\n";
// Each piece reads contig index, reference range, query range, and ends in a blank. r_del's first
// piece spans 100M100D100M, 1000-1300, with 200 query bases. r_split's second row is the reverse
// record (flag 2064 includes 16): its reference range runs down from 1100 to 900, and 200M300S
// read from the other end covers query 300-500. r_lowmq and r_second have no row.
const char kAlign[] =
    "r_del\t0\t0:1000-1300:0-200 \t0:1200-1300:100-200 \n"
    "r_long\t0\t0:6500-9500:0-3000 \n"
    "r_seg\t0\t0:5000-5100:30-130 \n"
    "r_split\t0\t0:2000-2300:0-300 \n"
    "r_split\t1\t1:1100-900:300-500 \n";

// Inputs are shared and outputs are not: `dir` holds the reference and BAM files made once for the
// suite, while `out` is new for each test, because gtest builds a fresh fixture object per test.
class LongReadSVRun : public ::testing::Test {
 protected:
  // Made once, as the reference and BAM files serve the whole suite. A test that wrote into `dir`
  // would change what the tests after it read, so tests put their own files into `out` or a local
  // TempDir.
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("reads.bam"), kReads));
    // The hard-clipped record has a BAM of its own because it ends the run that reads it; in
    // reads.bam it would stop the other tests too. The query length is 100, not 105, as
    // hard-clipped bases are not in SEQ.
    ASSERT_TRUE(samrun::write_bam(dir->file("hardclip.bam"),
                                  std::string(kHeader) + rec("h1", 0, "chr1", 100, 60, "5H100M", 100)));
  }
  static void TearDownTestSuite() { delete dir; }

  // `bam` is a name inside the shared `dir`, not a path. A test with a BAM elsewhere, as
  // FullRunClustersTheSameForAnyThreadCount has, must call samrun::algo_run itself.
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
  // Both streams are joined, so the test does not depend on which of them the help is printed to.
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("Usage for LongReadSV:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo LongReadSV [algo_options] output.vcf[.gz]\n\nOptions for LongReadSV:\n"),
            std::string::npos)
      << text;
  // Option rows: blanks, then "--NAME".
  std::vector<std::string> listed;
  // The search starts at the option list because the usage text above it has an indented "--algo"
  // line, which would otherwise be collected as an option. Were the heading absent, the loop would
  // find nothing and the comparison below would fail.
  const size_t options = text.find("Options for");
  for (size_t at = text.find("\n ", options); at != std::string::npos; at = text.find("\n ", at + 1)) {
    // The name runs from after the two dashes to the next blank or newline; indented rows that do
    // not begin with dashes, such as wrapped help text, are passed over.
    const size_t dash = text.find_first_not_of(' ', at + 1);
    if (text.compare(dash, 2, "--") == 0)
      listed.push_back(text.substr(dash + 2, text.find_first_of(" \n", dash) - dash - 2));
  }
  // The whole list is compared, in order, so an extra entry fails as well: --stage, --signature,
  // --candidate, --debug and --min_sv_cluster, which other tests pass, must stay out of the help.
  EXPECT_EQ(listed, (std::vector<std::string>{"min_map_qual", "min_sv_size", "min_dp", "min_af"})) << text;
  for (const char* help : {"Minimum read mapping quality (default: 20)", "Minimum sv size (default: 25)",
                           "Minimum depth (default: 2)", "Minimum af (default 0.15)"})
    EXPECT_NE(text.find(help), std::string::npos) << help;
}

TEST_F(LongReadSVRun, BadSetUpsAreRefusedBeforeAnyFileIsMade) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
    // Both default to true, so just the last three cases, which leave out the reference, the BAM
    // or both, need to set them.
    bool ref = true, bam = true;
  };
  // Just a path at this point: the cases need it as a word on the command line, and the file must
  // not exist while they check that the folder is empty.
  const std::string sig = out.file("sig.txt");
  // For min_map_qual, 256 and -1 lie outside the range and 2x has a trailing letter. The stage
  // cases show what each stage needs: stage 0 a signature path, stage 1 both a signature and a
  // candidate path, stage 2 a candidate path. One message serves for whichever is absent.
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
    // "o.vcf" in the table stands for a path in `out`, so that a VCF made by mistake would show in
    // the snapshot below. The case without words has no last element to replace, hence the check
    // for empty.
    if (!words.empty() && words.back() == "o.vcf") words.back() = out.file("o.vcf");
    ProcessResult r = samrun::algo_run("LongReadSV", words, c.ref ? dir->file("ref.fa") : "",
                                       c.bam ? dir->file("reads.bam") : "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked after each case, so that a stray file is reported under the case that made it. The
    // accepted run with 255 has to come after the loop, as it writes the signature file into this
    // same folder.
    EXPECT_TRUE(folder_snapshot(out.path()).empty());
  }
  // 255 is a mapping quality like any other.
  EXPECT_EQ(run({"--min_map_qual", "255", "--stage", "0", "--signature", sig, out.file("o.vcf")}).status, 0);
}

TEST_F(LongReadSVRun, HardClippedReadEndsTheRun) {
  ProcessResult r = run({"--stage", "0", "--signature", out.file("sig.txt"), out.file("o.vcf")}, "hardclip.bam");
  // A read found unusable while the run is under way ends it with 255, unlike the bad set-ups
  // above, which end with 1.
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("LongReadSV: can't support read with hardclip"), std::string::npos) << r.err;
}

TEST_F(LongReadSVRun, StageZeroWritesTheGoldenFilesForAnyThreadCount) {
  for (int threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    // A new folder for each thread count: a file left by the run before could otherwise pass for
    // the output of this one.
    TempDir t;
    ProcessResult r = run({"--stage", "0", "--signature", t.file("sig.txt"), t.file("o.vcf")}, "reads.bam", threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t.file("sig.txt")), kSignatures);
    EXPECT_EQ(read_file(t.file("sig.txt.align")), kAlign);
    // This line is the sign that reads were collected; LaterStagesCollectNoRead relies on its
    // absence, so a change to its wording has to be made in both tests.
    EXPECT_NE(r.err.find("\nfetch: "), std::string::npos) << r.err;
    // Stage 0 writes no VCF.
    EXPECT_FALSE(std::filesystem::exists(t.file("o.vcf")));
  }
}

TEST_F(LongReadSVRun, FullRunWritesDebugFilesOnlyWhereAsked) {
  // Without debug nothing but the VCF and its index; with debug and no paths,
  // no hidden files in the working folder either.
  for (const char* debug : {"0", "1"}) {
    SCOPED_TRACE(debug);
    TempDir t;
    // The driver is started from inside the empty folder and given a relative output name, so a
    // debug file written to the working folder would turn up in the listing.
    ProcessResult r = run_shell("cd " + q(t.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r " +
                                q(dir->file("ref.fa")) + " -i " + q(dir->file("reads.bam")) +
                                " --algo LongReadSV --debug " + std::string(debug) + " out.vcf");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& [name, text] : folder_snapshot(t.path())) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"out.vcf", "out.vcf.idx"}));
  }
  TempDir t;
  // Given a signature path as well, a full debug run must write the same two files, byte for byte,
  // as stage 0 alone does.
  ProcessResult r = run({"--debug", "1", "--signature", t.file("sig.txt"), t.file("o.vcf")}, "reads.bam", 2);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t.file("sig.txt")), kSignatures);
  EXPECT_EQ(read_file(t.file("sig.txt.align")), kAlign);
}

TEST_F(LongReadSVRun, LaterStagesCollectNoRead) {
  TempDir t;
  write_file(t.file("sig.txt"), kSignatures);
  // The first eight columns are those of a signature; then come the supporting read count, the
  // lowest and highest first position, the lowest and highest second position, and the read names.
  write_file(t.file("cand.txt"), "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\t3\t1100\t1100\t1200\t1200\tr_del\n");
  for (const char* stage : {"1", "2"}) {
    SCOPED_TRACE(stage);
    // Stage 1 writes its own candidate file; stage 2 reads the given one.
    const std::string cand = t.file(stage[0] == '1' ? "c1.txt" : "cand.txt");
    ProcessResult r = run({"--stage", stage, "--signature", t.file("sig.txt"), "--candidate", cand, t.file("o.vcf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("\nfetch: "), std::string::npos) << r.err;
    // The align file is written beside the signature file when reads are collected; here sig.txt
    // was written by the test, so an align file would mean that collection had run.
    EXPECT_FALSE(std::filesystem::exists(t.file("sig.txt.align")));
  }
  // Stage 1 reads the signatures back (three reads, one each: no
  // candidate), stage 2 the candidates.
  ProcessResult r = run({"--stage", "1", "--signature", t.file("sig.txt"), "--candidate", t.file("c2.txt"),
                         t.file("o.vcf")});
  EXPECT_NE(r.err.find(" Cluster 3 signatures , peakmem = "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(t.file("c2.txt")), "");
  r = run({"--stage", "2", "--candidate", t.file("cand.txt"), t.file("o2.vcf")});
  EXPECT_NE(r.err.find("Total 1 Clusters shards"), std::string::npos) << r.err;
  // Stage 2 names its output after the candidate file, with ".call" added; one candidate goes in,
  // so one line comes out.
  const std::string calls = read_file(t.file("cand.txt.call"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

// What the later stages read is named with the algo, as its outputs are: a
// file that cannot be opened ends the run, a bad line is told and skipped.
TEST_F(LongReadSVRun, StageInputsAreNamedWithTheAlgo) {
  // Never created, so opening it fails with the system's "No such file or directory".
  const std::string missing = out.file("none.txt");
  // The first row is good and the second names chrZ, a contig the reference lacks. Rows are
  // counted from 0, so the message speaks of candidate 1.
  write_file(out.file("cand.txt"), "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\t3\t1100\t1100\t1200\t1200\tr_del\n"
                                   "chrZ\t1100\t+\tchr1\t1200\t-\t0\tS\t3\t1100\t1100\t1200\t1200\tr_x\n");
  // The bad line follows the three good ones of kSignatures and so is number 3, counted from 0,
  // while the column in the message is counted from 1: 'ten' stands in column 2.
  write_file(out.file("sig.txt"), std::string(kSignatures) + "chr1\tten\t+\tchr1\t1200\t-\t0\tS\tr_x\n");
  struct Case {
    const char* what;
    std::vector<std::string> words;
    // 255 where the file cannot be opened, 0 where a line is skipped and the run goes on.
    int status;
    std::string message;
  } cases[] = {
      {"no signature file", {"--stage", "1", "--signature", missing, "--candidate", out.file("c.txt"), out.file("o.vcf")},
       255, "Error: LongReadSV: Failed to open file " + missing + ": No such file or directory\n"},
      {"no candidate file", {"--stage", "2", "--candidate", missing, out.file("o.vcf")}, 255,
       "Error: LongReadSV: Failed to open file " + missing + ": No such file or directory\n"},
      {"a bad signature line", {"--stage", "1", "--signature", out.file("sig.txt"), "--candidate", out.file("c.txt"),
                                out.file("o.vcf")},
       0, "\nLongReadSV: parse candidate 3 failed due to column 2 (pos0) value 'ten'\n"},
      {"a bad candidate line", {"--stage", "2", "--candidate", out.file("cand.txt"), out.file("o.vcf")}, 0,
       "\nLongReadSV: Failed to parse tid0 for candidate 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = run(c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Stage 1 on a hand-written signature file, out of order: a deletion seen
// by three reads with one of them a few bases off, a piece of three reads
// at the same place in the other orientation, a deletion on chr2, and a
// deletion of two reads only.
const char kClusterSignatures[] =
    "chr2\t1000\t+\tchr2\t1500\t-\t0\tS\tq1\n"
    "chr2\t1000\t+\tchr2\t1500\t-\t0\tS\tq2\n"
    "chr2\t1000\t+\tchr2\t1500\t-\t0\tS\tq3\n"
    "chr1\t8000\t+\tchr1\t8400\t-\t0\tS\tw1\n"
    "chr1\t5000\t-\tchr1\t6000\t+\t1000\tR\tp1\n"
    "chr1\t5000\t-\tchr1\t6000\t+\t1000\tR\tp2\n"
    "chr1\t5000\t-\tchr1\t6000\t+\t1000\tR\tp3\n"
    "chr1\t5000\t+\tchr1\t5500\t-\t0\tS\td1\n"
    "chr1\t5002\t+\tchr1\t5503\t-\t0\tS\td2\n"
    "chr1\t5000\t+\tchr1\t5500\t-\t0\tS\td3\n"
    "chr1\t8000\t+\tchr1\t8400\t-\t0\tS\tw2\n";
// By contig, position and orientation (forward first).
const char kClusterCandidates[] =
    "chr1\t5000\t+\tchr1\t5500\t-\t0\tS\t3\t5000\t5002\t5500\t5503\td1,d2,d3\n"
    "chr1\t5000\t-\tchr1\t6000\t+\t1000\tR\t3\t5000\t5000\t6000\t6000\tp1,p2,p3\n"
    "chr2\t1000\t+\tchr2\t1500\t-\t0\tS\t3\t1000\t1000\t1500\t1500\tq1,q2,q3\n";

// The 11 signatures form four clusters: d1-d3, p1-p3, q1-q3 and w1-w2. The default minimum support
// drops the two-read cluster and keeps those of three, hence "Filter 1" and "remain 3". d2 lies at
// 5002 and 5503, which widens the ranges to 5000-5002 and 5500-5503 but leaves the reported
// positions at 5000 and 5500.
TEST_F(LongReadSVRun, ClusterStageWritesSortedCandidatesOfEnoughSupport) {
  write_file(out.file("sig.txt"), kClusterSignatures);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TempDir t;
    ProcessResult r = run({"--stage", "1", "--signature", out.file("sig.txt"), "--candidate", t.file("cand.txt"),
                           t.file("o.vcf")},
                          "reads.bam", threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t.file("cand.txt")), kClusterCandidates);
    for (const char* line :
         {"Loaded signatures ...\n", " Cluster 11 signatures , peakmem = ",
          "After cluster, candidates count : 4  , peakmem = ", "Recovered sv : 0\n",
          "After generate high-level candiates from Bnds, candidates count : 4   , peakmem = ",
          "Filter 1 weak clusters, remain 3 clusters\n", "Save candidates ...\n", "\ncluster: "})
      EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(t.file("o.vcf")));
  }
  // Support exactly the minimum stays.
  TempDir t;
  ProcessResult r = run({"--stage", "1", "--min_sv_cluster", "2", "--signature", out.file("sig.txt"), "--candidate",
                         t.file("cand.txt"), t.file("o.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Filter 0 weak clusters, remain 4 clusters\n"), std::string::npos) << r.err;
  // The tab after the 2 makes the support column match as a whole; without it a count such as 20
  // would match too.
  EXPECT_NE(read_file(t.file("cand.txt")).find("chr1\t8000\t+\tchr1\t8400\t-\t0\tS\t2\t"), std::string::npos);
}

// No signatures is a valid input, not an error: the run ends with 0, each step reports a count of
// zero, and the candidate file is empty.
TEST_F(LongReadSVRun, ClusterStageOnAnEmptySignatureFile) {
  write_file(out.file("sig.txt"), "");
  ProcessResult r = run({"--stage", "1", "--signature", out.file("sig.txt"), "--candidate", out.file("cand.txt"),
                         out.file("o.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out.file("cand.txt")), "");
  for (const char* line : {" Cluster 0 signatures , peakmem = ", "After cluster, candidates count : 0  , peakmem = ",
                           "After generate high-level candiates from Bnds, candidates count : 0   , peakmem = ",
                           "Filter 0 weak clusters, remain 0 clusters\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

TEST_F(LongReadSVRun, ClusterStageFilesThatFailEndTheRun) {
  ProcessResult r = run({"--stage", "1", "--signature", out.file("none.txt"), "--candidate", out.file("cand.txt"),
                         out.file("o.vcf")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Error: LongReadSV: Failed to open file " + out.file("none.txt") + ": "), std::string::npos)
      << r.err;
  // The signature file is opened before the candidate file is made, so a failure there leaves no
  // empty candidate file behind.
  EXPECT_FALSE(std::filesystem::exists(out.file("cand.txt")));
  write_file(out.file("sig.txt"), kClusterSignatures);
  // Two different moments of failure: /dev/full can be opened but refuses the data, which for this
  // small output shows when the file is closed, while a path in an absent folder fails at opening.
  for (const auto& [path, message] :
       {std::pair<std::string, std::string>{"/dev/full", "LongReadSV: Failed to close file /dev/full: "},
        {out.file("no/such/cand.txt"), "LongReadSV: Failed to open file " + out.file("no/such/cand.txt") + ": "}}) {
    SCOPED_TRACE(path);
    r = run({"--stage", "1", "--signature", out.file("sig.txt"), "--candidate", path, out.file("o.vcf")});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// A full run on reads: a deletion inside three reads, and three reads with a
// 1,000-base piece aligned on chr2 between two flanks at chr1:10000 (split
// into three records): its insertion comes from the piece and its links.
const std::string kClusterReads =
    std::string(kHeader) + rec("del_1", 0, "chr1", 1000, 60, "100M300D100M", 200) +
    rec("del_2", 0, "chr1", 1000, 60, "100M300D100M", 200) + rec("del_3", 0, "chr1", 1000, 60, "100M300D100M", 200) +
    rec("ins_1", 0, "chr1", 9500, 60, "500M1500S", 2000) + rec("ins_2", 0, "chr1", 9500, 60, "500M1500S", 2000) +
    rec("ins_3", 0, "chr1", 9500, 60, "500M1500S", 2000) + rec("ins_1", 2048, "chr1", 10000, 60, "1500S500M", 2000) +
    rec("ins_2", 2048, "chr1", 10000, 60, "1500S500M", 2000) +
    rec("ins_3", 2048, "chr1", 10000, 60, "1500S500M", 2000) +
    rec("ins_1", 2048, "chr2", 2000, 60, "500S1000M500S", 2000) +
    rec("ins_2", 2048, "chr2", 2000, 60, "500S1000M500S", 2000) +
    rec("ins_3", 2048, "chr2", 2000, 60, "500S1000M500S", 2000);

TEST_F(LongReadSVRun, FullRunClustersTheSameForAnyThreadCount) {
  ASSERT_TRUE(samrun::write_bam(out.file("clusters.bam"), kClusterReads));
  std::string first;
  for (int threads : {1, 4, 8}) {
    SCOPED_TRACE(threads);
    TempDir t;
    ProcessResult r = samrun::algo_run("LongReadSV",
                                       {"--debug", "2", "--signature", t.file("sig.txt"), "--candidate",
                                        t.file("cand.txt"), t.file("o.vcf")},
                                       dir->file("ref.fa"), out.file("clusters.bam"), {"-t", std::to_string(threads)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Recovered sv : 1\n"), std::string::npos) << r.err;
    // The flanks meet at chr1:10000, as 9500 + 500 = 10000, so both ends of the insertion lie
    // there; its length is that of the chr2 piece, 3000 - 2000 = 1000.
    EXPECT_NE(r.err.find("new sv : chr1\t10000\t+\tchr1\t10000\t-\t1000\tS\t3\t"), std::string::npos) << r.err;
    const std::string cands = read_file(t.file("cand.txt"));
    // The one-thread run sets the text the runs with 4 and 8 threads are compared with; that text
    // itself is checked against the expected rows after the loop.
    if (first.empty()) first = cands;
    EXPECT_EQ(cands, first);
  }
  // The deletion goes from 1000 + 100 = 1100 to 1100 + 300 = 1400. The insertion is added to the
  // rows it came from, not put in their place: the two links from chr1:10000 to the piece's ends
  // at chr2:2000 and chr2:3000, and the piece itself, stay in the file.
  EXPECT_EQ(first,
            "chr1\t1100\t+\tchr1\t1400\t-\t0\tS\t3\t1100\t1100\t1400\t1400\tdel_1,del_2,del_3\n"
            "chr1\t10000\t+\tchr1\t10000\t-\t1000\tS\t3\t10000\t10000\t10000\t10000\tins_1,ins_2,ins_3\n"
            "chr1\t10000\t+\tchr2\t2000\t-\t0\tS\t3\t10000\t10000\t2000\t2000\tins_1,ins_2,ins_3\n"
            "chr1\t10000\t-\tchr2\t3000\t+\t0\tS\t3\t10000\t10000\t3000\t3000\tins_1,ins_2,ins_3\n"
            "chr2\t2000\t-\tchr2\t3000\t+\t1000\tR\t3\t2000\t2000\t3000\t3000\tins_1,ins_2,ins_3\n");
}

TEST_F(LongReadSVRun, UnwritableSignatureFileFailsTheRun) {
  // One path opens but cannot take data, the other cannot be opened; either way the run must not
  // report success.
  for (const std::string& path : {std::string("/dev/full"), out.file("no/such/sig.txt")}) {
    SCOPED_TRACE(path);
    ProcessResult r = run({"--stage", "0", "--signature", path, out.file("o.vcf")});
    EXPECT_NE(r.status, 0) << r.err;
  }
}

// Every output the algo writes that cannot be made ends the run with one
// message naming the algo, the file and why, as the other algos do.
TEST_F(LongReadSVRun, UnwritableOutputsAreNamedWithTheAlgo) {
  const std::string nodir = out.file("no/such/");
  // A good candidate file, so that the stage 2 case gets past its input and fails at the ".call"
  // output.
  write_file(out.file("cand.txt"), "chr1\t1100\t+\tchr1\t1200\t-\t0\tS\t3\t1100\t1100\t1200\t1200\tr_del\n");
  // The files the stages name after another one lead into a folder that
  // does not exist.
  std::filesystem::create_symlink(nodir + "x", out.file("cand.txt.call"));
  // Opening a dangling link for writing tries to create its target, which fails as the target's
  // folder is absent. sig.txt itself can still be written, so that case fails at the align file
  // alone.
  std::filesystem::create_symlink(nodir + "x", out.file("sig.txt.align"));
  // The system's reason follows the path in the messages for the text files and the BAM; the two
  // VCF messages end after the path.
  const std::string missing = ": No such file or directory\n";
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {"the VCF in a folder that does not exist", {nodir + "o.vcf"},
       "Error: LongReadSV: Failed to open output file " + nodir + "o.vcf\n"},
      {"the VCF under /proc", {"/proc/x/o.vcf.gz"}, "Error: LongReadSV: Failed to open output file /proc/x/o.vcf.gz\n"},
      {"the signature file", {"--stage", "0", "--signature", nodir + "sig.txt", out.file("o.vcf")},
       "Error: LongReadSV: Failed to open file " + nodir + "sig.txt" + missing},
      {"the align file", {"--stage", "0", "--signature", out.file("sig.txt"), out.file("o.vcf")},
       "Error: LongReadSV: Failed to open file " + out.file("sig.txt.align") + missing},
      {"the candidate file", {"--debug", "1", "--candidate", nodir + "c.txt", out.file("o.vcf")},
       "Error: LongReadSV: Failed to open file " + nodir + "c.txt" + missing},
      {"the called candidate file", {"--stage", "2", "--candidate", out.file("cand.txt"), out.file("o.vcf")},
       "Error: LongReadSV: Failed to open file " + out.file("cand.txt.call") + missing},
      {"the haplotype BAM", {"--bam_output", nodir + "h.bam", out.file("o.vcf")},
       "Error: LongReadSV: Failed to open " + nodir + "h.bam" + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = run(c.words, "reads.bam", 2);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first and the last "Error:" are at the same place just when there is one; the check
    // above has already shown that there is at least one.
    EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << "more than one error line\n" << r.err;
    // The message must carry the algo's name as the user typed it, not the name SvCaller.
    EXPECT_EQ(r.err.find("SvCaller"), std::string::npos) << r.err;
  }
}

}  // namespace
