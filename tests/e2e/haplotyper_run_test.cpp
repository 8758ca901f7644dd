// `driver --algo Haplotyper` end to end: its usage, the messages and status
// of bad set-ups, the planted variants of a two-haplotype window called,
// outputs that do not depend on threads or the assembly queue and that
// bcftools and tabix accept, given alleles (also in another contig order
// than the reference), the dbSNP files other tools read, the assembler
// modes and the debug surfaces.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/haplotyper_run_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using haprun::shell_out;
using samrun::q;

class HaplotyperDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // SNPs and indels on one or both haplotypes of a 6 kb window, 30x.
    ProcessResult made = haprun::make_window(*dir,
                                             "--seed 3 --length 6000 --depth 30 --var 1:1000:snp --var 12:2000:snp"
                                             " --var 2:3000:del:3 --var 1:4000:ins:2 --var 12:5000:del:1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { delete dir; }

  static std::string ref() { return dir->file("ref.fa"); }
  static std::string bam() { return dir->file("reads.bam"); }

  // driver DRIVER_WORDS [-r REF] [-i BAM] --algo Haplotyper ALGO_WORDS
  static ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                           bool withRef = true, bool withBam = true,
                           const std::map<std::string, std::string>& env = {}) {
    return haprun::run_haplotyper(*dir, driverWords, algoWords, withRef, withBam, env);
  }

  static TempDir* dir;
};
TempDir* HaplotyperDriver::dir = nullptr;

TEST_F(HaplotyperDriver, HelpPrintsTheUsageAndTheVisibleOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "Haplotyper"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for Haplotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                       "         --algo Haplotyper [algo_options] output.vcf[.gz]\n\nOptions for Haplotyper:\n"),
            std::string::npos)
      << r.err;
  for (const char* shown : {"--annotation", "--dbsnp", "--call_conf", "--emit_conf", "--emit_mode", "--given",
                            "--gq_bands", "--min_base_qual", "--pcr_indel_model", "--phasing", "--ploidy",
                            "--prune_factor", "--trim_soft_clip", "Emit mode: variant, confident, all or gvcf"})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"--kmer_sizes", "--phmm_param", "--merge", "--max_alt_alleles", "--assemble_mode",
                             "--bam_output", "--max_region_size", "--fg_min_depth", "--sample"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

