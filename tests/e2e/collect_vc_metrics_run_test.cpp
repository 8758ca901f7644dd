// CollectVCMetrics through whole driver runs: the counting rules on a hand
// call set (known and novel sites, filters, haploid calls, <NON_REF>,
// lower-case alleles, complex indels), the empty cases, one count per record
// however the run is threaded and sharded, the set-up refusals, and the
// columns Picard's CollectVariantCallingMetrics gives on a generated call set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const char* kTitle =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";

// Two samples; each record shows one rule (comments give what it adds).
const char* kCalls =
    "c1\t100\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/1:10,5\t0/0:9,0\n"         // known Ti, singleton S1
    "c1\t200\t.\tC\tA\t50\tPASS\t.\tGT:AD\t1/1:0,9\t0/1:7,8\n"          // novel Tv
    "c1\t300\t.\ta\tg\t50\tPASS\t.\tGT:AD\t0/1:4,4\t0/0:5,0\n"          // lower case: Tv, singleton S1
    "c1\t400\t.\tG\tT\t50\tPASS;q10\t.\tGT:AD\t0/1:3,3\t0/0:4,0\n"      // filtered SNP (S1)
    "c1\t500\t.\tG\tA\t50\tLowQual\t.\tGT:AD\t0/0:3,0\t1/1:0,4\n"       // filtered SNP (S2)
    "c1\t600\t.\tA\tG\t50\tPASS\t.\tGT:AD\t1:0,6\t0/0:6,0\n"            // haploid: call set only, novel Ti
    "c1\t700\t.\tC\tT,<NON_REF>\t50\tPASS\t.\tGT:AD\t0/1:5,5,0\t1/1:0,9,0\n"  // known multi-allelic SNP
    "c1\t800\t.\tA\tAT\t50\tPASS\t.\tGT:AD\t0/1:5,5\t0/0:5,0\n"         // known insertion (dbSNP deletion over it)
    "c1\t900\t.\tAGT\tA\t50\tPASS\t.\tGT:AD\t0/1:5,5\t0/1:5,5\n"        // novel deletion (dbSNP mixed record)
    "c1\t1000\t.\tAC\tG\t50\tPASS\t.\tGT:AD\t1/1:0,5\t0/0:5,0\n"        // complex indel
    "c1\t1100\t.\tT\tC\t50\tPASS\t.\tGT:AD\t0/0:5,0\t0/0:5,0\n"         // nobody carries it
    "c1\t1200\t.\tT\tTA\t50\tPASS\t.\tGT:AD\t0/0:5,0\t0/1:5,5\n"        // novel insertion: dbSNP SNP there
    "c1\t1300\t.\tC\tT\t50\t.\t.\tGT:AD\t0/1:6,2\t0/1:3,9\n"            // novel Ti: dbSNP indel there
    "c1\t1400\t.\tG\t<DEL>\t50\tPASS\tEND=1500\tGT:AD\t0/1:5,5\t0/0:5,0\n";  // symbolic: het and singleton only

const char* kDbsnp =
    "c1\t100\trs1\tA\tG\t.\t.\t.\n"
    "c1\t700\trs2\tC\tT\t.\t.\t.\n"
    "c1\t798\trs3\tAAAA\tA\t.\t.\t.\n"
    "c1\t900\trs4\tA\tC,AT\t.\t.\t.\n"
    "c1\t1200\trs5\tT\tG\t.\t.\t.\n"
    "c1\t1300\trs6\tCA\tC\t.\t.\t.\n";

class CollectVCMetricsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(2000, 5)}, {"c2", samrun::bases(1500, 6)}}));
    const auto contigs = std::vector<std::pair<std::string, int>>{{"c1", 2000}, {"c2", 1500}};
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("calls.vcf.gz"), vcfrun::header(contigs, {"S1", "S2"}) + kCalls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("dbsnp.vcf.gz"), vcfrun::header(contigs, {}) + kDbsnp));
  }

  // driver -t 2 -r ref.fa --algo CollectVCMetrics ALGO (in the fixture's folder).
  ProcessResult driver(const std::string& algo) {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -t 2 -r ref.fa --algo CollectVCMetrics " +
                     algo);
  }

  // The file's lines after the first.
  std::string body(const std::string& name) {
    std::string text = read_file(dir.file(name));
    return text.substr(text.find('\n') + 1);
  }

  TempDir dir;
};

