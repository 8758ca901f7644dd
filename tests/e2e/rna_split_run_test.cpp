// `driver --algo RNASplitReadsAtJunction` end to end: hand-written reads for
// every splitting and clipping rule, spliced reads with known junctions and
// planted overhangs for the whole-run properties, and the option errors.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

const std::string kAlgo = "RNASplitReadsAtJunction";

// Puts the command together in the order the driver expects: its own words, the reference and
// reads, --algo, then the algorithm's words. An empty `ref` or `in` leaves out the switch as well,
// which is how the missing-input errors are reached. No shell is involved, so paths need no
// quoting.
ProcessResult rna_run(const std::string& ref, const std::string& in, const std::vector<std::string>& driverWords,
                      const std::vector<std::string>& algoWords) {
  std::vector<std::string> argv = {QM_DRIVER_PATH};
  argv.insert(argv.end(), driverWords.begin(), driverWords.end());
  if (!ref.empty()) argv.insert(argv.end(), {"-r", ref});
  if (!in.empty()) argv.insert(argv.end(), {"-i", in});
  argv.insert(argv.end(), {"--algo", kAlgo});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  return run_process(argv);
}

// Empty lines are dropped, so an empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Empty columns between tabs are kept, but one after a last tab is not returned.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, '\t')) out.push_back(f);
  return out;
}

// ---- hand-written reads ----

class RnaSplitHand : public testing::Test {
 protected:
  TempDir dir;
  // The same seed gives all hand-written tests one reference, so the positions below can be fixed
  // numbers.
  const std::string chr = samrun::bases(8000, 17);
  std::string ref, in;

  // The reference at 0-based [pos, pos + n), with the given offsets changed.
  std::string at(int pos, int n, const std::vector<int>& changed = {}) const {
    // The offsets in `changed` count from the start of the read, not of the reference.
    std::string s = chr.substr(pos, n);
    // A becomes C and anything else becomes A, so a changed base is certain to differ from the
    // reference.
    for (int i : changed) s[i] = s[i] == 'A' ? 'C' : 'A';
    return s;
  }
  // pos1 is 1-based as in SAM, while at() takes 0-based positions: a row at 1000 takes its bases
  // from at(999, ...). `rest` starts with its own tab and holds the three mate columns.
  static std::string row(const std::string& name, int flag, int pos1, int mapq, const std::string& cigar,
                         const std::string& seq, const std::string& rest = "\t*\t0\t0", const std::string& tags = "") {
    std::string qual;
    // The qualities climb from '0' and repeat after 40 bases, so a piece shows which part of the
    // read it was cut from.
    for (size_t i = 0; i < seq.size(); ++i) qual += static_cast<char>('0' + i % 40);
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos1) + "\t" + std::to_string(mapq) + "\t" +
           cigar + rest + "\t" + seq + "\t" + qual + "\tRG:Z:g" + tags + "\n";
  }

  void SetUp() override {
    ref = dir.file("ref.fa");
    in = dir.file("in.bam");
    ASSERT_TRUE(samrun::write_reference(ref, {{"chr1", chr}}));
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:8000\n@RG\tID:g\tSM:s\n";
    // 10M covers 999 to 1008 and the intron 1009 to 1108, so the second exon starts at 1109. The
    // read also carries mate columns, MAPQ 255 and a PG tag, for the tests of what the pieces
    // keep.
    sam += row("r1", 99, 1000, 255, "10M100N10M", at(999, 10) + at(1109, 10), "\t=\t1500\t700", "\tNH:i:1\tPG:Z:al");
    // Soft clips on both outer ends: 20M from 1999, an intron from 2019 to 2118, then 30M from
    // 2119.
    sam += row("r2", 0, 2000, 60, "5S20M100N30M5S", "ACGTA" + at(1999, 20) + at(2119, 30) + "TTTTT");
    sam += row("r3", 0, 3000, 60, "20M", at(2999, 20));
    // The junction [4030, 4230) and reads whose ends lie in its intron.
    std::vector<int> over41;
    // Offsets 59 to 99 of a read from 3971 are the 41 bases from 4030 on, all made to differ. One
    // more than the default limit of 40 bases keeps this read from being clipped.
    for (int i = 59; i < 100; ++i) over41.push_back(i);
    sam += row("o4", 0, 3972, 60, "100M", at(3971, 100, over41));            // 41-base tail
    // The only read that shows the junction the o reads are judged by: its first exon ends at 4029
    // and its second starts at 4230.
    sam += row("j", 0, 4001, 60, "30M200N30M", at(4000, 30) + at(4230, 30));
    sam += row("o3", 0, 4012, 60, "20M", at(4011, 20, {19}));                 // 1-base tail, differs
    // Offsets 17 to 19 lie in the intron. One mismatch is less than half of three, so the read
    // stays whole.
    sam += row("o1", 0, 4014, 60, "20M", at(4013, 20, {18}));                 // 3-base tail, 1 mismatch
    // Two mismatches are more than half of three, so the tail goes and 17M3H is left.
    sam += row("o2", 0, 4014, 60, "20M", at(4013, 20, {17, 19}));             // 3-base tail, 2 mismatches
    // Eleven of the 20 bases lie past 4030. All differ, yet the read is kept, because the overhang
    // is more than half of it.
    sam += row("o5", 0, 4022, 60, "20M", at(4021, 20, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));  // > half
    // The second exon starts at 5000, so its piece ties with the three reads that follow.
    sam += row("ss", 0, 4791, 60, "10M200N10M", at(4790, 10) + at(5000, 10));
    // Ties at one position: strand, then name.
    sam += row("zz", 0, 5001, 60, "10M", at(5000, 10));
    // The reverse-strand read stands between the two forward ones here and must come last in the
    // output, although its name sorts before zz.
    sam += row("mm", 16, 5001, 60, "10M", at(5000, 10));
    sam += row("aa", 0, 5001, 60, "10M", at(5000, 10));
    // An unmapped read with MAPQ 255 shows that --reassign_mapq leaves such records alone.
    sam += "u1\t4\t*\t0\t255\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n";
    ASSERT_TRUE(samrun::write_bam(in, sam));
  }

  // "name flag contig pos mapq cigar" of every output record.
  static std::string placed(const std::string& bam) { return samrun::column(bam, "-f1-6 | tr '\\t' ' '", ""); }
};

