// VariantPhaser through whole driver runs: its help, every refusal of its
// set-up with the exact message and status, the phased header and the
// extension header (also of an input whose header lists the contigs in
// another order than the reference), contigs only the header or only the
// reference knows, which outputs a run makes, and the failures of outputs
// that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_faults.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const std::vector<std::pair<std::string, int>> kContigs{{"c1", 2000}, {"c2", 1500}};

const char* kFormats =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";

const char* kCalls =
    "c1\t100\t.\tA\tG\t50\tPASS\t.\tGT:DP\t0/1:10\n"
    "c2\t50\t.\tG\tA\t50\tPASS\t.\tGT:DP\t0|1:8\n";

// The VCF header with these samples, the FORMAT lines after the file format.
std::string header(const std::vector<std::pair<std::string, int>>& contigs, const std::vector<std::string>& samples) {
  std::string h = vcfrun::header(contigs, samples);
  return h.insert(h.find('\n') + 1, kFormats);
}

class VariantPhaserRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(2000, 5)}, {"c2", samrun::bases(1500, 6)}}));
    const std::string c1 = samrun::bases(2000, 5);
    ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"),
                                  "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1500\n@RG\tID:g\tSM:S1\n"
                                  "r1\t0\tc1\t90\t60\t20M\t*\t0\t0\t" +
                                      c1.substr(89, 20) + "\t" + std::string(20, 'I') + "\tRG:Z:g\n"));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), header(kContigs, {"S1"}) + kCalls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in21.vcf.gz"), with_contig_lines(header(kContigs, {"S1"}), {"c2", "c1"}) + kCalls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("two.vcf.gz"), header(kContigs, {"S1", "S2"})));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("none.vcf.gz"), header(kContigs, {})));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("long.vcf.gz"), header({{"c1", 2100}, {"c2", 1500}}, {"S1"})));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("extra.vcf.gz"), header({{"c1", 2000}, {"c2", 1500}, {"c9", 10}}, {"S1"}) +
                                                                kCalls + "c9\t5\t.\tA\tG\t50\tPASS\t.\tGT:DP\t0/1:3\n"));
  }

  // driver WORDS --algo VariantPhaser ALGO (in the fixture's folder).
  ProcessResult driver(const std::string& algo, const std::string& words = "-r ref.fa -i reads.bam") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " " + words + " --algo VariantPhaser " +
                     algo);
  }

  TempDir dir;
};

