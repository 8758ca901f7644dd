// CNV through whole driver runs: the usage and the refusals of the option
// checks and of the target and sample set-up, the processed target list,
// read counts of hand-made reads at target edges, step ends and shard
// seams, the same table whatever the threads and shard sizes, the table
// read back as coverage, and every cell against samtools bedcov on the
// example reads as three samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

// The lengths 6000, 3000 and 2000 are repeated in the @SQ lines of sam_header, and 6000 again in
// the header of sites.vcf. Change them together, or the BAM headers no longer describe the
// reference that SetUp writes.
const std::string kC1 = samrun::bases(6000, 11);
const std::string kC2 = samrun::bases(3000, 12);
const std::string kC3 = samrun::bases(2000, 13);

// Ends after the name column with no newline, because each table adds its own sample columns: a
// tab and "S9", then the newline, makes a one-sample header.
const char kTableHead[] = "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname";

// Five targets of c1 far enough apart that the default padding (250) joins none.
const char kFiveTargets[] =
    "c1\t500\t600\tt1\nc1\t1500\t1600\tt2\nc1\t2500\t2600\tt3\nc1\t3500\t3600\tt4\nc1\t4500\t4600\tt5\n";

// A read of `length` M bases at 0-based `start` of `contig` in read group `rg`.
std::string rec(const std::string& name, int flag, const std::string& contig, int start, int length,
                const std::string& rg = "g1") {
  // Any contig other than c1 and c2 takes its bases from kC3. The span must lie inside the contig:
  // substr shortens a sequence that runs past the end, while the CIGAR would still claim `length`
  // bases.
  const std::string& seq = contig == "c1" ? kC1 : contig == "c2" ? kC2 : kC3;
  // SAM positions are 1-based, hence start + 1: a read at start 950 with length 50 is written as
  // POS 951, 50M, and covers [950,1000) in the 0-based terms of the targets.
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(start + 1) + "\t60\t" +
         std::to_string(length) + "M\t*\t0\t0\t" + seq.substr(start, length) + "\t*\tRG:Z:" + rg + "\n";
}

// `groups` must hold whole @RG lines, each with its newline, since records follow directly. The
// sort order declared here becomes true only once bam() has sorted the file.
std::string sam_header(const std::string& groups = "@RG\tID:g1\tSM:s1\n") {
  return "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:6000\n@SQ\tSN:c2\tLN:3000\n@SQ\tSN:c3\tLN:2000\n" + groups;
}

// The data lines of a table: "name\tcount..." per row.
std::map<std::string, std::string> counts(const std::string& table) {
  // Keyed by target name, so rows are compared without regard to their order or coordinates, and a
  // repeated name would keep only its last row. Tests that care about order or positions look at
  // the table text itself.
  std::map<std::string, std::string> out;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the "##" lines and the column header, which would otherwise turn up as a target called
    // "name".
    if (line.empty() || line[0] == '#' || line.rfind("contig\t", 0) == 0) continue;
    size_t at = 0;
    // Steps over contig, start and stop. For "c1, 1000, 1100, t1, 0, 1" with tabs between, `at`
    // ends on "t1", and the row is stored as t1 with "0\t1", one count per sample in column order.
    // A row needs at least one count column.
    for (int k = 0; k < 3; ++k) at = line.find('\t', at) + 1;
    const size_t tab = line.find('\t', at);
    out[line.substr(at, tab - at)] = line.substr(tab + 1);
  }
  return out;
}

// googletest builds a new fixture object for each test, so tests share no files. Within one test
// everything lands in the same folder, and a file left by one driver run is visible to the next.
class CnvRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no driver run is judged
    // against a reference that was not written.
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kC1}, {"c2", kC2}, {"c3", kC3}}));
    write_file(dir.file("five.bed"), kFiveTargets);
  }

  // `file` carries its .bam ending already, from which samtools picks the output format; the text
  // goes to "in.bam.sam" beside it. Samples come from `groups`, and each rg used in `records`
  // should be declared there.
  void bam(const std::string& file, const std::string& records, const std::string& groups = "@RG\tID:g1\tSM:s1\n") {
    write_file(dir.file(file + ".sam"), sam_header(groups) + records);
    // Sorting lets callers list reads in any order, as the random reads of the thread test are.
    // The index can only be built on a sorted file, hence the order of the two commands.
    ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && samtools sort -o " + file + " " + file + ".sam 2>/dev/null && " +
                        "samtools index " + file)
                  .status,
              0);
  }

  // `driver WORDS` in the test folder.
  ProcessResult driver(const std::string& words) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + words);
  }

  TempDir dir;
};