TEST_F(RnaSplitHand, EveryRuleOnItsOwnRead) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string expected;
  };
  // A piece gets a hard clip for all that it leaves out, introns included. r1's first piece drops
  // 100N and 10M, hence 110H. For r2, soft clips count too: 100 + 30 + 5 is the 135H of its first
  // piece, and 5 + 20 + 100 the 125H of its second.
  const std::string spliced = "r1 99 chr1 1000 255 10M110H r1 99 chr1 1110 255 110H10M "
                              "r2 0 chr1 2000 60 5S20M135H r2 0 chr1 2120 60 125H30M5S r3 0 chr1 3000 60 20M "
                              "o4 0 chr1 3972 60 100M j 0 chr1 4001 60 30M230H ";
  // Output is ordered by the position of the piece, not of the read: j's second piece, at 4231,
  // comes after all the o reads. At 5001 the order is aa, ss, zz on the forward strand, then mm on
  // the reverse.
  const std::string ties = "j 0 chr1 4231 60 230H30M ss 0 chr1 4791 60 10M210H aa 0 chr1 5001 60 10M "
                           "ss 0 chr1 5001 60 210H10M zz 0 chr1 5001 60 10M mm 16 chr1 5001 60 10M u1 4 * 0 255 *";
  // Only o3 and o2 change between the cases. With 5 mismatches allowed they are still clipped: o3
  // has 1 in a tail of 1, o2 has 2 in a tail of 3, and both reach half.
  const Case cases[] = {
      {"defaults", {},
       spliced + "o3 0 chr1 4012 60 19M1H o1 0 chr1 4014 60 20M o2 0 chr1 4014 60 17M3H o5 0 chr1 4022 60 20M " + ties},
      {"ignore_overhang", {"--ignore_overhang"},
       spliced + "o3 0 chr1 4012 60 20M o1 0 chr1 4014 60 20M o2 0 chr1 4014 60 20M o5 0 chr1 4022 60 20M " + ties},
      // Clipped when the mismatches reach half the overhang, whatever the limit.
      {"more mismatches allowed", {"--overhang_max_mismatches", "5"},
       spliced + "o3 0 chr1 4012 60 19M1H o1 0 chr1 4014 60 20M o2 0 chr1 4014 60 17M3H o5 0 chr1 4022 60 20M " + ties},
      {"reassign_mapq", {"--reassign_mapq", "255:60"},
       "r1 99 chr1 1000 60 10M110H r1 99 chr1 1110 60 110H10M "
       "r2 0 chr1 2000 60 5S20M135H r2 0 chr1 2120 60 125H30M5S r3 0 chr1 3000 60 20M "
       "o4 0 chr1 3972 60 100M j 0 chr1 4001 60 30M230H "
       "o3 0 chr1 4012 60 19M1H o1 0 chr1 4014 60 20M o2 0 chr1 4014 60 17M3H o5 0 chr1 4022 60 20M " + ties},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps of 500 bases put edges at 1000, 4000 and 5000. r1's first exon and o4 cross one, and j
    // and ss's second exon start right on one, so pieces must come out in order across steps and
    // threads.
    for (const char* threads : {"1", "3"}) {
      const std::string out = dir.file(std::string("out") + threads + ".bam");
      // The output file has to be the last word, so it is added to a copy of the case's options.
      std::vector<std::string> words = c.words;
      words.push_back(out);
      ProcessResult r = rna_run(ref, in, {"-t", threads, "--traverse_param", "2000/500"}, words);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(placed(out), c.expected);
      EXPECT_EQ(run_shell("samtools quickcheck " + q(out)).status, 0);
      EXPECT_NE(r.err.find("max reads per step "), std::string::npos) << r.err;
    }
  }
}

