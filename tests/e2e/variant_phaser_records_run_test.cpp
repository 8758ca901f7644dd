// VariantPhaser through whole driver runs over a generated genome: every
// input record comes back once and in input order whatever the thread
// count and shard layout, only GT ('|' becomes '/') and PS changed while no
// block is phased (the reads match the reference: nothing to phase), each
// region through the timed region phasing; an interval list writes exactly
// the records starting in its ranges; the outputs satisfy bcftools and tabix,
// also where the input's header or the reference lists the contigs in
// another order.
// Over two haplotypes of reads, a block phases the heterozygous calls and
// leaves every other call's genotype as it came, whatever the reads say.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

constexpr int kC1 = 150000;
constexpr int kC2 = 40000;

// One read every 40 bases, 100 bases long, matching the reference.
std::string reads(const std::string& name, const std::string& seq) {
  std::string sam;
  for (int p = 0; p + 100 <= static_cast<int>(seq.size()); p += 40)
    sam += name + "_" + std::to_string(p) + "\t0\t" + name + "\t" + std::to_string(p + 1) + "\t60\t100M\t*\t0\t0\t" +
           seq.substr(p, 100) + "\t" + std::string(100, '?') + "\tRG:Z:g\n";
  return sam;
}

// Records of every kind the loading tells apart, every 170 bases, plus
// records on the shard borders of the layouts below and two at one position.
std::string records(const std::string& name, const std::string& seq) {
  std::vector<int> at;
  for (int p = 3; p < static_cast<int>(seq.size()) - 2; p += 170) at.push_back(p);
  for (int border : {999, 1000, 19999, 20000, 99999, 100000})
    if (border < static_cast<int>(seq.size()) - 2) at.push_back(border);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::string out;
  int k = 0;
  for (int p : at) {
    const std::string ref(1, seq[p]);
    const std::string alt(1, seq[p] == 'A' ? 'C' : 'A');
    std::string alt2 = "G";
    for (char c : std::string("GTC"))
      if (c != seq[p] && c != alt[0]) alt2 = std::string(1, c);
    const std::string pos = std::to_string(p + 1);
    const std::string head = name + "\t" + pos + "\t.\t";
    switch (k++ % 7) {
      case 0: out += head + ref + "\t" + alt + "\t50\tPASS\tDP=9\tGT:DP\t0/1:9\n"; break;
      case 1: out += head + ref + "\t" + alt + "\t50\tPASS\t.\tGT:PS:DP\t0|1:" + pos + ":7\n"; break;
      case 2: out += head + ref + "\t" + alt + "\t50\tPASS\t.\tGT:DP\t1|1:5\n"; break;
      case 3: out += head + seq.substr(p, 2) + "\t" + ref + "\t40\tPASS\t.\tGT:DP\t0/1:8\n"; break;
      case 4: out += head + ref + "\t" + alt + "\t3\tLowQual\t.\tGT:DP\t0/1:2\n"; break;
      case 5:
        out += head + ref + "\t" + alt + "\t50\tPASS\t.\tGT\t1|0\n";
        out += head + seq.substr(p, 2) + "\t" + ref + "\t50\tPASS\t.\tGT:PS\t0|1:" + pos + "\n";
        break;
      default: out += head + ref + "\t" + alt + "," + alt2 + "\t50\t.\tAC=1,1\tGT:DP\t1/2:6\n"; break;
    }
  }
  return out;
}

// A record written unphased: GT with '/' only, the PS key and value gone.
std::string unphased(const std::string& line) {
  std::vector<std::string> cols = vcfrun::split(line, '\t');
  std::vector<std::string> keys = vcfrun::split(cols[8], ':'), values = vcfrun::split(cols[9], ':');
  std::string format, sample;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "PS") continue;
    std::string v = values[i];
    if (keys[i] == "GT") std::replace(v.begin(), v.end(), '|', '/');
    format += (format.empty() ? "" : ":") + keys[i];
    sample += (sample.empty() ? "" : ":") + v;
  }
  cols[8] = format;
  cols[9] = sample;
  std::string out;
  for (const std::string& c : cols) out += (out.empty() ? "" : "\t") + c;
  return out;
}

class VariantPhaserRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::string c1 = samrun::bases(kC1, 21), c2 = samrun::bases(kC2, 22);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    const std::string sq1 = "@SQ\tSN:c1\tLN:" + std::to_string(kC1) + "\n",
                      sq2 = "@SQ\tSN:c2\tLN:" + std::to_string(kC2) + "\n";
    ASSERT_TRUE(samrun::write_bam(dir->file("reads.bam"), "@HD\tVN:1.6\tSO:coordinate\n" + sq1 + sq2 +
                                                              "@RG\tID:g\tSM:S1\n" + reads("c1", c1) + reads("c2", c2)));
    // The same genome and reads with c2 first.
    ASSERT_TRUE(samrun::write_reference(dir->file("ref21.fa"), {{"c2", c2}, {"c1", c1}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("reads21.bam"), "@HD\tVN:1.6\tSO:coordinate\n" + sq2 + sq1 +
                                                                "@RG\tID:g\tSM:S1\n" + reads("c2", c2) + reads("c1", c1)));
    std::string header = vcfrun::header({{"c1", kC1}, {"c2", kC2}}, {"S1"});
    header.insert(header.find('\n') + 1,
                  "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                  "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
                  "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
                  "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                  "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                  "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">\n");
    *body = records("c1", c1) + records("c2", c2);
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("in.vcf.gz"), header + *body));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("in21.vcf.gz"), with_contig_lines(header, {"c2", "c1"}) + *body));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // driver -r ref.fa -i reads.bam WORDS --algo VariantPhaser -v in.vcf.gz OUT; `order` "21" takes the
  // reference and reads with c2 first.
  static ProcessResult run(const std::string& words, const std::string& out, const std::string& input = "in.vcf.gz",
                           const std::string& order = "") {
    return run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) + " -r ref" + order + ".fa -i reads" + order +
                     ".bam " + words + " --algo VariantPhaser -v " + input + " " + out);
  }

  static std::string text(const std::string& out, const std::string& filter) {
    return run_shell("bgzip -dc " + q(dir->file(out)) + " | " + filter).out;
  }

  // The input lines that start in the 0-based ranges (all when empty),
  // as the unphased output writes them.
  static std::string expected(const std::vector<std::tuple<std::string, int, int>>& ranges = {}) {
    std::string out;
    for (const std::string& line : vcfrun::split(*body, '\n')) {
      if (line.empty()) continue;
      const std::vector<std::string> cols = vcfrun::split(line, '\t');
      const int p = std::stoi(cols[1]) - 1;
      bool in = ranges.empty();
      for (const auto& [c, s, e] : ranges) in = in || (cols[0] == c && p >= s && p < e);
      if (in) out += unphased(line) + "\n";
    }
    return out;
  }

  static TempDir* dir;
  static std::string* body;
};

TempDir* VariantPhaserRecords::dir = nullptr;
std::string* VariantPhaserRecords::body = new std::string;

