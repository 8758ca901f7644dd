// VariantEvaluator through whole driver runs: the report's layout, the
// cells of every table on a hand call set against a hand truth set, the
// stratification by track and novelty, the same report however the run is
// threaded and sharded, the set-up and output refusals, and the counts
// bcftools gives on a generated call set.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

// The data rows of one table: each row's cells after the evaluator name.
std::vector<std::vector<std::string>> table_rows(const std::string& report, const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : vcfrun::split(report, '\n')) {
    if (line.rfind(table + "\t", 0) != 0) continue;
    std::vector<std::string> cells = vcfrun::split(line);
    if (cells.size() > 1 && cells[1] == "CompRod") continue;  // the header row
    rows.emplace_back(cells.begin() + 1, cells.end());
  }
  return rows;
}

std::string join(const std::vector<std::string>& cells, size_t from = 0, size_t to = std::string::npos) {
  std::string s;
  for (size_t i = from; i < cells.size() && i < to; ++i) s += (i > from ? "\t" : "") + cells[i];
  return s;
}

const auto kContigs = std::vector<std::pair<std::string, int>>{{"c1", 2000}, {"c2", 1500}};

// Each evaluation record shows one rule; the truth set has the swapped
// alleles of the first, a LowQual record under the second and one site the
// call set misses.
std::string eval_records() {
  return "c1\t100\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\t0/0\n"
         "c1\t200\t.\tC\tT\t50\tPASS\t.\tGT\t0/1\t1/1\n"
         "c1\t300\t.\tA\tG\t50\tPASS\t.\tGT\t1\t0/0\n"
         "c1\t400\t.\tG\t<DEL>\t50\tPASS\tEND=500\tGT\t0/1\t0/0\n"
         "c1\t600\t.\tA" + samrun::bases(60, 3) + "\tA\t50\tPASS\t.\tGT\t0/1\t0/0\n"
         "c1\t800\t.\tA\tAT\t50\tLowQual\t.\tGT\t0/1\t0/0\n";
}

const char* kComp =
    "c1\t100\t.\tG\tA\t.\tPASS\t.\n"
    "c1\t200\t.\tC\tT\t.\tLowQual\t.\n"
    "c1\t1000\t.\tT\tC\t.\tPASS\t.\n";

class VariantEvaluatorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"),
                                        {{"c1", samrun::bases(2000, 5)}, {"c2", samrun::bases(1500, 6)}}));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("eval.vcf.gz"), vcfrun::header(kContigs, {"S1", "S2"}) + eval_records()));
    ASSERT_TRUE(vcfrun::write_vcf(dir.file("comp.vcf.gz"), vcfrun::header(kContigs, {}) + kComp));
  }

  ProcessResult driver(const std::string& algo, const std::string& words = "-t 2") {
    return run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) + " -r ref.fa " + words +
                     " --algo VariantEvaluator " + algo);
  }

  TempDir dir;
};

