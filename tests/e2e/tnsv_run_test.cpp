// `driver --algo TNsv` end to end: the messages and status of bad set-ups,
// the evidence lines of hand-written reads, byte for byte, where the files
// go, and the same files whatever the thread count.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The contig lengths (5000, 3000, and 1000 + 3 + 1997 = 3000) are repeated by hand in sam_header
// and kHeaderLines, so a change here has to be made in all three places. The same strings supply
// the reference, the reads and the expected lines, which is why no bases are spelled out in the
// expected texts.
const std::string kChr1 = samrun::bases(5000, 11);
const std::string kChr2 = samrun::bases(3000, 12);
// A contig with a run of N in the reference at [1000, 1003).
const std::string kChr3 = samrun::bases(1000, 13) + "NNN" + samrun::bases(1997, 14);

// Compared with the first characters of the unpacked evidence files, over exactly this string's
// length, so an added, missing or reordered header line before the end of the column line fails
// the tests.
const char* kHeaderLines =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n##contig=<ID=chr2,length=3000>\n"
    "##contig=<ID=chr3,length=3000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Without the normal read group the file holds the tumor sample only. The ID values t and n are
// what rec writes in its RG tag; the SM values are what the sample options name.
std::string sam_header(bool withNormal = true) {
  std::string h = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\n@SQ\tSN:chr3\tLN:3000\n"
                  "@RG\tID:t\tSM:tumor\n";
  if (withNormal) h += "@RG\tID:n\tSM:normal\n";
  return h;
}

// One SAM line; pos and mpos are 0-based (mpos -1: none).
std::string rec(const std::string& name, int flag, const std::string& contig, int pos, int mapq,
                const std::string& cigar, const std::string& seq, const std::string& rg = "t",
                const std::string& mcontig = "*", int mpos = -1, int isize = 0) {
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos + 1) + "\t" +
         std::to_string(mapq) + "\t" + cigar + "\t" + mcontig + "\t" + std::to_string(mpos + 1) + "\t" +
         std::to_string(isize) + "\t" + seq + "\t" + std::string(seq.size(), 'I') + "\tRG:Z:" + rg + "\n";
}

// Takes the 0-based junction: 1000 gives POS 1001 and end=1002. In the expected lines tmapq is the
// sum over the supporting reads, so three reads of MAPQ 60 give 180. The ref text ends just before
// the junction for type R and starts at it for type L.
std::string data_line(const std::string& contig, int pos, int rct, char type, const std::string& ref,
                      const std::string& alt, int tmapq, int rd) {
  return contig + "\t" + std::to_string(pos + 1) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(pos + 2) +
         ";rct=" + std::to_string(rct) + ";type=" + type + ";ref=" + ref + ";alt=" + alt +
         ";tmapq=" + std::to_string(tmapq) + ";rd=" + std::to_string(rd) + "\n";
}

// The status is not looked at because grep ends with 1 when it selects nothing, which is the right
// result for a file with only a header. An unreadable file also gives an empty string, so callers
// that expect no lines need another check, such as the header comparison in the hand-written reads
// test.
std::string body(const std::string& gz) {
  ProcessResult r = run_shell("gzip -dc " + q(gz) + " | grep -v '^#'");
  return r.out;
}