TEST_F(HaplotyperDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.vcf.gz");
  std::string badGiven = dir->file("other.vcf");
  write_file(badGiven, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=99>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  ASSERT_EQ(run_shell("bgzip -f " + q(badGiven) + " && tabix -p vcf " + q(badGiven + ".gz")).status, 0);
  struct Case {
    std::vector<std::string> words;
    bool withRef, withBam;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus", out}, true, true, "Haplotyper: unknown option\n"},
      {{}, true, true, "Haplotyper: missing output file\n"},
      {{out, out + "2"}, true, true, "Haplotyper: extra argument after output\n"},
      {{"--emit_mode", "X", out}, true, true, "Haplotyper: unknown emit mode X\n"},
      {{"--genotype_model", "X", out}, true, true, "Haplotyper: unknown genotype model X\n"},
      {{"--ploidy", "0", out}, true, true, "Haplotyper: invalid ploidy 0\n"},
      {{"--min_base_qual", "256", out}, true, true, "Haplotyper: invalid min_base_qual 256\n"},
      {{"--min_base_qual", "-1", out}, true, true, "Haplotyper: invalid min_base_qual -1\n"},
      {{"--min_map_qual", "-1", out}, true, true, "Haplotyper: invalid min_map_qual -1\n"},
      {{"--fg_min_base_qual", "300", out}, true, true, "Haplotyper: invalid fg_min_base_qual 300\n"},
      {{"--max_alt_alleles", "-1", out}, true, true, "Haplotyper: invalid max_alt_alleles -1\n"},
      {{"--kmer_sizes", "1x", out}, true, true, "Haplotyper: kmer size list 1x\n"},
      {{"--kmer_sizes", "+1x", out}, true, true, "Haplotyper: kmer size list 1x\n"},
      {{"--kmer_sizes", "", out}, true, true, "Haplotyper: kmer size list \n"},
      {{"--max_region_size", "0", out}, true, true, "Haplotyper: invalid max_region_size 0\n"},
      {{"--resample_read_len", "0", out}, true, true, "Haplotyper: invalid resample_read_len 0\n"},
      {{"--pcr_indel_model", "foo", out}, true, true, "Haplotyper: invalid PCR indel model foo\n"},
      {{"--phmm_param", "a=", out}, true, true, "Haplotyper: invalid phmm_param format a=\n"},
      {{"--phmm_param", "indelGOP=300", out}, true, true, "Haplotyper: invalid phmm_param settings indelGOP=300\n"},
      {{"--phmm_param", "gapPenalty=3", out}, true, true, "Haplotyper: invalid phmm_param settings gapPenalty=3\n"},
      {{"--emit_mode", "gvcf", "--given", badGiven + ".gz", out}, true, true,
       "Haplotyper: cannot specify a given vcf in gvcf emit mode\n"},
      {{"--emit_mode", "GVCF", "--ploidy", "1", "--phasing", "1", out}, true, true,
       "Haplotyper: phasing is only support for diploid samples\n"},
      {{"--sample", "sample1,sample1", out}, true, true,
       "Haplotyper: sample name sample1 is already specified\nHaplotyper: invalid sample list\n"},
      {{"--sample", "nobody", out}, true, true,
       "Haplotyper: sample name nobody is not in input\nHaplotyper: invalid sample list\n"},
      {{"--merge", out}, false, false, "Haplotyper: no partial files for merge\n"},
      {{"--merge", out, out + "2"}, true, true, "Haplotyper: --merge must not have input reference or bam files\n"},
      {{out}, false, true, "Error: Haplotyper: Missing reference\n"},
      {{out}, false, false, "Error: Haplotyper: Missing reference and bam input\n"},
      {{out}, true, false, "Error: Haplotyper: Missing bam input\n"},
      {{"--given", badGiven + ".gz", out}, true, true,
       "Haplotyper: contigs in vcf " + badGiven + ".gz are not compatible with the reference\n"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    ProcessResult r = run({}, c.words, c.withRef, c.withBam);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(HaplotyperDriver, PlantedVariantsAreCalledAlikeWhateverTheThreads) {
  std::string reference;
  struct Case {
    std::vector<std::string> driver, algo;
  };
  const Case cases[] = {
      {{"-t", "1"}, {}}, {{"-t", "2"}, {}}, {{"-t", "8"}, {}}, {{"-t", "8"}, {"--assemble_qlen", "0"}}};
  int n = 0;
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.driver) words += w + " ";
    for (const std::string& w : c.algo) words += w + " ";
    SCOPED_TRACE(words);
    const std::string out = dir->file("run" + std::to_string(n++) + ".vcf.gz");
    std::vector<std::string> algo = c.algo;
    algo.push_back(out);
    ProcessResult r = run(c.driver, algo);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = without_command_line(shell_out("bgzip -dc " + q(out)));
    if (reference.empty()) {
      reference = text;
      const std::string calls = shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " + q(out));
      const std::string truth = shell_out("bcftools query -f '%POS %REF %ALT [%GT]\\n' " +
                                          q(dir->file("truth.vcf")));
      // Every planted change with its genotype, phase aside.
      std::istringstream want(truth);
      std::string line;
      while (std::getline(want, line)) {
        for (char& ch : line)
          if (ch == '|') ch = '/';
        if (line.size() > 3 && line.compare(line.size() - 3, 3, "1/0") == 0) line.replace(line.size() - 3, 3, "0/1");
        EXPECT_NE(calls.find(line + "\n"), std::string::npos) << line << "\n" << calls;
      }
    }
    EXPECT_EQ(text, reference);
    haprun::expect_peers_accept(*dir, out, ref());
  }
}

TEST_F(HaplotyperDriver, SmallShardsKeepRecordsUniqueAndInOrder) {
  const std::string whole = dir->file("whole.vcf");
  ASSERT_EQ(run({"-t", "4"}, {whole}).status, 0);
  const std::string expected = without_command_line(read_file(whole));
  // Seams next to, on and across the planted variants (1000, 2000, 3000, ...):
  // every record as the one-shard run writes it.
  for (const char* size : {"700", "999", "1000", "1001", "1500"}) {
    SCOPED_TRACE(size);
    const std::string out = dir->file(std::string("shards") + size + ".vcf");
    ProcessResult r = run({"-t", "4", "--traverse_param", size}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    haprun::expect_unique_and_ordered(shell_out("bcftools query -f '%POS %REF %ALT\\n' " + q(out)));
    EXPECT_EQ(without_command_line(read_file(out)), expected);
  }
}

// The pieces of a scattered run, under -q, cut inside a run of activity:
// twenty-one SNPs 45 bases apart, alternating between the haplotypes, make
// one stretch that the pass over the whole contig cuts into four regions. A
// piece that starts inside the stretch must cut it, and read its regions, as
// that pass does, or its calls there change. The last piece crosses into a
// second contig (a copy of the stretch) and takes the reads without
// coordinates. Merged, the pieces give the one-process output.
TEST(HaplotyperPieces, PiecesStartingInsideARunOfActivityGiveTheWholeRunsCalls) {
  TempDir dir;
  std::string args = "--seed 7 --length 4000 --depth 30";
  for (int pos = 1500, k = 0; pos <= 2400; pos += 45, ++k) args += " --var " + std::to_string(k % 2 + 1) + ":" +
                                                                   std::to_string(pos) + ":snp";
  ProcessResult made = haprun::make_window(dir, args);
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string fa = dir.file("two.fa"), bam = dir.file("two.bam"), known = dir.file("known.vcf.gz"),
                    table = dir.file("two.qcal"), reads = q(dir.file("reads.bam"));
  shell_out("(cat " + q(dir.file("ref.fa")) + "; echo '>chrM'; samtools faidx " + q(dir.file("ref.fa")) +
            " chr1:1401-2600 | tail -n +2) > " + q(fa) + " && samtools faidx " + q(fa));
  // chrM holds the stretch's reads moved by 1400 bases; one read in fifty is
  // also written again without coordinates.
  shell_out("(samtools view -H " + reads + " | awk '/^@SQ/ {print; print \"@SQ\\tSN:chrM\\tLN:1200\"; next} {print}';"
            " samtools view " + reads + "; samtools view " + reads +
            " | awk -v OFS='\\t' '$4 > 1400 && $4 <= 2450 && $8 > 1400 && $8 <= 2450"
            " {$3 = \"chrM\"; $4 -= 1400; $8 -= 1400; print}'; samtools view " + reads +
            " | awk -v OFS='\\t' 'NR % 50 == 0 {$1 = $1 \"_u\"; $2 = 4; $3 = \"*\"; $4 = 0; $5 = 0; $6 = \"*\";"
            " $7 = \"*\"; $8 = 0; $9 = 0; print}') | samtools sort -o " + q(bam) + " - && samtools index " + q(bam) +
            " && bgzip -c " + q(dir.file("truth.vcf")) + " > " + q(known) + " && tabix -p vcf " + q(known));
  ProcessResult qcal = run_process({QM_DRIVER_PATH, "-r", fa, "-i", bam, "--algo", "QualCal", "-k", known, table});
  ASSERT_EQ(qcal.status, 0) << qcal.err;
  // Runs with the regions' lines of the debug output: "#chr1:s-e R<reads> H<haplotypes>".
  const auto call = [&](const std::string& out, const std::vector<std::string>& shard) {
    std::vector<std::string> words{"-t", "2", "-r", fa, "-i", bam, "-q", table};
    words.insert(words.end(), shard.begin(), shard.end());
    ProcessResult r = haprun::run_haplotyper(dir, words, {out}, false, false, {{"dbgloc", "chr1:1-4000#1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> regions;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
      if (line.compare(0, 6, "#chr1:") == 0) regions[line.substr(0, line.find(' '))] = line;
    return regions;
  };
  const std::string whole = dir.file("whole.vcf.gz");
  const std::map<std::string, std::string> wholeRegions = call(whole, {});
  ASSERT_GE(wholeRegions.size(), 3u);
  std::vector<std::string> merge{QM_DRIVER_PATH, "--algo", "Haplotyper", "--merge", dir.file("merged.vcf.gz")};
  for (const char* shard : {"chr1:1-1800", "chr1:1801-2000", "chr1:2001-4000,chrM:1-1200,NO_COOR"}) {
    SCOPED_TRACE(shard);
    merge.push_back(dir.file("piece" + std::to_string(merge.size()) + ".vcf.gz"));
    // Every region the piece genotypes is one of the whole run's, with its reads.
    for (const auto& [name, line] : call(merge.back(), {"--shard", shard})) {
      auto it = wholeRegions.find(name);
      EXPECT_TRUE(it != wholeRegions.end() && it->second == line) << line;
    }
  }
  ProcessResult merged = run_process(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  const std::string want = without_command_line(shell_out("bgzip -dc " + q(whole)));
  EXPECT_EQ(without_command_line(shell_out("bgzip -dc " + q(dir.file("merged.vcf.gz")))), want);
  EXPECT_NE(want.find("\nchrM\t"), std::string::npos);
  EXPECT_NE(want.find("\nchr1\t2040\t"), std::string::npos);
}

TEST_F(HaplotyperDriver, HeaderLeavesOutMQ0UnlessAsked) {
  const std::string plain = dir->file("hdr.vcf"), asked = dir->file("hdr_mq0.vcf");
  ASSERT_EQ(run({}, {plain}).status, 0);
  ASSERT_EQ(run({}, {"--annotation", "MQ0", asked}).status, 0);
  const std::string h1 = shell_out("bcftools view -h " + q(plain));
  const std::string h2 = shell_out("bcftools view -h " + q(asked));
  EXPECT_EQ(h1.find("##INFO=<ID=MQ0,"), std::string::npos);
  EXPECT_NE(h2.find("##INFO=<ID=MQ0,"), std::string::npos);
  for (const char* id : {"AC", "AF", "AN", "DP", "MQ", "QD", "FS", "SOR"})
    EXPECT_NE(h1.find(std::string("##INFO=<ID=") + id + ","), std::string::npos) << id;
}

TEST_F(HaplotyperDriver, EveryAssemblerModeRuns) {
  for (const char* mode : {"0", "2", "3", "4", "9"}) {
    SCOPED_TRACE(mode);
    const std::string out = dir->file(std::string("mode") + mode + ".vcf");
    ProcessResult r = run({"-t", "2"}, {"--assemble_mode", mode, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The homozygous SNP is found by every assembler.
    EXPECT_NE(shell_out("bcftools query -f '%POS [%GT]\\n' " + q(out)).find("2000 1/1\n"), std::string::npos);
  }
}

TEST_F(HaplotyperDriver, GivenAllelesAreCalledOnlyAtUsableSites) {
  // Two planted sites; the first one's FILTER is not usable.
  const std::string truth = dir->file("truth.vcf"), given = dir->file("given.vcf");
  std::string text = shell_out("grep '^#' " + q(truth));
  text += shell_out("awk -F'\\t' 'BEGIN{OFS=\"\\t\"} $2==1000{$7=\"LowQual\"; print} $2==3000{print}' " + q(truth));
  write_file(given, text);
  ASSERT_EQ(run_shell("bgzip -f " + q(given) + " && tabix -f -p vcf " + q(given + ".gz")).status, 0);
  const std::string out = dir->file("given_out.vcf");
  ProcessResult r = run({}, {"--given", given + ".gz", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string calls = shell_out("bcftools query -f '%POS\\n' " + q(out));
  // The first record's FILTER became LowQual: only the second is called.
  EXPECT_EQ(calls, "3000\n");

  // A REF that is not the reference's base is not a site to drop quietly.
  text = shell_out("grep '^#' " + q(truth));
  text += shell_out("awk -F'\\t' 'BEGIN{OFS=\"\\t\"} $2==3000{$4=(substr($4,1,1)==\"A\"?\"C\":\"A\"); print}' " + q(truth));
  write_file(given, text);
  ASSERT_EQ(run_shell("bgzip -f " + q(given) + " && tabix -f -p vcf " + q(given + ".gz")).status, 0);
  r = run({}, {"--given", given + ".gz", out});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find(" of the given site chr1:3000 does not match the reference\n"), std::string::npos) << r.err;
}

// Given alleles whose header lists the contigs in another order than the
// reference, and a reference in another order than their header.
TEST(HaplotyperGiven, AHeaderOrAReferenceInAnotherContigOrderGivesTheSameCalls) {
  TempDir own;
  contigorder::expect_given_in_any_contig_order(own, "Haplotyper");
}

// A dbSNP file lends its IDs to the calls at its sites, and nothing else of
// it is read: the files other tools read are read whatever their QUAL,
// FILTER, INFO and sample columns hold (keys named freely, in any version;
// the FORMAT '.' a removed last FORMAT field leaves; negative QUALs; the
// conformance files' GT on ALT '.' and Flag given a value; GATK's
// allele-specific values; bcftools' AC=0 on ALT '.' and counts off by the
// allele count; a list under Number=1), and a whole bgzip file whose last
// line has no newline; a record whose REF or ALT holds ambiguity codes
// matches no call and is skipped, with one warning for them all.
TEST_F(HaplotyperDriver, DbsnpFilesOtherToolsReadLendTheirIds) {
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools is needed";
  const std::string truth = dir->file("truth.vcf"), dbsnp = dir->file("known.vcf.gz"), out = dir->file("ids.vcf");
  // The planted SNPs as "chr1 POS ID REF ALT".
  auto snp = [&](int pos) {
    return "chr1\t" + std::to_string(pos) + "\trs" + std::to_string(pos) + "\t" +
           shell_out("awk -F'\\t' '$2==" + std::to_string(pos) + "{printf \"%s\\t%s\", $4, $5}' " + q(truth));
  };
  const std::string keys = "##INFO=<ID=AF-afr,Number=A,Type=Float,Description=\"f\">\n"
                           "##INFO=<ID=AC-non_neuro-nfe-XX,Number=A,Type=Integer,Description=\"c\">\n"
                           "##INFO=<ID=GERP++_RS,Number=1,Type=Float,Description=\"g\">\n"
                           "##INFO=<ID=1000Gp3_AF,Number=A,Type=Float,Description=\"k\">\n";
  // The window's contig (bcftools writes no record on a contig the header lacks).
  const std::string sites = "##contig=<ID=chr1,length=6000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const std::string samples = "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
                              "##FORMAT=<ID=AD-F,Number=R,Type=Integer,Description=\"a\">\n" +
                              sites.substr(0, sites.size() - 1) + "\tFORMAT\tS\n";
  const std::string info = "\t.\tPASS\tAF-afr=0.25;AC-non_neuro-nfe-XX=3;GERP++_RS=-1.5;1000Gp3_AF=0.1\n";
  const std::string none = "\t.\t.\t.\n";
  // Sample columns whose values the header defines.
  auto defined = [&](const std::string& defs, const std::string& names) {
    return "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
           "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
           "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"p\">\n" +
           defs + sites.substr(0, sites.size() - 1) + "\tFORMAT\t" + names + "\n";
  };
  // The records of the conformance files that must be read: a GT 0|1 on
  // ALT '.', a Flag written DB=0.
  auto conformance = [&](const std::string& version) {
    return "##fileformat=" + version + "\n" +
           defined("##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP\">\n", "S") +
           "chr1\t500\trs500\tA\t.\t.\t.\t.\tGT\t0|1\n" + snp(1000) + "\t.\t.\tDB=0\tGT\t0|1\n" + snp(2000) +
           "\t.\tPASS\t.\tGT\t1|1\n";
  };
  const std::string allele = "##INFO=<ID=AS_QD,Number=1,Type=Float,Description=\"q\">\n"
                             "##INFO=<ID=AS_RAW_MQ,Number=1,Type=Float,Description=\"m\">\n";
  struct Case {
    const char* name;
    std::string text;
    std::string error;    // the run's refusal; empty: the IDs are copied
    std::string warning;  // the one warning of the run, if any
    const char* edit = nullptr;  // a bcftools command that rewrites the file first
    bool finalNewline = true;    // false: the last line ends the bgzip file without one
  } cases[] = {
      {"gnomAD and annotation keys in a VCFv4.2 file",
       "##fileformat=VCFv4.2\n" + keys + sites + snp(1000) + info + snp(2000) + info, "", ""},
      {"a FORMAT key with '-' in a VCFv4.1 file",
       "##fileformat=VCFv4.1\n" + samples + snp(1000) + "\t.\t.\t.\tGT:AD-F\t0/1:3,4\n" + snp(2000) +
           "\t.\t.\t.\tGT:AD-F\t1/1:0,7\n",
       "", ""},
      {"FORMAT '.' once bcftools removed its last field",
       "##fileformat=VCFv4.2\n" + samples + snp(1000) + "\t.\t.\t.\tGT\t0/1\n" + snp(2000) + "\t.\t.\t.\tGT\t1/1\n",
       "", "", "bcftools annotate -x FORMAT/GT"},
      {"negative QUALs",
       "##fileformat=VCFv4.2\n" + sites + snp(1000) + "\t-12.5\t.\t.\n" + snp(2000) + "\t-0.3\t.\t.\n", "", ""},
      {"ambiguity codes in REF",
       "##fileformat=VCFv4.2\n" + sites + "chr1\t500\trs500\tM\tA" + none + snp(1000) + none +
           "chr1\t1500\trs1500\tR\tG" + none + snp(2000) + none + "chr1\t2500\trs2500\tY\tT,C" + none,
       "",
       "Warning: Skipped 3 records of the vcf file " + dbsnp +
           " whose REF or ALT no call can match; the first is chr1:500 (REF holds a character other than A, C, G, "
           "T and N)\n"},
      {"the gnomAD keys in a VCFv4.3 file",
       "##fileformat=VCFv4.3\n" + keys + sites + snp(1000) + info + snp(2000) + info, "", ""},
      {"a conformance file of VCFv4.1", conformance("VCFv4.1"), "", ""},
      {"a conformance file of VCFv4.2", conformance("VCFv4.2"), "", ""},
      {"a conformance file of VCFv4.3", conformance("VCFv4.3"), "", ""},
      {"joint calls with AS_QD per allele under Number=1 and AS_RAW_MQ under Type=Float",
       "##fileformat=VCFv4.2\n" + allele + defined("", "S1\tS2") + snp(1000) +
           "\t523.77\t.\tAS_QD=12.5,3.1;AS_RAW_MQ=7200.00|214229.00|0.00\tGT:AD:PL\t0/1:10,12:300,0,280\t"
           "0/0:20,0:0,60,900\n" +
           snp(2000) + "\t611.2\tPASS\tAS_QD=20.1\tGT:AD:PL\t1/1:0,15:600,45,0\t0/1:9,8:200,0,220\n",
       "", ""},
      {"a gVCF with allele-specific annotations",
       "##fileformat=VCFv4.2\n" + allele + "##INFO=<ID=END,Number=1,Type=Integer,Description=\"e\">\n" +
           defined("", "S") + "chr1\t1\t.\tN\t<NON_REF>\t.\t.\tEND=999\tGT:AD:PL\t0/0:20:0,60,900\n" + snp(1000) +
           ",<NON_REF>\t300.7\t.\tAS_RAW_MQ=7200.00|214229.00|0.00\tGT:AD:PL\t0/1:10,12:300,0,280\n" + snp(2000) +
           ",<NON_REF>\t600.1\t.\tAS_RAW_MQ=0.00|52100.00|0.00\tGT:AD:PL\t1/1:0,15,0:600,45,0,600,45,600\n",
       "", ""},
      {"bcftools' AC=0 on ALT '.' and AD and PL counts off by the allele count",
       "##fileformat=VCFv4.2\n##INFO=<ID=AC,Number=A,Type=Integer,Description=\"c\">\n" + defined("", "S") +
           "chr1\t500\trs500\tA\t.\t.\t.\tAC=0\tGT:AD:PL\t0/0:12:0\n" + snp(1000) +
           "\t50\t.\tAC=1\tGT:AD:PL\t0/1:10,12,0:300,0,280\n" + snp(2000) + "\t60\t.\tAC=2\tGT:AD:PL\t1/1:0,15:600,45\n",
       "", ""},
      {"Picard's list under Number=1",
       "##fileformat=VCFv4.1\n##INFO=<ID=MLEAC,Number=1,Type=Integer,Description=\"c\">\n" + sites + snp(1000) +
           "\t.\t.\tMLEAC=1,2\n" + snp(2000) + "\t.\t.\tMLEAC=2\n",
       "", ""},
      {"a whole bgzip file whose last line has no newline",
       "##fileformat=VCFv4.2\n" + sites + snp(1000) + none + snp(2000) + none, "", "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = dir->file("known.vcf");
    write_file(plain, c.finalNewline ? c.text : c.text.substr(0, c.text.size() - 1));
    ASSERT_EQ(run_shell(c.edit ? std::string(c.edit) + " -Oz -o " + q(dbsnp) + " " + q(plain)
                               : "bgzip -c " + q(plain) + " > " + q(dbsnp))
                  .status,
              0);
    ASSERT_EQ(run_shell("tabix -f -p vcf " + q(dbsnp)).status, 0);
    if (c.edit) {
      // What the file shows: the FORMAT and sample columns left as '.'.
      EXPECT_EQ(shell_out("bcftools view -H " + q(dbsnp) + " | cut -f 9-"), ".\t.\n.\t.\n");
    }
    ProcessResult r = run({}, {"--dbsnp", dbsnp, out});
    if (!c.error.empty()) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) continue;
    const std::string ids = shell_out("bcftools query -i 'POS=1000 || POS=2000' -f '%POS %ID %INFO/DB\\n' " + q(out));
    EXPECT_EQ(ids, "1000 rs1000 1\n2000 rs2000 1\n");
    const size_t at = r.err.find("Warning: Skipped ");
    if (c.warning.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.err;
    } else {
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(at, r.err.find(c.warning)) << r.err;
    }
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find("Warning: Skipped ", at + 1), std::string::npos) << "said twice\n" << r.err;
    }
  }
}

TEST_F(HaplotyperDriver, DebugLocationsPrintTheirRegionsAndLeaveTheVariableAlone) {
  const std::string out = dir->file("dbg.vcf");
  ProcessResult r = run({"-t", "2"}, {out}, true, true, {{"dbgloc", "chr1:1990-2010#3"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("@chr1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nR0\t"), std::string::npos) << r.err;
  ProcessResult verbose = run({}, {dir->file("dbg8.vcf")}, true, true, {{"dbgloc", "chr1:1990-2010#4"}});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("extened active region chr1:"), std::string::npos) << verbose.err;
}

TEST_F(HaplotyperDriver, AssemblyMetricsArePrintedOnRequest) {
  ProcessResult r = run({}, {"--output_assemble_metric", dir->file("m.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"hist_org_hcnt : \n", "\ntot_cnt=", "hist_unmatched_read_ratio : \n", "hist_hcnt : \n",
                           "hist_poor_read_ratio : \n"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name << r.out;
  ProcessResult plain = run({}, {dir->file("m2.vcf")});
  EXPECT_EQ(plain.out.find("hist_org_hcnt"), std::string::npos);
}

}  // namespace