// Help text is looked for in stderr. The list is compared whole and in order, so an option added
// to the printed help fails here until it is named too; options that other tests pass, such as
// --nperm and --create_coverage, are accepted without being listed.
TEST_F(CnvRun, HelpListsTheAlgoAndItsSixOptions) {
  ProcessResult list = driver("--help algo");
  // Passes when either stream mentions CNV. If both searches fail the sum is npos + npos, which
  // wraps to the same value as 2 * npos; a hit at 10 in one stream and none in the other gives 9
  // instead.
  EXPECT_NE(list.out.find("CNV") + list.err.find("CNV"), 2 * std::string::npos) << list.out << list.err;
  ProcessResult r = driver("--help --algo CNV");
  EXPECT_EQ(r.status, 0);
  const std::string usage =
      "Usage for CNV: Two algo modes: \n  1. Create Panel of Normal:\n      driver -r reference.fasta -i BAM_file1 "
      "[-i BAM_file2] [driver_options] \\\n         --algo CNV [algo_options] --target target.bed \\\n         "
      "--create_pon output_PoN.h5\n  2. Call Copy Number Variant:\n      driver -r reference.fasta -i BAM_file1 "
      "[-i BAM_file2] [driver_options] \\\n         --algo CNV [algo_options] --target target.bed \\\n         "
      "--pon input_pon.h5 output_vcall\nOptions for CNV:\n";
  // Has to be fatal: the next line cuts the text at usage.size(), and substr throws when the
  // output is shorter than that.
  ASSERT_EQ(r.err.substr(0, usage.size()), usage) << r.err;
  std::istringstream rows(r.err.substr(usage.size()));
  std::vector<std::string> names;
  std::string line;
  // An option row starts with exactly six spaces and two dashes, so the name begins at column 8
  // and runs to the next space. Continuation lines of a description do not match and are passed
  // over.
  while (std::getline(rows, line))
    if (line.rfind("      --", 0) == 0) names.push_back(line.substr(8, line.find(' ', 8) - 8));
  EXPECT_EQ(names, (std::vector<std::string>{"target", "target_padding", "target_min_split", "create_pon",
                                             "coverage", "pon"}));
}

