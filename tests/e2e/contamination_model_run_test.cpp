// `driver --algo ContaminationModel` end to end: its usage, the messages and
// status of bad set-ups and option values, which population records become
// sites and which reads count there (golden pileup tables), the tables of a
// run without usable depth, the same tables at every thread count, and a
// table that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace {

using pileup::other_base;
using pileup::ReadSpec;
using samrun::q;

constexpr int kLength = 3000;

const char* const kPopulationHeader =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency\">\n"
    "##contig=<ID=chr1,length=3000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

class ContaminationModelDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ref = new std::string(samrun::bases(kLength, 29));
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", *ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("reads.bam"), pileup::sam_text(*ref, fixtureReads(), 3)));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("pop.vcf.gz"), populationVcf()));
    // pop_no_contigs.vcf.gz: a VCF need not list its contigs.
    ASSERT_EQ(contigorder::write_unlisted(dir->file("pop.vcf.gz"), "chr1").size(), 2u);
  }
  static void TearDownTestSuite() {
    delete dir;
    delete ref;
  }

  static std::string refAt(int pos, int len = 1) { return ref->substr(size_t(pos), size_t(len)); }
  static char alt(int pos) { return other_base((*ref)[size_t(pos)]); }
  static std::string site(int pos, const std::string& refText, const std::string& altText, const std::string& info) {
    return "chr1\t" + std::to_string(pos + 1) + "\t.\t" + refText + "\t" + altText + "\t.\t.\t" + info + "\n";
  }
  static std::string snv(int pos, const std::string& info) {
    return site(pos, refAt(pos), std::string(1, alt(pos)), info);
  }

  // Sites by 0-based position; the runs below take AF in (0.000001, 0.3).
  static std::string populationVcf() {
    return std::string(kPopulationHeader) + snv(0, "AF=0.00001") + snv(100, "AF=0.0512") +
           // a split multi-allelic site: neither record is a site
           snv(200, "AF=0.1") + site(200, refAt(200), std::string(1, other_base(refAt(200)[0], 2)), "AF=0.1") +
           // an SNV beside an indel at the same start: neither is a site
           snv(300, "AF=0.1") + site(300, refAt(300, 2), refAt(300), "AF=0.1") +
           site(400, refAt(400, 2), refAt(400), "AF=0.1") +  // an indel
           site(500, refAt(500, 2), std::string{alt(500), alt(501)}, "AF=0.1") +  // two-base alleles
           snv(600, "DP=5") +                                                     // no AF
           snv(700, "AF=0.000001") + snv(750, "AF=0.3") +                         // AF at the bounds
           snv(800, "XAF=0.123;AF=0.5") +  // the first "AF=" is the tail of XAF
           snv(850, "DP=3;AF=0.1") + snv(900, "AF=0.1") + snv(950, "AF=0.1") + snv(1500, "AF=0.1") +
           snv(1590, "AF=0.1");
  }

  static ReadSpec read(int start, int length, const std::string& rg = "rg0") {
    ReadSpec r;
    r.start = start;
    r.length = length;
    r.rg = rg;
    return r;
  }
  static ReadSpec with(ReadSpec r, int pos, char base, int qual = -1) {
    r.subs[pos] = base;
    if (qual >= 0) r.quals[pos] = qual;
    return r;
  }
  // A forward read of a pair whose mate maps 10 bases on, reversed.
  static ReadSpec forwardMate(int start, int tlen) {
    ReadSpec r = read(start, 150);
    r.flag = 0x1 | 0x20;
    r.mate = "=";
    r.mpos = start + 10;
    r.tlen = tlen;
    return r;
  }

  // Samples s0 (tumor), s1 (normal) and s2 in read groups rg0, rg1, rg2.
  static std::vector<ReadSpec> fixtureReads() {
    const char a100 = alt(100), other100 = other_base((*ref)[100], 2);
    std::vector<ReadSpec> reads = {
        read(0, 50),  // the site at position 0
        // Site 100: three reference, three alternate (one of quality 2), one
        // other base, an N, a read of mapping quality 10, a deletion, a
        // normal read of each allele and an alternate of another sample.
        read(80, 50), read(85, 50), read(90, 50), with(read(95, 50), 100, a100), with(read(99, 50), 100, a100),
        with(read(60, 50), 100, a100, 2), with(read(70, 50), 100, other100), with(read(75, 50), 100, 'N'),
        with(read(82, 50, "rg1"), 100, (*ref)[100]), with(read(84, 50, "rg1"), 100, a100),
        with(read(88, 50, "rg2"), 100, a100),
        // Every record from 200 to 800, to show which of them are sites.
        read(150, 700)};
    ReadSpec lowMapq = with(read(65, 50), 100, a100);
    lowMapq.mapq = 10;
    ReadSpec deletion = read(90, 50);
    deletion.delAt = 98;
    deletion.delLen = 5;
    ReadSpec lowMapqOnly = read(840, 20);  // site 850: filtered reads only
    lowMapqOnly.mapq = 10;
    ReadSpec deletionOnly = read(880, 50);  // site 900 inside its deletion
    deletionOnly.delAt = 895;
    deletionOnly.delLen = 10;
    // Pairs over sites 1500 and 1590: with insert size 80 the forward read
    // counts up to its start + 80 only; 150 does not clip it.
    reads.insert(reads.end(), {lowMapq, deletion, lowMapqOnly, deletionOnly,
                               with(forwardMate(1480, 80), 1590, alt(1590)),
                               with(forwardMate(1485, 150), 1590, alt(1590))});
    return reads;
  }

  static ProcessResult run(const std::vector<std::string>& algoWords, const std::vector<std::string>& driverWords = {},
                           const std::string& bam = "reads.bam", bool withRef = true) {
    return samrun::algo_run("ContaminationModel", algoWords, withRef ? dir->file("ref.fa") : "",
                            bam.empty() ? "" : dir->file(bam), driverWords);
  }

  static TempDir* dir;
  static std::string* ref;
};
TempDir* ContaminationModelDriver::dir = nullptr;
std::string* ContaminationModelDriver::ref = nullptr;

