// `driver --algo Ferrovan` end to end: its usage, the messages and status
// of bad set-ups, and real runs over a two-haplotype window and the
// bundled example. Region calling is not built yet, so a run writes the
// VCF header alone; what the runs are judged on is what the assembly
// shows: the debug lines of every region, the assembler each mode picks and
// the assembly histograms, alike whatever the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/haplotyper_run_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using haprun::shell_out;
using samrun::q;

class FerrovanDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ProcessResult made = haprun::make_window(*dir,
                                             "--seed 5 --length 6000 --depth 30 --var 1:1000:snp --var 12:2000:snp"
                                             " --var 2:3000:del:3 --var 1:4000:ins:2 --var 12:5000:del:1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                           const std::map<std::string, std::string>& env = {}, bool withRef = true,
                           bool withBam = true) {
    return haprun::run_haplotyper(*dir, driverWords, algoWords, withRef, withBam, env, "Ferrovan");
  }

  // The lines of text that start with prefix, sorted.
  static std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }

  // tot_cnt of the first histogram of the report.
  static long first_total(const std::string& report) {
    const size_t at = report.find("tot_cnt=");
    return at == std::string::npos ? -1 : std::stol(report.substr(at + 8));
  }

  static TempDir* dir;
};
TempDir* FerrovanDriver::dir = nullptr;

TEST_F(FerrovanDriver, HelpPrintsTheUsageAndOnlyTheVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "Ferrovan"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Usage for Ferrovan:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                        "         --algo Ferrovan [algo_options] output.vcf[.gz]\n\nOptions for Ferrovan:\n",
                        0),
            0u)
      << r.err;
  const char* shown[] = {"--annotation", "-d, --dbsnp", "--var_type", "--call_conf", "--emit_conf", "--emit_mode",
                         "--filter_chimeric_reads", "--genotype_model", "--given", "--gq_bands", "--min_base_qual",
                         "--pcr_indel_model", "--phasing", "--ploidy", "--prune_factor", "--trim_adaptor",
                         "--trim_large_insert", "--trim_soft_clip"};
  for (const char* s : shown) EXPECT_NE(r.err.find(s), std::string::npos) << s;
  for (const char* text : {"Variant types to call: comma separated list of",
                           "snp, indel or bnd (default: snp,indel)", "(applicable only to diploid samples)",
                           "Disable/enable adaptor trimming: 0 or 1 (default: 0)", "Trim off long insertions"})
    EXPECT_NE(r.err.find(text), std::string::npos) << text;
  size_t rows = 0;
  std::istringstream in(r.err.substr(r.err.find("Options for Ferrovan:")));
  for (std::string line; std::getline(in, line);)
    if (line.find("--") != std::string::npos && line.rfind("  ", 0) == 0) ++rows;
  EXPECT_EQ(rows, 18u) << r.err;
  EXPECT_EQ(r.err.find("--apply"), std::string::npos);
  EXPECT_EQ(r.err.find("--trim_str_errors"), std::string::npos);
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  EXPECT_NE(list.err.find("Ferrovan"), std::string::npos) << list.err;
}