// Each case spoils one thing in an otherwise valid command line, so the message can be tied to
// that one option or file.
TEST_F(CnvRun, ConstructorRefusalsEndWithStatusOne) {
  bam("in.bam", rec("r1", 0, "c1", 1000, 50));
  write_file(dir.file("t.tsv"), std::string(kTableHead) + "\ts1\nc1\t0\t10\tt\t1\n");
  const std::string run = "-r ref.fa -i in.bam --algo CNV ";
  // The valid rest of a command line. --create_coverage is a flag without a value; the output name
  // is a separate last word, which is why leaving it off gives "missing output file" and adding
  // another gives "extra argument".
  const std::string ok = "--target five.bed --create_coverage out.tsv";
  // Targets without a name: a 3-column BED, and one line without its name
  // after a track line.
  write_file(dir.file("noname.bed"), "c1\t1000\t1100\nc1\t3000\t3100\n");
  write_file(dir.file("onename.bed"), "track name=t\nc1\t1000\t1100\tt1\nc1\t3000\t3100\nc1\t5000\t5100\n");
  struct Case {
    std::string words;
    std::string message;
  } cases[] = {
      {run + "--bogus 1 " + ok, "CNV: invalid option"},
      {run + "--nperm abc " + ok, "Error: CNV: Invalid nperm value abc.\n"},
      {run + "--nperm 100x " + ok, "Error: CNV: Invalid nperm value 100x.\n"},
      {run + "--nperm 99 " + ok, "Error: CNV: nperm value 99 is not an integer >= 100.\n"},
      {run + "--target_padding -1 " + ok, "Error: CNV: target_padding value -1 is not an integer >= 0.\n"},
      {run + "--undo_SD 0 " + ok, "Error: CNV: undo_SD value 0 is not an integer >= 1.\n"},
      {run + "--min_target_per_segment 6 " + ok, "Error: CNV: min_target_per_segment value 6 is out of range [2, 5].\n"},
      {run + "--min_median_target_percentile 100.5 " + ok,
       "Error: CNV: min_median_target_percentile value 100.5 is out of range [0.000000, 100.000000].\n"},
      {run + "--outlier_median_sample_percentile 51 " + ok,
       "Error: CNV: outlier_median_sample_percentile value 51 is out of range [0.000000, 50.000000].\n"},
      {run + "--truncate_percentile 50 " + ok,
       "Error: CNV: truncate_percentile value 50 is out of range [0.000000, 49.000000].\n"},
      {run + "--kmax 2147483648 " + ok, "Error: CNV: kmax value 2147483648 is out of range.\n"},
      {run + "--alpha 1e999 " + ok, "Error: CNV: alpha value 1e999 is out of range.\n"},
      {run + "--trim x " + ok, "Error: CNV: Invalid trim value x.\n"},
      {run + "--undo_splits both " + ok, "CNV: undoSplits option can only be 'prune' or 'sdundo'."},
      {run + "--nmin 100 --kmax 25 " + ok, "CNV: nmin should be larger than 4 * kmax."},
      {run + "--target_min_split 0 " + ok, "CNV: Split size is too small to be feasible for CNV."},
      {run + "--target_min_split 9 " + ok, "CNV: Split size is too small to be feasible for CNV."},
      {run + "--target_min_split -2 " + ok, "Error: CNV: target_min_split value -2 is not an integer >= -1.\n"},
      {run + "--coverage t.tsv " + ok, "CNV: No need to specify --target when coverage file is specified."},
      {run + "--pon p.h5 " + ok, "CNV: No need to specify --target when Panel of Normal (PoN) file is specified."},
      {run + "--create_coverage out.tsv", "CNV: missing target file."},
      {run + "--target five.bed --create_coverage", "CNV: missing output file"},
      {run + ok + " more.tsv", "CNV: extra argument after output"},
      {"-i in.bam --algo CNV " + ok, "CNV: missing reference"},
      {run + "--coverage t.tsv --create_pon --pon p.h5 out.h5",
       "CNV: You should not define input Panel of Normals(PoN) file to create PoN."},
      {run + "--target five.bed out.seg",
       "CNV: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create "
       "Panel of Normals."},
      {"-r ref.fa --algo CNV " + ok,
       "CNV: You need to specify either the input BAM file(s) or input target weight file (use --coverage algo "
       "option)."},
      {run + "--target missing.bed --create_coverage out.tsv", "missing.bed"},
      {run + "--target noname.bed --create_coverage out.tsv",
       "Error: CNV: Failed to load target file noname.bed, line 1: field 4, the target's name, is missing; a BED "
       "file of targets needs a name column\n"},
      {run + "--target onename.bed --create_coverage out.tsv",
       "Error: CNV: Failed to load target file onename.bed, line 3: field 4, the target's name, is missing; a BED "
       "file of targets needs a name column\n"},
  };
  // All cases share one folder, so a case that did write out.tsv would also make the later ones
  // fail; look at the first failure traced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ProcessResult r = driver(c.words);
    // Status 1 marks a refusal made while options are checked. The refusals in
    // StartRefusalsOfTargetsAndSamples must end with a different non-zero status, so moving a
    // check from one stage to the other breaks one of the two tests.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(dir.file("out.tsv")).good());
  }
  // The accepted neighbours of the refused sizes: -2, 0 and 9 are turned down above, while -1 (no
  // merging or splitting) and 10 run. These runs also show that `run` and `ok` are valid together,
  // so the refusals above are due to the words added between them.
  for (const char* split : {"-1", "10"}) {
    ProcessResult r = driver(run + "--target_min_split " + split + " --target_padding 0 " + ok);
    EXPECT_EQ(r.status, 0) << r.err;
    std::remove(dir.file("out.tsv").c_str());
  }
}

