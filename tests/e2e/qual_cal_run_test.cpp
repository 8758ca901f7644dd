// `driver --algo QualCal` and `driver -q` end to end: the table a hand
// fixture gives for any thread count and shard cut, the merge of cut runs,
// the plot file, the messages of bad set-ups, and what -q does to reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The reads, the reference file and the REF columns of the VCF texts are all cut from this string,
// so the reads of the fixture differ from the reference just where a change is planted. Its length
// has to agree with the LN:3000 and length=3000 written in the headers.
const std::string kRef = samrun::bases(3000, 7);

// Puts C over an A and A over anything else, so the base at that index differs from the old one
// whatever it was. The index must lie inside the string.
std::string mutate(std::string s, int at) {
  s[at] = s[at] == 'A' ? 'C' : 'A';
  return s;
}

// Reads over chr1 of one ILLUMINA read group: both strands, pairs, planted
// mismatches, a 2-base insertion and a deletion, BI/BD on some reads,
// low-quality tails, and one record stored without qualities.
std::string fixture_sam(const std::string& rgLines) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n" + rgLines;
  for (int i = 0; i < 80; i++) {
    // Starts rise by 35, which keeps the coordinate order that the header declares and lets
    // neighbouring reads overlap. The last read starts at 10 + 79 * 35 = 2775, so even a span of
    // 51 bases stays inside the reference.
    const int pos = 10 + i * 35;
    std::string seq = kRef.substr(pos, 50), cigar = "50M", tags = "\tRG:Z:g1";
    // The indel branches below rebuild the bases from kRef, so a read that meets both conditions
    // loses this mismatch: r5 (5 % 4 = 1 and 5 % 9 = 5) carries its deletion alone.
    if (i % 4 == 1) seq = mutate(seq, 20);
    if (i % 9 == 2) {
      // 24 + 2 + 24 keeps the read at 50 bases, as the quality and BI/BD strings require, while it
      // covers 48 bases of the reference.
      seq = kRef.substr(pos, 24) + "GT" + kRef.substr(pos + 24, 24);
      cigar = "24M2I24M";
    } else if (i % 9 == 5) {
      // Skips the reference base at pos + 25, so 50 read bases span 51 of the reference.
      seq = kRef.substr(pos, 25) + kRef.substr(pos + 26, 25);
      cigar = "25M1D25M";
    }
    // In Phred+33, '?' is quality 30, '5' is 20 and the '#' of the tails is 2. r3, which later
    // tests look at, gets 20 on all its bases and no tail.
    std::string quals(50, i % 3 ? '?' : '5');
    if (i % 5 == 0) quals.replace(45, 5, "#####");
    if (i % 6 == 0) tags += "\tBI:Z:" + std::string(50, 'K') + "\tBD:Z:" + std::string(50, 'L');
    // Has to come after the tail step: 40 is a multiple of 5 too, and replacing from index 45 of a
    // one-character string would throw std::out_of_range. It also leaves 15 reads with a tail, not
    // the 16 multiples of 5 below 80.
    if (i == 40) quals = "*";
    // Odd reads are reverse; reads with i % 4 of 2 or 3 are paired with an unmapped mate, first of
    // pair for i % 8 of 2 or 3 and second for 6 or 7. For r7 this gives 16 + 1 + 8 + 128 = 153.
    const int flag = (i % 2 ? 16 : 0) | (i % 4 >= 2 ? 0x1 | 0x8 | (i % 8 >= 4 ? 0x80 : 0x40) : 0);
    sam += "r" + std::to_string(i) + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t" +
           cigar + "\t*\t0\t0\t" + seq + "\t" + quals + tags + "\n";
  }
  return sam;
}