const char* const kPileupHeader = "contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n";

TEST_F(ContaminationModelDriver, HelpPrintsTheUsageAndOpensNothing) {
  TempDir out;
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "algo", "ContaminationModel"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for ContaminationModel:\n  driver -i input.bam -r reference.fasta [driver_options] "
                       "\\\n         --algo ContaminationModel [algo_options] output_contamination.tsv\n\n"
                       "Options for ContaminationModel:\n"),
            std::string::npos)
      << r.err;
  for (const char* shown : {"--min_map_qual", "--vcf", "--min_af", "--max_af", "--tumor_sample", "--normal_sample",
                            "--tumor_segments", "Normal sample name. If not set, tumor-only mode is used"})
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown;
  for (const char* hidden : {"--min_base_qual", "--min_depth", "--tumor_pileup", "--normal_pileup", "--read_flag_mask"})
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  // With the algo's words: the usage again, and none of its files is made
  // or read (the population VCF does not exist).
  ProcessResult words = run_process({QM_DRIVER_PATH, "--help", "--algo", "ContaminationModel", "-v",
                                     out.file("none.vcf.gz"), "--tumor_sample", "s0", "--tumor_pileup",
                                     out.file("pileup.tsv"), "--tumor_segments", out.file("segments.tsv"),
                                     out.file("contamination.tsv")});
  EXPECT_EQ(words.status, 0) << words.err;
  EXPECT_NE(words.err.find("Usage for ContaminationModel:\n"), std::string::npos) << words.err;
  for (const char* file : {"pileup.tsv", "segments.tsv", "contamination.tsv"})
    EXPECT_NE(access(out.file(file).c_str(), F_OK), 0) << file;
}

