// `driver --algo Ferrovan` end to end: its usage, the messages and status
// of bad set-ups, and real runs over a two-haplotype window and the
// bundled example: what the assembly shows (the debug lines of every
// region, the assembler each mode picks, the assembly histograms), the
// calls against the planted variants, gVCF tiling and the haplotype BAM,
// alike whatever the threads, shards and likelihood chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/gvcf_coverage.h"
#include "support/haplotyper_run_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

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

// The planted changes with their genotypes (phase aside), as one
// "POS REF ALT GT" line each.
std::vector<std::string> planted(const TempDir& dir) {
  std::vector<std::string> out;
  std::istringstream in(shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(dir.file("truth.vcf"))));
  for (std::string line; std::getline(in, line);) {
    for (char& ch : line)
      if (ch == '|') ch = '/';
    if (line.compare(line.size() - 3, 3, "1/0") == 0) line.replace(line.size() - 3, 3, "0/1");
    out.push_back(line);
  }
  return out;
}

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

// Given mode calls the given alleles only: a planted heterozygous SNP given
// with another ALT is genotyped as the reference (its ALT has no supporting
// haplotype) and its real ALT not at all;
// a given site without ALT is written, with missing QUAL, in emit mode all
// alone.
TEST_F(FerrovanDriver, GivenModeGenotypesOnlyTheGivenAlleles) {
  const std::string planted = shell_out("bcftools query -i 'TYPE=\"snp\"' -f '%POS %REF %ALT\\n' " +
                                        q(dir->file("truth.vcf")) + " | head -n 1");
  std::istringstream fields(planted);
  std::string pos, refBase, alt;
  fields >> pos >> refBase >> alt;
  ASSERT_FALSE(alt.empty()) << planted;
  std::string other;
  for (const char* b : {"A", "C", "G", "T"})
    if (refBase != b && alt != b) other = b;
  const std::string quiet = shell_out("samtools faidx " + q(dir->file("ref.fa")) + " chr1:1501 | tail -n +2");
  const std::string given = dir->file("given_alleles.vcf");
  write_file(given, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=6000>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t" + pos + "\t.\t" + refBase + "\t" + other + "\t.\t.\t.\n"
                    "chr1\t1501\t.\t" + quiet.substr(0, 1) + "\t.\t.\t.\t.\n");
  ASSERT_EQ(run_shell("bgzip -f " + q(given) + " && tabix -p vcf " + q(given + ".gz")).status, 0);
  const std::string variant = dir->file("given_variant.vcf"), all = dir->file("given_all.vcf");
  ASSERT_EQ(run({"-t", "2"}, {"--given", given + ".gz", variant}).status, 0);
  ASSERT_EQ(run({"-t", "2"}, {"--given", given + ".gz", "--emit_mode", "all", all}).status, 0);
  const std::string unsupported = pos + " " + refBase + " " + other + " 0/0\n";
  EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(variant)), unsupported);
  EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT %QUAL [%GT]\\n' " + q(all)),
            pos + " " + refBase + " " + other + " 0 0/0\n1501 " + quiet.substr(0, 1) + " . . 0/0\n");
  // The given alleles without their contig line (a VCF need not list its
  // contigs): the same calls.
  const std::vector<std::string> unlisted = contigorder::write_unlisted(given + ".gz", "chr1");
  ASSERT_EQ(unlisted.size(), 2u);
  const std::string bare = dir->file("given_bare.vcf");
  ASSERT_EQ(run({"-t", "2"}, {"--given", unlisted[1], "--emit_mode", "all", bare}).status, 0);
  EXPECT_EQ(without_command_line(read_file(bare)), without_command_line(read_file(all)));
}