// These inputs pass the option checks and fail only once targets and samples are loaded. Most
// refusals are paired with a near neighbour that works: four targets against five, two samples for
// a panel against two for a table.
TEST_F(CnvRun, StartRefusalsOfTargetsAndSamples) {
  bam("in.bam", rec("r1", 0, "c1", 1000, 50));
  bam("two.bam", rec("r1", 0, "c1", 1000, 50) + rec("r2", 0, "c1", 1000, 50, "g2"),
      "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:s2\n");
  // g3 has no reads, yet three samples are expected in the list further down: the sample list
  // follows the read groups in the header, not the reads found.
  bam("three.bam", rec("r1", 0, "c1", 1000, 50) + rec("r2", 0, "c1", 1000, 50, "g2"),
      "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:s2\n@RG\tID:g3\tSM:s3\n");
  // Interval strings and VCF sites carry no target name, so both must be refused by name. The
  // string is 1-based and closed, and the message repeats it unchanged as c1:1001-1100.
  write_file(dir.file("strings.list"), "c1:1001-1100\nc1:2001-2100\n");
  write_file(dir.file("sites.vcf"),
             "##fileformat=VCFv4.2\n##contig=<ID=c1,length=6000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
             "c1\t1001\t.\t" + kC1.substr(1000, 1) + "\tN\t.\t.\t.\n");
  write_file(dir.file("dup.bed"), "c1\t1000\t1100\tt1\nc1\t3000\t3100\tt1\n");
  write_file(dir.file("elsewhere.bed"), "cX\t1000\t1100\tx1\ncX\t3000\t3100\tx2\n");
  // One target short of the five that five.bed supplies, which pins the minimum from both sides.
  write_file(dir.file("four.bed"), "c1\t1000\t1100\tt1\nc1\t2000\t2100\tt2\nc1\t3000\t3100\tt3\nc1\t4000\t4100\tt4\n");
  const std::string head = std::string(kTableHead);
  std::string rows;
  // Rows t0 to t4 on c1, 1000 bases apart; i = 3 gives c1, 3000, 3100, t3 with count 3. The names
  // matter below: repeat.tsv adds a second t1 on purpose, and split.tsv adds a and b, which clash
  // with none.
  for (int i = 0; i < 5; ++i) rows += "c1\t" + std::to_string(1000 * i) + "\t" + std::to_string(1000 * i + 100) + "\tt" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
  write_file(dir.file("one.tsv"), head + "\tS9\n" + rows);
  std::string two;
  for (int i = 0; i < 5; ++i) two += "c1\t" + std::to_string(1000 * i) + "\t" + std::to_string(1000 * i + 100) + "\tt" + std::to_string(i) + "\t1\t2\n";
  write_file(dir.file("twos.tsv"), head + "\tS8\tS9\n" + two);
  // A panel over the same five targets, for the calling runs below.
  std::string threeRows;
  // The three samples get different profiles: i = 0 gives 10, 20, 15 and i = 4 gives 14, 4, 23.
  // The middle one, 20 - i * i, stays positive only up to i = 4, so more rows would need another
  // formula.
  for (int i = 0; i < 5; ++i)
    threeRows += "c1\t" + std::to_string(1000 * i) + "\t" + std::to_string(1000 * i + 100) + "\tt" + std::to_string(i) +
             "\t" + std::to_string(10 + i) + "\t" + std::to_string(20 - i * i) + "\t" + std::to_string(15 + 2 * i) + "\n";
  write_file(dir.file("threes.tsv"), head + "\tS5\tS6\tS7\n" + threeRows);
  // The panel must exist before the calling cases run. With p.h5 absent the driver stops on the
  // failed open, as CoverageTablesAreRewrittenOrAppended checks, and the message about the number
  // of samples would not be the one seen.
  ProcessResult panel = driver("-r ref.fa --algo CNV --coverage threes.tsv --min_median_target_percentile 0 "
                               "--no_qc --create_pon p.h5");
  ASSERT_EQ(panel.status, 0) << panel.err;
  // The two t1 rows lie on different contigs, so names have to be unique over the whole list and
  // not just within a contig.
  write_file(dir.file("repeat.tsv"), head + "\tS9\n" + rows + "c2\t0\t100\tt1\t1\n");
  // Contig order is c1, c2, c1. All names differ here, so the uniqueness check passes and only the
  // broken run of c1 rows can cause the refusal.
  write_file(dir.file("split.tsv"), head + "\tS9\n" + "c1\t0\t100\ta\t1\nc2\t0\t100\tb\t1\n" + rows);
  const std::string run = "-r ref.fa -i in.bam --algo CNV --target_padding 0 --create_coverage ";
  struct Case {
    std::string words;
    std::string message;
  } cases[] = {
      {run + "--target strings.list out.tsv",
       "Error: CNV: Invalid target file format: interval c1:1001-1100 (strings.list line 1) gives no target name"},
      {run + "--target sites.vcf out.tsv",
       "Error: CNV: Invalid target file format: interval c1:1001-1001 (sites.vcf line 4) gives no target name"},
      {run + "--target dup.bed out.tsv", "Target name t1 is not unique."},
      {run + "--target elsewhere.bed out.tsv", "Target file does not contain any valid entries."},
      {run + "--target four.bed out.tsv", "Need more target probes for CNV calling."},
      {"-r ref.fa -i two.bam --algo CNV --target five.bed --create_pon pon.h5",
       "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples."},
      {"-r ref.fa --algo CNV --coverage twos.tsv --pon p.h5 out.seg",
       "ERROR: Only a single-sample BAM file is supported for CNV call."},
      // The table's sample joins the counted one: two samples in all.
      {"-r ref.fa -i in.bam --algo CNV --coverage one.tsv --pon p.h5 out.seg",
       "ERROR: Only a single-sample BAM file is supported for CNV call."},
      {"-r ref.fa --algo CNV --coverage repeat.tsv --create_coverage out.tsv", "Target name t1 is not unique."},
      {"-r ref.fa --algo CNV --coverage split.tsv --create_coverage out.tsv",
       "CNV: targets of contig c1 are not consecutive in the target list."},
      {"-r ref.fa -i in.bam --shard c1:1-3000 --algo CNV --target five.bed --create_coverage out.tsv",
       "Algo CNV does not support sharded traversal mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ProcessResult r = driver(c.words);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 1) << r.err;  // a start failure, not a set-up one
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(dir.file("out.tsv")).good());
  }
  // Five targets do; three samples make a panel run (whose two reads leave
  // every sample too many empty targets, after the table is written: the
  // failed run takes it away); two samples make a table.
  ProcessResult five = driver(run + "--target five.bed out.tsv");
  // The same command as the four.bed case with one more target, so the refusal there is down to
  // the count and nothing else.
  EXPECT_EQ(five.status, 0) << five.err;
  ProcessResult three = driver("-r ref.fa -i three.bam --algo CNV --target five.bed --create_pon pon.h5");
  EXPECT_NE(three.err.find("Sample list (total 3):\n"), std::string::npos) << three.err;
  EXPECT_NE(three.err.find("All samples are removed. Cannot perform CNV PoN creation. Exiting."), std::string::npos)
      << three.err;
  EXPECT_FALSE(std::ifstream(dir.file("pon.h5.targetWeights")).good());
  EXPECT_FALSE(std::ifstream(dir.file("pon.h5")).good());
  // The same BAM that was refused for a panel: the need for more than two samples belongs to
  // --create_pon, not to counting.
  ProcessResult table = driver("-r ref.fa -i two.bam --algo CNV --target five.bed --create_coverage two.tsv");
  EXPECT_EQ(table.status, 0) << table.err;
  // A target on a contig the reference lacks is named once.
  write_file(dir.file("plus.bed"), std::string(kFiveTargets) + "cX\t0\t100\tx1\ncX\t500\t600\tx2\n");
  ProcessResult plus = driver(run + "--target plus.bed plus.tsv");
  EXPECT_EQ(plus.status, 0) << plus.err;
  // Targets on unknown contigs are tolerated as long as others remain: two are dropped under a
  // single warning that gives their number and the first name. With elsewhere.bed none remain, and
  // the run is refused.
  EXPECT_NE(plus.err.find("Warning: CNV: 2 targets on contigs not in the reference are left out, the first x1.\n"),
            std::string::npos)
      << plus.err;
}