TEST_F(VariantEvaluatorRun, WithoutComparisonTracksEveryTableIsEmptyAndItSaysSo) {
  ProcessResult r = driver("--eval eval.vcf.gz report.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warning = "VariantEvaluator: no comparison track given, nothing is compared; the report has no rows";
  const size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "warned more than once";
  const std::string strat = "\tCompRod\tEvalRod\tJexlExpression\tNovelty\t";
  EXPECT_EQ(read_file(dir.file("report.txt")),
            "#:GATKReport.v1.1:8\n"
            "#:GATKTable:11:0:%s:%s:%s:%s:%s:%d:%d:%d:%.2f:%d:%.2f:;\n"
            "#:GATKTable:CompOverlap:The overlap between eval and comp sites\n"
            "CompOverlap" + strat + "nEvalVariants\tnovelSites\tnVariantsAtComp\tcompRate\tnConcordant\tconcordantRate\n"
            "\n"
            "#:GATKTable:30:0:%s:%s:%s:%s:%s:%d:%d:%d:%d:%.8f:%.8f:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:%.2e:%.2f:"
            "%.2f:%.2e:%.2f:%.2f:;\n"
            "#:GATKTable:CountVariants:Counts different classes of variants in the sample\n"
            "CountVariants" + strat + "nProcessedLoci\tnCalledLoci\tnRefLoci\tnVariantLoci\tvariantRate\t"
            "variantRatePerBp\tnSNPs\tnMNPs\tnInsertions\tnDeletions\tnComplex\tnSymbolic\tnMixed\tnNoCalls\tnHets\t"
            "nHomRef\tnHomVar\tnSingletons\tnHomDerived\theterozygosity\theterozygosityPerBp\thetHomRatio\tindelRate\t"
            "indelRatePerBp\tinsertionDeletionRatio\n"
            "\n"
            "#:GATKTable:7:0:%s:%s:%s:%s:%s:%d:%.2f:;\n"
            "#:GATKTable:IndelLengthHistogram:Indel length histogram\n"
            "IndelLengthHistogram" + strat + "Length\tFreq\n"
            "\n"
            "#:GATKTable:30:0:%s:%s:%s:%s:%s:%d:%d:%d:%d:%d:%s:%s:%s:%s:%s:%d:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:"
            "%s:;\n"
            "#:GATKTable:IndelSummary:Evaluation summary for indels\n"
            "IndelSummary" + strat + "n_SNPs\tn_singleton_SNPs\tn_indels\tn_singleton_indels\t"
            "n_indels_matching_gold_standard\tgold_standard_matching_rate\tn_multiallelic_indel_sites\t"
            "percent_of_sites_with_more_than_2_alleles\tSNP_to_indel_ratio\tSNP_to_indel_ratio_for_singletons\t"
            "n_novel_indels\tindel_novelty_rate\tn_insertions\tn_deletions\tinsertion_to_deletion_ratio\t"
            "n_large_deletions\tn_large_insertions\tinsertion_to_deletion_ratio_for_large_indels\t"
            "n_coding_indels_frameshifting\tn_coding_indels_in_frame\tframeshift_rate_for_coding_indels\t"
            "SNP_het_to_hom_ratio\tindel_het_to_hom_ratio\tratio_of_1_and_2_to_3_bp_insertions\t"
            "ratio_of_1_and_2_to_3_bp_deletions\n"
            "\n"
            "#:GATKTable:20:0:%s:%s:%s:%s:%s:%d:%d:%d:%.5f:%.3f:%d:%d:%.5f:%.3f:%d:%d:%.2f:%d:%d:%s:;\n"
            "#:GATKTable:MultiallelicSummary:Evaluation summary for multi-allelic variants\n"
            "MultiallelicSummary" + strat + "nProcessedLoci\tnSNPs\tnMultiSNPs\tprocessedMultiSnpRatio\t"
            "variantMultiSnpRatio\tnIndels\tnMultiIndels\tprocessedMultiIndelRatio\tvariantMultiIndelRatio\tnTi\tnTv\t"
            "TiTvRatio\tknownSNPsPartial\tknownSNPsComplete\tSNPNoveltyRate\n"
            "\n"
            "#:GATKTable:14:0:%s:%s:%s:%s:%s:%d:%d:%.2f:%d:%d:%.2f:%d:%d:%.2f:;\n"
            "#:GATKTable:TiTvVariantEvaluator:Ti/Tv Variant Evaluator\n"
            "TiTvVariantEvaluator" + strat + "nTi\tnTv\ttiTvRatio\tnTiInComp\tnTvInComp\tTiTvRatioStandard\t"
            "nTiDerived\tnTvDerived\ttiTvDerivedRatio\n"
            "\n"
            "#:GATKTable:24:0:%s:%s:%s:%s:%s:%d:%d:%d:%d:%d:%.2f:%.2f:%.2f:%.2f:%d:%d:%d:%d:%d:%d:%d:%d:%d:%d:;\n"
            "#:GATKTable:ValidationReport:Assess site accuracy and sensitivity of callset against follow-up "
            "validation assay\n"
            "ValidationReport" + strat + "nComp\tTP\tFP\tFN\tTN\tsensitivity\tspecificity\tPPV\tFDR\t"
            "CompMonoEvalNoCall\tCompMonoEvalFiltered\tCompMonoEvalMono\tCompMonoEvalPoly\tCompPolyEvalNoCall\t"
            "CompPolyEvalFiltered\tCompPolyEvalMono\tCompPolyEvalPoly\tCompFiltered\tnDifferentAlleleSites\n"
            "\n"
            "#:GATKTable:20:0:%s:%s:%s:%s:%s:%d:%d:%d:%.2f:%s:%d:%.2f:%.1f:%d:%s:%d:%.1f:%d:%s:%d:;\n"
            "#:GATKTable:VariantSummary:1000 Genomes Phase I summary of variants table\n"
            "VariantSummary" + strat + "nSamples\tnProcessedLoci\tnSNPs\tTiTvRatio\tSNPNoveltyRate\tnSNPsPerSample\t"
            "TiTvRatioPerSample\tSNPDPPerSample\tnIndels\tIndelNoveltyRate\tnIndelsPerSample\tIndelDPPerSample\tnSVs\t"
            "SVNoveltyRate\tnSVsPerSample\n"
            "\n");
}

TEST_F(VariantEvaluatorRun, EveryTableCountsTheHandCallSetByItsRules) {
  ProcessResult r = driver("--eval eval.vcf.gz --comp comp.vcf.gz report.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = read_file(dir.file("report.txt"));
  struct Case {
    const char* table;
    const char* cells;  // the "all" row after the four state names
  };
  // 3500 loci; every pair is novel (no known track); the LowQual truth
  // record at 200 is no site of the truth set; the haploid call counts in
  // no genotype column; <DEL> is only nSymbolic; the 60-base deletion is a
  // large deletion but a structural variant in VariantSummary.
  const Case cases[] = {
      {"CompOverlap", "6\t5\t1\t16.67\t1\t100.00"},
      {"CountVariants",
       "3500\t6\t0\t5\t0.00142857\t700.00000000\t3\t0\t1\t1\t0\t1\t0\t0\t5\t5\t1\t1\t0\t1.43e-03\t700.00\t5.00\t5.71e-04"
       "\t1750.00\t1.00"},
      {"IndelSummary",
       "3\t1\t2\t2\t0\t0.00\t0\t0.00\t1.50\t0.50\t2\t100.00\t1\t1\t1.00\t1\t0\t0.00\t0\t0\t0.00\t2.00\t2.00\t1.00\t0.00"},
      {"MultiallelicSummary", "3500\t3\t0\t0.00000\t0.000\t2\t0\t0.00000\t0.000\t0\t0\t0.00\t0\t0\t100.00"},
      {"TiTvVariantEvaluator", "3\t0\t3.00\t3\t0\t3.00\t0\t0\t0.00"},
      {"ValidationReport", "3\t1\t0\t1\t0\t50.00\t100.00\t100.00\t0.00\t0\t0\t0\t0\t1\t0\t0\t1\t1\t0"},
      {"VariantSummary", "2\t3500\t3\t3.00\t33.33\t2\t2.00\t0.0\t1\t100.00\t0\t0.0\t2\t100.00\t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const auto rows = table_rows(report, c.table);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(join(rows[0], 0, 4), "comp\teval\tnone\tall");
    EXPECT_EQ(join(rows[1], 0, 4), "comp\teval\tnone\tnovel");
    EXPECT_EQ(join(rows[0], 4), c.cells);
    EXPECT_EQ(join(rows[1], 4), c.cells);
  }
  // One insertion of one base: 20 rows per combination, only +1 filled.
  const auto hist = table_rows(report, "IndelLengthHistogram");
  ASSERT_EQ(hist.size(), 40u);
  for (int row = 0; row < 20; ++row) {
    const int len = row < 10 ? row - 10 : row - 9;
    EXPECT_EQ(join(hist[row]), "comp\teval\tnone\tall\t" + std::to_string(len) + (len == 1 ? "\t1.00" : "\t0.00"));
    EXPECT_EQ(join(hist[row + 20], 3), "novel\t" + std::to_string(len) + (len == 1 ? "\t1.00" : "\t0.00"));
  }
  EXPECT_NE(report.find("#:GATKTable:7:40:%s:%s:%s:%s:%s:%d:%.2f:;\n"), std::string::npos);
}

TEST_F(VariantEvaluatorRun, EvaluationRecordTakesTheIdenticalTruthRecordAndBothTruthRecordsAreUsed) {
  // Two truth records at one position: the call takes the one with its
  // alleles, though the other comes first; neither is then counted alone.
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("one.vcf.gz"),
                                vcfrun::header(kContigs, {}) + "c1\t100\t.\tA\tG\t50\tPASS\t.\n"));
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("two.vcf.gz"), vcfrun::header(kContigs, {}) +
                                                            "c1\t100\t.\tA\tT\t.\tPASS\t.\n"
                                                            "c1\t100\t.\tA\tG\t.\tPASS\t.\n"));
  ProcessResult r = driver("--eval one.vcf.gz --comp two.vcf.gz report.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = read_file(dir.file("report.txt"));
  const auto overlap = table_rows(report, "CompOverlap");
  ASSERT_EQ(overlap.size(), 2u);
  EXPECT_EQ(join(overlap[0], 3), "all\t1\t0\t1\t100.00\t1\t100.00");
  const auto validation = table_rows(report, "ValidationReport");
  ASSERT_EQ(validation.size(), 2u);
  EXPECT_EQ(join(validation[0], 3, 6), "all\t1\t1");  // nComp and TP: the truth records are not counted alone
}