// Reads of `length` bases every `step` bases of each haplotype in turn,
// aligned by hand: a haplotype is the reference with substitutions and
// deletions (ref bases at `at` replaced by `alt`, alt no longer than them).
struct Edit {
  int at;
  int refLength;
  std::string alt;
};
std::string hand_reads(const std::string& ref, const std::vector<std::vector<Edit>>& haplotypes, int length = 100,
                       int step = 4) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(ref.size()) +
                    "\n@RG\tID:g\tSM:s\n";
  struct Aligned {
    int start;
    std::string line;
  };
  std::vector<Aligned> reads;
  for (size_t k = 0; k < haplotypes.size(); ++k) {
    std::string hap;
    std::vector<int> refOf;
    int p = 0;
    for (const Edit& e : haplotypes[k]) {
      for (; p < e.at; ++p) hap += ref[p], refOf.push_back(p);
      for (size_t i = 0; i < e.alt.size(); ++i) hap += e.alt[i], refOf.push_back(e.at + static_cast<int>(i));
      p = e.at + e.refLength;
    }
    for (; p < static_cast<int>(ref.size()); ++p) hap += ref[p], refOf.push_back(p);
    for (int h = static_cast<int>(k) * 2; h + length <= static_cast<int>(hap.size()); h += step) {
      std::string cigar;
      int run = 1;
      for (int i = 1; i < length; ++i) {
        const int skipped = refOf[h + i] - refOf[h + i - 1] - 1;
        if (skipped == 0) {
          ++run;
          continue;
        }
        cigar += std::to_string(run) + "M" + std::to_string(skipped) + "D";
        run = 1;
      }
      cigar += std::to_string(run) + "M";
      reads.push_back({refOf[h], "h" + std::to_string(k) + "_" + std::to_string(h) + "\t0\tchr1\t" +
                                     std::to_string(refOf[h] + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" +
                                     hap.substr(h, length) + "\t" + std::string(length, 'I') + "\tRG:Z:g\n"});
    }
  }
  std::stable_sort(reads.begin(), reads.end(), [](const Aligned& a, const Aligned& b) { return a.start < b.start; });
  for (const Aligned& r : reads) sam += r.line;
  return sam;
}

// A deletion of 100 bases is assembled quietly; one of 101 makes debug
// regions warn. The Haplotyper, on the same engine, keeps quiet. The reads
// (250 bases every 8) come from a haplotype that lacks [1000, 1100) and
// [2600, 2701) of the reference.
TEST(FerrovanLongIndels, DebugRegionsWarnAbove100Bases) {
  TempDir dir;
  const std::string ref = samrun::bases(3600, 9);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), hand_reads(ref, {{{1000, 100, ""}, {2600, 101, ""}}}, 250, 8)));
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

TEST(FerrovanHandReads, GoldenRecords) {
  TempDir dir;
  const std::string ref = samrun::bases(2000, 21);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  const std::string snp(1, ref[1000] == 'A' ? 'C' : 'A');
  struct Case {
    const char* name;
    std::vector<std::vector<Edit>> haplotypes;
    std::vector<std::string> algo;
    std::string expected;  // POS REF ALT GT lines
  };
  const Case cases[] = {
      {"one SNP", {{{1000, 1, snp}}, {}}, {}, "1001 " + ref.substr(1000, 1) + " " + snp + " 0/1\n"},
      {"a SNP and a 3-base deletion at one site",
       {{{1000, 1, snp}}, {{1000, 4, ref.substr(1000, 1)}}},
       {},
       "1001 " + ref.substr(1000, 4) + " " + ref.substr(1000, 1) + "," + snp + ref.substr(1001, 3) + " 1/2\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bam = dir.file("reads.bam");
    ASSERT_TRUE(samrun::write_bam(bam, hand_reads(ref, c.haplotypes)));
    const std::string out = dir.file("golden" + std::to_string(n++) + ".vcf");
    std::vector<std::string> algo = c.algo;
    algo.push_back(out);
    ProcessResult r = haprun::run_haplotyper(dir, {"-t", "2"}, algo, true, true, {}, "Ferrovan");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(out)), c.expected);
  }
  // One ALT allowed: the better-supported of the two is kept alone.
  const std::string one = dir.file("one_alt.vcf");
  ASSERT_EQ(haprun::run_haplotyper(dir, {}, {"--max_alt_alleles", "1", one}, true, true, {}, "Ferrovan").status, 0);
  const std::string alts = shell_out("bcftools query -f '%ALT\\n' " + q(one));
  EXPECT_EQ(std::count(alts.begin(), alts.end(), ','), 0) << alts;
  // Two heterozygous SNPs 30 bases apart share one phase set, named after
  // the first; PGT tells whether they sit on one haplotype or on both.
  const std::string snp2(1, ref[1030] == 'A' ? 'C' : 'A');
  const std::string id = "1001_" + ref.substr(1000, 1) + "_" + snp;
  const std::string first = "1001 " + ref.substr(1000, 1) + " " + snp + " 0/1 0|1 " + id + "\n";
  const std::string second = "1031 " + ref.substr(1030, 1) + " " + snp2 + " 0/1 ";
  const Case phasing[] = {
      {"one haplotype", {{{1000, 1, snp}, {1030, 1, snp2}}, {}}, {}, first + second + "0|1 " + id + "\n"},
      {"both haplotypes", {{{1000, 1, snp}}, {{1030, 1, snp2}}}, {}, first + second + "1|0 " + id + "\n"},
  };
  for (const Case& c : phasing) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), hand_reads(ref, c.haplotypes)));
    const std::string out = dir.file("phased" + std::to_string(n++) + ".vcf");
    ASSERT_EQ(haprun::run_haplotyper(dir, {}, {out}, true, true, {}, "Ferrovan").status, 0);
    EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT [%GT %PGT %PID]\\n' " + q(out)), c.expected);
  }
}