// The static dir holds the inputs, which are costly to build and which the tests just read; out is
// a member, so each test gets a fresh directory and may reuse names such as t.txt without seeing
// another test's results.
class QualCalRun : public ::testing::Test {
 protected:
  // QualCalApply inherits this function and its counterpart, so gtest runs them for that suite as
  // well and dir is built anew for it.
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", kRef}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("in.bam"), fixture_sam("@RG\tID:g1\tSM:s\tPL:ILLUMINA\tPU:u1\n")));
    // A known site over the mismatch of r1 (0-based 45 + 20).
    write_file(dir->file("sites.vcf"),
               "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
               "chr1\t66\t.\t" + kRef.substr(65, 1) + "\tT\t.\t.\t.\n");
    // bgzip replaces sites.vcf by sites.vcf.gz, and tabix can index a file only in that
    // block-compressed form.
    ASSERT_EQ(run_shell("bgzip -f " + q(dir->file("sites.vcf")) + " && tabix -p vcf " + q(dir->file("sites.vcf.gz")))
                  .status,
              0);
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult driver(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {QM_DRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv);
  }
  // The extra words go in front of --algo, so they can be driver options such as --shard, but not
  // options of QualCal itself, which follow its name. The output path has to stay the last word.
  static ProcessResult calibrate(const std::string& out, const std::vector<std::string>& extra = {},
                                 const std::string& threads = "2") {
    std::vector<std::string> w = {"-t", threads, "-r", dir->file("ref.fa"), "-i", dir->file("in.bam")};
    w.insert(w.end(), extra.begin(), extra.end());
    w.insert(w.end(), {"--algo", "QualCal", "-k", dir->file("sites.vcf.gz"), out});
    return driver(w);
  }

  static TempDir* dir;
  TempDir out;
};
TempDir* QualCalRun::dir = nullptr;

// The single-threaded table is the yardstick. The later runs change the thread count and the
// traversal cut together, and the comparison is of whole files, so a difference in row order or in
// a rounded digit fails as well.
TEST_F(QualCalRun, TableIsTheSameForAnyThreadCountAndShardCut) {
  ASSERT_EQ(calibrate(out.file("t1.txt"), {}, "1").status, 0);
  const std::string table = read_file(out.file("t1.txt"));
  EXPECT_NE(table.find("g1\tM\t"), std::string::npos);
  for (const char* t : {"4", "8"}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(calibrate(out.file("t.txt"), {"--traverse_param", "700/100"}, t).status, 0);
    EXPECT_EQ(read_file(out.file("t.txt")), table);
  }
  // Complementary cut runs write partials whose merge is the same table.
  ASSERT_EQ(calibrate(out.file("p1.bin"), {"--shard", "chr1:1-1200"}).status, 0);
  // The two ranges meet without overlapping, and r33 (bases 1166 to 1215) lies across the cut. Its
  // bases must be counted once between the two partials, or the merged table would differ from the
  // uncut one.
  ASSERT_EQ(calibrate(out.file("p2.bin"), {"--shard", "chr1:1201-3000"}).status, 0);
  ProcessResult m = driver({"--algo", "QualCal", "--merge", out.file("m.txt"), out.file("p1.bin"), out.file("p2.bin")});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(read_file(out.file("m.txt")), table);
  // A partial that cannot be read ends the merge.
  write_file(out.file("bad.bin"), "xx");
  // The first partial is good, so the failure comes from the second, and the message has to name
  // that file.
  m = driver({"--algo", "QualCal", "--merge", out.file("m2.txt"), out.file("p1.bin"), out.file("bad.bin")});
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("Error: QualCal: Failed to merge partial table " + out.file("bad.bin")), std::string::npos);
}