// A record reaching into a region from the gap before it is written by the
// region's first step, once; one reaching from before the contig's first
// region too; records outside every region are not written.
TEST_F(RnaSplitHand, RecordsFromBeforeARegionAreItsOwn) {
  // The run without intervals is the yardstick; the runs below must give the same records or the
  // tail of them.
  const std::string all = placed([&] {
    const std::string out = dir.file("all.bam");
    EXPECT_EQ(rna_run(ref, in, {}, {out}).status, 0);
    return out;
  }());
  // An interval list leaves out the records without coordinates.
  const std::string mapped = all.substr(0, all.find(" u1 "));
  // The records from r3 to the last mapped one, cut from the same text so that the expectation
  // follows the full run.
  const std::string late = mapped.substr(mapped.find("r3 "));
  struct Case {
    std::vector<std::string> intervals;
    std::string expected;
  };
  // In 1-based positions r3 covers 3000 to 3019, and the region from 3010 begins inside it. r1's
  // second piece covers 1110 to 1119 and begins in the gap of 1106 to 1114. Written by both
  // regions, or by neither, a record would show up here as a difference.
  const Case cases[] = {
      {{"chr1:1-2990", "chr1:3010-8000"}, mapped},  // r3 starts in the gap
      {{"chr1:1-1105", "chr1:1115-8000"}, mapped},  // so does r1's second piece
      {{"chr1:3010-8000"}, late},                   // r3 starts before the only region
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-t", "2"};
    for (const std::string& i : c.intervals) words.insert(words.end(), {"--interval", i});
    SCOPED_TRACE(c.intervals.front());
    const std::string out = dir.file("out.bam");
    ProcessResult r = rna_run(ref, in, words, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(placed(out), c.expected);
  }
}

TEST_F(RnaSplitHand, PiecesKeepTheReadsFieldsAndTags) {
  const std::string out = dir.file("out.bam");
  ProcessResult r = rna_run(ref, in, {}, {out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> recs = lines_of(samrun::records(out));
  // Stops the test before the two records are indexed.
  ASSERT_GE(recs.size(), 2u);
  // The 20 qualities row() gives r1; the first ten belong to the first piece and the rest to the
  // second.
  const std::string qual = "0123456789:;<=>?@ABC";
  // Flag, MAPQ and mate columns are the read's own on both pieces. The input's PG tag is not among
  // the expected tags, while RG and NH are.
  EXPECT_EQ(recs[0], "r1\t99\tchr1\t1000\t255\t10M110H\t=\t1500\t700\t" + at(999, 10) + "\t" + qual.substr(0, 10) +
                         "\tRG:Z:g\tNH:i:1");
  EXPECT_EQ(recs[1], "r1\t99\tchr1\t1110\t255\t110H10M\t=\t1500\t700\t" + at(1109, 10) + "\t" + qual.substr(10) +
                         "\tRG:Z:g\tNH:i:1");
  // A read without N goes out as it came.
  const std::string plain = samrun::column(out, "-f1-11 | grep '^r3'");
  // The first 11 columns are compared, which leaves the tags out.
  EXPECT_EQ(plain, samrun::column(in, "-f1-11 | grep '^r3'"));
  // Both histograms are reported, with the largest count of any step.
  EXPECT_NE(r.err.find("max splices per step 2\n"), std::string::npos) << r.err;
}

TEST_F(RnaSplitHand, IgnoringOverhangsCountsNothingPerStep) {
  const std::string out = dir.file("out.bam"), reads = dir.file("reads.txt"), splices = dir.file("splices.txt");
  ProcessResult r = rna_run(ref, in, {"--traverse_param", "4000/1000"},
                            {"--ignore_overhang", "--reads_hist", reads, "--splices_hist", splices, out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The reads do contain junctions, so the zeros show that nothing is gathered when overhangs are
  // ignored.
  EXPECT_NE(r.err.find("max reads per step 0\nmax splices per step 0\n"), std::string::npos) << r.err;
  // 8 steps of 1000 bases, all counted under 0.
  EXPECT_EQ(read_file(reads), "0 8\n");
  EXPECT_EQ(read_file(splices), "0 8\n");
}

TEST_F(RnaSplitHand, ErrorsSayWhatIsWrong) {
  const std::string out = dir.file("o.bam");
  struct Case {
    const char* name;
    std::string ref, in;
    std::vector<std::string> words;
    int status;
    std::string message;
  };
  const std::string R = ref, I = in;
  const std::string full = dir.file("full.bam");
  // A link gives the full device a name ending in .bam, like any other output.
  ASSERT_EQ(run_shell("ln -s /dev/full " + q(full)).status, 0);
  // Status 1 is for commands refused as written, 255 for files that cannot be opened or written.
  // "Missing reference" is checked with its line end, since the message for both inputs missing
  // starts with the same words and would match too.
  const Case cases[] = {
      {"unknown option", R, I, {"--bogus", out}, 1, kAlgo + ": invalid option ?"},
      {"mapq above 255", R, I, {"--reassign_mapq", "256:60", out}, 1, kAlgo + ": invalid mapq values, [0,255] expected"},
      {"negative mapq", R, I, {"--reassign_mapq", "-1:60", out}, 1, kAlgo + ": invalid mapq values, [0,255] expected"},
      {"one mapq", R, I, {"--reassign_mapq", "60", out}, 1,
       kAlgo + ": invalid reassign_mapq value, \"from:to\" expected"},
      {"missing output", R, I, {"--ignore_overhang"}, 1, kAlgo + ": missing output file"},
      {"extra output", R, I, {out, dir.file("p.bam")}, 1, kAlgo + ": extra argument after output"},
      {"no reference", "", I, {out}, 1, "Error: " + kAlgo + ": Missing reference\n"},
      {"no reads", R, "", {out}, 1, "Error: " + kAlgo + ": Missing bam input"},
      {"neither", "", "", {out}, 1, "Error: " + kAlgo + ": Missing reference and bam input"},
      {"bad number", R, I, {"--overhang_max_bases", "4x", out}, 1, kAlgo + ": Invalid overhang_max_bases value 4x"},
      {"negative readahead", R, I, {"--readahead", "-5", out}, 1, kAlgo + ": Invalid readahead value -5"},
      {"histogram in a missing folder", R, I, {"--reads_hist", dir.file("no/h.txt"), out}, 255,
       kAlgo + ": cannot open file " + dir.file("no/h.txt")},
      {"histogram on a full device", R, I, {"--splices_hist", "/dev/full", out}, 255,
       "Error: " + kAlgo + ": Failed to close file /dev/full: No space left on device"},
      // Whether the write or the close meets the full device depends on buffering.
      {"output on a full device", R, I, {full}, 255, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = rna_run(c.ref, c.in, {}, c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(RnaSplitHelp, UsageShowsTheVisibleRows) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "--algo", kAlgo});
  EXPECT_EQ(r.status, 0);
  // The text is compared as one piece, so line breaks and spacing are part of what is checked.
  EXPECT_NE(r.err.find("Usage for RNASplitReadsAtJunction:\n  driver -i input.bam -r reference.fasta "
                       "[driver_options] \\\n         --algo RNASplitReadsAtJunction --reassign_mapq 255:60 "
                       "[algo_options] \\\n         output.bam\n\nOptions for RNASplitReadsAtJunction:\n"),
            std::string::npos)
      << r.err;
  for (const char* shown : {"--bam_compression", "--cram_write_options", "--reassign_mapq", "--ignore_overhang",
                            "--overhang_max_bases", "--overhang_max_mismatches", "Set mapq mapping as mapq_from:mapq_to",
                            "Maximum bases in overhang, no clip if > (default: 40)"})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
  // These options work, and several tests here use them, but the usage must not show them.
  for (const char* hidden : {"--readahead", "--readbehind", "--reads_hist", "--splices_hist", "--output_format"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_NE((list.out + list.err).find(kAlgo), std::string::npos);
}

// ---- spliced reads with known junctions ----

class RnaSplitSynthetic : public testing::Test {
 protected:
  // Static because the data is prepared once for the suite, before any test object exists.
  static std::string ref, in, truth;

  // Made once per build tree: built in a fresh folder, then renamed into
  // place, so parallel tests never see half-written data.
  static void SetUpTestSuite() {
    const std::string top = std::string(QM_BINARY_DIR) + "/test-data";
    // The name carries the 7 and the 6000 given to the scripts below. Existing data is reused as
    // it is, so a change to the arguments or the scripts needs a new name or a removed folder to
    // take effect.
    const std::string shared = top + "/rna_split_7_6000";
    ref = shared + "/ref.fa";
    in = shared + "/rna.bam";
    truth = shared + "/planted.tsv";
    // The index stands for the whole set: the folder appears under its final name only after all
    // commands have succeeded.
    if (run_shell("test -f " + q(in + ".bai")).status == 0) return;
    const std::string s = std::string(QM_SOURCE_DIR) + "/scripts/";
    // The temporary folder is made under the same parent, so the move is a plain rename. mv -T
    // refuses to replace a folder with content; a process that loses the race then accepts the
    // winner's data if the index is there. The status is saved before the cleanup, or rm would
    // hide a failure.
    ProcessResult r = run_shell(
        "mkdir -p " + q(top) + " && w=$(mktemp -d " + q(top) + "/tmp.XXXXXX) && mkdir \"$w/d\" && cd \"$w/d\" && " +
        "python3 " + q(s + "synth_ref.py") + " ref.fa 7 chr1:60000 chr2:30000 > /dev/null && samtools faidx ref.fa && " +
        "python3 " + q(s + "synth_spliced_reads.py") + " ref.fa rna.bam 7 6000 100 planted.tsv && cd / && " +
        "{ mv -T \"$w/d\" " + q(shared) + " || test -f " + q(in + ".bai") + "; }; st=$?; rm -rf \"$w\"; exit $st");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempDir dir;

  ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords) {
    return rna_run(ref, in, driverWords, algoWords);
  }
};

// Static members need a definition outside the class.
std::string RnaSplitSynthetic::ref, RnaSplitSynthetic::in, RnaSplitSynthetic::truth;

struct Record {
  std::vector<std::string> f;
  // Still the 1-based position of the SAM text.
  int pos() const { return std::stoi(f[3]); }
};

// Groups the records by read name. Within a name they keep the file's order, so the pieces of a
// spliced read come by rising position in a sorted file.
std::map<std::string, std::vector<Record>> by_name(const std::string& bam) {
  std::map<std::string, std::vector<Record>> out;
  for (const std::string& line : lines_of(samrun::records(bam))) {
    Record r{fields(line)};
    out[r.f[0]].push_back(r);
  }
  return out;
}

// The (length, letter) operations of a CIGAR text.
std::vector<std::pair<int, char>> ops_of(const std::string& cigar) {
  // Digits build up a number and any other character closes it: "10M110H" gives (10, M) and (110,
  // H).
  std::vector<std::pair<int, char>> out;
  int n = 0;
  for (char c : cigar) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
    } else {
      out.emplace_back(n, c);
      n = 0;
    }
  }
  return out;
}

// Without clipping, a read of k N operations gives k + 1 records at the
// exon starts, each with clips for the reference it leaves out, and the
// records' bases and qualities, joined, are the read's.
TEST_F(RnaSplitSynthetic, PiecesRebuildEveryReadAtItsJunctions) {
  const std::string out = dir.file("out.bam");
  ProcessResult r = run({"-t", "4"}, {"--ignore_overhang", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // grep -c prints 0 but exits with 1 when nothing matches, hence the "|| true".
  EXPECT_EQ(samrun::column(out, "-f6 | grep -c N || true"), "0");
  // Indexing serves as a check of the order too, since samtools refuses to index a file that is
  // not sorted by position.
  EXPECT_EQ(run_shell("samtools quickcheck " + q(out) + " && samtools index -c -o /dev/null " + q(out)).status, 0);
  // Sorted: samtools sort keeps it as it is.
  EXPECT_EQ(samrun::records(out), run_shell("samtools sort -O sam " + q(out) + " | grep -v '^@'").out);
  auto pieces = by_name(out);
  int spliced = 0, total = 0;
  for (const std::string& line : lines_of(samrun::records(in))) {
    const std::vector<std::string> f = fields(line);
    SCOPED_TRACE(f[0]);
    ++total;
    // The lookup makes an empty entry for a read that is missing from the output, which the next
    // line reports.
    const std::vector<Record>& got = pieces[f[0]];
    ASSERT_FALSE(got.empty());
    // Reads without an N, unmapped ones included, must come out once with all columns and tags
    // unchanged.
    if (f[5].find('N') == std::string::npos) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].f, f);
      continue;
    }
    ++spliced;
    // Expected pieces: exon runs between the N operations.
    std::vector<std::pair<int, std::string>> expected;  // (pos, cigar)
    const auto ops = ops_of(f[5]);
    int refLen = 0;
    // The reference length of the whole alignment, introns included; the closing hard clip is
    // measured against it.
    for (auto [n, op] : ops) refLen += (op == 'M' || op == 'N' || op == 'D') ? n : 0;
    int offset = 0, segStart = 0;
    std::string seg;
    // Writes down the piece that ends at `offset`. For 30M200N30M refLen is 260: the first piece
    // closes at 30 and gets 30M230H, the last starts at 230 and becomes 230H30M.
    auto close = [&](bool last) {
      std::string cigar = segStart > 0 ? std::to_string(segStart) + "H" : "";
      cigar += seg;
      if (!last) cigar += std::to_string(refLen - offset) + "H";
      expected.emplace_back(std::stoi(f[3]) + segStart, cigar);
    };
    for (auto [n, op] : ops) {
      if (op == 'N') {
        // The piece is closed before the intron is added to `offset`, so its clip covers the
        // intron as well as the exons after it.
        close(false);
        offset += n;
        segStart = offset;
        seg.clear();
      } else {
        seg += std::to_string(n) + op;
        offset += n;
      }
    }
    close(true);
    // The loop below indexes both lists, so a differing count has to end the test here.
    ASSERT_EQ(got.size(), expected.size());
    std::string bases, quals;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].pos(), expected[i].first);
      EXPECT_EQ(got[i].f[5], expected[i].second);
      EXPECT_EQ(got[i].f[1], f[1]);
      EXPECT_EQ(got[i].f[4], f[4]);
      bases += got[i].f[9];
      quals += got[i].f[10];
    }
    // Equal joined bases show that no base was lost, doubled or moved between pieces.
    EXPECT_EQ(bases, f[9]);
    EXPECT_EQ(quals, f[10]);
  }
  // Without enough spliced reads in the data the checks above would pass with little tested.
  EXPECT_GT(spliced, 1000);
  EXPECT_GE(static_cast<int>(lines_of(samrun::records(out)).size()), total);
}

// With clipping on, the records differ from the unclipped run exactly in
// the planted overhangs, each clipped at its junction.
TEST_F(RnaSplitSynthetic, ExactlyThePlantedOverhangsAreClipped) {
  const std::string plain = dir.file("plain.bam"), clipped = dir.file("clipped.bam");
  // Unclipped output is the baseline, so splitting itself cancels out and only clipping remains to
  // be compared.
  ASSERT_EQ(run({"-t", "4"}, {"--ignore_overhang", plain}).status, 0);
  ProcessResult r = run({"-t", "4"}, {clipped});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::pair<std::string, int>> planted;  // name -> (side, L)
  for (const std::string& line : lines_of(read_file(truth))) {
    const std::vector<std::string> f = fields(line);
    planted[f[0]] = {f[1], std::stoi(f[2])};
  }
  ASSERT_GT(planted.size(), 50u);
  auto a = by_name(plain), b = by_name(clipped);
  // With equal sizes, a read present in one run only is met below as an empty list.
  ASSERT_EQ(a.size(), b.size());
  int clips = 0;
  for (const auto& [name, records] : a) {
    SCOPED_TRACE(name);
    const std::vector<Record>& other = b[name];
    // Clipping shortens records but neither adds nor removes any.
    ASSERT_EQ(records.size(), other.size());
    auto it = planted.find(name);
    // Reads that are not in the list of planted overhangs must match in all columns, so any extra
    // clip is caught.
    if (it == planted.end()) {
      for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].f, other[i].f);
      continue;
    }
    const auto [side, len] = it->second;
    const Record& p = records[0];
    const Record& c = other[0];
    const int n = static_cast<int>(p.f[9].size());
    // For a 100-base read with L = 5, a tail gives 95M5H at the same position.
    if (side == "tail") {
      EXPECT_EQ(c.f[5], std::to_string(n - len) + "M" + std::to_string(len) + "H");
      EXPECT_EQ(c.pos(), p.pos());
      EXPECT_EQ(c.f[9], p.f[9].substr(0, n - len));
    } else {
      // At the head the same read gives 5H95M, and its position moves right by 5, to the first
      // base that is kept.
      EXPECT_EQ(c.f[5], std::to_string(len) + "H" + std::to_string(n - len) + "M");
      EXPECT_EQ(c.pos(), p.pos() + len);
      EXPECT_EQ(c.f[9], p.f[9].substr(len));
    }
    ++clips;
  }
  // Matches the list in the other direction: a planted name that no read carries would leave the
  // count short.
  EXPECT_EQ(clips, static_cast<int>(planted.size()));
}