// Reads of a reference haplotype and of a junction haplotype whose bases
// beyond the junction come from elsewhere: the junction reads aligned as
// the reference part with the rest soft-clipped, after the junction
// (after = true) or before it. With `snpAtAnchor` the reference
// haplotype's anchor base is changed as well.
std::string junction_reads(const std::string& ref, const std::string& other, int junction, bool after,
                           bool snpAtAnchor) {
  std::string refHap = ref;
  const int anchor = after ? junction - 1 : junction;
  if (snpAtAnchor) refHap[anchor] = ref[anchor] == 'A' ? 'C' : 'A';
  // The junction haplotype in reference coordinates: the reference on one
  // side of the junction, `other` on the other.
  const std::string donor = after ? ref.substr(0, junction) + other
                                  : other + ref.substr(junction);
  const int shift = after ? 0 : static_cast<int>(other.size()) - junction;  // donor index - reference index
  std::vector<std::pair<int, std::string>> lines;
  int n = 0;
  auto line = [&](int pos, const std::string& cigar, const std::string& seq) {
    lines.emplace_back(pos, "r" + std::to_string(n++) + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar +
                                "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), 'I') + "\tRG:Z:g\n");
  };
  for (int start = junction - 200; start < junction + 100; start += 5) {
    line(start, "100M", refHap.substr(start, 100));
    const int d = start + shift;  // the read's first base in the donor
    const std::string seq = donor.substr(d, 100);
    if (after) {
      const int aligned = junction - start;
      if (aligned >= 100) line(start, "100M", seq);
      else if (aligned >= 20) line(start, std::to_string(aligned) + "M" + std::to_string(100 - aligned) + "S", seq);
    } else {
      const int clipped = junction - start;
      if (clipped <= 0) line(start, "100M", seq);
      else if (clipped <= 80)
        line(junction, std::to_string(clipped) + "S" + std::to_string(100 - clipped) + "M", seq);
    }
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(ref.size()) +
                    "\n@RG\tID:g\tSM:s\n";
  for (const auto& l : lines) sam += l.second;
  return sam;
}

// Breakends from soft-clipped haplotypes: one record per junction, the clip
// written with "." on the unknown side and the anchor base on the
// reference side, SVTYPE BND and BNDHAP as the haplotype's aligned bases
// and CIGAR; a SNP at the same site gets an empty BNDHAP. Without bnd in
// --var_type the junction is not called.
TEST(FerrovanBreakends, SoftClipAllelesWithTheirHaplotype) {
  TempDir dir;
  const std::string ref = samrun::bases(3000, 31), other = samrun::bases(600, 47);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  const int junction = 1500;
  struct Case {
    const char* name;
    bool after;
    bool snp;
  };
  const Case cases[] = {{"clip after the junction", true, false},
                        {"clip before the junction", false, false},
                        {"a SNP at the anchor too", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), junction_reads(ref, other, junction, c.after, c.snp)));
    const std::string out = dir.file("bnd" + std::to_string(n++) + ".vcf");
    ProcessResult r =
        haprun::run_haplotyper(dir, {}, {"--var_type", "snp,indel,bnd", out}, true, true, {}, "Ferrovan");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = shell_out("bcftools view -h " + q(out));
    EXPECT_NE(header.find("##INFO=<ID=SVTYPE,Number=1,Type=String"), std::string::npos);
    EXPECT_NE(header.find("##INFO=<ID=BNDHAP,Number=A,Type=String"), std::string::npos);
    const std::string rows = shell_out("bcftools query -f '%POS\\t%REF\\t%ALT\\t%INFO/SVTYPE\\t%INFO/BNDHAP\\n' " + q(out));
    std::vector<std::string> f;
    std::istringstream cells(rows.substr(0, rows.find('\n')));
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    ASSERT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
    ASSERT_EQ(f.size(), 5u) << rows;
    const int anchor = c.after ? junction - 1 : junction;
    EXPECT_EQ(f[0], std::to_string(anchor + 1));
    EXPECT_EQ(f[1], ref.substr(anchor, 1));
    EXPECT_EQ(f[3], "BND");
    // The breakend ALT and its BNDHAP value; the SNP's value is empty.
    std::string alt = f[2], bndhap = f[4];
    if (c.snp) {
      const size_t comma = alt.find(','), valueComma = bndhap.find(',');
      ASSERT_NE(comma, std::string::npos) << rows;
      ASSERT_NE(valueComma, std::string::npos) << rows;
      const bool snpFirst = comma == 1;
      const std::string snp = snpFirst ? alt.substr(0, 1) : alt.substr(comma + 1);
      EXPECT_EQ(snp, std::string(1, ref[anchor] == 'A' ? 'C' : 'A'));
      EXPECT_EQ(snpFirst ? bndhap.substr(0, valueComma) : bndhap.substr(valueComma + 1), "") << rows;
      alt = snpFirst ? alt.substr(comma + 1) : alt.substr(0, comma);
      bndhap = snpFirst ? bndhap.substr(valueComma + 1) : bndhap.substr(0, valueComma);
    }
    ASSERT_GE(alt.size(), 3u) << rows;
    const size_t bar = bndhap.find('|');
    ASSERT_NE(bar, std::string::npos) << rows;
    const std::string bases = bndhap.substr(0, bar), cigar = bndhap.substr(bar + 1);
    const size_t clip = alt.size() - 2;
    if (c.after) {
      EXPECT_EQ(alt.front(), ref[anchor]);
      EXPECT_EQ(alt.back(), '.');
      EXPECT_EQ(alt.substr(1, clip), other.substr(0, clip));
      // The aligned bases end at the anchor; the clip follows them.
      EXPECT_EQ(bases, ref.substr(anchor + 1 - bases.size(), bases.size()));
      EXPECT_EQ(cigar, std::to_string(bases.size()) + "M" + std::to_string(clip) + "S");
    } else {
      EXPECT_EQ(alt.front(), '.');
      EXPECT_EQ(alt.back(), ref[anchor]);
      EXPECT_EQ(alt.substr(1, clip), other.substr(other.size() - clip));
      EXPECT_EQ(bases, ref.substr(anchor, bases.size()));
      EXPECT_EQ(cigar, std::to_string(clip) + "S" + std::to_string(bases.size()) + "M");
    }
  }
  // The default variant types leave the junction out.
  const std::string plain = dir.file("no_bnd.vcf");
  ASSERT_EQ(haprun::run_haplotyper(dir, {}, {plain}, true, true, {}, "Ferrovan").status, 0);
  EXPECT_EQ(shell_out("bcftools view -H " + q(plain) + " | grep -c SVTYPE || true"), "0\n");
}

