// RepeatModel through whole driver runs on hand-written reads over planted
// repeats: which reads count, which repeats join the statistics (read back
// from the detail file) whatever the steps and shards, the refusals and
// failures with their messages, and the usage.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_faults.h"

namespace {

using samrun::q;

// Planted repeats (0-based): A x10 at 100, AC x6 at 300, T x5 at 1000 (the
// first base of the second step), G x300 at 1400 and C x300 at 2950 (past
// every key, and running out of its step's look-ahead).
std::string make_reference() {
  std::string r = samrun::clean_bases(3500, 29);
  r.replace(99, 12, "C" + std::string(10, 'A') + "G");
  r.replace(299, 14, "GACACACACACACT");
  r.replace(999, 7, "G" + std::string(5, 'T') + "C");
  r.replace(1399, 302, "A" + std::string(300, 'G') + "T");
  r.replace(2949, 302, "A" + std::string(300, 'C') + "T");
  return r;
}

const std::string kRef = make_reference();

// One read on c1 from 0-based `pos` with CIGAR `cigar`: M takes reference
// bases, I takes `inserted`, D skips reference; `mismatch` (0-based
// reference position) gets another base.
struct ReadSpec {
  std::string name;
  int pos;
  std::string cigar;
  std::string inserted = "";
  int mismatch = -1;
  int mapq = 60;
  int flag = 0;
  std::string tags = "";
};

std::string sam_line(const ReadSpec& r) {
  std::string bases, ins = r.inserted;
  int ref = r.pos;
  for (size_t i = 0; i < r.cigar.size();) {
    size_t j = i;
    while (std::isdigit(static_cast<unsigned char>(r.cigar[j]))) ++j;
    const int n = std::stoi(r.cigar.substr(i, j - i));
    const char op = r.cigar[j];
    i = j + 1;
    if (op == 'I') {
      bases += ins.substr(0, size_t(n));
      ins.erase(0, size_t(n));
      continue;
    }
    if (op == 'M')
      for (int k = 0; k < n; ++k) {
        char b = kRef[size_t(ref + k)];
        if (ref + k == r.mismatch) b = b == 'A' ? 'C' : 'A';
        bases += b;
      }
    ref += n;
  }
  return r.name + "\t" + std::to_string(r.flag) + "\tc1\t" + std::to_string(r.pos + 1) + "\t" +
         std::to_string(r.mapq) + "\t" + r.cigar + "\t*\t0\t0\t" + bases + "\t" + std::string(bases.size(), 'I') +
         "\tRG:Z:g" + r.tags + "\n";
}

// n reads named prefix0.. through [pos, pos + len) without a difference.
std::string spanning(const std::string& prefix, int n, int pos, int len = 100, const std::string& tags = "") {
  std::string s;
  for (int i = 0; i < n; ++i) s += sam_line({prefix + std::to_string(i), pos, std::to_string(len) + "M", "", -1, 60, 0, tags});
  return s;
}

class RepeatModelRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", kRef}})); }
  void writeBam(const std::string& records) {
    ASSERT_TRUE(samrun::write_bam(dir.file("in.bam"),
                                  "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3500\n@RG\tID:g\tSM:s\n" + records));
  }
  ProcessResult driver(const std::string& words, int threads = 2, const std::string& driverWords = "") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t " + std::to_string(threads) +
                     " -r ref.fa -i in.bam " + driverWords + " --algo RepeatModel " + words);
  }
  // A run with `--detail` through a pipe into the file `detail`: the cases
  // fail for want of sites, and a failed run removes the files it made,
  // but not what it wrote into a pipe.
  ProcessResult driverWithDetail(const std::string& words, const std::string& detail, int threads = 2,
                                 const std::string& driverWords = "") {
    return run_shell("cd " + q(dir.path()) + " && rm -f detail.fifo " + q(detail) + " && mkfifo detail.fifo && " +
                     "{ timeout 60 cat detail.fifo > " + q(detail) + " & } && " + q(QM_DRIVER_PATH) + " -t " +
                     std::to_string(threads) + " -r ref.fa -i in.bam " + driverWords +
                     " --algo RepeatModel --detail detail.fifo " + words + "; s=$?; wait; exit $s");
  }
  std::string file(const std::string& name) { return read_file(dir.file(name)); }
  // A run whose reads fit no model line fails with its reason and leaves no model.
  void expectTooFewSites(const ProcessResult& r, const std::string& model) {
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("Error: RepeatModel: too few repeat sites to fit a model ("), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(dir.file(model)).good());
  }
  TempDir dir;
};