TEST_F(VariantEvaluatorRun, KnownRowsComeOnlyFromTracksNamedKnown) {
  struct Case {
    const char* options;
    const char* rows;  // CompOverlap rows: state names and nEvalVariants, nVariantsAtComp
  };
  const Case cases[] = {
      {"--dbsnp comp.vcf.gz", "dbsnp eval none all 6 1|dbsnp eval none novel 6 1"},
      {"--dbsnp comp.vcf.gz --known comp", "dbsnp eval none all 6 1|dbsnp eval none novel 6 1"},
      {"--comp comp.vcf.gz --known comp", "comp eval none all 6 1|comp eval none known 2 1|comp eval none novel 4 0"},
      {"--name truth --comp comp.vcf.gz --known truth --name calls --eval eval.vcf.gz",
       "truth calls none all 6 1|truth calls none known 2 1|truth calls none novel 4 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string evalOption = std::string(c.options).find("--eval") == std::string::npos ? " --eval eval.vcf.gz" : "";
    ProcessResult r = driver(std::string(c.options) + evalOption + " report.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got;
    for (const auto& row : table_rows(read_file(dir.file("report.txt")), "CompOverlap"))
      got += (got.empty() ? "" : "|") + row[0] + " " + row[1] + " " + row[2] + " " + row[3] + " " + row[4] + " " + row[6];
    EXPECT_EQ(got, c.rows);
  }
}

TEST_F(VariantEvaluatorRun, RowsFollowTrackNamesComparisonFirst) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("sites.vcf.gz"), vcfrun::header(kContigs, {}) +
                                                               "c1\t100\t.\tA\tG\t50\tPASS\t.\n"
                                                               "c2\t50\t.\tC\tA\t50\tPASS\t.\n"));
  // --name holds for every later track until the next one; tracks sort by name.
  ProcessResult r = driver(
      "--name b --comp comp.vcf.gz --eval sites.vcf.gz --name a --comp comp.vcf.gz --eval eval.vcf.gz report.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = read_file(dir.file("report.txt"));
  std::string got;
  for (const auto& row : table_rows(report, "CompOverlap"))
    got += (got.empty() ? "" : "|") + row[0] + " " + row[1] + " " + row[3] + " " + row[4];
  EXPECT_EQ(got,
            "a a all 6|a a novel 6|a b all 2|a b novel 2|b a all 6|b a novel 6|b b all 2|b b novel 2");
  // A sites-only call set is one pseudo-sample that carries every record.
  const auto summary = table_rows(report, "VariantSummary");
  ASSERT_EQ(summary.size(), 8u);
  EXPECT_EQ(join(summary[2], 0, 9), "a\tb\tnone\tall\t1\t3500\t2\t1.00\t50.00");
  EXPECT_EQ(join(summary[2], 9, 10), "2");
}