TEST_F(FerrovanDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.vcf.gz");
  const std::string given = dir->file("given.vcf");
  write_file(given, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=6000>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  ASSERT_EQ(run_shell("bgzip -f " + q(given) + " && tabix -p vcf " + q(given + ".gz")).status, 0);
  struct Case {
    std::vector<std::string> words;
    bool withRef, withBam;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus", out}, true, true, "Ferrovan: unknown option\n"},
      {{"--var_type", "snv", out}, true, true, "Ferrovan: unknown variant type snv\n"},
      {{"--emit_mode", "x", out}, true, true, "Ferrovan: unknown emit mode x\n"},
      {{"--genotype_model", "x", out}, true, true, "Ferrovan: unknown genotype model x\n"},
      {{"--min_base_qual", "-1", out}, true, true, "Ferrovan: invalid min_base_qual -1\n"},
      {{"--min_base_qual", "256", out}, true, true, "Ferrovan: invalid min_base_qual 256\n"},
      {{"--min_base_qual_asm", "256", out}, true, true, "Ferrovan: invalid min_base_qual_asm 256\n"},
      {{"--min_map_qual", "256", out}, true, true, "Ferrovan: invalid min_map_qual 256\n"},
      {{"--fg_min_base_qual", "256", out}, true, true, "Ferrovan: invalid fg_min_base_qual 256\n"},
      {{"--max_alt_alleles", "-1", out}, true, true, "Ferrovan: invalid max_alt_alleles -1\n"},
      {{"--gq_bands", "x", out}, true, true, "Ferrovan: invalid GQ bands x\n"},
      {{"--pcr_indel_model", dir->file("foo"), out}, true, true,
       "Ferrovan: invalid PCR indel model " + dir->file("foo") + "\n"},
      {{"--ploidy", "0", out}, true, true, "Ferrovan: invalid ploidy 0\n"},
      {{"--kmer_sizes", "10a", out}, true, true, "Ferrovan: kmer size list 10a\n"},
      {{"--kmer_sizes", "+10a", out}, true, true, "Ferrovan: kmer size list 10a\n"},
      {{"--kmer_sizes", "", out}, true, true, "Ferrovan: kmer size list \n"},
      {{"--max_region_size", "0", out}, true, true, "Ferrovan: invalid max_region_size 0\n"},
      {{"--resample_read_len", "0", out}, true, true, "Ferrovan: invalid resample_read_len 0\n"},
      {{"--prune_factor", "x", out}, true, true, "Ferrovan: invalid prune_factor x\n"},
      {{}, true, true, "Ferrovan: missing output file\n"},
      {{out, out + "2"}, true, true, "Ferrovan: extra argument after output\n"},
      {{"--merge", out, out + "2"}, true, true, "Ferrovan: --merge must not have input reference or bam files\n"},
      {{"--merge", out, out + "2"}, false, true, "Ferrovan: --merge must not have input reference or bam files\n"},
      {{"--merge", out}, false, false, "Ferrovan: no partial files for merge\n"},
      {{out}, false, true, "Error: Ferrovan: Missing reference\n"},
      {{out}, false, false, "Error: Ferrovan: Missing reference and bam input\n"},
      {{out}, true, false, "Error: Ferrovan: Missing bam input\n"},
      {{"--emit_mode", "gvcf", "--given", given + ".gz", out}, true, true,
       "Ferrovan: cannot specify a given vcf in gvcf emit mode\n"},
      {{"--apply", dir->file("applied.vcf"), out}, true, true, "Ferrovan: cannot apply with a model\n"},
      {{"--sample", "sample1", "--sample", "sample1", out}, true, true,
       "Ferrovan: sample name sample1 is already specified\nFerrovan: invalid sample list\n"},
      {{"--sample", "nobody", out}, true, true,
       "Ferrovan: sample name nobody is not in input\nFerrovan: invalid sample list\n"},
      {{"--ploidy", "1", "--phasing", "1", out}, true, true,
       "Ferrovan: phasing is only support for diploid samples\n"},
      {{"--phmm_param", "a=1,b=x", out}, true, true, "Ferrovan: invalid phmm_param format a=1,b=x\n"},
      {{"--phmm_param", "insQualCap=256", out}, true, true,
       "Ferrovan: invalid phmm_param settings insQualCap=256\n"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    ProcessResult r = run({}, c.words, {}, c.withRef, c.withBam);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(FerrovanDriver, RegionsAreAssembledAlikeWhateverTheThreads) {
  std::vector<std::string> first;
  std::string firstReport;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads);
    const std::string out = dir->file(std::string("t") + threads + ".vcf.gz");
    ProcessResult r = run({"-t", threads}, {"--output_assemble_metric", out}, {{"dbgloc", "*#1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell_out("bcftools view -H " + q(out) + " | wc -l"), "0\n");
    EXPECT_NE(shell_out("bcftools view -h " + q(out)).find("#CHROM\tPOS"), std::string::npos);
    std::vector<std::string> regions = lines_with(r.err, "#chr1:");
    EXPECT_GE(regions.size(), 5u) << r.err;
    for (const std::string& line : regions) EXPECT_NE(line.find(" R"), std::string::npos) << line;
    // Every region starts with its header line and assembles locally.
    const long assembled = static_cast<long>(lines_with(r.err, "@chr1:").size());
    EXPECT_EQ(first_total(r.out), assembled) << r.out;
    if (first.empty()) {
      first = regions;
      firstReport = r.out;
    } else {
      EXPECT_EQ(regions, first);
      EXPECT_EQ(r.out, firstReport);
    }
  }
}

TEST_F(FerrovanDriver, EachAssemblerModePicksItsAssemblers) {
  struct Case {
    std::vector<std::string> words;
    const char* decision;  // "doFeatureAssemble=? doHCAssemble=?"
    bool counted;           // local assembly fills the first histogram
  };
  const Case cases[] = {
      {{}, "doFeatureAssemble=f doHCAssemble=t", true},
      {{"--assemble_mode", "0"}, "doFeatureAssemble=f doHCAssemble=t", true},
      {{"--assemble_mode", "2"}, "doFeatureAssemble=t doHCAssemble=f", false},
      {{"--assemble_mode", "3"}, "doFeatureAssemble=t doHCAssemble=t", true},
      {{"--assemble_mode", "1"}, "doFeatureAssemble=f doHCAssemble=t", true},
      {{"--assemble_mode", "1", "--resample_depth", "0"}, "doFeatureAssemble=t doHCAssemble=f", false},
      {{"--assemble_mode", "4", "--resample_depth", "0"}, "doFeatureAssemble=t doHCAssemble=f", false},
      {{"--assemble_mode", "5"}, "doFeatureAssemble=f doHCAssemble=f", false},
      {{"--assemble_mode", "13"}, "doFeatureAssemble=f doHCAssemble=f", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    std::vector<std::string> algo = c.words;
    algo.push_back("--output_assemble_metric");
    algo.push_back(dir->file("mode" + std::to_string(n++) + ".vcf"));
    ProcessResult r = run({"-t", "2"}, algo, {{"dbgloc", "chr1:995-1005#4"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.decision), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("extened active region chr1:"), std::string::npos);
    EXPECT_EQ(first_total(r.out) > 0, c.counted) << r.out.substr(0, 400);
  }
}

TEST_F(FerrovanDriver, PositionsOutsideTheIntervalsNeverBecomeActive) {
  ProcessResult r = run({"--interval", "chr1:1800-2300"}, {dir->file("iv.vcf")}, {{"dbgloc", "*#1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> regions = lines_with(r.err, "@chr1:");
  ASSERT_FALSE(regions.empty()) << r.err;
  for (const std::string& line : regions) {
    const size_t colon = line.find(':'), dash = line.find('-');
    const long start = std::stol(line.substr(colon + 1, dash - colon - 1));
    const long end = std::stol(line.substr(dash + 1));
    EXPECT_GE(start, 1800) << line;
    EXPECT_LE(end, 2300) << line;
  }
}

TEST_F(FerrovanDriver, OnlyUsableGivenRecordsMakeRegions) {
  const std::string ref = shell_out("samtools faidx " + q(dir->file("ref.fa")) + " chr1:3001-3004 | tail -n +2");
  const std::string snpRef = shell_out("samtools faidx " + q(dir->file("ref.fa")) + " chr1:1001 | tail -n +2");
  const std::string given = dir->file("usable.vcf");
  write_file(given, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=6000>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t1001\t.\t" + snpRef.substr(0, 1) + "\t" + (snpRef[0] == 'A' ? "C" : "A") +
                    "\t.\tLowQual\t.\n"
                    "chr1\t3001\t.\t" + ref.substr(0, 4) + "\t" + ref.substr(0, 1) + "\t.\tPASS\t.\n");
  ASSERT_EQ(run_shell("bgzip -f " + q(given) + " && tabix -p vcf " + q(given + ".gz")).status, 0);
  ProcessResult r = run({"-t", "2"}, {"--given", given + ".gz", dir->file("given.vcf")}, {{"dbgloc", "*#1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> regions = lines_with(r.err, "@chr1:");
  ASSERT_EQ(regions.size(), 1u) << r.err;
  const size_t colon = regions[0].find(':'), dash = regions[0].find('-');
  EXPECT_LE(std::stol(regions[0].substr(colon + 1, dash - colon - 1)), 3001) << regions[0];
  EXPECT_GE(std::stol(regions[0].substr(dash + 1)), 3001) << regions[0];
}

// A deletion of 100 bases is assembled quietly; one of 101 makes debug
// regions warn. The Haplotyper, on the same engine, keeps quiet.
TEST(FerrovanLongIndels, DebugRegionsWarnAbove100Bases) {
  TempDir dir;
  ProcessResult made = haprun::make_window(dir, "--seed 9 --length 4000 --depth 40 --read-length 250 --insert 600"
                                                " --var 12:1000:del:100 --var 12:3000:del:101");
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* algo : {"Ferrovan", "Haplotyper"}) {
    SCOPED_TRACE(algo);
    ProcessResult r = haprun::run_haplotyper(dir, {"-t", "2"}, {"--max_region_size", "600", dir.file("o.vcf")}, true,
                                             true, {{"dbgloc", "*#4"}}, algo);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both deletions are among the assembled haplotypes.
    EXPECT_NE(r.err.find("100D"), std::string::npos);
    EXPECT_NE(r.err.find("101D"), std::string::npos);
    EXPECT_EQ(r.err.find("WARN : detect long indel len = 100 "), std::string::npos);
    EXPECT_EQ(r.err.find("WARN : detect long indel len = 101 at chr1:") != std::string::npos,
              std::string(algo) == "Ferrovan");
  }
}

TEST_F(FerrovanDriver, TheBundledExampleRunsToAHeaderOnlyVcf) {
  const std::string src = QM_SOURCE_DIR;
  const std::string out = dir->file("example.vcf.gz");
  ProcessResult r = run_process({QM_DRIVER_PATH, "-t", "2", "-r", src + "/examples/ref.fa", "-i",
                                 src + "/examples/reads.bam", "--algo", "Ferrovan", "--emit_mode", "gvcf", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell_out("bcftools view -H " + q(out) + " | wc -l"), "0\n");
  EXPECT_EQ(run_shell("tabix -l " + q(out)).status, 0);
}

}  // namespace