TEST_F(CnvRun, TargetsArePaddedMergedAndSplitInReferenceOrder) {
  // The read covers [1000,1050), inside target a, and gives the single non-zero count checked in
  // the table below.
  bam("in.bam", rec("r1", 0, "c1", 1000, 50));
  // Listed c2 first; a and b overlap once padded, e (1200 bases) and f
  // touch, g stands alone.
  write_file(dir.file("t.bed"),
             "c2\t100\t200\td\nc1\t1000\t1100\ta\nc1\t1150\t1300\tb\nc1\t3000\t4200\te\nc1\t4200\t4300\tf\n"
             "c2\t2000\t2100\tg\n");
  ProcessResult r = driver("-r ref.fa -i in.bam --algo CNV --target t.bed --debug 1 --create_coverage out.tsv");
  ASSERT_EQ(r.status, 0) << r.err;
  // Padding by 250 turns a into [750,1350) and b into [900,1550), joined as 800 bases and kept
  // whole. e and f become [2750,4450) and [3950,4550), joined as 1800 bases and cut into three
  // pieces of 600, suffixed _0 to _2. The start of d, 100 - 250, is held at 0. c1 comes before c2
  // as in the reference, although the BED lists c2 first.
  EXPECT_EQ(read_file(dir.file("processed.bed")),
            "c1\t750\t1550\ta|b\nc1\t2750\t3350\te|f_0\nc1\t3350\t3950\te|f_1\nc1\t3950\t4550\te|f_2\n"
            "c2\t0\t450\td\nc2\t1750\t2350\tg\n");
  // Neither option was given, so these are the defaults; the coordinates expected above depend on
  // both.
  EXPECT_NE(r.err.find("padding = 250.\nsplit size = 500.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Sample list (total 1):\n1. s1\nTarget list (total 6).\n"), std::string::npos) << r.err;
  // The table has the same rows, 0-based.
  const std::string table = read_file(dir.file("out.tsv"));
  EXPECT_NE(table.find("\ts1\nc1\t750\t1550\ta|b\t1\nc1\t2750\t3350\te|f_0\t0\n"), std::string::npos) << table;

  // Without merging and splitting, overlaps are cut at their midpoints.
  ProcessResult cut = driver(
      "-r ref.fa -i in.bam --algo CNV --target t.bed --target_min_split -1 --debug 1 --create_coverage cut.tsv");
  ASSERT_EQ(cut.status, 0) << cut.err;
  // The padded a and b overlap in [900,1350), whose midpoint is 1125; e and f overlap in
  // [3950,4450), midpoint 4200. e keeps its 1450 bases in one piece. The file has a fixed name and
  // is replaced by each such run, so it must be read before the next one.
  EXPECT_EQ(read_file(dir.file("processed.bed")),
            "c1\t750\t1125\ta\nc1\t1125\t1550\tb\nc1\t2750\t4200\te\nc1\t4200\t4550\tf\n"
            "c2\t0\t450\td\nc2\t1750\t2350\tg\n");

  // A table's targets keep their order; level 3 lists them per contig.
  ProcessResult listed =
      driver("-r ref.fa -i in.bam --algo CNV --coverage out.tsv --debug 3 --create_coverage again.tsv");
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The six rows of the first run's out.tsv: a|b and the three e|f pieces on c1, d and g on c2.
  EXPECT_NE(listed.err.find("Contig c1: 4 targets.\nContig c2: 2 targets.\n"), std::string::npos) << listed.err;
}