TEST_F(VariantPhaserRecords, EveryRecordOnceInOrderForAnyThreadCountAndShardLayout) {
  const std::string all = expected();
  ASSERT_GT(all.size(), 1000u);
  // The records in the order of a reference with c2 first.
  const std::string c2First = expected({{"c2", 0, kC2}}) + expected({{"c1", 0, kC1}});
  struct Case {
    const char* words;
    const char* out;
    const char* input = "in.vcf.gz";
    const char* order = "";  // "21": the reference and reads with c2 first
  };
  const Case cases[] = {
      {"-t 1", "t1.vcf.gz"},
      {"-t 4", "t4.vcf.gz"},
      {"-t 8", "t8.vcf.gz"},
      {"-t 8 --traverse_param 100000/1000", "big.vcf.gz"},
      {"-t 8 --traverse_param 20000/1000", "small.vcf.gz"},
      {"-t 3 --traverse_param 1000/1000", "tiny.vcf.gz"},
      // A header that lists c2 first, a reference with c2 first, and both:
      // the records come, and the output lists the contigs, in the
      // reference's order.
      {"-t 4 --traverse_param 20000/1000", "h21.vcf.gz", "in21.vcf.gz"},
      {"-t 4 --traverse_param 20000/1000", "r21.vcf.gz", "in.vcf.gz", "21"},
      {"-t 4 --traverse_param 20000/1000", "hr21.vcf.gz", "in21.vcf.gz", "21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " " + c.out);
    ProcessResult r = run(c.words, c.out, c.input, c.order);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool reordered = std::string(c.order) == "21";
    EXPECT_EQ(text(c.out, "grep -v '^#'"), reordered ? c2First : all);
    if (std::string(c.input) != "in.vcf.gz" || reordered)
      contigorder::expect_listed_in_record_order(dir->file(c.out), reordered ? std::vector<std::string>{"c2", "c1"}
                                                                             : std::vector<std::string>{"c1", "c2"});
    EXPECT_NE(r.err.find("\nexecLoci: "), std::string::npos) << r.err;
    // Every region goes through the region phasing, phased or not.
    for (const char* timer : {"execRegionByClustering", "get_read_thead", "graph_split", "callDipoldyByDP"})
      EXPECT_NE(r.err.find("\n" + std::string(timer) + ": "), std::string::npos) << timer << "\n" << r.err;
  }
  // Byte for byte the same file but for the command line.
  const std::string one = text("t1.vcf.gz", "grep -v '^##QuillmarCommandLine'");
  EXPECT_EQ(text("t4.vcf.gz", "grep -v '^##QuillmarCommandLine'"), one);
  EXPECT_EQ(text("t8.vcf.gz", "grep -v '^##QuillmarCommandLine'"), one);
  // A header in another order gives the ordinary header's output.
  EXPECT_EQ(text("h21.vcf.gz", "grep -v '^##QuillmarCommandLine'"), one);
  EXPECT_EQ(text("hr21.vcf.gz", "grep -v '^##QuillmarCommandLine'"),
            text("r21.vcf.gz", "grep -v '^##QuillmarCommandLine'"));
}

TEST_F(VariantPhaserRecords, AnIntervalListWritesTheRecordsStartingInItsRanges) {
  write_file(dir->file("two.bed"), "c1\t5000\t30000\nc1\t60000\t90000\nc2\t100\t2000\n");
  for (const char* threads : {"-t 1", "-t 8 --traverse_param 10000/1000"}) {
    SCOPED_TRACE(threads);
    ProcessResult r = run(std::string(threads) + " --interval two.bed", "two.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("two.vcf.gz", "grep -v '^#'"),
              expected({{"c1", 5000, 30000}, {"c1", 60000, 90000}, {"c2", 100, 2000}}));
    run_shell("rm -f " + q(dir->file("two.vcf.gz")) + " " + q(dir->file("two.vcf.gz.tbi")));
  }
}

TEST_F(VariantPhaserRecords, BcftoolsAndTabixAcceptTheOutput) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools is needed";
  ProcessResult r = run("-t 4 --traverse_param 20000/1000", "checked.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = q(dir->file("checked.vcf.gz"));
  ProcessResult view = run_shell("bcftools view -H " + out + " | wc -l");
  ASSERT_EQ(view.status, 0) << view.err;
  const std::string all = expected();
  EXPECT_EQ(std::stoul(view.out), static_cast<unsigned long>(std::count(all.begin(), all.end(), '\n')));
  // Our index answers a region query as tabix's own would.
  ProcessResult ours = run_shell("tabix " + out + " c1:20000-60000 c2:1-500");
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_FALSE(ours.out.empty());
  ProcessResult theirs =
      run_shell("cp " + out + " " + q(dir->file("retab.vcf.gz")) + " && tabix -f -p vcf " +
                q(dir->file("retab.vcf.gz")) + " && tabix " + q(dir->file("retab.vcf.gz")) + " c1:20000-60000 c2:1-500");
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(ours.out, theirs.out);
}

TEST_F(VariantPhaserRecords, DbglocTracesEveryInputRecordOfTheShard) {
  // One shard, so that the merge's lines cannot cut into the worker's. The
  // reads start every 40 bases: 3 is covered by [0, 100), 173 by the reads
  // from 80, 120 and 160, none of which reaches back to 3.
  ProcessResult r = run_shell("cd " + q(dir->path()) + " && dbgloc='x#2' " + q(QM_DRIVER_PATH) +
                              " -t 1 -r ref.fa -i reads.bam --interval c1:1-1000 --algo VariantPhaser -v in.vcf.gz "
                              "traced.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Check variant 3 Add variant 3/0-100/0\n"
                       "Check variant 173 Add variant 173/80-260/0\n"
                       "Check variant 343 Skip due to GT\n"
                       "Check variant 513 Skip due to ev assign\n"
                       "Check variant 683 Skip due to filter\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nRegion c1:3-"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Merge shard c1:0-1000, currTailBlock NULL r->headBlock NULL r->tailBlock NULL unphased 1 : "
                       "c1:0-1000 \n"),
            std::string::npos)
      << r.err;
}

TEST_F(VariantPhaserRecords, ARecordWithoutSamplesEndsTheRun) {
  // The input reader refuses the short line before the phaser sees it.
  std::string header = vcfrun::header({{"c1", kC1}, {"c2", kC2}}, {"S1"});
  ASSERT_TRUE(vcfrun::write_vcf(dir->file("short.vcf.gz"), header + "c1\t1001\t.\tA\tG\t50\tPASS\t.\n"));
  ProcessResult r = run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) +
                              " -r ref.fa -i reads.bam --algo VariantPhaser -v short.vcf.gz short_out.vcf.gz");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.err.find("short.vcf.gz"), std::string::npos) << r.err;
}