TEST_F(QualCalRun, KnownSiteAndMissingQualitiesLeaveCountsOut) {
  ASSERT_EQ(calibrate(out.file("k.txt")).status, 0);
  // This run goes without -k, which draws a warning but leaves the status at 0. Its table counts
  // the base that the sites file masks in the other one.
  ProcessResult r = driver({"-r", dir->file("ref.fa"), "-i", dir->file("in.bam"), "--algo", "QualCal", out.file("n.txt")});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("QualCal: Missing VCF file of known polymorphic sites, this may lead to inaccurate results\n"),
            std::string::npos);
  // Observations and errors of the read group's mismatch summary.
  auto summary = [](const std::string& table) {
    // Takes the first row that starts its cells with g1 and M and reads its last two columns,
    // found from the right so that the number of columns before them does not matter. Errors are
    // parsed as a double because they can be fractions. A table without such a row makes substr
    // throw, which fails the test.
    size_t at = table.find("g1\tM\t");
    std::string row = table.substr(at, table.find('\n', at) - at);
    size_t errors = row.rfind('\t'), obs = row.rfind('\t', errors - 1);
    return std::make_pair(std::stol(row.substr(obs + 1)), std::stod(row.substr(errors + 1)));
  };
  const auto masked = summary(read_file(out.file("k.txt")));
  const auto open = summary(read_file(out.file("n.txt")));
  // The known site takes out one base and its mismatch.
  EXPECT_EQ(masked.first, open.first - 1);
  EXPECT_LT(masked.second, open.second);
  // 79 reads of 50 bases have qualities (one is stored without); the
  // quality-2 tails of 15 of them leave 79 * 50 - 15 * 5 observed.
  EXPECT_EQ(open.first, 79 * 50 - 15 * 5);
}

TEST_F(QualCalRun, KnownSitesItCannotReadEndTheRunOrAreNamed) {
  const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n";
  const std::string site = "chr1\t66\t.\t" + kRef.substr(65, 1) + "\tT\t.\t.\t.\n";
  const std::string k = out.file("k.vcf");
  // Can be called repeatedly on the same path: bgzip takes k.vcf away each time, and the -f flags
  // let the .gz and its index from the call before be overwritten. The check inside is an EXPECT
  // because gtest's ASSERT macros need a function that returns void, and this one returns the
  // run's result.
  auto calibrateWith = [&](const std::string& text) {
    write_file(k, text);
    EXPECT_EQ(run_shell("bgzip -f " + q(k) + " && tabix -f -p vcf " + q(k + ".gz")).status, 0);
    return driver({"-r", dir->file("ref.fa"), "-i", dir->file("in.bam"), "--algo", "QualCal", "-k", k + ".gz",
                   out.file("t.txt")});
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"column line cut short", head + "#CHROM\tPOS\tID\tREF\n" + site,
       "Error: Invalid header in vcf file " + k + ".gz: its #CHROM line does not name the columns"},
      {"column line missing", head + site,
       "Error: Invalid header in vcf file " + k + ".gz: it has no #CHROM line before its records\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = calibrateWith(c.text);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Sites on "1" where the reference says chr1 are never looked at: the run
  // goes on and says so.
  ProcessResult r = calibrateWith(head + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + site +
                                  "1\t66\t.\tA\tT\t.\t.\t.\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: The vcf file " + k +
                       ".gz has records on contigs that are not in the reference, which are not read: 1 (1 in all)\n"),
            std::string::npos)
      << r.err;
}