// Each read checks one rule: a single shared base would count, a touching end does not, a read
// over two targets counts for both, and a read seen from two steps or shards counts once.
TEST_F(CnvRun, ReadsCountByOverlapOnceEach) {
  // Targets (0-based, half-open), neither padded nor merged: t1
  // [1000,1100), t2 [1100,1200) adjacent; t3 [1990,2100) across the step
  // end at 2000; t4 [3000,3200); t5 [5000,5100) behind the shard seam.
  write_file(dir.file("adjacent.bed"),
             "c1\t1000\t1100\tt1\nc1\t1100\t1200\tt2\nc1\t1990\t2100\tt3\nc1\t3000\t3200\tt4\n"
             "c1\t5000\t5100\tt5\n");
  std::string reads;
  reads += rec("endsAtStart", 0, "c1", 950, 50);     // [950,1000): t1 0
  reads += rec("startsAtEnd", 0, "c1", 1200, 50);    // [1200,1250): t2 0
  // Covers [1080,1130): 20 bases in t1 and 30 in t2. It is the only read that reaches either
  // target, so a count of 1 in both rows comes from it alone.
  reads += rec("across", 0, "c1", 1080, 50);         // t1 and t2
  reads += rec("overStep", 0, "c1", 1980, 50);       // starts in step 1, counted once for t3
  reads += rec("inStep2", 0, "c1", 2050, 30);        // t3
  reads += rec("dup", 1024, "c1", 3000, 50);          // duplicate: t4 only with pass=DUP
  reads += rec("qcfail", 512, "c1", 3000, 50);        // never
  reads += rec("secondary", 256, "c1", 3010, 50);     // t4
  reads += rec("supplementary", 2048, "c1", 3020, 50);  // t4
  reads += rec("seam", 0, "c1", 4980, 50);           // across the shard seam at 5000 (shards of 5000): t5 once
  reads += rec("other", 0, "c1", 5050, 20, "g2");    // second sample: t5
  // s1 is declared first, but the S0 column is expected first: samples are ordered by name, with
  // upper case before lower, not by their place in the header.
  bam("in.bam", reads, "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:S0\n");
  // 5000/1000 sets shards of 5000 bases and steps of 1000; the reads overStep and seam are placed
  // around those ends, so other values would make them test nothing. Padding and merging are off
  // to keep t1 and t2 apart at 1100.
  const std::string run =
      "-r ref.fa -i in.bam --traverse_param 5000/1000 --algo CNV --target adjacent.bed --target_padding 0 "
      "--target_min_split -1 --create_coverage ";
  ProcessResult r = driver("-t 2 " + run + "out.tsv");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = read_file(dir.file("out.tsv"));
  EXPECT_NE(table.find("\tS0\ts1\n"), std::string::npos) << table;
  // Values read S0, then s1. For s1, t3 has overStep and inStep2, t4 the secondary and
  // supplementary reads, t5 the seam read; the 1 under S0 for t5 is the read named other.
  const std::map<std::string, std::string> expected = {
      {"t1", "0\t1"}, {"t2", "0\t1"}, {"t3", "0\t2"}, {"t4", "0\t2"}, {"t5", "1\t1"}};
  EXPECT_EQ(counts(table), expected);
  ProcessResult dup = driver("-t 2 " + run + "--read_flag_mask pass=DUP dup.tsv");
  ASSERT_EQ(dup.status, 0) << dup.err;
  // One more than before, the duplicate. The read marked qcfail at the same place stays out, so
  // the mask lets through only the flag it names.
  EXPECT_EQ(counts(read_file(dir.file("dup.tsv"))).at("t4"), "0\t3");
  // A contig without targets fetches no reads.
  ProcessResult none = driver("-t 1 --interval c3 " + run + "none.tsv");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err.find("fetch_reads:"), std::string::npos) << none.err;
  ProcessResult some = driver("-t 1 --interval c1 " + run + "some.tsv");
  ASSERT_EQ(some.status, 0) << some.err;
  // The control for the c3 run: with targets in the interval the same command does print
  // "fetch_reads:", so its absence above means that nothing was fetched, not that the text is
  // never printed.
  EXPECT_NE(some.err.find("fetch_reads:"), std::string::npos) << some.err;
}

