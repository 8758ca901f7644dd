// `driver --algo ContaminationAssessment` end to end on hand-written reads
// and VCFs: its usage and set-up messages, which records make sites and
// which bases count there (golden base report), how runs without an
// estimate end (also beside a second algo), the outputs at every thread
// count and per category type, and a generated mix whose estimate must
// find the planted contamination.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/contamination/contamination_assessment_estimate.h"
#include "support/contig_order_check.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace {

using pileup::other_base;
using pileup::ReadSpec;

constexpr int kLength = 3000;
using contamination::kBaseReportHeader;
using contamination::kReportHeader;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ProcessResult driver(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                     const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv{QM_DRIVER_PATH};
  argv.insert(argv.end(), driverWords.begin(), driverWords.end());
  argv.insert(argv.end(), {"--algo", "ContaminationAssessment"});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  return run_process(argv, env);
}

class ContaminationAssessmentDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ref = new std::string(samrun::bases(kLength, 17));
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", *ref}}));
    std::string sam = pileup::sam_text(*ref, fixtureReads(), 2);
    // A second read group of sample s0.
    const std::string rg1 = "@RG\tID:rg1\tSM:s1\n";
    sam.insert(sam.find(rg1) + rg1.size(), "@RG\tID:rg2\tSM:s0\n");
    ASSERT_TRUE(samrun::write_bam(dir->file("reads.bam"), sam));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("pop.vcf.gz"), populationVcf()));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("geno.vcf.gz"), genotypeVcf("1/1")));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("het.vcf.gz"), genotypeVcf("0/1")));
    // pop_no_contigs.vcf.gz and geno_no_contigs.vcf.gz: a VCF need not list its contigs.
    for (const char* f : {"pop.vcf.gz", "geno.vcf.gz"})
      ASSERT_EQ(contigorder::write_unlisted(dir->file(f), "chr1").size(), 2u);
    // Site 500 alone, where the genotype's ALT is the population's major allele.
    const std::string all = genotypeVcf("1/1");
    const size_t at = all.find("chr1\t501\t");
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("major.vcf.gz"),
                                  all.substr(0, all.find("chr1\t")) + all.substr(at, all.find('\n', at) + 1 - at)));
  }
  static void TearDownTestSuite() {
    delete dir;
    delete ref;
  }

  static char r(int pos) { return (*ref)[size_t(pos)]; }
  static char a(int pos) { return other_base(r(pos)); }
  static std::string snv(int pos, const std::string& info) {
    return "chr1\t" + std::to_string(pos + 1) + "\t.\t" + r(pos) + "\t" + a(pos) + "\t.\t.\t" + info + "\n";
  }
  // "{REF=1-f,ALT=f}" of population CEU.
  static std::string ceu(int pos, const char* refFreq, const char* altFreq) {
    return std::string("CEU={") + r(pos) + "=" + refFreq + "," + a(pos) + "=" + altFreq + "}";
  }

  // Sites by 0-based position: 100, 1049, 1050, 1990 and 2010; the other
  // records are not sites.
  static std::string populationVcf() {
    return vcfrun::header({{"chr1", kLength}}, {}) + snv(100, "AF=0.1;" + ceu(100, "0.9", "0.1")) +
           "chr1\t201\t.\t" + r(200) + "\t" + a(200) + "," + other_base(r(200), 2) + "\t.\t.\t" +
           ceu(200, "0.9", "0.1") + "\n" +  // two ALT alleles
           "chr1\t301\t.\t" + r(300) + r(301) + "\t" + r(300) + "\t.\t.\t" + ceu(300, "0.9", "0.1") +
           "\n" +  // an indel
           snv(400, ceu(400, "0.9", "0.1")) + snv(450, ceu(450, "0.9", "0.1")) + snv(470, ceu(470, "0.9", "0.1")) +
           snv(500, ceu(500, "0.3", "0.7")) +  // the genotype's ALT is the major allele
           snv(700, std::string("YRI={") + r(700) + "=0.9," + a(700) + "=0.1}") +  // another population only
           snv(1049, ceu(1049, "0.8", "0.2")) + snv(1050, ceu(1050, "0.75", "0.25")) +
           snv(1990, ceu(1990, "0.7", "0.3")) +
           snv(2010, std::string("CEU={") + a(2010) + "=0.05," + r(2010) + "=0.95}");
  }
  static std::string genotypeVcf(const std::string& hom) {
    std::string v = vcfrun::header({{"chr1", kLength}}, {"ind"});
    const std::map<int, std::string> genotypes = {{100, hom}, {200, hom}, {300, hom}, {400, "1|1"},
                                                  {450, "0/1"}, {470, "./."}, {500, hom}, {700, hom},
                                                  {1049, hom}, {1050, hom}, {1990, hom}, {2010, hom}};
    for (const auto& [pos, gt] : genotypes)
      v += "chr1\t" + std::to_string(pos + 1) + "\t.\t" + r(pos) + "\t" + a(pos) + "\t.\t.\t.\tGT\t" + gt + "\n";
    return v;
  }

  static ReadSpec read(int start, int length, const std::string& rg = "rg0") {
    ReadSpec s;
    s.start = start;
    s.length = length;
    s.rg = rg;
    return s;
  }
  static ReadSpec with(ReadSpec s, int pos, char base, int qual = -1) {
    s.subs[pos] = base;
    if (qual >= 0) s.quals[pos] = qual;
    return s;
  }
  static ReadSpec mate(ReadSpec s, int flag, int mpos, int tlen) {
    s.flag = flag;
    s.mate = "=";
    s.mpos = mpos;
    s.tlen = tlen;
    return s;
  }

  static std::vector<ReadSpec> fixtureReads() {
    ReadSpec lowMapq = with(read(65, 50), 100, r(100));
    lowMapq.mapq = 10;
    ReadSpec deletion = read(75, 50);
    deletion.delAt = 98;
    deletion.delLen = 5;
    return {
        // Site 100 in s0: three of the individual's allele, one of the
        // other in each of s0's read groups, one third letter; an N, a
        // base of quality 10, a deletion and a read of mapping quality 10
        // count nowhere. s1 shows the individual's allele twice.
        with(read(60, 50), 100, a(100)), with(read(70, 50), 100, a(100)), with(read(80, 50), 100, a(100)),
        read(85, 50), with(read(92, 50, "rg2"), 100, r(100)), with(read(88, 50), 100, other_base(r(100), 2)),
        with(read(90, 50), 100, 'N'), with(read(95, 50), 100, r(100), 10), deletion, lowMapq,
        with(read(82, 50, "rg1"), 100, a(100)), with(read(86, 50, "rg1"), 100, a(100)),
        // Over the records that are no sites, and site 500.
        read(150, 600),
        // A forward read of template length 50 (its mate reversed at 1020)
        // shows nothing from 1050 on; a reverse read whose mate starts at
        // 2000 nothing before 2000. s1 covers those sites with the major allele.
        mate(with(with(read(1000, 100), 1049, a(1049)), 1050, a(1050)), 0x1 | 0x20, 1020, 50),
        read(1030, 50, "rg1"),
        mate(with(with(read(1950, 100), 1990, a(1990)), 2010, a(2010)), 0x1 | 0x10, 2000, -60),
        read(1970, 50, "rg1")};
  }

  // A base-report line: major allele REF, minor allele ALT.
  static std::string baseLine(const std::string& lane, int pos, const char* maf, std::map<char, int> counts) {
    char text[256];
    std::snprintf(text, sizeof text, "%s\tchr1\t%d\t\t%c\t%c\t%c\t%c%c\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n", lane.c_str(),
                  pos + 1, r(pos), r(pos), a(pos), a(pos), a(pos), maf, counts[r(pos)], counts[a(pos)], counts['A'],
                  counts['C'], counts['G'], counts['T']);
    return text;
  }

  static std::vector<std::string> base() {
    return {"-r", dir->file("ref.fa"), "-i", dir->file("reads.bam")};
  }
  static std::vector<std::string> inputs(const std::string& genotypes = "geno.vcf.gz",
                                         const std::string& population = "pop.vcf.gz") {
    return {"--pop_vcf", dir->file(population), "--genotype_vcf", dir->file(genotypes)};
  }
  static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  static TempDir* dir;
  static std::string* ref;
};
TempDir* ContaminationAssessmentDriver::dir = nullptr;
std::string* ContaminationAssessmentDriver::ref = nullptr;