TEST_F(VariantPhaserRun, HelpShowsTheUsageAndOnlyTheVcfOption) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo VariantPhaser");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for VariantPhaser:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo VariantPhaser [algo_options] output.vcf[.gz]\n\n"
                       "Options for VariantPhaser:\n"
                       "  -v, --vcf             input vcf file\n"),
            std::string::npos)
      << r.err;
  for (const char* hidden : {"--ploidy", "--out_bed", "--out_ext", "--call_conf"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  VariantPhaser\n"), std::string::npos) << list.err;
}

TEST_F(VariantPhaserRun, ConstructionRefusalsEndWithStatusOne) {
  struct Case {
    std::string algo;
    std::string words;  // empty: reference and reads
    std::string message;
  };
  const std::string in = "-v in.vcf.gz ";
  const Case cases[] = {
      {in + "--bogus 1 out.vcf.gz", "", "VariantPhaser: unknown option\n"},
      {in + "--max_region_vars 5 out.vcf.gz", "", "VariantPhaser: unknown option\n"},
      {in + "--var_type snv out.vcf.gz", "", "VariantPhaser: unknown variant type snv\n"},
      {in + "--ploidy 0 out.vcf.gz", "", "VariantPhaser: invalid ploidy 0\n"},
      {in + "--ploidy 4 out.vcf.gz", "", "VariantPhaser: ploidy 4 is not supported, only 2\n"},
      {in + "--max_region_size 1 out.vcf.gz", "", "VariantPhaser: invalid max_region_size 1\n"},
      {in + "--call_conf abc out.vcf.gz", "", "VariantPhaser: invalid call_conf abc\n"},
      {in + "--read_flag_mask drop=BOGUS out.vcf.gz", "", "BOGUS"},
      {in, "", "VariantPhaser: missing output file\n"},
      {in + "a.vcf.gz b.vcf.gz", "", "VariantPhaser: extra argument after output\n"},
      {"out.vcf.gz", "", "VariantPhaser: missing input file\n"},
      {"--vcf '' out.vcf.gz", "", "VariantPhaser: missing input file\n"},
      {in + "out.vcf.gz", "-i reads.bam", "Error: VariantPhaser: Missing reference\n"},
      {in + "out.vcf.gz", "-t 1", "Error: VariantPhaser: Missing reference and bam input\n"},
      {in + "out.vcf.gz", "-r ref.fa", "Error: VariantPhaser: Missing bam input\n"},
      {"-v long.vcf.gz out.vcf.gz", "", "VariantPhaser: contigs in vcf long.vcf.gz are not compatible with the reference\n"},
      {"-v two.vcf.gz out.vcf.gz", "", "VariantPhaser: only support single sample in vcf \n"},
      {"-v none.vcf.gz out.vcf.gz", "", "VariantPhaser: only support single sample in vcf \n"},
      // No output may be the input or its index: the merge reads it again.
      {in + "in.vcf.gz", "", "VariantPhaser: output in.vcf.gz is the same file as the input VCF"},
      {in + "--out_ext in.vcf.gz.tbi out.vcf.gz", "", "is the same file as the input VCF"},
      {in + "--out_bed in.vcf.gz.tbi out.vcf.gz", "", "is the same file as the input VCF"},
      {in + "--out_bed out.vcf.gz out.vcf.gz", "", "out.vcf.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo + " / " + c.words);
    ProcessResult r = c.words.empty() ? driver(c.algo) : driver(c.algo, c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The refused runs made no output.
  EXPECT_EQ(run_shell("ls " + q(dir.path()) + " | grep -c '^out\\|^a\\.vcf'").out, "0\n");
}

TEST_F(VariantPhaserRun, AcceptedValuesRunToTheEnd) {
  ProcessResult r = driver("-v in.vcf.gz --var_type all --trust_input_gt 5 --ploidy 2 out.vcf.gz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("do not change the phasing"), std::string::npos) << r.err;
  ProcessResult quiet = driver("-v in.vcf.gz --var_type SNP quiet.vcf.gz");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("do not change the phasing"), std::string::npos) << quiet.err;
}

// Every fault of the table ends the run with the file, the line and the
// fault, instead of being copied into the output; what the format frowns on
// but other readers take is read with a warning.
TEST_F(VariantPhaserRun, EveryFaultOfTheVcfTableEndsTheRun) {
  vcffaults::expectEveryFaultRefused(
      header(kContigs, {"S1"}) + kCalls, "bad.vcf.gz",
      [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.vcf.gz"), text)); },
      [&] {
        const std::string before = run_shell("cd " + q(dir.path()) + " && rm -f bad_out.vcf.gz* && ls -A").out;
        ProcessResult r = driver("-v bad.vcf.gz bad_out.vcf.gz");
        // Nothing of the refused run is left: no output, no index, no part file.
        EXPECT_EQ(run_shell("ls -A " + q(dir.path()) + " | grep -vxF " + q(before)).out, "");
        return r;
      });
  vcffaults::expectEveryToleratedRead(
      header(kContigs, {"S1"}) + kCalls, "bad.vcf.gz",
      [&](const std::string& text) { ASSERT_TRUE(vcfrun::write_vcf(dir.file("bad.vcf.gz"), text)); },
      [&] { return driver("-v bad.vcf.gz bad_out.vcf.gz"); });
}

// A contig only the header lists keeps its line and place, and its records
// are named in a warning; records of a contig only the reference has are
// written in the reference's order, and no line is made up for it, also
// when the header lists no contig. Every row writes the same records.
TEST_F(VariantPhaserRun, ContigsOnlyTheHeaderOrOnlyTheReferenceKnows) {
  const std::string c9 = "c9\t5\t.\tA\tG\t50\tPASS\t.\tGT:DP\t0/1:3\n";
  const std::string extra = header({{"c1", 2000}, {"c2", 1500}, {"c9", 10}}, {"S1"});
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> listed;  // the output's contig lines
    bool warned;
  };
  const Case cases[] = {
      {"extra.vcf.gz", extra + kCalls + c9, {"c1", "c2", "c9"}, true},
      {"c9first.vcf.gz", with_contig_lines(extra, {"c9", "c2", "c1"}) + kCalls + c9, {"c9", "c1", "c2"}, true},
      {"noc1.vcf.gz", with_contig_lines(extra, {"c2"}) + kCalls, {"c2"}, false},
      {"noc2.vcf.gz", with_contig_lines(extra, {"c1"}) + kCalls, {"c1"}, false},
      {"nocontigs.vcf.gz", with_contig_lines(extra, {}) + kCalls, {}, false},
  };
  // The records of the input that lists its contigs and no more: every
  // row writes them.
  ASSERT_EQ(driver("-v in.vcf.gz out_in.vcf.gz").status, 0);
  const std::string records = run_shell("bgzip -dc " + q(dir.file("out_in.vcf.gz")) + " | grep -v '^#'").out;
  ASSERT_NE(records, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file(c.name), c.text));
    const std::string out = std::string("out_") + c.name;
    ProcessResult r = driver(std::string("-v ") + c.name + " " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning: The vcf file " + std::string(c.name) +
                         " has records on contigs that are not in the reference, which are not read: c9 (1 in all)") !=
                  std::string::npos,
              c.warned)
        << r.err;
    const std::string text = run_shell("bgzip -dc " + q(dir.file(out))).out;
    EXPECT_EQ(header_contigs(text), c.listed);
    EXPECT_EQ(record_contigs(text), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(run_shell("bgzip -dc " + q(dir.file(out)) + " | grep -v '^#'").out, records);
    contigorder::expect_listed_in_record_order(dir.file(out));
  }
}

TEST_F(VariantPhaserRun, HeadersOfThePhasedAndTheExtensionOutputs) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools is needed";
  // The input whose header lists c2 first gives the same outputs, which
  // list the contigs in the reference's order.
  ProcessResult other = driver("-v in21.vcf.gz --out_ext ext21.vcf.gz out21.vcf.gz");
  ASSERT_EQ(other.status, 0) << other.err;
  ProcessResult r = driver("-v in.vcf.gz --out_ext ext.vcf.gz out.vcf.gz");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"out.vcf.gz", "ext.vcf.gz"}) {
    const std::string mine = without_command_line(run_shell("bgzip -dc " + q(dir.file(name))).out);
    EXPECT_EQ(without_command_line(run_shell("bgzip -dc " + q(dir.file(std::string(name).insert(3, "21")))).out), mine);
    contigorder::expect_listed_in_record_order(dir.file(std::string(name).insert(3, "21")), {"c1", "c2"});
  }
  ProcessResult main = run_shell("bcftools view -h " + q(dir.file("out.vcf.gz")));
  ASSERT_EQ(main.status, 0) << main.err;
  for (const char* line : {"##contig=<ID=c1,length=2000>\n", "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n",
                           "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set identifier\">\n",
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"})
    EXPECT_NE(main.out.find(line), std::string::npos) << line << main.out;
  const std::string text = run_shell("bgzip -dc " + q(dir.file("out.vcf.gz")) + " | grep '^##Quillmar'").out;
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^##QuillmarCommandLine\\.VariantPhaser=<ID=VariantPhaser,Version=\"quillmar-genomics-"
                                  "202112\\.05\",Date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\",CommandLine=.*"
                                  "--algo VariantPhaser -v in\\.vcf\\.gz --out_ext ext\\.vcf\\.gz out\\.vcf\\.gz.*>\n$", std::regex::extended)))
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

  ProcessResult ext = run_shell("bcftools view -h " + q(dir.file("ext.vcf.gz")));
  ASSERT_EQ(ext.status, 0) << ext.err;
  const std::string extText = run_shell("bgzip -dc " + q(dir.file("ext.vcf.gz"))).out;
  EXPECT_EQ(extText,
            "##fileformat=VCFv4.2\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set identifier\">\n"
            "##contig=<ID=c1,length=2000>\n"
            "##contig=<ID=c2,length=1500>\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n");
}