TEST_F(VariantEvaluatorRun, RefusalsAndOutputFailuresEndWithNonZeroStatus) {
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("other.vcf.gz"),
                                vcfrun::header({{"c1", 2000}, {"cX", 100}}, {}) + "c1\t100\t.\tA\tG\t50\tPASS\t.\n"));
  struct Case {
    const char* name;
    std::string algo;
    std::string message;
    bool setUp;  // refused before the run: status 1
  };
  const Case cases[] = {
      {"no evaluation track", "--comp comp.vcf.gz report.txt", "VariantEvaluator: no evaluation track", true},
      {"no output", "--eval eval.vcf.gz", "VariantEvaluator: missing output file", true},
      {"two outputs", "--eval eval.vcf.gz a b", "VariantEvaluator: extra argument after output", true},
      {"unknown option", "--bogus 1 --eval eval.vcf.gz r", "VariantEvaluator: unknown option", true},
      {"contig missing from the reference", "--comp other.vcf.gz --eval eval.vcf.gz r",
       "VariantEvaluator: Contigs in vcf other.vcf.gz are not compatible with reference", true},
      {"report folder missing", "--eval eval.vcf.gz no/such/dir/report.txt",
       "VariantEvaluator: failed to open output file", false},
      {"report cannot be written", "--eval eval.vcf.gz /dev/full", "Failed to close file /dev/full", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = driver(c.algo);
    if (c.setUp)
      EXPECT_EQ(r.status, 1);
    else
      EXPECT_GT(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // dbSNP and known files may name contigs the reference lacks.
  ProcessResult loose = driver("--dbsnp other.vcf.gz --eval eval.vcf.gz r.txt");
  EXPECT_EQ(loose.status, 0) << loose.err;
  ProcessResult noRef = run_shell("cd " + q(dir.path()) + " && " + q(QM_DRIVER_PATH) +
                                  " --algo VariantEvaluator --eval eval.vcf.gz r.txt");
  EXPECT_EQ(noRef.status, 1);
  EXPECT_NE(noRef.err.find("VariantEvaluator: Missing reference"), std::string::npos) << noRef.err;
}

TEST_F(VariantEvaluatorRun, HiddenFromTheAlgoListButHelpedAndRunByName) {
  ProcessResult list = run_shell(q(QM_DRIVER_PATH) + " --help algo");
  EXPECT_EQ(list.err.find("VariantEvaluator"), std::string::npos) << list.err;
  ProcessResult help = run_shell(q(QM_DRIVER_PATH) + " --help --algo VariantEvaluator");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Usage for VariantEvaluator:\n  driver -r reference.fasta [driver_options] \\\n         "
                          "--algo VariantEvaluator [algo_options] --eval eval.vcf report.txt\n\nOptions for "
                          "VariantEvaluator:\n  -d, --dbsnp           dbSNP file\n  -k, --known           Known "
                          "variants file\n      --comp            Comparison file\n      --eval            "
                          "Evaluation file (required)\n      --name            Track name for the next comp or eval "
                          "file\n"),
            std::string::npos)
      << help.err;
}