TEST_F(CollectVCMetricsRun, CountsTheHandCallSetByTheRules) {
  ProcessResult r = driver("-v calls.vcf.gz -d dbsnp.vcf.gz out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body("out.variant_calling_summary_metrics"),
            std::string(kTitle) + "\n5\t1\t4\t2\t0.2\t0\t1\t3\t2\t0\t0.333333\t1\t0\t1\t1\t1\t1\t0\t0.517241\t5\n\n");
  EXPECT_EQ(body("out.variant_calling_detail_metrics"),
            "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t" + std::string(kTitle) +
                "\n"
                "S1\t3.5\t4\t1\t3\t1\t0.25\t0\t0.5\t2\t1\t0\t0.5\t1\t0\t0\t1\t1\t1\t0\t0.645161\t4\n"
                "S2\t4\t2\t0\t2\t1\t0\t0\t1\t2\t2\t0\t0\t0\t0\t1\t1\t1\t0\t0\t0.37037\t1\n\n");
  const std::string first = read_file(dir.file("out.variant_calling_summary_metrics"));
  EXPECT_EQ(first.substr(0, first.find('\n')),
            "#QuillmarCommandLine: " + std::string(QM_DRIVER_PATH) +
                " -t 2 -r ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz out");
}

TEST_F(CollectVCMetricsRun, CallSetsWithoutGenotypesCountNothing) {
  const auto contigs = std::vector<std::pair<std::string, int>>{{"c1", 2000}};
  struct Case {
    const char* name;
    std::string vcf;
    const char* detailRows;
  };
  const Case cases[] = {
      {"sites only", vcfrun::header(contigs, {}) + "c1\t100\t.\tA\tG\t50\tPASS\t.\n", ""},
      {"no GT key", vcfrun::header(contigs, {"S1"}) + "c1\t100\t.\tA\tG\t50\tPASS\t.\tAD\t3,4\n",
       "S1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("empty.vcf.gz"), c.vcf));
    ProcessResult r = driver("-v empty.vcf.gz -d dbsnp.vcf.gz e");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body("e.variant_calling_summary_metrics"),
              std::string(kTitle) + "\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n\n");
    EXPECT_EQ(body("e.variant_calling_detail_metrics"),
              "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t" + std::string(kTitle) + "\n" + c.detailRows + "\n");
  }
}