// The reference and two small BAM files are made once and shared by the tests, which only read
// them. Tests that expect output to be written make a TempDir of their own, so their files cannot
// meet.
class TNsvDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kChr1}, {"chr2", kChr2}, {"chr3", kChr3}}));
    std::string pair = sam_header();
    // Reads at 100, 300, 500 and 700 go in turn to tumor and normal, so both samples have data.
    // They are already in position order, as the header declares, and match the reference in full,
    // so they have no clips.
    for (int i = 0; i < 4; ++i)
      pair += rec("r" + std::to_string(i), 0, "chr1", 100 + 200 * i, 60, "50M", kChr1.substr(100 + 200 * i, 50),
                  i % 2 ? "n" : "t");
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pair));
    // This file lacks the normal sample in its header, for the cases where a named sample cannot
    // be found.
    std::string one = sam_header(false) + rec("r0", 0, "chr1", 100, 60, "50M", kChr1.substr(100, 50));
    ASSERT_TRUE(samrun::write_bam(dir->file("one.bam"), one));
  }
  static void TearDownTestSuite() { delete dir; }

  // Words for the driver go before --algo and words for the algorithm after it. A bam that starts
  // with a slash is used as it stands, other names are looked up in the shared folder, and an
  // empty name leaves out -i altogether.
  static ProcessResult run(const std::vector<std::string>& algoWords, const std::string& bam = "pair.bam",
                           bool withRef = true, const std::vector<std::string>& driverWords = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    if (withRef) argv.insert(argv.end(), {"-r", dir->file("ref.fa")});
    if (!bam.empty()) argv.insert(argv.end(), {"-i", bam[0] == '/' ? bam : dir->file(bam)});
    argv.insert(argv.end(), {"--algo", "TNsv"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    return run_process(argv);
  }

  static TempDir* dir;
};
TempDir* TNsvDriver::dir = nullptr;

TEST_F(TNsvDriver, BadSetUpsEndWithStatusOneAndTheirMessage) {
  const std::string out = dir->file("bad");
  // The message is searched for within standard error, so it may be a part of the text. One that
  // ends in a newline also fixes that nothing follows it on its line.
  struct Case {
    std::vector<std::string> words;
    std::string bam;
    bool withRef;
    std::string message;
  };
  const std::vector<std::string> samples = {"--tumor_sample", "tumor", "--normal_sample", "normal"};
  // Puts the sample options in front, so the output name stays the last word. The cases about
  // sample names spell out their own options instead.
  auto with = [&](std::vector<std::string> w) {
    w.insert(w.begin(), samples.begin(), samples.end());
    return w;
  };
  // An empty output name must be treated like none at all. The number cases cover a value just
  // past 255, a word, and digits followed by a letter. In the case with tumor sample x, the name
  // given for the normal does exist in the file, so the complaint has to be about the tumor.
  const std::vector<Case> cases = {
      {with({"--no_such_option", "1", out}), "pair.bam", true, "TNsv: unknown option \n"},
      // Only the embedding caller sets these three.
      {with({"--syn_mode", "1", out}), "pair.bam", true, "TNsv: unknown option \n"},
      {with({"--max_isize", "900", out}), "pair.bam", true, "TNsv: unknown option \n"},
      {with({"--min_isize", "-900", out}), "pair.bam", true, "TNsv: unknown option \n"},
      {with({}), "pair.bam", true, "TNsv: missing output file\n"},
      {with({""}), "pair.bam", true, "TNsv: missing output file\n"},
      {with({out, out + "2"}), "pair.bam", true, "TNsv: extra argument after output\n"},
      {with({out}), "pair.bam", false, "Error: TNsv: Missing reference\n"},
      {with({out}), "", true, "Error: TNsv: Missing bam input\n"},
      {with({out}), "", false, "Error: TNsv: Missing reference and bam input\n"},
      {{"--tumor_sample", "tumor", out}, "pair.bam", true,
       "TNsv: the input bam file has SM tag \"normal\", which is not the tumor sample \"tumor\" (no normal sample "
       "is named)\n"},
      {{"--tumor_sample", "x", "--normal_sample", "tumor", out}, "one.bam", true,
       "TNsv: tumor sample SM tag \"x\" is not present in the bam file\n"},
      {with({out}), "one.bam", true, "TNsv: normal sample SM tag \"normal\" is not present in the bam file\n"},
      {with({"--min_maq_sv", "256", out}), "pair.bam", true, "TNsv: invalid min_maq_sv 256\n"},
      {with({"--min_mut_len", "ten", out}), "pair.bam", true, "TNsv: invalid min_mut_len ten\n"},
      {with({"--max_locus_gap", "5x", out}), "pair.bam", true, "TNsv: invalid max_locus_gap 5x\n"},
      // The evidence files would be made beside a folder.
      {with({dir->path()}), "pair.bam", true, "TNsv: output prefix " + dir->path() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    std::string words = c.bam + (c.withRef ? " -r" : "") + ":";
    for (const std::string& w : c.words) words += " " + w;
    SCOPED_TRACE(words);
    ProcessResult r = run(c.words, c.bam, c.withRef);
    // Exactly 1 is asked for, not just any failure, so another non-zero status does not pass as a
    // reported set-up error.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(TNsvDriver, HiddenFromTheHelpListButRunByNameAndBamTmpOutputIgnored) {
  ProcessResult help = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_EQ(help.status, 0) << help.err;
  // Both streams are searched, so it does not matter which one the help is printed to.
  EXPECT_EQ((help.out + help.err).find("TNsv"), std::string::npos);
  TempDir d;
  // The option must still take its value: otherwise never.bam would be read as the output and the
  // last word as an extra argument, which ends with status 1.
  ProcessResult r = run({"--tumor_sample", "tumor", "--normal_sample", "normal", "--bam_tmp_output",
                         d.file("never.bam"), d.file("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  EXPECT_NE(stat(d.file("never.bam").c_str(), &st), 0);
}

// Evidence files land exactly where they are named, or beside the output:
// never only in the run's temporary folder, which goes at exit.
TEST_F(TNsvDriver, EvidenceFilesAreWrittenWhereNamedOrBesideTheOutput) {
  TempDir d;
  const std::vector<std::string> samples = {"--tumor_sample", "tumor", "--normal_sample", "normal"};
  std::vector<std::string> named = samples;
  // Both evidence files get a name here, unrelated to the output name, while the second run below
  // names neither and relies on the names derived from the output.
  named.insert(named.end(), {"--data_tmp_output", d.file("sub_data.vcf.gz"), "--mate_tmp_output",
                             d.file("sub_mate.vcf.gz"), d.file("named")});
  ProcessResult r = run(named);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> beside = samples;
  beside.push_back(d.file("plain"));
  r = run(beside);
  ASSERT_EQ(r.status, 0) << r.err;
  // The derived names are the output plus .data.vcf.gz and .mat.vcf.gz; the second says mat,
  // although its option says mate.
  for (const char* f : {"sub_data.vcf.gz", "sub_mate.vcf.gz", "plain.data.vcf.gz", "plain.mat.vcf.gz"}) {
    SCOPED_TRACE(f);
    const std::string path = d.file(f);
    // Status 0 needs both halves: bcftools can read the file, and the index beside it exists and
    // is not empty.
    ProcessResult v = run_shell("bcftools view -H " + q(path) + " && test -s " + q(path + ".tbi"));
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(run_shell("gzip -dc " + q(path)).out.substr(0, std::string(kHeaderLines).size()), kHeaderLines);
  }
  struct stat st;
  // The output argument serves as a prefix; no file of that very name is made.
  EXPECT_NE(stat(d.file("named").c_str(), &st), 0);
}

// The evidence files are sorted through pieces beside them (or in the temp
// dir); a killed run leaves its pieces, and the next run over the same
// files removes them, saying so, and nothing that only looks like them.
TEST_F(TNsvDriver, SortPiecesOfAKilledRunGoWithTheNextRun) {
  TempDir d;
  // The names that count as pieces: an evidence file's name, then _tmp_ and one or two numbers,
  // and for the single number also an .idx or .gz.tbi ending.
  const std::vector<std::string> stale = {"plain.data.vcf.gz_tmp_0_0", "plain.data.vcf.gz_tmp_0_1",
                                          "plain.mat.vcf.gz_tmp_17_0", "plain.data.vcf.gz_tmp_3",
                                          "plain.data.vcf.gz_tmp_3.idx", "plain.mat.vcf.gz_tmp_9.gz.tbi"};
  // Each of these misses the pattern in one way: a letter in place of the number, an extra ending,
  // another output's name, or no _tmp_ part.
  const std::vector<std::string> others = {"plain.data.vcf.gz_tmp_x", "plain.data.vcf.gz_tmp_0_0.bak",
                                           "other.data.vcf.gz_tmp_0_0", "plain.data.vcf.gz_1x"};
  ASSERT_EQ(mkdir(d.file("tmp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(d.file("tmp/job4194301").c_str(), 0755), 0);  // a killed run's job folder
  // In the temp folder a piece sits inside a job folder and carries a further suffix after its two
  // numbers.
  const std::string staleInTemp = "tmp/job4194301/plain.data.vcf.gz_tmp_2_0_aB3xYz";
  for (const std::string& f : stale) write_file(d.file(f), "left by a killed run");
  for (const std::string& f : others) write_file(d.file(f), "not the sorter's");
  write_file(d.file(staleInTemp), "left by a killed run");
  // The output is named plain again, since only pieces of the files this run writes are to be
  // removed. The temp folder is a driver option and so goes in the last argument.
  ProcessResult r = run({"--tumor_sample", "tumor", "--normal_sample", "normal", d.file("plain")}, "pair.bam", true,
                        {"--temp_dir", d.file("tmp")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  for (const std::string& f : stale) {
    SCOPED_TRACE(f);
    EXPECT_NE(stat(d.file(f).c_str(), &st), 0);
    EXPECT_NE(r.err.find("Removed " + d.file(f) + ", a part file left by an earlier run\n"), std::string::npos)
        << r.err;
  }
  // The content is compared, so a file that was removed and made again, or written over, fails as
  // well.
  for (const std::string& f : others) EXPECT_EQ(read_file(d.file(f)), "not the sorter's") << f;
  // The job folder itself must be gone, and with it the piece inside, which has no check of its
  // own.
  EXPECT_NE(stat(d.file("tmp/job4194301").c_str(), &st), 0);
  EXPECT_EQ(run_shell("bcftools view -H " + q(d.file("plain.data.vcf.gz"))).status, 0);
}

// Data and mate are compared with the whole body of their file, so an empty string demands that
// there are no lines. An empty err checks nothing.
struct GoldenCase {
  const char* name;
  std::string sam;  // records after the header
  std::vector<std::string> words;
  std::string data;  // expected data lines
  std::string mate;  // expected mate lines
  std::string err;   // expected in standard error, when not empty
};

// Each case is run on a BAM file of its own, so cases may reuse positions and clips without
// affecting one another.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  // A side-R junction at 1000 of chr1 whose clip comes from 3000.
  const std::string clip30 = kChr1.substr(3000, 30);
  // The three reads start at 940, 930 and 950 and their matched parts all end at 1000, which puts
  // them on one junction. Their clips of 30, 25 and 20 bases are beginnings of the same text.
  std::string rjunction;
  for (auto [anchor, clip] : {std::pair{60, 30}, {70, 25}, {50, 20}})
    rjunction += rec("clipR" + std::to_string(anchor), 0, "chr1", 1000 - anchor, 60,
                     std::to_string(anchor) + "M" + std::to_string(clip) + "S",
                     kChr1.substr(1000 - anchor, anchor) + kChr1.substr(3000, clip));
  // The anchor of the consensus is the longest supporter's; the clip the longest clip.
  const std::string rline = data_line("chr1", 1000, 3, 'R', kChr1.substr(930, 70), clip30, 180, 0);
  // The expected ref is the 70-base anchor from 930 and the alt the 30-base clip, though no single
  // read carries both.
  cases.push_back({"three tumour reads agree on a side-R junction", rjunction, {}, rline, "", ""});
  // A normal read carrying the 10 anchor and 10 clip bases of the junction anywhere in its text.
  cases.push_back({"a normal read with the junction text removes it",
                   rjunction + rec("norm", 0, "chr1", 990, 60, "60M",
                                   kChr1.substr(990, 10) + clip30.substr(0, 10) + kChr1.substr(1020, 40), "n"),
                   {}, "", "", ""});
  // The clip is short enough for its anchor, 30 against a limit of 90, so the number of reads is
  // what decides here. Other cases show that two are enough.
  cases.push_back({"one clipped read gives no data line", rec("one", 0, "chr1", 940, 60, "60M30S",
                                                              kChr1.substr(940, 60) + clip30),
                   {}, "", "", ""});
  // 50M5I20S: the insertion before the trailing clip belongs to the clip.
  std::string ins;
  // One stretch of 25 bases stands for the 5 inserted and the 20 clipped ones, so the expected alt
  // is this text unbroken. The junction is where the match ends, 1450 + 50 = 1500.
  const std::string insClip = kChr2.substr(500, 25);
  for (int i = 0; i < 2; ++i)
    ins += rec("ins" + std::to_string(i), 0, "chr1", 1450, 60, "50M5I20S", kChr1.substr(1450, 50) + insClip);
  cases.push_back({"50M5I20S gives a side-R clip of 25 bases", ins, {},
                   data_line("chr1", 1500, 2, 'R', kChr1.substr(1450, 50), insClip, 120, 0), "", ""});
  // 5H20S80M: hard clips do not hide a leading soft clip.
  std::string lead;
  // The sequence holds 20 + 80 bases and leaves out the 5 hard-clipped ones. With a leading clip
  // the read's position is that of its first matched base, so the junction is the position itself.
  const std::string leadClip = kChr2.substr(800, 20);
  for (int i = 0; i < 2; ++i)
    lead += rec("lead" + std::to_string(i), 0, "chr1", 2000, 60, "5H20S80M", leadClip + kChr1.substr(2000, 80));
  cases.push_back({"5H20S80M gives a side-L clip of 20 bases", lead, {},
                   data_line("chr1", 2000, 2, 'L', kChr1.substr(2000, 80), leadClip, 120, 2), "", ""});
  // 80M20S5H: a soft clip before a hard clip is no clipped end.
  std::string mid;
  for (int i = 0; i < 2; ++i)
    mid += rec("mid" + std::to_string(i), 0, "chr1", 2000, 60, "80M20S5H",
               kChr1.substr(2000, 80) + kChr2.substr(900, 20));
  cases.push_back({"80M20S5H gives no clip and the middle-clip message", mid, {}, "", "",
                   "Read mid0 has soft clips in the middle!"});
  // A clip must be shorter than 1.5 times its anchor.
  std::string longClip, justShort;
  // The pair of cases brackets the limit: 1.5 times 20 is 30, so a clip of 30 is not shorter and
  // falls out, while 29 passes. Otherwise the reads are alike, with the junction at 2480 + 20 =
  // 2500.
  for (int i = 0; i < 2; ++i) {
    longClip += rec("long" + std::to_string(i), 0, "chr1", 2480, 60, "20M30S",
                    kChr1.substr(2480, 20) + kChr2.substr(1000, 30));
    justShort += rec("short" + std::to_string(i), 0, "chr1", 2480, 60, "20M29S",
                     kChr1.substr(2480, 20) + kChr2.substr(1000, 29));
  }
  cases.push_back({"a 30-base clip on a 20-base anchor is rejected", longClip, {}, "", "", ""});
  cases.push_back({"a 29-base clip on a 20-base anchor is kept", justShort, {},
                   data_line("chr1", 2500, 2, 'R', kChr1.substr(2480, 20), kChr2.substr(1000, 29), 120, 0), "", ""});
  // MAPQ 0 counts for clips but not for pairs (mate unmapped: group 2).
  std::string zero;
  // Flag 73 means paired, mate unmapped, first of the pair. The two clips still count as support,
  // and the tmapq of the line is 0 + 0.
  for (int i = 0; i < 2; ++i)
    zero += rec("zero" + std::to_string(i), 73, "chr1", 3000, 0, "30S70M",
                kChr2.substr(1200, 30) + kChr1.substr(3000, 70), "t", "chr1", 3000);
  cases.push_back({"MAPQ 0 gives clips and no mate line", zero, {},
                   data_line("chr1", 3000, 2, 'L', kChr1.substr(3000, 70), kChr2.substr(1200, 30), 0, 2), "", ""});
  // Reference N beside a side-L junction moves it into the anchor.
  std::string nrun;
  const std::string nClip = kChr2.substr(1500, 30);
  // ACG lies over the reference N at 1000 to 1002, and the rest matches from 1003 on.
  const std::string nAnchor = "ACG" + kChr3.substr(1003, 67);
  for (int i = 0; i < 2; ++i)
    nrun += rec("nrun" + std::to_string(i), 0, "chr3", 1000, 60, "30S70M", nClip + nAnchor);
  cases.push_back({"reference N beside a junction moves it", nrun, {}, "",
                   "", ""});
  // The junction moves from 1000 to 1003, so ACG leaves the front of the anchor, which shrinks
  // from 70 to 67 bases, and joins the end of the clip, which grows from 30 to 33.
  cases.back().data = data_line("chr3", 1003, 2, 'L', nAnchor.substr(3), nClip + "ACG", 120, 2);
  // A pair on two contigs whose positions alone look normal (100 apart).
  std::string trans = rec("tr", 97, "chr1", 1500, 60, "50M", kChr1.substr(1500, 50), "t", "chr2", 1600, 0) +
                      rec("tr", 145, "chr2", 1600, 60, "50M", kChr2.substr(1600, 50), "n", "chr1", 1500, 0);
  // Each line stands at one read's place and describes the other: the one at chr1 1501 has the
  // flag, contig and span of the chr2 read, 1600 to 1650. POS is 1-based but aprpos is 0-based, so
  // the position 1500 appears as 1501 in one line and as 1500 in the other. TN is 1 where the read
  // described is from the tumor.
  cases.push_back({"a mate on another contig files each line under the other's contig", trans, {}, "",
                   "chr1\t1501\ttr\t*\t*\t145\t*\tAR=0;TN=0;OR=0;aprrname=chr2;aprpos=1600;aprmapq=60;aprend=1650\n"
                   "chr2\t1601\ttr\t*\t*\t97\t*\tAR=0;TN=1;OR=1;aprrname=chr1;aprpos=1500;aprmapq=60;aprend=1550\n",
                   ""});
  // One sequencing error in a clip does not split the reads of a junction.
  const std::string errClip = kChr2.substr(2000, 30);
  std::string errored = errClip.substr(0, 25);
  // The choice between A and C makes sure the base really changes, whatever it was.
  errored[10] = errored[10] == 'A' ? 'C' : 'A';
  // Both matches end at 4000. With one read against one there is no majority at the differing
  // base, and the expected alt follows the longer clip. The ref comes from the other read, whose
  // anchor is 65 long.
  cases.push_back({"clips differing in one base still agree",
                   rec("err0", 0, "chr1", 3940, 60, "60M30S", kChr1.substr(3940, 60) + errClip) +
                       rec("err1", 0, "chr1", 3935, 60, "65M25S", kChr1.substr(3935, 65) + errored),
                   {}, data_line("chr1", 4000, 2, 'R', kChr1.substr(3935, 65), errClip, 120, 0), "", ""});
  // The junction's text is the majority of its reads: the longest clip
  // carries an error that two shorter reads outvote, and the read whose long
  // anchor is taken carries one beyond the compared bases that the others
  // outvote. A later stage matches these texts base by base.
  {
    const std::string clip = kChr2.substr(2100, 30);
    std::string badClip = clip;
    badClip[12] = badClip[12] == 'A' ? 'C' : 'A';
    std::string badAnchor = kChr1.substr(4435, 65);
    badAnchor[10] = badAnchor[10] == 'A' ? 'C' : 'A';
    // At base 12 of the clip maj1 and maj2 outvote maj0; at base 10 of the anchor, position 4445,
    // maj0 and maj2 outvote maj1, as maj0 starts at 4440 and covers it. The last five clip bases
    // come from maj0 alone, so the expected alt still has 30.
    cases.push_back({"a junction's text is the majority of its reads",
                     rec("maj0", 0, "chr1", 4440, 60, "60M30S", kChr1.substr(4440, 60) + badClip) +
                         rec("maj1", 0, "chr1", 4435, 60, "65M25S", badAnchor + clip.substr(0, 25)) +
                         rec("maj2", 0, "chr1", 4435, 60, "65M25S", kChr1.substr(4435, 65) + clip.substr(0, 25)),
                     {}, data_line("chr1", 4500, 3, 'R', kChr1.substr(4435, 65), clip, 180, 0), "", ""});
  }
  // A side-R junction at 850, the end of the first step's reported part:
  // the next step reports it, this one does not.
  std::string edge;
  // The match ends at 790 + 60 = 850. A line reported by both steps would appear twice in the body
  // and one reported by neither would leave it empty, so the exact comparison catches either.
  for (int i = 0; i < 2; ++i)
    edge += rec("edge" + std::to_string(i), 0, "chr1", 790, 60, "60M30S", kChr1.substr(790, 60) + clip30);
  cases.push_back({"a junction at the end of a step's reported part gives one line", edge, {},
                   data_line("chr1", 850, 2, 'R', kChr1.substr(790, 60), clip30, 120, 0), "", ""});
  return cases;
}

TEST_F(TNsvDriver, HandWrittenReadsGiveTheirLinesByteForByte) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    TempDir d;
    write_file(d.file("in.sam"), sam_header() + c.sam);
    // Sorting is needed because the cases list their records in any order; the first one has 940
    // before 930.
    ASSERT_EQ(run_shell("samtools sort -o " + q(d.file("in.bam")) + " " + q(d.file("in.sam")) +
                        " && samtools index " + q(d.file("in.bam")))
                  .status,
              0);
    std::vector<std::string> words = {"--tumor_sample", "tumor", "--normal_sample", "normal"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.push_back(d.file("out"));
    ProcessResult r = run(words, d.file("in.bam"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(d.file("out.data.vcf.gz")), c.data);
    EXPECT_EQ(body(d.file("out.mat.vcf.gz")), c.mate);
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The header is checked in each case too, which tells a valid file without data lines from one
    // that could not be read.
    EXPECT_EQ(run_shell("gzip -dc " + q(d.file("out.data.vcf.gz"))).out.substr(0, std::string(kHeaderLines).size()),
              kHeaderLines);
  }
}

// Junctions, clipped reads, spanning reads of both samples and pairs of
// every group over two contigs, from a fixed sequence of numbers.
std::string many_reads() {
  // A linear congruential generator on wrapping 32-bit numbers. Each draw moves the state on, so
  // adding, dropping or moving a call to next changes the reads that follow.
  uint32_t x = 17;
  auto next = [&](uint32_t n) {
    // The low 8 bits are dropped because they repeat after short periods in a generator of this
    // kind. The result lies in 0 to n - 1, so n must not be 0.
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  std::vector<std::pair<std::string, std::string>> contigs = {{"chr1", kChr1}, {"chr2", kChr2}};
  std::vector<std::string> lines;
  // Gives each record its own name and also seeds the clips. A junction has at least one read, so
  // the number has moved on by the next junction and the seed is never used twice.
  int serial = 0;
  for (const auto& [name, seq] : contigs) {
    const int length = static_cast<int>(seq.size());
    // The margin of 300 at both ends keeps the longest anchor, 89 bases, and the spanning reads
    // inside the contig.
    for (int j = 300; j + 300 < length; j += 170) {
      const std::string clip = samrun::bases(40, 100 + serial);
      const int reads = 1 + static_cast<int>(next(4));
      for (int r = 0; r < reads; ++r) {
        // Anchors are 50 to 89 bases and clips 15 to 39, so a clip fits in the 40 bases made for
        // it and stays well below 1.5 times its anchor.
        const int anchor = 50 + static_cast<int>(next(40)), c = 15 + static_cast<int>(next(25));
        const std::string id = "j" + std::to_string(serial++);
        // One position gets junctions of both sides. Side R takes the first bases of the clip and
        // side L the last, so that reads of one side agree next to the junction whatever their
        // clip lengths.
        if (next(2))
          lines.push_back(rec(id, 0, name, j - anchor, 60, std::to_string(anchor) + "M" + std::to_string(c) + "S",
                              seq.substr(j - anchor, anchor) + clip.substr(0, c)));
        else
          lines.push_back(rec(id, 16, name, j, 60, std::to_string(c) + "S" + std::to_string(anchor) + "M",
                              clip.substr(40 - c) + seq.substr(j, anchor)));
      }
      const int through = static_cast<int>(next(3));
      for (int r = 0; r < through; ++r) {
        // The read starts 40 to 59 bases before the junction and is 80 long, so it goes on for at
        // least 21 bases past it.
        const int at = j - 40 - static_cast<int>(next(20));
        lines.push_back(rec("s" + std::to_string(serial++), 0, name, at, 60, "80M", seq.substr(at, 80), next(2) ? "n" : "t"));
      }
    }
    for (int k = 0; k < 60; ++k) {
      const int at = static_cast<int>(next(length - 200));
      const int mate = static_cast<int>(next(length - 200));
      // The last two flags have bit 8, mate unmapped, and are written with no mate contig or
      // position. The others cover different strand combinations, with and without the proper pair
      // bit.
      static const int kFlags[] = {97, 145, 99, 147, 65, 129, 73, 89};
      const int flag = kFlags[next(8)];
      const bool other = next(4) == 0;
      // Each of these names is used once, so the mate is known only from the fields of this
      // record. About a quarter of the records with a mapped mate point to the other contig.
      lines.push_back(rec("p" + std::to_string(serial++), flag, name, at, 20 + static_cast<int>(next(41)), "60M",
                          seq.substr(at, 60), next(2) ? "n" : "t", (flag & 8) ? "*" : other ? (name == "chr1" ? "chr2" : "chr1") : "=",
                          (flag & 8) ? -1 : mate, 0));
    }
  }
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

TEST_F(TNsvDriver, BothFilesAreTheSameForEveryThreadCount) {
  TempDir d;
  write_file(d.file("in.sam"), sam_header() + many_reads());
  ASSERT_EQ(run_shell("samtools sort -o " + q(d.file("in.bam")) + " " + q(d.file("in.sam")) + " && samtools index " +
                      q(d.file("in.bam")))
                .status,
            0);
  std::string data1, mate1;
  // The run with one thread comes first and sets the texts that the runs with 4 and 8 threads must
  // repeat.
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    const std::string out = d.file(std::string("t") + threads);
    ProcessResult r = run({"--tumor_sample", "tumor", "--normal_sample", "normal", out}, d.file("in.bam"), true,
                          {"-t", threads, "--traverse_param", "700/100"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The unpacked text is compared, header included, so the order of the lines counts but the way
    // the data is split into compressed blocks does not.
    const std::string data = run_shell("gzip -dc " + q(out + ".data.vcf.gz")).out;
    const std::string mate = run_shell("gzip -dc " + q(out + ".mat.vcf.gz")).out;
    if (data1.empty()) {
      data1 = data;
      mate1 = mate;
      // Asks for a fair amount of output, since files with hardly any lines would be equal without
      // showing anything about threads.
      EXPECT_GT(body(out + ".data.vcf.gz").size(), 2000u);
      EXPECT_GT(body(out + ".mat.vcf.gz").size(), 2000u);
      continue;
    }
    EXPECT_EQ(data, data1);
    EXPECT_EQ(mate, mate1);
  }
}

}  // namespace