TEST_F(VariantPhaserRun, OnlyTheAskedOutputsAreMade) {
  const std::string before = run_shell("ls -A " + q(dir.path())).out;
  ProcessResult plain = driver("-v in.vcf.gz out.vcf.gz");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("output file size: "), std::string::npos) << plain.err;
  // The output and its index, and nothing else.
  EXPECT_EQ(run_shell("ls -A " + q(dir.path()) + " | grep -vxF " + q(before)).out, "out.vcf.gz\nout.vcf.gz.tbi\n");
  ProcessResult bed = driver("-v in.vcf.gz --out_bed regions.bed out2.vcf.gz");
  ASSERT_EQ(bed.status, 0) << bed.err;
  EXPECT_EQ(run_shell("test -f " + q(dir.file("regions.bed"))).status, 0);
  EXPECT_EQ(read_file(dir.file("regions.bed")), "");
}

TEST_F(VariantPhaserRun, OutputsThatCannotBeWrittenFailTheRun) {
  ProcessResult bed = driver("-v in.vcf.gz --out_bed nodir/regions.bed out.vcf.gz");
  EXPECT_EQ(bed.status, 255) << bed.err;
  EXPECT_NE(bed.err.find("VariantPhaser: fail to open out_bed file nodir/regions.bed"), std::string::npos) << bed.err;
  ProcessResult full = driver("-v in.vcf.gz /dev/full");
  EXPECT_NE(full.status, 0) << full.err;
}

}  // namespace