TEST_F(CollectVCMetricsRun, SetUpRefusalsEndWithStatusOne) {
  const auto contigs = std::vector<std::pair<std::string, int>>{{"c1", 2100}};
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("long.vcf.gz"), vcfrun::header(contigs, {"S1"})));
  struct Case {
    const char* name;
    std::string algo;
    std::string message;
  };
  const Case cases[] = {
      {"no dbSNP", "-v calls.vcf.gz out", "CollectVCMetrics: no reference dbSNP file"},
      {"no call set", "-d dbsnp.vcf.gz out", "CollectVCMetrics: no vcf file for analysis"},
      {"no output", "-v calls.vcf.gz -d dbsnp.vcf.gz", "CollectVCMetrics: missing output file"},
      {"two outputs", "-v calls.vcf.gz -d dbsnp.vcf.gz a b", "CollectVCMetrics: extra argument after output"},
      {"unknown option", "--bogus x -v calls.vcf.gz out", "CollectVCMetrics: unknown option"},
      {"contig length", "-v long.vcf.gz -d dbsnp.vcf.gz out",
       "CollectVCMetrics: Contigs in vcf long.vcf.gz are not compatible with reference"},
      {"output folder missing", "-v calls.vcf.gz -d dbsnp.vcf.gz no/dir/out",
       "CollectVCMetrics: cannot open file no/dir/out.variant_calling_summary_metrics, No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver(c.algo);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  ProcessResult noRef = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                  " --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz out");
  EXPECT_EQ(noRef.status, 1);
  EXPECT_NE(noRef.err.find("CollectVCMetrics: Missing reference"), std::string::npos) << noRef.err;
}

TEST_F(CollectVCMetricsRun, DamagedInputsEndTheRunAndUnreadContigsAreNamed) {
  const auto contigs = std::vector<std::pair<std::string, int>>{{"c1", 2000}, {"c2", 1500}};
  const std::string calls = vcfrun::header(contigs, {"S1", "S2"}) + kCalls;  // 18 lines
  const std::string sites = vcfrun::header(contigs, {});
  const std::string spelt = "its #CHROM line does not name the columns";
  struct Case {
    const char* name;
    std::string calls, dbsnp;
    std::string message;
  };
  const Case cases[] = {
      {"GT a|b", calls + "c1\t1600\t.\tA\tG\t50\tPASS\t.\tGT:AD\ta|b:1,1\t0/0:5,0\n", "",
       "Error: Corrupted vcf file in.vcf.gz, line 19: a GT value is not alleles separated by / or |\n"},
      {"five columns", calls + "c1\t1600\t.\tA\tG\n", "",
       "Error: Corrupted vcf file in.vcf.gz, line 19: the line has fewer columns than the #CHROM line\n"},
      {"GT allele above the ALTs", calls + "c1\t1600\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/2:1,1\t0/0:5,0\n", "",
       "Error: Corrupted vcf file in.vcf.gz, line 19: a GT allele index exceeds the number of ALT alleles\n"},
      {"dbSNP column line with blanks", "", "##fileformat=VCFv4.2\n#CHROM POS ID REF ALT QUAL FILTER INFO\n" + std::string(kDbsnp),
       "Error: Invalid header in vcf file db.vcf.gz: " + spelt},
      {"dbSNP without column line", "", "##fileformat=VCFv4.2\n" + std::string(kDbsnp),
       "Error: Invalid header in vcf file db.vcf.gz: it has no #CHROM line before its records\n"},
      {"dbSNP with a phantom sample", "", vcfrun::header(contigs, {"S1"}) + kDbsnp,
       "Error: Corrupted vcf file db.vcf.gz, line 5: the line has fewer columns than the #CHROM line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), c.calls.empty() ? calls : c.calls));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("db.vcf.gz"), c.dbsnp.empty() ? sites + kDbsnp : c.dbsnp));
    ProcessResult r = driver("-v in.vcf.gz -d db.vcf.gz out");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // dbSNP sites named "17" where the reference says c2 are never looked at:
  // the run goes on and says so once.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("in.vcf.gz"), calls));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("db.vcf.gz"), sites + kDbsnp + "17\t5\t.\tA\tG\t.\t.\t.\n"));
  ProcessResult r = driver("-v in.vcf.gz -d db.vcf.gz out");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning = "Warning: The vcf file db.vcf.gz has records on contigs that are not in the reference, "
                              "which are not read: 17 (1 in all)\n";
  ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, r.err.find(warning) + 1), std::string::npos) << r.err;
}

TEST_F(CollectVCMetricsRun, HelpShowsTheUsageAndOptions) {
  ProcessResult r = run_shell(q(QM_DRIVER_PATH) + " --help --algo CollectVCMetrics");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Usage for CollectVCMetrics:\n  driver -r reference.fasta [driver_options] \\\n         --algo "
                       "CollectVCMetrics [algo_options] --vcf/-v input.vcf \\\n         --dbsnp/-d dbsnp.vcf "
                       "outputPrefix\n\nOptions for CollectVCMetrics:\n  -d, --dbsnp           dbSNP file\n  -v, "
                       "--vcf             Input VCF file for analysis\n"),
            std::string::npos)
      << r.err;
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_NE(list.err.find("\n  CollectVCMetrics\n"), std::string::npos) << list.err;
}

// The generated call set, counted alike however the genome is cut and
// threaded, and as Picard counts it.
class CollectVCMetricsGenerated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ok = vcfrun::write_generated(dir->path(), 600);
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult driver(const std::string& words, const std::string& prefix,
                              const std::string& calls = "calls.vcf.gz", const std::string& dbsnp = "dbsnp.vcf.gz") {
    return run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) + " -r ref.fa " + words +
                     " --algo CollectVCMetrics -v " + calls + " -d " + dbsnp + " " + prefix);
  }
  static std::string body(const std::string& name) {
    std::string text = read_file(dir->file(name));
    return text.substr(text.find('\n') + 1);
  }

  static TempDir* dir;
  static bool ok;
};

TempDir* CollectVCMetricsGenerated::dir = nullptr;
bool CollectVCMetricsGenerated::ok = false;