// The generated call set: one report however the genome is cut and
// threaded, and the counts bcftools gives.
class VariantEvaluatorGenerated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ok = vcfrun::write_generated(dir->path(), 600, 11);
  }
  static void TearDownTestSuite() { delete dir; }
  static ProcessResult driver(const std::string& words, const std::string& algo) {
    return run_shell("cd " + q(dir->path()) + " && " + q(QM_DRIVER_PATH) + " -r ref.fa " + words +
                     " --algo VariantEvaluator " + algo);
  }
  static TempDir* dir;
  static bool ok;
};

TempDir* VariantEvaluatorGenerated::dir = nullptr;
bool VariantEvaluatorGenerated::ok = false;

TEST_F(VariantEvaluatorGenerated, SameReportForAnyThreadsAndShards) {
  ASSERT_TRUE(ok);
  const std::string algo = "--dbsnp dbsnp.vcf.gz --comp calls.vcf.gz --known comp --eval calls.vcf.gz ";
  ProcessResult base = driver("-t 1", algo + "base.txt");
  ASSERT_EQ(base.status, 0) << base.err;
  const std::string expected = read_file(dir->file("base.txt"));
  ASSERT_NE(expected.find("VariantSummary\tcomp\teval\tnone\tknown"), std::string::npos);
  const char* runs[][2] = {{"-t 4", "t4.txt"}, {"-t 8", "t8.txt"}, {"-t 8 --traverse_param 1000", "s1000.txt"},
                           {"-t 3 --traverse_param 2500/77", "s2500.txt"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    ProcessResult r = driver(run[0], algo + run[1]);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir->file(run[1])), expected);
  }
  // Every input without c2's contig line, and without any (a VCF need not
  // list its contigs): the same report.
  const std::vector<std::vector<std::string>> sets =
      contigorder::write_unlisted_sets({dir->file("calls.vcf.gz"), dir->file("dbsnp.vcf.gz")}, "c2");
  ASSERT_EQ(sets.size(), 2u);
  for (const std::vector<std::string>& set : sets) {
    SCOPED_TRACE(set[0]);
    ProcessResult r = driver("-t 4", "--dbsnp " + set[1] + " --comp " + set[0] + " --known comp --eval " + set[0] +
                                         " unlisted.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir->file("unlisted.txt")), expected);
  }
}