// Whatever the threads and shards, the same records; whatever the threads,
// the same histograms. MAPQ 255 alone is reassigned, and unmapped records
// pass as they are.
TEST_F(RnaSplitSynthetic, SameRecordsForEveryThreadCountAndShardSize) {
  // The histograms count per step, so they can be compared only between runs that keep the default
  // traversal.
  struct Shape {
    std::vector<std::string> words;
    bool sameHistograms;
  };
  const Shape shapes[] = {{{"-t", "1"}, true},
                          {{"-t", "4"}, true},
                          {{"-t", "8"}, true},
                          {{"-t", "8", "--traverse_param", "10000/1000"}, false},
                          {{"-t", "4", "--traverse_param", "7000/700"}, false},
                          {{"-t", "3", "--traverse_param", "2500/100"}, false}};
  std::string records, readsHist, splicesHist;
  for (const Shape& s : shapes) {
    std::string label;
    for (const std::string& w : s.words) label += w + " ";
    SCOPED_TRACE(label);
    const std::string out = dir.file("o.bam"), rh = dir.file("r.txt"), sh = dir.file("s.txt");
    ProcessResult r = run(s.words, {"--reassign_mapq", "255:60", "--reads_hist", rh, "--splices_hist", sh, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell("samtools quickcheck " + q(out)).status, 0);
    const std::string got = samrun::records(out);
    // True for the first shape alone: its output is checked against the input and then serves as
    // the standard for the others.
    if (records.empty()) {
      records = got;
      readsHist = read_file(rh);
      splicesHist = read_file(sh);
      // 255 becomes 60 on mapped records; other values and the records
      // without coordinates stay.
      auto before = by_name(in), after = by_name(out);
      for (const auto& [name, recs] : after) {
        ASSERT_FALSE(before[name].empty()) << name;
        // All pieces of a read are judged by the MAPQ of its input record.
        const std::string mapq = before[name][0].f[4];
        const bool unmapped = std::stoi(before[name][0].f[1]) & 4;
        for (const Record& rec : recs)
          EXPECT_EQ(rec.f[4], mapq == "255" && !unmapped ? "60" : mapq) << name;
      }
      EXPECT_EQ(samrun::records(out, "-f 4"), samrun::records(in, "-f 4"));
      // If no unmapped record had MAPQ 255, the comparison above would say nothing about
      // reassigning.
      EXPECT_NE(samrun::records(in, "-f 4").find("\t255\t"), std::string::npos);
      EXPECT_FALSE(readsHist.empty());
      continue;
    }
    EXPECT_EQ(got, records);
    if (s.sameHistograms) {
      EXPECT_EQ(read_file(rh), readsHist);
      EXPECT_EQ(read_file(sh), splicesHist);
    }
  }
  // The largest count reported is the histogram's last bin.
  ProcessResult r = run({"-t", "2"}, {dir.file("x.bam")});
  // This run has another thread count and no --reassign_mapq, yet its largest count must fit the
  // histogram saved from the first shape.
  const size_t at = r.err.find("max reads per step ");
  ASSERT_NE(at, std::string::npos);
  // 19 is the length of "max reads per step ", so the number starts right there.
  const int n = std::stoi(r.err.substr(at + 19));
  const std::vector<std::string> bins = lines_of(readsHist);
  ASSERT_FALSE(bins.empty());
  // Each line begins with the start of its bin. The first bin starts at 0, so the second line's
  // number is the width; with a single line the width is taken as 1.
  const int width = bins.size() > 1 ? std::stoi(bins[1]) : 1;
  // Integer division rounds down to the start of a bin: a largest count of 57 with bins of 10
  // belongs to the bin at 50.
  EXPECT_EQ(std::stoi(bins.back()), n / width * width);
}

// The look-behind is raised to what the look-ahead needs, so that no read
// leaves the window before its pieces are written.
TEST_F(RnaSplitSynthetic, ShortLookBehindLosesNoRead) {
  const std::string a = dir.file("a.bam"), b = dir.file("b.bam");
  ASSERT_EQ(run({"-t", "4"}, {"--ignore_overhang", a}).status, 0);
  // Asks for a look-ahead of 450 with no look-behind at all. Taken literally, reads could be
  // dropped while pieces of them are still due, and the comparison with the default run would show
  // it.
  ProcessResult r = run({"-t", "4"}, {"--ignore_overhang", "--readahead", "450", "--readbehind", "0", b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samrun::records(b), samrun::records(a));
}

}  // namespace