TEST_F(CollectVCMetricsGenerated, SameFilesForAnyThreadsAndShards) {
  ASSERT_TRUE(ok);
  ProcessResult base = driver("-t 1", "base");
  ASSERT_EQ(base.status, 0) << base.err;
  // Long deletions and <DEL> records reach across the edges of small shards.
  const char* runs[][2] = {{"-t 4", "t4"}, {"-t 8", "t8"}, {"-t 8 --traverse_param 1000", "s1000"},
                           {"-t 3 --traverse_param 2500/77", "s2500"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    ProcessResult r = driver(run[0], run[1]);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
      EXPECT_EQ(body(run[1] + std::string(suffix)), body("base" + std::string(suffix)));
  }
  // Calls and dbSNP without c2's contig line, and without any (a VCF need
  // not list its contigs), count the same.
  const std::vector<std::vector<std::string>> sets =
      contigorder::write_unlisted_sets({dir->file("calls.vcf.gz"), dir->file("dbsnp.vcf.gz")}, "c2");
  ASSERT_EQ(sets.size(), 2u);
  for (const std::vector<std::string>& set : sets) {
    SCOPED_TRACE(set[0]);
    ProcessResult r = driver("-t 4", "unlisted", set[0], set[1]);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
      EXPECT_EQ(body("unlisted" + std::string(suffix)), body("base" + std::string(suffix)));
  }
}

// Integers exact; "%g" values within relative 1e-5 or absolute 1e-6.
void expect_same_value(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return;
  if (ours.find_first_of(".e") == std::string::npos && theirs.find_first_of(".e") == std::string::npos) {
    EXPECT_EQ(ours, theirs);
    return;
  }
  const double a = std::strtod(ours.c_str(), nullptr), b = std::strtod(theirs.c_str(), nullptr);
  EXPECT_TRUE(std::fabs(a - b) <= 1e-6 || std::fabs(a - b) <= 1e-5 * std::fabs(b)) << ours << " vs " << theirs;
}

TEST_F(CollectVCMetricsGenerated, AgreesWithPicard) {
  ASSERT_TRUE(ok);
  if (!have_tool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is not installed";
  ProcessResult r = driver("-t 4", "ours");
  ASSERT_EQ(r.status, 0) << r.err;
  ProcessResult p = run_shell("cd " + q(dir->path()) +
                              " && PicardCommandLine CollectVariantCallingMetrics I=calls.vcf.gz DBSNP=dbsnp.vcf.gz "
                              "O=picard SEQUENCE_DICTIONARY=ref.dict 2>&1");
  ASSERT_EQ(p.status, 0) << p.out;
  const std::vector<std::string> columns = vcfrun::split(kTitle);
  const vcfrun::Table ours = vcfrun::read_table(read_file(dir->file("ours.variant_calling_summary_metrics")), "TOTAL_SNPS");
  const vcfrun::Table theirs = vcfrun::read_table(read_file(dir->file("picard.variant_calling_summary_metrics")), "TOTAL_SNPS");
  ASSERT_EQ(ours.rows.size(), 1u);
  ASSERT_EQ(theirs.rows.size(), 1u);
  for (const std::string& c : columns) {
    SCOPED_TRACE(c);
    expect_same_value(ours.at(0, c), theirs.at(0, c));
  }
  const vcfrun::Table ourSamples =
      vcfrun::read_table(read_file(dir->file("ours.variant_calling_detail_metrics")), "SAMPLE_ALIAS");
  const vcfrun::Table theirSamples =
      vcfrun::read_table(read_file(dir->file("picard.variant_calling_detail_metrics")), "SAMPLE_ALIAS");
  ASSERT_EQ(ourSamples.rows.size(), 3u);
  ASSERT_EQ(theirSamples.rows.size(), 3u);
  std::vector<std::string> sampleColumns = columns;
  sampleColumns.push_back("HET_HOMVAR_RATIO");
  for (size_t i = 0; i < ourSamples.rows.size(); ++i) {
    size_t j = 0;
    while (j < theirSamples.rows.size() && theirSamples.at(j, "SAMPLE_ALIAS") != ourSamples.at(i, "SAMPLE_ALIAS")) ++j;
    ASSERT_LT(j, theirSamples.rows.size()) << ourSamples.at(i, "SAMPLE_ALIAS");
    for (const std::string& c : sampleColumns) {
      SCOPED_TRACE(ourSamples.at(i, "SAMPLE_ALIAS") + " " + c);
      expect_same_value(ourSamples.at(i, c), theirSamples.at(j, c));
    }
  }
}

}  // namespace