TEST_F(ContaminationModelDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  const std::string out = dir->file("bad.tsv");
  write_file(dir->file("other_ref.vcf"),
             "##fileformat=VCFv4.2\n##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n"
             "##contig=<ID=chr1,length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  ASSERT_TRUE(vcfrun::write_vcf(dir->file("other_ref.vcf.gz"), read_file(dir->file("other_ref.vcf"))));
  ASSERT_TRUE(vcfrun::write_vcf(dir->file("no_af.vcf.gz"),
                                "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                                    snv(100, "AF=0.1")));
  const std::string pop = dir->file("pop.vcf.gz");
  const std::vector<std::string> good = {"-v", pop, "--tumor_sample", "s0"};
  auto words = [&](std::vector<std::string> extra) {
    std::vector<std::string> w = good;
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  };
  struct Case {
    std::vector<std::string> words;
    std::string bam;
    bool withRef;
    std::string message;
  };
  const Case cases[] = {
      {words({out}), "reads.bam", false, "Error: ContaminationModel: Missing reference\n"},
      {words({out}), "", false, "Error: ContaminationModel: Missing reference and bam input\n"},
      {words({out}), "", true, "Error: ContaminationModel: Missing bam input\n"},
      {{"-v", pop, out}, "reads.bam", true, "ContaminationModel: Missing tumor sample name\n"},
      {{"--tumor_sample", "s0", out}, "reads.bam", true,
       "ContaminationModel: Germline population vcf (--vcf or -v) is required.\n"},
      {words({"--min_af", "0.5", "--max_af", "0.2", out}), "reads.bam", true,
       "Error: ContaminationModel: max_af 0.2 has to be larger than min_af 0.5\n"},
      {words({"--min_af", "0.1", "--max_af", "0.1", out}), "reads.bam", true,
       "Error: ContaminationModel: max_af 0.1 has to be larger than min_af 0.1\n"},
      {{"-v", pop, "--tumor_sample", "X", out}, "reads.bam", true,
       "ContaminationModel: Tumor sample name not found: X.\n"},
      // The tumour named again as the normal.
      {words({"--normal_sample", "s0", out}), "reads.bam", true,
       "ContaminationModel: the tumor and normal samples must differ, but both are named \"s0\"\n"},
      {words({"--normal_sample", "Y", out}), "reads.bam", true,
       "ContaminationModel: Normal sample name not found: Y.\n"},
      {{"-v", dir->file("other_ref.vcf.gz"), "--tumor_sample", "s0", out}, "reads.bam", true,
       "ContaminationModel: contigs in vcf " + dir->file("other_ref.vcf.gz") +
           " are not compatible with the reference\n"},
      {{"-v", dir->file("no_af.vcf.gz"), "--tumor_sample", "s0", out}, "reads.bam", true,
       "ContaminationModel: Population VCF file  " + dir->file("no_af.vcf.gz") + " does not contain AF INFO field.\n"},
      {words({"--min_base_qual", "300", out}), "reads.bam", true,
       "Error: ContaminationModel: min_base_qual value 300 is out of range [0, 255].\n"},
      {words({"--min_map_qual", "abc", out}), "reads.bam", true,
       "Error: ContaminationModel: Invalid min_map_qual value abc.\n"},
      {words({"--min_af", "1.5", out}), "reads.bam", true,
       "Error: ContaminationModel: min_af value 1.5 is out of range [0.000000, 1.000000].\n"},
      {words({"--min_depth", "-1", out}), "reads.bam", true,
       "Error: ContaminationModel: min_depth value -1 is not an integer >= 0.\n"},
      {words({dir->file("missing/dir/out.tsv")}), "reads.bam", true,
       "ContaminationModel: cannot open file " + dir->file("missing/dir/out.tsv") + ", No such file or directory\n"},
      {words({}), "reads.bam", true, "ContaminationModel: missing output file\n"},
      {words({out, out + "2"}), "reads.bam", true, "ContaminationModel: extra argument after output\n"},
  };
  for (const Case& c : cases) {
    std::string shown = c.bam + (c.withRef ? " -r" : "") + ":";
    for (const std::string& w : c.words) shown += " " + w;
    SCOPED_TRACE(shown);
    ProcessResult r = run(c.words, {}, c.bam, c.withRef);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(ContaminationModelDriver, ShardedRunsAreRefusedByTheRunModeCheck) {
  ProcessResult plain = run({"-v", dir->file("pop.vcf.gz"), "--tumor_sample", "s0", dir->file("plain.tsv")});
  ProcessResult sharded = run({"-v", dir->file("pop.vcf.gz"), "--tumor_sample", "s0", dir->file("sharded.tsv")},
                              {"--shard", "chr1:1-1000"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(sharded.status, 0);
  EXPECT_NE(sharded.err.find("Algo ContaminationModel does not support sharded traversal mode"), std::string::npos)
      << sharded.err;
}

// Which population records are sites and which reads count at them; a
// tumor-only run ignores the normal's reads and writes no normal table.
TEST_F(ContaminationModelDriver, PileupTablesCountTheUsableSites) {
  const std::string tumorRows = std::string("#<METADATA>SAMPLE=s0\n") + kPileupHeader +
                                "chr1\t1\t1\t0\t0\t1e-05\n"
                                "chr1\t101\t3\t3\t1\t0.0512\n"
                                "chr1\t801\t1\t0\t0\t0.123\n"
                                "chr1\t851\t0\t0\t0\t0.1\n"
                                "chr1\t901\t0\t0\t0\t0.1\n"
                                "chr1\t1501\t2\t0\t0\t0.1\n"
                                "chr1\t1591\t0\t1\t0\t0.1\n";
  std::string highQualRows = tumorRows;
  highQualRows.replace(highQualRows.find("\t3\t3\t1\t"), 7, "\t3\t2\t1\t");
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string tumor;
    std::string normal;  // empty: no normal table
    const char* population = "pop.vcf.gz";
  };
  const std::string normalRows = std::string("#<METADATA>SAMPLE=s1\n") + kPileupHeader + "chr1\t101\t1\t1\t0\t0.0512\n";
  const Case cases[] = {
      {"tumor only", {}, tumorRows, ""},
      {"min_base_qual 10 drops the alternate of quality 2", {"--min_base_qual", "10"}, highQualRows, ""},
      {"tumor and normal", {"--normal_sample", "s1"}, tumorRows, normalRows},
      {"tumor and normal, the population without its contig line", {"--normal_sample", "s1"}, tumorRows, normalRows,
       "pop_no_contigs.vcf.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    std::vector<std::string> words = {"-v", dir->file(c.population), "--tumor_sample", "s0", "--min_af", "0.000001",
                                      "--max_af", "0.3", "--tumor_pileup", out.file("tumor.tsv"), "--normal_pileup",
                                      out.file("normal.tsv"), "--tumor_segments", out.file("segments.tsv")};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    words.push_back(out.file("contamination.tsv"));
    ProcessResult r = run(words, {"-t", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out.file("tumor.tsv")), c.tumor);
    if (c.normal.empty()) EXPECT_NE(access(out.file("normal.tsv").c_str(), F_OK), 0);
    else EXPECT_EQ(read_file(out.file("normal.tsv")), c.normal);
    // Every depth is at most min_depth: nothing is left to fit.
    EXPECT_EQ(read_file(out.file("contamination.tsv")), "sample\tcontamination\terror\ns0\t0\t1\n");
    EXPECT_EQ(read_file(out.file("segments.tsv")),
              "#<METADATA>SAMPLE=s0\ncontig\tstart\tend\tminor_allele_fraction\n");
  }
}

TEST_F(ContaminationModelDriver, ATableThatCannotBeWrittenFailsTheRun) {
  for (const char* option : {"--tumor_pileup", "--tumor_segments", ""}) {
    SCOPED_TRACE(option);
    TempDir out;
    std::vector<std::string> words = {"-v", dir->file("pop.vcf.gz"), "--tumor_sample", "s0"};
    if (*option) words.insert(words.end(), {option, "/dev/full", out.file("contamination.tsv")});
    else words.push_back("/dev/full");
    ProcessResult r = run(words);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Failed to close file /dev/full: No space left on device"), std::string::npos) << r.err;
  }
}

// A generated pair of enough sites and depth for the fit: the tables are the
// same whatever the threads and shards.
TEST(ContaminationModelThreads, TablesAreTheSameForEveryThreadCount) {
  TempDir dir;
  constexpr int kRef = 120000, kReadLength = 100, kStride = 4;
  const std::string ref = samrun::bases(kRef, 31);
  ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", ref}}));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string vcf = kPopulationHeader;
  vcf.replace(vcf.find("length=3000"), 11, "length=" + std::to_string(kRef));
  std::vector<double> altShare(kRef, -1);
  for (int pos = 150; pos + 150 < kRef; pos += 100) {
    const double af = 0.02 + 0.17 * unit(rng);
    const double g = unit(rng);
    // Sites past the middle lost one haplotype's share: a fraction of 0.3.
    const double het = pos < kRef / 2 ? 0.5 : 0.3;
    altShare[size_t(pos)] = (g < 0.6 ? 0.03 : g < 0.9 ? het : 0.97);
    vcf += "chr1\t" + std::to_string(pos + 1) + "\t.\t" + ref[size_t(pos)] + "\t" + other_base(ref[size_t(pos)]) +
           "\t.\t.\tAF=" + std::to_string(af) + "\n";
  }
  ASSERT_TRUE(vcfrun::write_vcf(dir.file("pop.vcf.gz"), vcf));
  std::vector<ReadSpec> reads;
  for (int start = 0; start + kReadLength <= kRef; start += kStride) {
    ReadSpec r;
    r.start = start;
    r.length = kReadLength;
    for (int p = start; p < start + kReadLength; ++p)
      if (altShare[size_t(p)] >= 0 && unit(rng) < altShare[size_t(p)]) r.subs[p] = other_base(ref[size_t(p)]);
    reads.push_back(r);
  }
  ASSERT_TRUE(samrun::write_bam(dir.file("reads.bam"), pileup::sam_text(ref, reads, 1)));
  std::string first;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    TempDir out;
    ProcessResult r = samrun::algo_run(
        "ContaminationModel",
        {"-v", dir.file("pop.vcf.gz"), "--tumor_sample", "s0", "--tumor_pileup", out.file("pileup.tsv"),
         "--tumor_segments", out.file("segments.tsv"), out.file("contamination.tsv")},
        dir.file("ref.fa"), dir.file("reads.bam"), {"-t", threads, "--traverse_param", "10000/1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tables = read_file(out.file("pileup.tsv")) + read_file(out.file("segments.tsv")) +
                               read_file(out.file("contamination.tsv"));
    if (first.empty()) {
      first = tables;
      // Every site is reached, and the fit found segments.
      EXPECT_GT(std::count(tables.begin(), tables.end(), '\n'), 1000);
      EXPECT_NE(read_file(out.file("segments.tsv")).find("\nchr1\t"), std::string::npos);
    }
    EXPECT_EQ(tables, first);
  }
}

}  // namespace