// Two haplotypes of 2000-base reads over six heterozygous calls, and two
// calls the reads disagree with: a 1/1 where the second haplotype's reads
// carry the reference (as reads of a paralogous copy at mapping quality 0
// do), and a 1/2 whose second alternate no read carries. The pileup makes
// both heterozygous in the block, as reference and first alternate; the
// output keeps their calls and phases the rest.
TEST(VariantPhaserGenotypes, ABlockRewritesOnlyTheHeterozygousCallsItHolds) {
  TempDir dir;
  constexpr int kLength = 8000;
  struct Site {
    int pos;           // 0-based; the reference has an A there
    const char* alt;   // ALT column
    const char* gt;    // input GT
    char hap1, hap2;   // the letters the reads of each haplotype carry
  };
  const Site sites[] = {
      {1000, "G", "0/1", 'G', 'A'}, {1400, "G", "0/1", 'A', 'G'}, {1800, "G", "0/1", 'G', 'A'},
      {2100, "G", "1/1", 'G', 'A'}, {2300, "G,T", "1/2", 'G', 'A'}, {2600, "G", "0/1", 'A', 'G'},
      {3000, "G", "0/1", 'G', 'A'}, {3400, "G", "0/1", 'A', 'G'},
  };
  std::string ref = samrun::bases(kLength, 31);
  for (const Site& s : sites) ref[s.pos] = 'A';
  std::string haps[2] = {ref, ref};
  for (const Site& s : sites) {
    haps[0][s.pos] = s.hap1;
    haps[1][s.pos] = s.hap2;
  }
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", ref}}));
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" + std::to_string(kLength) + "\n@RG\tID:g\tSM:S1\n";
  for (int p = 0, k = 0; p + 2000 <= kLength; p += 100, ++k)
    sam += "r" + std::to_string(k) + "\t0\tc1\t" + std::to_string(p + 1) + "\t60\t2000M\t*\t0\t0\t" +
           haps[k % 2].substr(p, 2000) + "\t" + std::string(2000, '?') + "\tRG:Z:g\n";
  ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), sam));
  std::string vcf = vcfrun::header({{"c1", kLength}}, {"S1"});
  vcf.insert(vcf.find('\n') + 1,
             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
             "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n");
  std::vector<std::string> input;
  for (const Site& s : sites) {
    input.push_back("c1\t" + std::to_string(s.pos + 1) + "\t.\tA\t" + s.alt + "\t50\tPASS\t.\tGT:DP\t" + s.gt + ":20");
    vcf += input.back() + "\n";
  }
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), vcf));

  ProcessResult r = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                              " -t 2 -r ref.fa -i reads.bam --algo VariantPhaser -v in.vcf.gz out.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> output =
      vcfrun::split(run_shell("bgzip -dc " + q(dir.file("out.vcf.gz")) + " | grep -v '^#'").out, '\n');
  ASSERT_EQ(output.size(), input.size());
  auto alleles = [](std::string gt) {
    std::replace(gt.begin(), gt.end(), '|', '/');
    std::vector<std::string> a = vcfrun::split(gt, '/');
    std::sort(a.begin(), a.end());
    return a;
  };
  std::string phaseSet, hap1Gt;
  for (size_t i = 0; i < input.size(); ++i) {
    SCOPED_TRACE(input[i]);
    const std::vector<std::string> in = vcfrun::split(input[i]), out = vcfrun::split(output[i]);
    ASSERT_EQ(out.size(), 10u) << output[i];
    const std::string gt = vcfrun::split(out[9], ':')[0];
    EXPECT_EQ(alleles(gt), alleles(vcfrun::split(in[9], ':')[0])) << output[i];
    if (std::string(sites[i].gt) != "0/1") {
      EXPECT_EQ(output[i], input[i]);
      continue;
    }
    // Every heterozygous call phased in one block, each haplotype's
    // alternates on one side.
    ASSERT_EQ(out[8], "GT:DP:PS") << output[i];
    if (phaseSet.empty()) phaseSet = vcfrun::split(out[9], ':')[2];
    EXPECT_EQ(vcfrun::split(out[9], ':')[2], phaseSet);
    const std::string hap1 = sites[i].hap1 == 'G' ? gt : std::string{gt[2], '|', gt[0]};
    if (hap1Gt.empty()) hap1Gt = hap1;
    EXPECT_EQ(hap1, hap1Gt);
    EXPECT_TRUE(gt == "0|1" || gt == "1|0") << gt;
  }
}

}  // namespace