TEST_F(CnvRun, TheTableIsTheSameForThreadsAndShardSizes) {
  std::string reads;
  uint32_t seed = 5;
  std::vector<std::pair<int, std::string>> placed;
  for (int i = 0; i < 400; ++i) {
    // A fixed seed gives the same reads in every run. The unsigned product wraps modulo 2^32 by
    // definition, and the shift drops the low bits, which repeat quickly in such a generator.
    seed = seed * 1103515245u + 12345u;
    // Starts lie in 0 to 5899, so a 60-base read ends at 5959 at most, inside the 6000 bases of
    // c1.
    const int start = int((seed >> 8) % 5900);
    // Every third read, from i = 0 on, goes to g2 and the rest to g1: 134 and 266 of the 400, so
    // swapped sample columns would show.
    placed.emplace_back(start, rec("r" + std::to_string(i), 0, "c1", start, 60, i % 3 ? "g1" : "g2"));
  }
  for (const auto& p : placed) reads += p.second;
  bam("in.bam", reads, "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:s2\n");
  std::string reference;
  // The first entry, one thread with default shards, provides the table that the others must
  // equal. The odd size 777 puts a shard end at 1554, inside t2 padded to [1400,1700), where
  // shards of 1000 end between the targets.
  for (const char* words : {"-t 1", "-t 4", "-t 8", "-t 4 --traverse_param 10000", "-t 4 --traverse_param 1000",
                            "-t 3 --traverse_param 777/100"}) {
    SCOPED_TRACE(words);
    // Without this, a run that wrote nothing would be compared through the previous run's table
    // and pass.
    std::remove(dir.file("out.tsv").c_str());
    ProcessResult r = driver(std::string(words) +
                             " -r ref.fa -i in.bam --algo CNV --target five.bed --target_padding 100 "
                             "--create_coverage out.tsv");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = read_file(dir.file("out.tsv"));
    if (reference.empty()) reference = table;
    EXPECT_EQ(table, reference);
  }
  // Some reads were counted at all.
  EXPECT_NE(counts(reference).at("t1"), "0\t0");
}

TEST_F(CnvRun, CoverageTablesAreRewrittenOrAppended) {
  // One read in t1 at [500,550) and one in t4 at [3500,3550), so the table holds both zero and
  // non-zero cells when it is read back.
  bam("in.bam", rec("r1", 0, "c1", 500, 50) + rec("r2", 0, "c1", 3500, 50));
  ProcessResult first =
      driver("-r ref.fa -i in.bam --algo CNV --target five.bed --target_padding 0 --create_coverage a.tsv");
  ASSERT_EQ(first.status, 0) << first.err;
  // Without reads the table comes back as it was.
  ProcessResult again = driver("-r ref.fa --algo CNV --coverage a.tsv --create_coverage b.tsv");
  ASSERT_EQ(again.status, 0) << again.err;
  // Compared byte for byte, header lines included, so a table can be passed through the driver
  // repeatedly without drifting.
  EXPECT_EQ(read_file(dir.file("b.tsv")), read_file(dir.file("a.tsv")));
  // With reads, the table's samples follow the counted ones.
  bam("other.bam", rec("r1", 0, "c1", 510, 50) + rec("r2", 0, "c1", 520, 50), "@RG\tID:g1\tSM:z9\n");
  ProcessResult both = driver("-r ref.fa -i other.bam --algo CNV --coverage a.tsv --create_coverage c.tsv");
  ASSERT_EQ(both.status, 0) << both.err;
  const std::string table = read_file(dir.file("c.tsv"));
  // z9 stands before s1 because counted samples come first, although s1 sorts earlier by name. The
  // row still spans 500 to 600 with no padding option given: targets taken from a table are not
  // padded again.
  EXPECT_NE(table.find("name\tz9\ts1\nc1\t500\t600\tt1\t2\t1\n"), std::string::npos) << table;
  // A panel that is not there stops the run before anything is written.
  ProcessResult pon = driver("-r ref.fa --algo CNV --coverage a.tsv --pon p.h5 out.seg");
  EXPECT_NE(pon.status, 0);
  EXPECT_NE(pon.err.find("Error: CNV: Failed to open file p.h5: No such file or directory"), std::string::npos)
      << pon.err;
  EXPECT_FALSE(std::ifstream(dir.file("out.seg.targetWeights")).good());
}