TEST_F(FerrovanDriver, VariantTypesChooseTheEventsCalled) {
  struct Case {
    const char* types;
    bool snps, indels;
  };
  for (const Case c : {Case{"snp", true, false}, Case{"indel", false, true}, Case{"snp,indel", true, true}}) {
    SCOPED_TRACE(c.types);
    const std::string out = dir->file(std::string("types_") + c.types + ".vcf");
    ASSERT_EQ(run({"-t", "2"}, {"--var_type", c.types, out}).status, 0);
    std::string want;
    for (const std::string& line : planted(*dir)) {
      std::istringstream cols(line);
      std::string pos, ref, alt;
      cols >> pos >> ref >> alt;
      const bool snp = ref.size() == 1 && alt.size() == 1;
      if (snp ? c.snps : c.indels) want += line + "\n";
    }
    EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(out)), want);
  }
}

// Intervals past the contig's end: the stretch there has no reference
// bases, and gets no blocks built from another stretch's bases.
TEST_F(FerrovanDriver, AGvcfIntervalPastTheContigEndKeepsToTheContig) {
  const std::string out = dir->file("past_end.g.vcf.gz");
  ProcessResult r = run({"-t", "2", "--interval", "chr1:5801-6400"}, {"--emit_mode", "gvcf", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lines = shell_out("bcftools query -f '%POS %END\\n' " + q(out));
  std::istringstream in(lines);
  long next = 5801;
  for (std::string line; std::getline(in, line);) {
    std::istringstream cols(line);
    long pos = 0, end = 0;
    cols >> pos >> end;
    EXPECT_EQ(pos, next) << lines;
    next = end + 1;
  }
  EXPECT_EQ(next, 6001) << lines;
  ProcessResult norm = run_shell("bcftools norm -c e -f " + q(dir->file("ref.fa")) + " " + q(out) + " > /dev/null");
  EXPECT_EQ(norm.status, 0) << norm.err;
}

TEST_F(FerrovanDriver, TheBundledExampleRunsToAGvcfCoveringEveryBase) {
  const std::string src = QM_SOURCE_DIR;
  const std::string out = dir->file("example.g.vcf.gz");
  ProcessResult r = run_process({QM_DRIVER_PATH, "-t", "2", "-r", src + "/examples/ref.fa", "-i",
                                 src + "/examples/reads.bam", "--algo", "Ferrovan", "--emit_mode", "gvcf", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, int64_t> lengths;
  std::istringstream fai(read_file(src + "/examples/ref.fa.fai"));
  for (std::string line; std::getline(fai, line);) {
    std::istringstream cols(line);
    std::string name;
    int64_t length = 0;
    cols >> name >> length;
    lengths[name] = length;
  }
  EXPECT_EQ(gvcf_chain_error(shell_out("bgzip -dc " + q(out)), lengths), "");
  EXPECT_NE(shell_out("bcftools view -H -i 'ALT!=\"<NON_REF>\"' " + q(out) + " | wc -l"), "0\n");
  EXPECT_EQ(run_shell("tabix -l " + q(out)).status, 0);
}

TEST_F(FerrovanDriver, PlantedVariantsAreCalledAlikeWhateverTheThreadsAndChunks) {
  struct Case {
    std::vector<std::string> driver, algo;
  };
  const Case cases[] = {{{"-t", "1"}, {}},
                        {{"-t", "2"}, {}},
                        {{"-t", "8"}, {}},
                        {{"-t", "8"}, {"--phmm_chunk_size", "1"}},
                        {{"-t", "8"}, {"--phmm_chunk_size", "0"}}};
  std::string reference;
  int n = 0;
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.driver) words += w + " ";
    for (const std::string& w : c.algo) words += w + " ";
    SCOPED_TRACE(words);
    const std::string out = dir->file("calls" + std::to_string(n++) + ".vcf.gz");
    std::vector<std::string> algo = c.algo;
    algo.push_back(out);
    ProcessResult r = run(c.driver, algo);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = without_command_line(shell_out("bgzip -dc " + q(out)));
    if (reference.empty()) {
      reference = text;
      const std::string calls = shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(out));
      std::string want;
      for (const std::string& line : planted(*dir)) want += line + "\n";
      EXPECT_EQ(calls, want);
    }
    EXPECT_EQ(text, reference);
    haprun::expect_peers_accept(*dir, out, dir->file("ref.fa"));
  }
}

TEST_F(FerrovanDriver, SmallShardsKeepRecordsUniqueAndInOrder) {
  const std::string whole = dir->file("whole.vcf");
  ASSERT_EQ(run({"-t", "4"}, {whole}).status, 0);
  const std::string expected = shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(whole));
  // Seams next to, on and across the planted variants (1000, 2000, ...).
  for (const char* size : {"700", "999", "1000", "1001", "1500"}) {
    SCOPED_TRACE(size);
    const std::string out = dir->file(std::string("shards") + size + ".vcf");
    ProcessResult r = run({"-t", "4", "--traverse_param", size}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(out));
    haprun::expect_unique_and_ordered(calls);
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(FerrovanDriver, GvcfCoversEveryBaseOnceAndEndsVariantsWithNonRef) {
  const std::map<std::string, int64_t> lengths{{"chr1", 6000}};
  std::string reference;
  struct Case {
    std::vector<std::string> driver;
  };
  const Case cases[] = {{{"-t", "1"}}, {{"-t", "2"}}, {{"-t", "8"}}, {{"-t", "4", "--traverse_param", "999"}},
                        {{"-t", "4", "--traverse_param", "1001/100"}}};
  int n = 0;
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.driver) words += w + " ";
    SCOPED_TRACE(words);
    const std::string out = dir->file("g" + std::to_string(n++) + ".g.vcf.gz");
    ProcessResult r = run(c.driver, {"--emit_mode", "gvcf", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = shell_out("bgzip -dc " + q(out));
    EXPECT_EQ(gvcf_chain_error(text, lengths), "");
    if (c.driver.size() == 2) {
      if (reference.empty()) reference = without_command_line(text);
      EXPECT_EQ(without_command_line(text), reference);
    }
    ProcessResult norm = run_shell("bcftools norm -c e -f " + q(dir->file("ref.fa")) + " " + q(out) + " > /dev/null");
    EXPECT_EQ(norm.status, 0) << norm.err;
  }
  // Every variant record ends in <NON_REF> and has a PL per diploid genotype.
  const std::string variants =
      shell_out("bcftools query -i 'ALT!=\"<NON_REF>\"' -f '%POS %ALT [%PL]\\n' " + q(dir->file("g0.g.vcf.gz")));
  std::istringstream in(variants);
  int records = 0;
  for (std::string line; std::getline(in, line); ++records) {
    std::istringstream cols(line);
    std::string pos, alts, pls;
    cols >> pos >> alts >> pls;
    EXPECT_EQ(alts.size() >= 9 ? alts.substr(alts.size() - 9) : alts, "<NON_REF>") << line;
    const long a = std::count(alts.begin(), alts.end(), ',') + 1;
    EXPECT_EQ(std::count(pls.begin(), pls.end(), ',') + 1, (a + 1) * (a + 2) / 2) << line;
  }
  EXPECT_EQ(records, static_cast<int>(planted(*dir).size())) << variants;
}

TEST_F(FerrovanDriver, HaplotypeBamHoldsTaggedRecordsAlikeWhateverTheThreads) {
  std::string reference;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads);
    const std::string bam = dir->file(std::string("h") + threads + ".bam");
    ProcessResult r = run({"-t", threads}, {"--bam_output", bam, dir->file(std::string("hb") + threads + ".vcf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell("samtools quickcheck " + q(bam)).status, 0);
    const std::string header = shell_out("samtools view -H " + q(bam));
    EXPECT_NE(header.find("@PG\tID:quillmar-Ferrovan\tCL:"), std::string::npos) << header;
    EXPECT_NE(header.find("SO:coordinate"), std::string::npos) << header;
    const std::string records = shell_out("samtools view " + q(bam));
    std::istringstream in(records);
    int haplotypes = 0, reads = 0;
    for (std::string line; std::getline(in, line);) {
      EXPECT_NE(line.find("\tZH:Z:"), std::string::npos) << line;
      if (line.rfind("HAPLOTYPE\t", 0) == 0) {
        ++haplotypes;
      } else {
        ++reads;
        EXPECT_NE(line.find("\tZR:Z:"), std::string::npos) << line;
      }
    }
    EXPECT_GE(haplotypes, 10);
    EXPECT_GT(reads, 100);
    // Our index answers as samtools' own index of the same file.
    const std::string copy = dir->file("hcopy.bam");
    shell_out("cp " + q(bam) + " " + q(copy) + " && samtools index " + q(copy));
    EXPECT_EQ(shell_out("samtools view " + q(bam) + " chr1:1990-3010 | md5sum"),
              shell_out("samtools view " + q(copy) + " chr1:1990-3010 | md5sum"));
    if (reference.empty()) reference = records;
    EXPECT_EQ(records, reference);
  }
}

TEST_F(FerrovanDriver, PhasingAnnotationsOnlyWhenPhasing) {
  const std::string on = dir->file("phase_on.vcf"), off = dir->file("phase_off.vcf");
  ASSERT_EQ(run({}, {on}).status, 0);
  ASSERT_EQ(run({}, {"--phasing", "0", off}).status, 0);
  EXPECT_NE(shell_out("bcftools view -h " + q(on)).find("##FORMAT=<ID=PID,"), std::string::npos);
  const std::string offText = shell_out("bcftools view " + q(off));
  EXPECT_EQ(offText.find("PID"), std::string::npos);
  EXPECT_EQ(offText.find("PGT"), std::string::npos);
  EXPECT_EQ(shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(off)),
            shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(on)));
}

}  // namespace