TEST_F(ContaminationAssessmentDriver, HelpPrintsTheUsageAndTheVisibleOptions) {
  ProcessResult h = run_process({QM_DRIVER_PATH, "--help", "algo", "ContaminationAssessment"});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_NE(h.err.find("Usage for ContaminationAssessment:\n  driver -i input.bam -r reference.fasta "
                       "[driver_options] \\\n         --algo ContaminationAssessment [algo_options] output.txt\n\n"
                       "Options for ContaminationAssessment:\n"),
            std::string::npos)
      << h.err;
  for (const char* shown : {"--type", "Estimate type SAMPLE,READGROUP or META (default: META)", "--min_base_qual",
                            "--min_map_qual", "--trim_frac", "--trim_thresh", "Threshold for p(f>=0.5) to trim",
                            "--precision", "--min_basecount", "--population", "--pop_vcf", "--genotype_vcf",
                            "--base_report"})
    EXPECT_NE(h.err.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"--beta_thresh", "--trim_interval", "--min_depth", "--min_genotype_depth",
                             "--min_genotype_ratio", "--min_ug_likelihood", "--read_flag_mask"})
    EXPECT_EQ(h.err.find(hidden), std::string::npos) << hidden;
}

TEST_F(ContaminationAssessmentDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  TempDir out;
  const std::string report = out.file("report.tsv");
  const std::vector<std::string> ok = inputs();
  struct Case {
    std::vector<std::string> driverWords;
    std::vector<std::string> algoWords;
    std::string message;
  };
  const std::vector<std::string> refOnly = {"-r", dir->file("ref.fa")};
  const std::vector<std::string> bamOnly = {"-i", dir->file("reads.bam")};
  const Case cases[] = {
      {base(), join(ok, {"--bogus", "1", report}), "ContaminationAssessment: unknown option \n"},
      {base(), join(ok, {"--type", "meta", report}),
       "ContaminationAssessment: invalid type (must be SAMPLE, READGROUP or META) meta\n"},
      {base(), ok, "ContaminationAssessment: missing output file\n"},
      {base(), join(ok, {report, report + "2"}), "ContaminationAssessment: extra argument after output\n"},
      {{}, join(ok, {report}), "Error: ContaminationAssessment: Missing reference and bam input\n"},
      {bamOnly, join(ok, {report}), "Error: ContaminationAssessment: Missing reference\n"},
      {refOnly, join(ok, {report}), "Error: ContaminationAssessment: Missing bam input\n"},
      {base(), join(ok, {""}), "ContaminationAssessment: must provide valid output file name\n"},
      {base(), {"--genotype_vcf", dir->file("geno.vcf.gz"), report},
       "ContaminationAssessment: must provide population vcf name\n"},
      {base(), {"--pop_vcf", dir->file("pop.vcf.gz"), report},
       "ContaminationAssessment: must provide genotype vcf name\n"},
      {base(), join(ok, {"--min_base_qual", "abc", report}),
       "Error: ContaminationAssessment: Invalid min_base_qual value abc.\n"},
      {base(), join(ok, {"--trim_frac", "0.1x", report}),
       "Error: ContaminationAssessment: Invalid trim_frac value 0.1x.\n"},
      {base(), join(ok, {"--precision", "0", report}), "Error: ContaminationAssessment: Invalid precision value 0.\n"},
      {base(), join(ok, {"--precision", "-0.5", report}),
       "Error: ContaminationAssessment: Invalid precision value -0.5.\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.algoWords) shown += " '" + w + "'";
    SCOPED_TRACE(shown);
    ProcessResult run = driver(c.driverWords, c.algoWords);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  ProcessResult sharded = driver(join(base(), {"--shard", "chr1:1-1000"}), join(ok, {report}));
  EXPECT_NE(sharded.status, 0);
  EXPECT_NE(sharded.err.find("Algo ContaminationAssessment does not support sharded traversal mode"),
            std::string::npos)
      << sharded.err;
  // Options that change nothing take any value.
  ProcessResult stored = driver(base(), join(ok, {"--trim_interval", "7", "--min_genotype_depth", "-3",
                                                  "--min_genotype_ratio", "2.5", "--min_ug_likelihood", "0",
                                                  "--min_basecount", "1", report}));
  EXPECT_EQ(stored.status, 0) << stored.err;
}

// Which records become sites and which bases count there, per sample.
TEST_F(ContaminationAssessmentDriver, BaseReportCountsTheUsableBasesAtTheSites) {
  TempDir out;
  ProcessResult run = driver(join(base(), {"-t", "2"}),
                             join(inputs(), {"--type", "SAMPLE", "--min_basecount", "1", "--base_report",
                                             out.file("bases.tsv"), out.file("report.tsv")}));
  ASSERT_EQ(run.status, 0) << run.err;
  const char t = other_base(r(100), 2);
  const std::string expected =
      std::string(kBaseReportHeader) + baseLine("s0", 100, "0.1000", {{a(100), 3}, {r(100), 2}, {t, 1}}) +
      baseLine("s1", 100, "0.1000", {{a(100), 2}}) + baseLine("s0", 1049, "0.2000", {{a(1049), 1}}) +
      baseLine("s1", 1049, "0.2000", {{r(1049), 1}}) +
      // min_depth 0: a sample without a base still has its record.
      baseLine("s0", 1050, "0.2500", {}) + baseLine("s1", 1050, "0.2500", {{r(1050), 1}}) +
      baseLine("s0", 1990, "0.3000", {}) + baseLine("s1", 1990, "0.3000", {{r(1990), 1}}) +
      baseLine("s0", 2010, "0.0500", {{a(2010), 1}}) + baseLine("s1", 2010, "0.0500", {{r(2010), 1}});
  EXPECT_EQ(read_file(out.file("bases.tsv")), expected);
  const std::vector<std::string> report = lines(read_file(out.file("report.tsv")));
  ASSERT_EQ(report.size(), 3u) << read_file(out.file("report.tsv"));
  EXPECT_EQ(report[0] + "\n", kReportHeader);
  EXPECT_EQ(report[1].rfind("s0\tCEU\tn/a\t", 0), 0u);
  EXPECT_EQ(report[2].rfind("s1\tCEU\tn/a\t", 0), 0u);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(vcfrun::split(report[i]).back(), "5") << report[i];
  // The pieces are merged and gone.
  EXPECT_EQ(files_in(out.path()), (std::vector<std::string>{"bases.tsv", "report.tsv"}));
  // Both VCFs without their contig line: the same tables.
  TempDir bare;
  ProcessResult unlisted =
      driver(join(base(), {"-t", "2"}), join(inputs("geno_no_contigs.vcf.gz", "pop_no_contigs.vcf.gz"),
                                             {"--type", "SAMPLE", "--min_basecount", "1", "--base_report",
                                              bare.file("bases.tsv"), bare.file("report.tsv")}));
  ASSERT_EQ(unlisted.status, 0) << unlisted.err;
  EXPECT_EQ(read_file(bare.file("bases.tsv")), expected);
  EXPECT_EQ(read_file(bare.file("report.tsv")), read_file(out.file("report.tsv")));
}

TEST_F(ContaminationAssessmentDriver, CategoryTypesGiveOneLinePerSampleReadGroupOrRun) {
  struct Case {
    const char* type;
    std::vector<std::string> names;
  };
  const Case cases[] = {{"META", {"META"}}, {"READGROUP", {"rg0", "rg1", "rg2"}}, {"SAMPLE", {"s0", "s1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir out;
    ProcessResult run =
        driver(base(), join(inputs(), {"--type", c.type, "--min_basecount", "1", out.file("report.tsv")}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> report = lines(read_file(out.file("report.tsv")));
    ASSERT_EQ(report.size(), c.names.size() + 1);
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(vcfrun::split(report[i + 1])[0], c.names[i]);
  }
}

TEST_F(ContaminationAssessmentDriver, RunsWithoutAnEstimateEndWithTheirStatusAndWarning) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::vector<std::string> warnings;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"no population entry", join(inputs(), {"--population", "XYZ"}), 1,
       {"ContaminationAssessment WARN :no valid site having variant for population XYZ\n"}, {}},
      {"no homozygous genotype", inputs("het.vcf.gz"), 2,
       {"ContaminationAssessment WARN :no valid hom variant site from genotype vcf\n"}, {}},
      {"no deep enough site", join(inputs(), {"--min_depth", "100"}), 3,
       {"ContaminationAssessment WARN :no valid site with enough read coverage\n"}, {}},
      // s0 has 7 valid bases, s1 6.
      {"one sample short of bases", join(inputs(), {"--type", "SAMPLE", "--min_basecount", "7"}), 0,
       {"ContaminationAssessment WARN :cnt of total valid bases (6) is smaller than 7 for category s1\n"}, {"s0"}},
      {"both samples short of bases", join(inputs(), {"--type", "SAMPLE", "--min_basecount", "8"}), 4,
       {"WARN :cnt of total valid bases (7) is smaller than 8 for category s0\n",
        "WARN :cnt of total valid bases (6) is smaller than 8 for category s1\n"},
       {}},
      {"default minimum of 500 bases", inputs(), 4, {"is smaller than 500 for category META\n"}, {}},
      // The site is covered (no status 3) but makes no record.
      {"only a site homozygous for the major allele", inputs("major.vcf.gz"), 4,
       {"ContaminationAssessment WARN :no valid sites for category META\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    ProcessResult run = driver(base(), join(c.words, {out.file("report.tsv")}));
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& w : c.warnings) EXPECT_NE(run.err.find(w), std::string::npos) << w << run.err;
    const std::vector<std::string> report = lines(read_file(out.file("report.tsv")));
    ASSERT_EQ(report.size(), c.reported.size() + 1) << read_file(out.file("report.tsv"));
    EXPECT_EQ(report[0] + "\n", kReportHeader);
    for (size_t i = 0; i < c.reported.size(); ++i) EXPECT_EQ(vcfrun::split(report[i + 1])[0], c.reported[i]);
  }
}

// The status of a run without an estimate waits for the other algos of the
// run: their outputs are complete.
TEST_F(ContaminationAssessmentDriver, AnotherAlgoOfTheRunFinishesItsOutput) {
  TempDir out;
  std::vector<std::string> words = join(inputs(), {"--population", "XYZ", out.file("report.tsv"), "--algo",
                                                   "ReadWriter", out.file("copy.bam")});
  ProcessResult run = driver(base(), words);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("no valid site having variant for population XYZ"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(out.file("report.tsv")), kReportHeader);
  EXPECT_EQ(run_shell("samtools quickcheck " + samrun::q(out.file("copy.bam"))).status, 0);
  EXPECT_EQ(samrun::records(out.file("copy.bam")), samrun::records(dir->file("reads.bam")));
}

TEST_F(ContaminationAssessmentDriver, DebugLevelsPrintPileupsCurvesAndSums) {
  TempDir out;
  const std::vector<std::string> words =
      join(inputs(), {"--type", "SAMPLE", "--min_basecount", "1", "--precision", "50", out.file("report.tsv")});
  ProcessResult one = driver(base(), words, {{"dbglevel", "1"}});
  ASSERT_EQ(one.status, 0) << one.err;
  // At site 100: eleven reads show a base (the deletion none); six count for s0.
  for (const std::string& text :
       {std::string("Locus: 101\norg pileup:\n"), std::string("Total cnt = 11\nCategory: s0\nfiltered pileup:\n"),
        std::string("Total cnt = 6\n"),
        baseLine("s0", 100, "0.1000", {{a(100), 3}, {r(100), 2}, {other_base(r(100), 2), 1}}),
        // The flat curve of a record without bases (three grid points).
        std::string("pop fit: 0.0000\n0.0000,0.0000,0.0000,\n")})
    EXPECT_NE(one.err.find(text), std::string::npos) << text << one.err;
  EXPECT_EQ(one.err.find("site_results:"), std::string::npos);
  ProcessResult two = driver(base(), words, {{"dbglevel", "2"}});
  ASSERT_EQ(two.status, 0) << two.err;
  for (const char* text : {"site_results:\n", "{site=chr1:101, basesMatching=3, basesMismatching=2, p=",
                           "accumulate {site=chr1:2011,",
                           // s0 shows no base at 1051: counts 0 and p = 0.5.
                           "{site=chr1:1051, basesMatching=0, basesMismatching=0, p=0.5000000000000}\n",
                           " normalized bins:\n", "s1\tCEU\tn/a\t"})
    EXPECT_NE(two.err.find(text), std::string::npos) << text << two.err;
  EXPECT_EQ(two.err.find("Locus: 101"), std::string::npos);
}

TEST_F(ContaminationAssessmentDriver, OutputsThatCannotBeWrittenFailTheRunNamingTheFile) {
  TempDir out;
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"--min_basecount", "1", "/dev/full"}, "Failed to close file /dev/full: No space left on device"},
      {{"--min_basecount", "1", "--base_report", out.file("missing/bases.tsv"), out.file("report.tsv")},
       "Error: ContaminationAssessment: Failed to open file " + out.file("missing/bases.tsv") +
           ": No such file or directory"},
      {{"--min_basecount", "1", out.file("missing/report.tsv")},
       "Error: ContaminationAssessment: Failed to open file " + out.file("missing/report.tsv") +
           ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProcessResult run = driver(base(), join(inputs(), c.words));
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// A generated pair of samples: s0 carries reads of other individuals at 5%,
// s1 is clean. The outputs are the same at every thread count and shard
// layout, and the estimates find the planted fractions.
TEST(ContaminationAssessmentMix, EstimatesThePlantedFractionAtEveryThreadCount) {
  TempDir dir;
  constexpr int kRef = 100000, kReadLength = 100, kStride = 4;
  constexpr double kPlanted = 0.05;
  const std::string ref = samrun::bases(kRef, 23);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string pop = vcfrun::header({{"chr1", kRef}}, {});
  std::string geno = vcfrun::header({{"chr1", kRef}}, {"ind"});
  // Per position: the population's ALT frequency, and the individual's ALT
  // share (-1 where there is no site).
  std::vector<double> freq(kRef, 0), own(kRef, -1);
  for (int pos = 120; pos + 120 < kRef; pos += 50) {
    const double f = 0.05 + 0.45 * unit(rng);
    const double g = unit(rng);
    freq[size_t(pos)] = f;
    own[size_t(pos)] = g < 0.4 ? 1.0 : g < 0.7 ? 0.5 : 0.0;
    const char refBase = ref[size_t(pos)], alt = other_base(refBase);
    char info[64];
    std::snprintf(info, sizeof info, "CEU={%c=%.4f,%c=%.4f}", refBase, 1 - f, alt, f);
    const std::string fixed = "chr1\t" + std::to_string(pos + 1) + "\t.\t" + refBase + "\t" + alt + "\t.\t.\t";
    pop += fixed + info + "\n";
    if (own[size_t(pos)] > 0) geno += fixed + ".\tGT\t" + (own[size_t(pos)] == 1.0 ? "1/1" : "0/1") + "\n";
  }
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("pop.vcf.gz"), pop));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("geno.vcf.gz"), geno));
  std::vector<ReadSpec> reads;
  for (int sample = 0; sample < 2; ++sample)
    for (int start = sample; start + kReadLength <= kRef; start += kStride) {
      ReadSpec read;
      read.start = start;
      read.length = kReadLength;
      read.rg = "rg" + std::to_string(sample);
      // A contaminating read draws each allele from the population.
      const bool foreign = sample == 0 && unit(rng) < kPlanted;
      for (int p = start; p < start + kReadLength; ++p) {
        if (own[size_t(p)] < 0) continue;
        const double altShare = foreign ? freq[size_t(p)] : own[size_t(p)];
        if (unit(rng) < altShare) read.subs[p] = other_base(ref[size_t(p)]);
      }
      reads.push_back(read);
    }
  ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), pileup::sam_text(ref, reads, 2)));
  const std::vector<std::string> inputs = {"--pop_vcf", dir.file("pop.vcf.gz"), "--genotype_vcf",
                                           dir.file("geno.vcf.gz")};
  std::string first;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    TempDir out;
    std::vector<std::string> words = inputs;
    words.insert(words.end(), {"--type", "SAMPLE", "--base_report", out.file("bases.tsv"), out.file("report.tsv")});
    ProcessResult run = driver({"-t", threads, "--traverse_param", "10000/1000", "-r", dir.file("ref.fa"), "-i",
                                dir.file("reads.bam")},
                               words);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string outputs = read_file(out.file("report.tsv")) + read_file(out.file("bases.tsv"));
    EXPECT_EQ(files_in(out.path()), (std::vector<std::string>{"bases.tsv", "report.tsv"}));
    if (!first.empty()) {
      EXPECT_EQ(outputs, first);
      continue;
    }
    first = outputs;
    // Base-report lines in position order, s0 before s1 at each site.
    const std::vector<std::string> bases = lines(read_file(out.file("bases.tsv")));
    ASSERT_GT(bases.size(), 1000u);
    for (size_t i = 2; i < bases.size(); ++i) {
      const auto prev = vcfrun::split(bases[i - 1]), cur = vcfrun::split(bases[i]);
      const int p0 = std::stoi(prev[2]), p1 = std::stoi(cur[2]);
      EXPECT_TRUE(p0 < p1 || (p0 == p1 && prev[0] == "s0" && cur[0] == "s1")) << bases[i - 1] << "\n" << bases[i];
    }
    const vcfrun::Table report = vcfrun::read_table(read_file(out.file("report.tsv")), "name\t");
    ASSERT_EQ(report.rows.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const double c = std::stod(report.at(i, "contamination"));
      const double low = std::stod(report.at(i, "confidence_interval_95_low"));
      const double high = std::stod(report.at(i, "confidence_interval_95_high"));
      EXPECT_LE(low, c);
      EXPECT_LE(c, high);
      if (i == 0) EXPECT_NEAR(c, 100 * kPlanted, 25 * kPlanted) << report.at(i, "name");
      else EXPECT_LT(c, 0.5) << report.at(i, "name");
    }
  }
}

}  // namespace