// The example reads as three samples, each a copy under its own read
// group; every cell of the table against samtools bedcov over the table's
// own rows.
TEST(CnvPeer, CountsEqualSamtoolsBedcov) {
  TempDir dir;
  const std::string ex = std::string(QM_SOURCE_DIR) + "/examples";
  std::string make = "cd " + q(dir.path()) + " && python3 " + q(std::string(QM_SOURCE_DIR) + "/scripts/synth_intervals.py") +
                     " " + q(ex + "/ref.fa") + " 3 targets.interval_list baits.interval_list";
  // Names chosen out of order: files a, b and c hold s2, S1 and s10, while the table sorts them as
  // S1, s10, s2. That is why bedcov gets its files as b, c, a further down.
  const char* samples[] = {"s2", "S1", "s10"};
  // The first copy marks every 7th record a duplicate and every 11th a
  // secondary alignment, which the example reads have none of.
  const std::string marks =
      " | awk 'BEGIN { OFS = \"\\t\" } !/^@/ && NR % 7 == 0 && int($2 / 1024) % 2 == 0 { $2 += 1024 } "
      "!/^@/ && NR % 11 == 0 && int($2 / 256) % 2 == 0 { $2 += 256 } { print }'";
  for (int k = 0; k < 3; ++k) {
    const std::string bamName = std::string(1, char('a' + k)) + ".bam";
    // overwrite_all puts every read into the new group, leaving one sample per file. SAM text is
    // needed between the commands because awk edits the flag column; its NR counts header lines
    // too, so which records get marked depends on the header's length. A flag is added only where
    // its bit is clear, as adding to a set bit would carry into the next one: 99 becomes 1123.
    make += " && samtools addreplacerg -O sam -r " + q(std::string("ID:") + samples[k] + "\tSM:" + samples[k]) +
            " -m overwrite_all " + q(ex + "/reads.bam") + (k == 0 ? marks : "") + " | samtools view -b -o " +
            bamName + " - && samtools index " + bamName;
  }
  ASSERT_EQ(run_shell(make).status, 0);
  // The two masks separate the flags: secondary alignments count in both runs, duplicates only in
  // the second.
  for (const std::string& mask : {std::string(""), std::string("--read_flag_mask pass=DUP ")}) {
    SCOPED_TRACE(mask);
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 4 -r " + q(ex + "/ref.fa") +
                                " -i a.bam -i b.bam -i c.bam --algo CNV --target targets.interval_list " + mask +
                                "--create_coverage out.tsv");
    ASSERT_EQ(r.status, 0) << r.err;
    // bedcov leaves out UNMAP, SECONDARY, QCFAIL and DUP (0x704); -g takes
    // bits out of that set.
    const std::string flags = mask.empty() ? "0x100" : "0x500";
    // The driver's own first four columns serve as the BED, so both sides count over the same
    // padded and split targets; tail drops the column header. For three files bedcov appends three
    // depth sums (columns 5 to 7) and then, through -c, three read counts (8 to 10), which are the
    // ones kept.
    ProcessResult peer = run_shell("cd " + q(dir.path()) +
                                   " && grep -v '^#' out.tsv | tail -n +2 | cut -f1-4 > rows.bed && samtools bedcov -c -g " +
                                   flags + " rows.bed b.bam c.bam a.bam | cut -f1-4,8-10");
    ASSERT_EQ(peer.status, 0) << peer.err;
    ProcessResult ours = run_shell("cd " + q(dir.path()) + " && grep -v '^#' out.tsv");
    std::istringstream table(ours.out);
    std::string header;
    std::getline(table, header);
    EXPECT_EQ(header, "contig\tstart\tstop\tname\tS1\ts10\ts2");
    // Takes all that follows the header line with its newlines intact, so the next check covers
    // every row and cell at once.
    std::string rest((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, peer.out);
    // Guards against two empty or nearly empty outputs agreeing: more than 40 target rows must
    // have been compared.
    EXPECT_GT(std::count(rest.begin(), rest.end(), '\n'), 40);
    // The marked copy counts fewer reads than the others unless duplicates pass.
    EXPECT_EQ(rest.find("\t58\t58\t58\n") != std::string::npos, !mask.empty()) << rest;
  }
}

}  // namespace