TEST_F(RepeatModelRun, CountsCleanRepeatsAtTheirAnchors) {
  struct Case {
    const char* name;
    std::string records;
    std::string options;
    std::string detail;
  };
  const std::string c1 = spanning("s", 3, 50);
  const ReadSpec insA{"i", 50, "50M1I50M", "A"};
  const Case cases[] = {
      {"reads through everything: each planted repeat once, the long ones never",
       spanning("a", 1, 0, 3500) + spanning("b", 1, 0, 3500), "", "A\t10\t10:2\nT\t5\t5:2\nAC\t6\t6:2\n"},
      {"3 at c and 1 at c+1", c1 + sam_line(insA), "", "A\t10\t10:3,11:1\n"},
      {"2 and 2", spanning("s", 2, 50) + sam_line(insA) + sam_line({"j", 50, "50M1I50M", "A"}), "", ""},
      {"2 and 2 with min_decay 1", spanning("s", 2, 50) + sam_line(insA) + sam_line({"j", 50, "50M1I50M", "A"}),
       "--min_decay 1", "A\t10\t10:2,11:2\n"},
      {"c and c+2", c1 + sam_line({"i", 50, "50M2I50M", "AA"}), "", ""},
      {"every read at another count", sam_line(insA) + sam_line({"j", 50, "50M1I50M", "A"}), "", ""},
      {"an insertion one base into the homopolymer rejects its read",
       spanning("s", 10, 50) + sam_line({"i", 50, "51M1I50M", "A"}), "", "A\t10\t10:10\n"},
      {"nine accepted to one rejected", spanning("s", 9, 50) + sam_line({"i", 50, "51M1I50M", "A"}), "", ""},
      {"a 3-base deletion at the AC repeat's first base", spanning("s", 10, 250) +
           sam_line({"d", 250, "50M3D50M"}) + sam_line({"i1", 250, "50M2I50M", "AC"}) +
           sam_line({"i2", 250, "50M2I50M", "AC"}) + sam_line({"i3", 250, "50M2I50M", "AC"}),
       "", "AC\t6\t4:1,6:10,7:3\n"},
      {"a mismatch only its read shows is tolerated", spanning("s", 20, 50) + sam_line({"m", 50, "100M", "", 105}),
       "", "A\t10\t10:21\n"},
      {"a mismatch another read shares rejects",
       spanning("s", 20, 50) + sam_line({"m", 50, "100M", "", 105}) + sam_line({"n", 60, "46M", "", 105}), "",
       "A\t10\t10:20\n"},
      {"a known site at the anchor removes the repeat", c1, "-k known.vcf.gz", ""},
      // A VCF need not list its contigs.
      {"so does one of a file without contig lines", c1, "-k known_no_contigs.vcf.gz", ""},
      {"low mapping quality is left out",
       c1 + sam_line({"i", 50, "50M1I50M", "A", -1, 10}) + sam_line({"j", 50, "50M1I50M", "A", -1, 10}), "",
       "A\t10\t10:3\n"},
      {"unless min_map_qual lets it in",
       c1 + sam_line({"i", 50, "50M1I50M", "A", -1, 10}) + sam_line({"j", 50, "50M1I50M", "A", -1, 10}),
       "--min_map_qual 10", "A\t10\t10:3,11:2\n"},
      {"duplicates are left out", c1 + sam_line({"i", 50, "50M1I50M", "A", -1, 60, 1024}) +
           sam_line({"j", 50, "50M1I50M", "A", -1, 60, 1024}), "", "A\t10\t10:3\n"},
      {"unless the read flag mask lets them in", c1 + sam_line({"i", 50, "50M1I50M", "A", -1, 60, 1024}) +
           sam_line({"j", 50, "50M1I50M", "A", -1, 60, 1024}), "--read_flag_mask pass=DUP",
       "A\t10\t10:3,11:2\n"},
      {"a repeat at the first base of a step", spanning("s", 3, 950), "", "T\t5\t5:3\n"},
      {"an insertion at the first base of a step",
       spanning("s", 3, 950) + sam_line({"i", 950, "50M1I50M", "T"}), "", "T\t5\t5:3,6:1\n"},
  };
  write_file(dir.file("known.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3500>\n"
                                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                    "c1\t100\t.\tC\tCA\t.\t.\t.\n");
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && bgzip known.vcf && tabix -p vcf known.vcf.gz").status, 0);
  ASSERT_EQ(contigorder::write_unlisted(dir.file("known.vcf.gz"), "c1").size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBam(c.records);
    // No case counts enough reads for a model line: the run says so and
    // writes no model, but the counts still.
    ProcessResult r = driverWithDetail(c.options + " out.txt", "detail.txt");
    expectTooFewSites(r, "out.txt");
    EXPECT_EQ(file("detail.txt"), c.detail);
    // Steps of 100 and shards of 300 count the same.
    r = driverWithDetail(c.options + " out2.txt", "detail2.txt", 3, "--traverse_param 300/100");
    expectTooFewSites(r, "out2.txt");
    EXPECT_EQ(file("detail2.txt"), c.detail);
  }
}

TEST_F(RepeatModelRun, PhasedModeUsesHaplotypeOneAlone) {
  // Three reads of haplotype 1 show c and one more is rejected; four of
  // haplotype 2 show c, and one without a haplotype c + 1.
  writeBam(spanning("h", 3, 50, 100, "\tHP:i:1") +
           sam_line({"r", 50, "51M1I50M", "A", -1, 60, 0, "\tHP:i:1"}) + spanning("x", 4, 50, 100, "\tHP:i:2") +
           sam_line({"i", 50, "50M1I50M", "A"}));
  struct Case {
    const char* option;
    std::string detail;
  };
  const Case cases[] = {
      {"--phased", "A\t10\t10:3\n"},
      {"--phased=1", "A\t10\t10:3\n"},
      {"--phased=0", ""},  // 8 accepted to 1 rejected: under tenfold
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ProcessResult r = driverWithDetail(std::string(c.option) + " out.txt", "detail.txt");
    expectTooFewSites(r, "out.txt");
    EXPECT_EQ(file("detail.txt"), c.detail);
  }
}

TEST_F(RepeatModelRun, RefusesBadRunsWithTheirMessages) {
  // Enough reads one copy off for a model line.
  std::string records = spanning("s", 30, 50);
  for (int i = 0; i < 10; ++i) {
    records += sam_line({"i" + std::to_string(i), 50, "50M1I50M", "A"});
    records += sam_line({"d" + std::to_string(i), 50, "50M1D50M"});
  }
  writeBam(records);
  write_file(dir.file("other.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=c1,length=99>\n"
                                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                    "c1\t10\t.\tA\tC\t.\t.\t.\n");
  ASSERT_EQ(run_shell("cd " + q(dir.path()) + " && bgzip other.vcf && tabix -p vcf other.vcf.gz").status, 0);
  struct Case {
    std::string command;  // after the driver path
    int status;
    const char* message;
  };
  const std::string run = " -r ref.fa -i in.bam --algo RepeatModel ";
  const Case cases[] = {
      {run + "--bogus 1 out.txt", 1, "RepeatModel: invalid option"},
      {run, 1, "RepeatModel: missing output file"},
      {run + "out.txt more.txt", 1, "RepeatModel: extra argument after output"},
      {run + "--max_repeat_unit_size 0 out.txt", 1, "RepeatModel: invalid max_repeat_unit_size 0\n"},
      {run + "--max_repeat_unit_size 11 out.txt", 1, "RepeatModel: invalid max_repeat_unit_size 11\n"},
      {run + "--min_repeat_count 2 out.txt", 1, "RepeatModel: invalid min_repeat_count 2\n"},
      {run + "--max_repeat_count 2 out.txt", 1, "RepeatModel: invalid max_repeat_count 2\n"},
      {run + "--max_repeat_count 3 out.txt", 1, "RepeatModel: max_repeat_count smaller than min_repeat_count (3 < 4)"},
      {run + "--min_map_qual 256 out.txt", 1, "RepeatModel: invalid min_map_qual 256\n"},
      {run + "--min_map_qual -1 out.txt", 1, "RepeatModel: invalid min_map_qual -1\n"},
      {run + "--min_decay 0.5 out.txt", 1, "RepeatModel: invalid min_decay 0.5\n"},
      {run + "--min_group_count -1 out.txt", 1, "RepeatModel: invalid min_group_count -1\n"},
      {" -r ref.fa --algo RepeatModel out.txt", 1, "RepeatModel: Missing bam input"},
      {" -i in.bam --algo RepeatModel out.txt", 1, "RepeatModel: Missing reference\n"},
      {" --algo RepeatModel out.txt", 1, "RepeatModel: Missing reference and bam input"},
      {" -r ref.fa -i in.bam --shard c1:1-1000 --algo RepeatModel out.txt", 255,
       "Algo RepeatModel does not support sharded traversal mode"},
      {run + "-k other.vcf.gz out.txt", 255, "RepeatModel: contigs in vcf other.vcf.gz are not compatible with the reference"},
      {run + "--min_group_count 0 --min_decay 1 no/such/dir/out.txt", 255, "RepeatModel: Failed open output file no/such/dir/out.txt"},
      {run + "--detail no/such/dir/d.txt out.txt", 255, "RepeatModel: Failed open detail file no/such/dir/d.txt"},
      // Fewer reads than a model line needs.
      {run + "--min_group_count 1000 out.txt", 255,
       "RepeatModel: too few repeat sites to fit a model (repeats counted: 1, reads: 50); a model line needs 1000 "
       "reads spread around one repeat's reference count\n"},
      // A full disk is a failed close, not a truncated model and success.
      {run + "--detail /dev/full out.txt", 255, "RepeatModel: Failed to close file /dev/full"},
      {run + "--min_group_count 0 --min_decay 1 /dev/full", 255, "RepeatModel: Failed to close file /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::remove(dir.file("out.txt").c_str());
    ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1 || c.command.find("--min_group_count 1000") != std::string::npos) {
      EXPECT_FALSE(std::ifstream(dir.file("out.txt")).good());
    }
  }
}

// Each header fault of the VCF table in the known sites ends the run with
// the message every reader gives, and leaves no model.
TEST_F(RepeatModelRun, EveryHeaderFaultOfTheKnownSitesEndsTheRun) {
  writeBam(spanning("s", 3, 50));
  const std::string valid = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=3500>\n"
                            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
                            "c1\t100\t.\tC\tCA\t.\t.\t.\tGT\t0/1\n";
  auto write = [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(dir.file("known.vcf.gz"), text)); };
  write(valid);
  expectTooFewSites(driver("-k known.vcf.gz out.txt"), "out.txt");
  vcffaults::expectEveryHeaderFaultRefused(valid, "known.vcf.gz", write, [&] {
    ProcessResult r = driver("-k known.vcf.gz out.txt");
    EXPECT_FALSE(std::ifstream(dir.file("out.txt")).good());
    return r;
  });
}

TEST_F(RepeatModelRun, HelpShowsTheThreeVisibleOptions) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo RepeatModel");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(
                "Usage for RepeatModel:\n  driver -i input.bam [driver_options] \\\n         --algo RepeatModel "
            "[algo_options]\n\nOptions for RepeatModel:\n"
            "      --max_repeat_unit_size\n                        Maximum repeat unit size (default: 2)\n"
            "      --min_repeat_count\n                        Minimum repeat count (default: 4)\n"
            "      --max_repeat_count\n                        Maximum repeat count (default: 100)\n"),
            std::string::npos)
      << r.err;
  for (const char* hidden : {"detail", "min_map_qual", "min_decay", "min_group_count", "phased", "known_sites"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  RepeatModel\n"), std::string::npos) << list.err;
}

}  // namespace