// One table serves as both inputs and --after is given first, so the row order in the plot can
// come neither from the data nor from the order of the options.
TEST_F(QualCalRun, PlotWritesBeforeRowsFirst) {
  ASSERT_EQ(calibrate(out.file("t.txt")).status, 0);
  ProcessResult r = driver({"--algo", "QualCal", "--plot", "--after", out.file("t.txt"), "--before", out.file("t.txt"),
                            out.file("plot.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string plot = read_file(out.file("plot.csv"));
  EXPECT_EQ(plot.substr(0, plot.find('\n')),
            "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
            "AverageReportedQuality,Accuracy,Recalibration");
  EXPECT_LT(plot.find(",Before\n"), plot.find(",After\n"));
  // The first After row must not come ahead of the last Before row, which rules out interleaving;
  // the check above it compares just the first row of each kind.
  EXPECT_EQ(plot.find(",After\n") < plot.rfind(",Before\n"), false);
  // Cycle -1 is listed ahead of -10, the reverse of ascending integer order. The comma after the
  // number keeps the search for -1 from matching -10.
  EXPECT_LT(plot.find("g1,-1,Cycle"), plot.find("g1,-10,Cycle"));
  // The BI strings in the fixture are all 'K', quality 42, so a row for 45 shows the value that is
  // used for reads without a BI tag.
  EXPECT_NE(plot.find("g1,45,QualityScore,Base Insertion,"), std::string::npos);
}

// Apart from the fault named in each case, the words use the valid reference and BAM of the suite.
// The two bad values differ in kind: "ten" is not a number, while 0 is a number below the allowed
// range.
TEST_F(QualCalRun, BadSetUpsEndWithTheirMessage) {
  const std::string ref = dir->file("ref.fa"), in = dir->file("in.bam"), o = out.file("o.txt");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {"merge and plot", {"--algo", "QualCal", "--merge", "--plot", o, o}, "QualCal: --merge and --plot options are mutally exclusive\n"},
      {"neither", {"--algo", "QualCal", o}, "QualCal: --merge or --plot option is expected, or missing input reference and bam files\n"},
      {"merge with input", {"-r", ref, "-i", in, "--algo", "QualCal", "--merge", o, o}, "QualCal: --merge must not have input reference or bam files\n"},
      {"plot with input", {"-r", ref, "-i", in, "--algo", "QualCal", "--plot", o}, "QualCal: --plot must not have input reference or bam files\n"},
      {"no plot input", {"--algo", "QualCal", "--plot", o}, "QualCal: no input for plot\n"},
      {"no partials", {"--algo", "QualCal", "--merge", o}, "QualCal: no partial files for merge\n"},
      {"no output", {"-r", ref, "-i", in, "--algo", "QualCal"}, "QualCal: missing output file\n"},
      {"extra argument", {"-r", ref, "-i", in, "--algo", "QualCal", o, o}, "QualCal: extra argument after output\n"},
      {"unknown option", {"-r", ref, "-i", in, "--algo", "QualCal", "--nope", o}, "QualCal: unknown option\n"},
      {"no reads", {"-r", ref, "--algo", "QualCal", o}, "Error: QualCal: Missing bam input\n"},
      {"no reference", {"-i", in, "--algo", "QualCal", o}, "Error: QualCal: Missing reference\n"},
      {"bad chunk size", {"-r", ref, "-i", in, "--algo", "QualCal", "--chunk_size", "ten", o}, "Error: QualCal: Invalid chunk_size value ten.\n"},
      {"cycle below 1", {"-r", ref, "-i", in, "--algo", "QualCal", "--cycle_val_max", "0", o}, "Error: QualCal: Invalid cycle_val_max value 0.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// 501 bases is the shortest read that passes the limit of 500, so the message has to speak of
// cycle 501, and the same file must succeed once the limit is raised. An empty expected message is
// found in any text, so that case rests on its status and on the check after the loop.
TEST_F(QualCalRun, WarningsLeaveTheRunGoingAndLongReadsNeedTheirLimit) {
  const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n";
  const std::string read = "r\t0\tchr1\t11\t60\t50M\t*\t0\t0\t" + kRef.substr(10, 50) + "\t" + std::string(50, 'I');
  ASSERT_TRUE(samrun::write_bam(out.file("nopl.bam"), header + "@RG\tID:x\tSM:s\n" + read + "\tRG:Z:x\n"));
  const std::string longRead =
      "l\t0\tchr1\t101\t60\t501M\t*\t0\t0\t" + kRef.substr(100, 501) + "\t" + std::string(501, 'I') + "\tRG:Z:g1\n";
  ASSERT_TRUE(samrun::write_bam(out.file("long.bam"), header + "@RG\tID:g1\tSM:s\tPL:ILLUMINA\n" + longRead));
  struct Case {
    const char* name;
    std::string bam;
    std::vector<std::string> options;
    int status;
    std::string message;
  } cases[] = {
      {"no platform", "nopl.bam", {}, 0, "QualCal: No platform information for read group x, ignored\n"},
      {"read beyond the cycle limit", "long.bam", {}, 255,
       "Error: cycle 501 exceeding the maximum allowed: 500, please use the --cycle_val_max argument"},
      {"raised cycle limit", "long.bam", {"--cycle_val_max", "1000"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> w = {"-r", dir->file("ref.fa"), "-i", out.file(c.bam), "--algo", "QualCal"};
    w.insert(w.end(), c.options.begin(), c.options.end());
    w.push_back(out.file("t.txt"));
    ProcessResult r = driver(w);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The cases share t.txt, so this reads what the last one wrote and depends on the raised limit
  // staying last. The file without a platform uses read group x and cannot supply the g1 row.
  EXPECT_NE(read_file(out.file("t.txt")).find("g1\tM\t"), std::string::npos);
}

TEST_F(QualCalRun, HelpTextsAreExact) {
  ProcessResult r = driver({"--help", "read_filter", "QualCalFilter"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "QualCalFilter option:\n\n  --read_filter QualCalFilter,table=qctable_file,prior=FLOAT,min_qual=INT,"
            "indel=true/false,levels=l1/l2/l3,rounding_down=true/false,keep_oq=true/false\n\n"
            "  --read_filter QualCalFilter,use_oq=true\n");
  r = driver({"--help", "--algo", "QualCal"});
  EXPECT_EQ(r.status, 0);
  // Just the usage part is pinned; the list of options after it may change without breaking this
  // test.
  EXPECT_EQ(r.err.substr(0, r.err.find("Options for")),
            "Usage for QualCal (calibration mode):\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo QualCal [algo_options] output.txt\nor in plot mode,\n"
            "  driver --algo QualCal --plot [plot_options] plot.txt\n\n");
}

// ---- -q through ReadWriter ----

class QualCalApply : public QualCalRun {
 protected:
  // Turns each entry into its own -q option, so several tables can be given at once. An empty
  // input stands for the BAM shared by the suite.
  ProcessResult write(const std::vector<std::string>& q, const std::string& bam, const std::string& input = "") {
    std::vector<std::string> words;
    for (const std::string& t : q) words.insert(words.end(), {"-q", t});
    return samrun::read_writer(2, dir->file("ref.fa"), input.empty() ? dir->file("in.bam") : input, words, bam);
  }
  // Calibrates on the first call in a test and hands back the same file afterwards, relying on
  // read_file giving an empty string for a file that is not there yet.
  std::string table() {
    const std::string t = out.file("t.txt");
    if (read_file(t).empty()) {
      EXPECT_EQ(calibrate(t).status, 0);
    }
    return t;
  }
  // The given column of one read, or "" when the field is absent.
  static std::string field(const std::string& bam, const std::string& name, const std::string& tag) {
    {
      const std::string line = samrun::records(bam);
      // The name must start a line; a hit in the middle of one is passed over and the search goes
      // on from the next character.
      size_t at = line.find(name + "\t");
      while (at != std::string::npos && at != 0 && line[at - 1] != '\n') at = line.find(name + "\t", at + 1);
      // Differs from the "" of an absent tag, so a test that expects no tag fails when the read
      // itself has been lost.
      if (at == std::string::npos) return "<no read>";
      std::string row = line.substr(at, line.find('\n', at) - at);
      if (tag == "QUAL") {
        // QUAL is the eleventh column of a SAM line, so ten tabs are stepped over to reach its
        // first character.
        size_t b = 0;
        for (int i = 0; i < 10; i++) b = row.find('\t', b) + 1;
        return row.substr(b, row.find('\t', b) - b);
      }
      size_t t = row.find("\t" + tag + ":");
      if (t == std::string::npos) return "";
      // Six characters are skipped: the tab, the two-letter tag and ":Z:". If the tag is the last
      // column, find gives npos and the huge count is cut by substr to the end of the row.
      return row.substr(t + 6, row.find('\t', t + 1) - t - 6);
    }
    return "";
  }
};

TEST_F(QualCalApply, TableGivenAsTheOutputIsRefused) {
  const std::string t = table();
  const std::string before = read_file(t);
  ProcessResult r = write({t}, t);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: ReadWriter: output " + t + " is the same file as the calibration table " + t + "\n"),
            std::string::npos)
      << r.err;
  // Besides the message, the table must keep its content: the refusal has to come before the
  // output is opened for writing, which would empty it.
  EXPECT_EQ(read_file(t), before);
}

TEST_F(QualCalApply, TagsFollowTheOptions) {
  const std::string t = table();
  struct Case {
    const char* name;
    std::string spec;
    bool bi;     // r3 (no BI/BD in the input) gains recalibrated BI
    bool oq;     // r3 gains OQ with its incoming qualities
    bool sameQ;  // r3 keeps its incoming qualities
  } cases[] = {
      {"default", t, true, false, false},
      {"indel false", t + ",indel=false", false, false, false},
      {"keep_oq", t + ",keep_oq=true", true, true, false},
  };
  // r3 suits these checks because it starts without BI and BD (3 is no multiple of 6) and has one
  // uniform quality, so a change or an added tag can come only from the filter.
  const std::string incoming = field(dir->file("in.bam"), "r3", "QUAL");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write({c.spec}, out.file("o.bam")).status, 0);
    const std::string bi = field(out.file("o.bam"), "r3", "BI");
    EXPECT_EQ(!bi.empty(), c.bi);
    if (c.bi) {
      EXPECT_NE(bi, std::string(50, 'N'));  // created as 'N', then recalibrated
    }
    EXPECT_EQ(field(out.file("o.bam"), "r3", "OQ"), c.oq ? incoming : "");
    EXPECT_EQ(field(out.file("o.bam"), "r3", "QUAL") == incoming, c.sameQ);
    // Existing BI/BD stay under indel=false.
    if (!c.bi) {
      EXPECT_EQ(field(out.file("o.bam"), "r0", "BI"), std::string(50, 'K'));
    }
    // A record without qualities stays without, and gains no tags.
    EXPECT_EQ(field(out.file("o.bam"), "r40", "QUAL"), "*");
    EXPECT_EQ(field(out.file("o.bam"), "r40", "BI"), "");
  }
}

TEST_F(QualCalApply, OriginalQualitiesComeBackFromOq) {
  const std::string t = table();
  // This pass produces the input for the cases below: r3 leaves it with new qualities, its old
  // ones in OQ, and BI and BD tags it did not have before.
  ASSERT_EQ(write({t + ",keep_oq=true"}, out.file("kept.bam")).status, 0);
  const std::string incoming = field(dir->file("in.bam"), "r3", "QUAL");
  // use_oq=true alone restores the qualities and drops OQ, BI and BD; the other two cases each
  // switch off one of these removals and must leave the other in force.
  struct Case {
    const char* name;
    std::string options;
    bool oq, bi;
  } cases[] = {
      {"use_oq", "use_oq=true", false, false},
      {"keep OQ", "use_oq=true,remove_oq=false", true, false},
      {"keep BI and BD", "use_oq=true,remove_bi_bd=false", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = samrun::read_writer(2, dir->file("ref.fa"), out.file("kept.bam"),
                                          {"--read_filter", "QualCalFilter," + c.options}, out.file("o.bam"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(out.file("o.bam"), "r3", "QUAL"), incoming);
    EXPECT_EQ(!field(out.file("o.bam"), "r3", "OQ").empty(), c.oq);
    EXPECT_EQ(!field(out.file("o.bam"), "r3", "BI").empty(), c.bi);
  }
}

TEST_F(QualCalApply, RecalibratedRecordsAreTheSameForAnyThreadCount) {
  const std::string t = table();
  std::string first;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    ProcessResult r = samrun::read_writer(std::stoi(threads), dir->file("ref.fa"), dir->file("in.bam"), {"-q", t},
                                          out.file("o.bam"));
    ASSERT_EQ(r.status, 0);
    const std::string recs = samrun::records(out.file("o.bam"));
    if (first.empty()) first = recs;
    EXPECT_EQ(recs, first);
  }
}

TEST_F(QualCalApply, TablesOfReadGroupsAndTheirConflicts) {
  const std::string t = table();
  // The same reads under two read groups on two inputs: each table applies to its own.
  ASSERT_TRUE(samrun::write_bam(out.file("g2.bam"), [] {
    std::string sam = fixture_sam("@RG\tID:g2\tSM:s\tPL:ILLUMINA\tPU:u2\n");
    // Both texts have seven characters and the new one does not contain the old, so the loop ends
    // once the last tag is renamed. The tags have to match the g2 of the header line.
    for (size_t at; (at = sam.find("RG:Z:g1")) != std::string::npos;) sam.replace(at, 7, "RG:Z:g2");
    return sam;
  }()));
  std::string t2 = read_file(t);
  for (size_t at; (at = t2.find("g1\t")) != std::string::npos;) t2.replace(at, 3, "g2\t");
  write_file(out.file("t2.txt"), t2);
  // Both tables are loaded while the input holds g2 reads, so the renamed table is the one that
  // changes them. The g1 table may go unused without a warning, which is given when no table fits,
  // as in the next run.
  ProcessResult r = write({t, out.file("t2.txt")}, out.file("o.bam"), out.file("g2.bam"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Warning: none of the QualCal tables"), std::string::npos);
  EXPECT_NE(field(out.file("o.bam"), "r3", "QUAL"), field(out.file("g2.bam"), "r3", "QUAL"));

  r = write({t}, out.file("o.bam"), out.file("g2.bam"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Warning: none of the QualCal tables is applicable to the input BAM files\n"), std::string::npos);

  // Naming the same table twice is an error even though the contents agree, because a read group
  // may come from one table only.
  r = write({t, t}, out.file("o.bam"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: read group g1 is in more than one QualCal tables\nError: Conflicting QualCal tables\n"),
            std::string::npos)
      << r.err;

  ASSERT_TRUE(samrun::write_bam(out.file("odd.bam"), fixture_sam("@RG\tID:g1\tSM:s\tPL:MARS\tPU:u1\n")));
  r = write({t}, out.file("o.bam"), out.file("odd.bam"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Warning: read group g1 has an unknown platform MARS, quality correction will not be applied\n"),
            std::string::npos);
  // With an unknown platform the run succeeds but the records come out as they went in, so no BI
  // or BD is added either.
  EXPECT_EQ(samrun::records(out.file("o.bam")), samrun::records(out.file("odd.bam")));
}

TEST_F(QualCalApply, BadTablesAndOptionsEndTheRun) {
  const std::string t = table();
  // Cutting the file at 200 bytes leaves a start that looks like a table and an end that is
  // missing, which is reported differently from a file that does not exist.
  write_file(out.file("damaged.txt"), read_file(t).substr(0, 200));
  struct Case {
    const char* name;
    std::string spec;
    std::string message;
  } cases[] = {
      {"damaged table", out.file("damaged.txt"),
       "Error: table file terminates prematurely: " + out.file("damaged.txt") +
           "\nError: QualCal failed to load table file " + out.file("damaged.txt") + "\n"},
      {"missing table", out.file("none.txt"), "Error: QualCal failed to load table file " + out.file("none.txt") + "\n"},
      {"prior not a number", t + ",prior=abc", "QualCalFilter: Unknown prior val abc\nError: Invalid QualCal table \"" + t + ",prior=abc\"\n"},
      {"min_qual not a number", t + ",min_qual=x", "QualCalFilter: Unknown min_qual val x\n"},
      {"negative level", t + ",levels=10/-5", "QualCalFilter: Negative level -5\n"},
      {"bad boolean", t + ",indel=maybe", "QualCalFilter: Unknown indel val maybe\n"},
      {"unknown key", t + ",colour=red", "QualCalFilter: Unknown param colour\n"},
      {"with use_oq", t + ",use_oq=true", "QualCalFilter: table and use_oq cannot be used together\n"},
      {"remove_oq alone", t + ",remove_oq=true", "QualCalFilter: remove_oq should be used with use_oq=true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = write({c.spec}, out.file("o.bam"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// RecalTable1 M rows of a table: quality -> (empirical quality, observations).
std::map<int, std::pair<double, long>> m_cells(const std::string& table) {
  std::map<int, std::pair<double, long>> out;
  size_t at = table.find("#:QUILLMAR_QCAL_TABLE:RecalTable1:");
  // Steps over two lines, the title and the column names, to the first data row. A blank line ends
  // the table in the loop below.
  at = table.find('\n', table.find('\n', at) + 1) + 1;
  while (at < table.size() && table[at] != '\n') {
    const std::string line = table.substr(at, table.find('\n', at) - at);
    at += line.size() + 1;
    std::vector<std::string> f;
    for (size_t b = 0, e; b <= line.size(); b = e + 1) {
      e = line.find('\t', b);
      // The last field has no tab after it. Without this clamp e + 1 would wrap round to 0 and the
      // split would start again from the front without end.
      if (e == std::string::npos) e = line.size();
      f.push_back(line.substr(b, e - b));
    }
    // The key is the quality alone, so if two M rows share a quality the later one replaces the
    // earlier. The fixture for this function therefore needs one read group.
    if (f.size() == 6 && f[2] == "M") out[std::stoi(f[1])] = {std::stod(f[3]), std::stol(f[4])};
  }
  return out;
}

// Reads written with known error rates: Q30 bases that are really Q20 are
// found out, and after -q a second pass finds every well-observed quality
// true to its word.
TEST(QualCalTruth, KnownErrorRatesAreRecoveredAndCorrected) {
  TempDir dir;
  const std::string scripts = std::string(QM_SOURCE_DIR) + "/scripts/";
  ASSERT_EQ(run_shell("python3 " + q(scripts + "synth_ref.py") + " " + q(dir.file("ref.fa")) +
                      " 5 chr1:400000 chr2:200000 && samtools faidx " + q(dir.file("ref.fa")))
                .status,
            0);
  ASSERT_EQ(run_shell("python3 " + q(scripts + "synth_reads.py") + " " + q(dir.file("ref.fa")) + " " +
                      q(dir.file("reads.bam")) + " 3 16000 100 30:0.01:3 20:0.001:1")
                .status,
            0);
  // The extra words come before --algo, which lets the second pass give -q as a driver option and
  // calibrate on qualities already corrected by the first table.
  auto calibrate = [&](const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> argv = {QM_DRIVER_PATH, "-t", "4", "-r", dir.file("ref.fa"), "-i", dir.file("reads.bam")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--algo", "QualCal", out});
    return run_process(argv).status;
  };
  ASSERT_EQ(calibrate({}, dir.file("before.txt")), 0);
  auto before = m_cells(read_file(dir.file("before.txt")));
  // Checked ahead of the lookups because operator[] on a map would quietly add a zero cell for a
  // missing quality.
  ASSERT_TRUE(before.count(30));
  EXPECT_GT(before[30].second, 1000000);
  // An error rate of 0.01 is -10 * log10(0.01) = 20 on the Phred scale and 0.001 is 30, so the two
  // reported qualities should be found swapped, within one unit.
  EXPECT_NEAR(before[30].first, 20, 1);
  EXPECT_NEAR(before[20].first, 30, 1);
  ASSERT_EQ(calibrate({"-q", dir.file("before.txt")}, dir.file("after.txt")), 0);
  int checked = 0;
  for (const auto& [quality, cell] : m_cells(read_file(dir.file("after.txt")))) {
    // Cells with few bases are too noisy to judge: at quality 30, 10000 bases hold about 10
    // errors, and a handful more or fewer moves the estimate by over a unit.
    if (cell.second < 10000) continue;
    SCOPED_TRACE(quality);
    EXPECT_NEAR(cell.first, quality, 1);
    checked++;
  }
  // Keeps the test from passing when the loop skipped every cell or the table had none.
  EXPECT_GT(checked, 0);
}

}  // namespace