TEST_F(VariantEvaluatorGenerated, AgreesWithBcftoolsStatsAndIsec) {
  ASSERT_TRUE(ok);
  if (!have_tool("bcftools")) GTEST_SKIP() << "bcftools is not installed";
  // Biallelic SNPs and simple indels (a shared first base, one allele of one
  // base): what bcftools and CountVariants both call SNPs and indels.
  ProcessResult prep = run_shell(
      "cd " + q(dir->path()) +
      " && bcftools view -m2 -M2 -v snps,indels calls.vcf.gz | awk -F'\\t' '/^#/ || length($4) == length($5) || "
      "(substr($4,1,1) == substr($5,1,1) && (length($4) == 1 || length($5) == 1))' | bgzip > bi.vcf.gz && tabix -f "
      "-p vcf bi.vcf.gz && bcftools view -f PASS,. dbsnp.vcf.gz -Oz -o pass.vcf.gz && tabix -f -p vcf pass.vcf.gz");
  ASSERT_EQ(prep.status, 0) << prep.err;
  ProcessResult r = driver("-t 4", "--comp pass.vcf.gz --eval bi.vcf.gz bi_report.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = read_file(dir->file("bi_report.txt"));
  auto cell = [&](const std::string& table, const std::string& column) {
    const vcfrun::Table t = vcfrun::read_table(report, table + "\tCompRod");
    for (size_t i = 0; i < t.rows.size(); ++i)
      if (t.at(i, "Novelty") == "all") return std::stol(t.at(i, column));
    return -1L;
  };
  ProcessResult stats = run_shell("cd " + q(dir->path()) + " && bcftools stats bi.vcf.gz");
  ASSERT_EQ(stats.status, 0);
  long snps = -1, indels = -1, ts = -1, tv = -1;
  for (const std::string& line : vcfrun::split(stats.out, '\n')) {
    const std::vector<std::string> f = vcfrun::split(line);
    if (f.size() == 4 && f[0] == "SN" && f[2] == "number of SNPs:") snps = std::stol(f[3]);
    if (f.size() == 4 && f[0] == "SN" && f[2] == "number of indels:") indels = std::stol(f[3]);
    if (f.size() >= 5 && f[0] == "TSTV") ts = std::stol(f[2]), tv = std::stol(f[3]);
  }
  ASSERT_GT(snps, 100);
  ASSERT_GT(indels, 20);
  EXPECT_EQ(cell("CountVariants", "nSNPs"), snps);
  EXPECT_EQ(cell("CountVariants", "nInsertions") + cell("CountVariants", "nDeletions"), indels);
  EXPECT_EQ(cell("TiTvVariantEvaluator", "nTi"), ts);
  EXPECT_EQ(cell("TiTvVariantEvaluator", "nTv"), tv);
  ProcessResult isec = run_shell("cd " + q(dir->path()) +
                                 " && bcftools isec -c both -n=2 -w1 bi.vcf.gz pass.vcf.gz | grep -vc '^#'");
  ASSERT_FALSE(isec.out.empty());
  EXPECT_EQ(cell("CompOverlap", "nVariantsAtComp"), std::stol(isec.out));
}

}  // namespace
