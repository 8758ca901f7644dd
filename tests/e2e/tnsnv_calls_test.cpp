// `driver --algo TNsnv` on hand-made tumour-normal reads: which bases the
// screens count (seen through the depth and Q20 tracks), the calls and
// their records, the debug lines, and outputs that do not depend on the
// thread count or the step size.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

using pileup::ReadSpec;
using samrun::q;

constexpr int kLength = 3000;
constexpr int kSomatic = 600;     // a substitution in a third of the tumour reads
constexpr int kTriallelic = 900;  // two alternates in the tumour
constexpr int kLowQual = 1300;    // one tumour base of quality 25
constexpr int kMapq0 = 1600;      // three of seven tumour reads of MAPQ 0
constexpr int kRefN = 2000;       // an N in the reference
constexpr int kFragment = 2300;   // a short fragment's forward read starts here
constexpr int kTumorMates = 2600; // overlapping tumour mates disagree
constexpr int kNormalMates = 2700;
constexpr int kMapq0Mate = 2800;  // overlapping tumour mates, the better base's of MAPQ 0
constexpr int kLowEvidence = 1100;  // every alternate base of quality 13
constexpr int kClustered = 1800;    // every alternate 5 bases into its read
constexpr int kMapq0Share = 2500;   // half the bases from MAPQ-0 reads
constexpr int kGermline = 2900;     // a dbSNP site with a shallow normal
constexpr int kEdge = 2;            // a substitution two bases from the contig start
constexpr int kDeleted = 260;       // three tumour reads delete the site
constexpr int kOneStrand = 400;     // every alternate read forward, the reference on both strands
constexpr int kTenth = 500;         // one alternate base in ten

std::string reference() {
  std::string ref = samrun::bases(kLength, 23);
  ref[kRefN] = 'N';
  return ref;
}

ReadSpec mate(int start, int length, int flag, int mpos, int tlen, const std::string& name, const std::string& rg) {
  ReadSpec r;
  r.start = start;
  r.length = length;
  r.flag = flag;
  r.mate = "=";
  r.mpos = mpos;
  r.tlen = tlen;
  r.name = name;
  r.rg = rg;
  return r;
}

std::vector<ReadSpec> fixture_reads(const std::string& ref, bool withNormal) {
  using pileup::append;
  using pileup::covering;
  using pileup::other_base;
  std::vector<ReadSpec> reads;
  auto normal = [&](std::vector<ReadSpec> more) {
    if (withNormal) append(reads, more);
  };
  append(reads, covering(kSomatic, 20, 0));
  append(reads, covering(kSomatic, 10, other_base(ref[kSomatic], 2)));
  normal(covering(kSomatic, 20, 0, 30, "rg1"));
  append(reads, covering(kTriallelic, 10, 0));
  append(reads, covering(kTriallelic, 8, other_base(ref[kTriallelic], 1)));
  append(reads, covering(kTriallelic, 8, other_base(ref[kTriallelic], 3)));
  normal(covering(kTriallelic, 20, 0, 30, "rg1"));
  append(reads, covering(kLowQual, 19, 0));
  append(reads, covering(kLowQual, 1, 0, 25));
  normal(covering(kLowQual, 20, 0, 30, "rg1"));
  std::vector<ReadSpec> mapq = covering(kMapq0, 7, 0);
  for (int i = 0; i < 3; ++i) mapq[i].mapq = 0;
  append(reads, mapq);
  append(reads, covering(kRefN, 5, 0));
  // Paired, mate reverse, first: 0x61; paired, reverse, second: 0x91.
  reads.push_back(mate(kFragment, 150, 0x61, kFragment + 10, 80, "frag", "rg0"));
  reads.push_back(mate(kFragment + 10, 100, 0x91, kFragment, -80, "frag", "rg0"));
  ReadSpec a = mate(kTumorMates - 20, 50, 0x61, kTumorMates - 10, 200, "tm", "rg0");
  a.subs[kTumorMates] = other_base(ref[kTumorMates]);
  reads.push_back(a);
  reads.push_back(mate(kTumorMates - 10, 50, 0x91, kTumorMates - 20, -200, "tm", "rg0"));
  ReadSpec z = mate(kMapq0Mate - 20, 50, 0x61, kMapq0Mate - 10, 200, "zm", "rg0");
  z.mapq = 0;
  z.quals[kMapq0Mate] = 40;
  reads.push_back(z);
  reads.push_back(mate(kMapq0Mate - 10, 50, 0x91, kMapq0Mate - 20, -200, "zm", "rg0"));
  append(reads, covering(kLowEvidence, 20, 0));
  append(reads, covering(kLowEvidence, 10, other_base(ref[kLowEvidence]), 13));
  normal(covering(kLowEvidence, 20, 0, 30, "rg1"));
  append(reads, covering(kClustered, 20, 0));
  for (int i = 0; i < 10; ++i) {
    ReadSpec r;
    r.start = kClustered - 5;
    r.subs[kClustered] = other_base(ref[kClustered]);
    reads.push_back(r);
  }
  normal(covering(kClustered, 20, 0, 30, "rg1"));
  append(reads, covering(kMapq0Share, 10, 0));
  append(reads, covering(kMapq0Share, 10, other_base(ref[kMapq0Share])));
  // Half of the tumour's and the normal's bases together.
  std::vector<ReadSpec> zero = covering(kMapq0Share, 40, 0);
  for (ReadSpec& r : zero) r.mapq = 0;
  append(reads, zero);
  normal(covering(kMapq0Share, 20, 0, 30, "rg1"));
  for (int i = 0; i < 30; ++i) {
    ReadSpec r;
    r.start = 0;
    if (i >= 20) r.subs[kEdge] = other_base(ref[kEdge]);
    reads.push_back(r);
  }
  for (int i = 0; i < 20; ++i) {
    ReadSpec r;
    r.start = 0;
    r.rg = "rg1";
    if (withNormal) reads.push_back(r);
  }
  append(reads, covering(kDeleted, 20, 0));
  append(reads, covering(kDeleted, 10, other_base(ref[kDeleted])));
  for (ReadSpec& r : covering(kDeleted, 3, 0)) {
    r.subs.clear();
    r.delAt = kDeleted - 1;
    r.delLen = 3;
    reads.push_back(r);
  }
  normal(covering(kDeleted, 20, 0, 30, "rg1"));
  std::vector<ReadSpec> strands = covering(kOneStrand, 40, 0);
  for (size_t i = 0; i < strands.size(); i += 2) strands[i].flag = 16;
  append(reads, strands);
  append(reads, covering(kOneStrand, 16, other_base(ref[kOneStrand])));
  normal(covering(kOneStrand, 20, 0, 30, "rg1"));
  append(reads, covering(kTenth, 9, 0));
  append(reads, covering(kTenth, 1, other_base(ref[kTenth])));
  normal(covering(kTenth, 20, 0, 30, "rg1"));
  append(reads, covering(kGermline, 20, 0));
  append(reads, covering(kGermline, 10, other_base(ref[kGermline])));
  normal(covering(kGermline, 10, 0, 30, "rg1"));
  if (withNormal) {
    ReadSpec n = mate(kNormalMates - 20, 50, 0x61, kNormalMates - 10, 200, "nm", "rg1");
    n.subs[kNormalMates] = other_base(ref[kNormalMates]);
    reads.push_back(n);
    reads.push_back(mate(kNormalMates - 10, 50, 0x91, kNormalMates - 20, -200, "nm", "rg1"));
  }
  return reads;
}

// A wiggle track as 1-based position -> value line.
std::map<int, std::string> track(const std::string& path) {
  std::map<int, std::string> out;
  std::istringstream in(read_file(path));
  std::string line;
  int pos = -1;
  while (std::getline(in, line)) {
    if (line.rfind("track ", 0) == 0) continue;
    if (line.rfind("fixedStep ", 0) == 0) {
      pos = std::stoi(line.substr(line.find("start=") + 6));
      continue;
    }
    out[pos++] = line;
  }
  return out;
}

// The call-stats rows by 1-based position, each as column name -> value.
std::map<int, std::map<std::string, std::string>> call_stats(const std::string& path) {
  std::map<int, std::map<std::string, std::string>> rows;
  std::istringstream in(read_file(path));
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    if (line.rfind("##", 0) == 0) continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '\t')) cols.push_back(f);
    if (line.back() == '\t') cols.emplace_back();
    if (names.empty()) {
      names = cols;
      continue;
    }
    std::map<std::string, std::string>& row = rows[std::stoi(cols.at(1))];
    for (size_t i = 0; i < names.size() && i < cols.size(); ++i) row[names[i]] = cols[i];
  }
  return rows;
}

const char* const kTracks[] = {"stdcov", "q20cov", "power", "tumor_depth", "normal_depth"};

class TNsnvCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string ref = reference();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pileup::sam_text(ref, fixture_reads(ref, true), 2)));
    ASSERT_TRUE(samrun::write_bam(dir->file("tumor.bam"), pileup::sam_text(ref, fixture_reads(ref, false), 1)));
    const std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t" +
                            std::to_string(kSomatic + 1) + "\trs123\t" + ref.substr(kSomatic, 1) + "\tT\t.\t.\t.\n" +
                            "chr1\t" + std::to_string(kGermline + 1) + "\trs9\t" + ref.substr(kGermline, 1) +
                            "\tT\t.\t.\t.\n";
    write_file(dir->file("known.vcf"), vcf);
    ASSERT_EQ(run_shell("bgzip -f " + q(dir->file("known.vcf")) + " && tabix -p vcf " + q(dir->file("known.vcf.gz")))
                  .status,
              0);
  }
  static void TearDownTestSuite() { delete dir; }

  // Runs TNsnv with every output into out/PREFIX.*; the tracks are
  // PREFIX.NAME.wig, the table PREFIX.stats, the VCF PREFIX.vcf.gz.
  static ProcessResult run(const std::string& prefix, const std::vector<std::string>& algoWords,
                           const std::string& bam = "pair.bam", const std::vector<std::string>& driverWords = {},
                           const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"-r", dir->file("ref.fa"), "-i", dir->file(bam), "--algo", "TNsnv", "--tumor_sample",
                             "s0"});
    if (bam == "pair.bam") argv.insert(argv.end(), {"--normal_sample", "s1"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    for (const char* t : kTracks)
      argv.insert(argv.end(), {std::string("--") + t + "_out", dir->file(prefix + "." + t + ".wig")});
    argv.insert(argv.end(), {"--call_stats_out", dir->file(prefix + ".stats"), dir->file(prefix + ".vcf.gz")});
    return run_process(argv, env);
  }
  static std::string body(const std::string& prefix) {
    return run_shell("bcftools view -H " + q(dir->file(prefix + ".vcf.gz"))).out;
  }

  static TempDir* dir;
};
TempDir* TNsnvCalls::dir = nullptr;

TEST_F(TNsnvCalls, TheScreensCountOnlyTheBasesTheirRulesAdmit) {
  ProcessResult r = run("screens", {"--min_base_qual", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tumor = track(dir->file("screens.tumor_depth.wig"));
  const auto normal = track(dir->file("screens.normal_depth.wig"));
  const auto q20 = track(dir->file("screens.q20cov.wig"));
  // The q25 base is below --min_base_qual 30 but above 19.
  EXPECT_EQ(tumor.at(kLowQual + 1), "19");
  EXPECT_EQ(q20.at(kLowQual + 1), "1");
  EXPECT_EQ(normal.at(kLowQual + 1), "20");
  // MAPQ-0 reads count nowhere.
  EXPECT_EQ(tumor.at(kMapq0 + 1), "4");
  // An N in the reference: no line, though reads cover it.
  EXPECT_EQ(tumor.count(kRefN + 1), 0u);
  EXPECT_EQ(tumor.at(kRefN), "5");
  EXPECT_EQ(tumor.at(kRefN + 2), "5");
  // The forward read of the 80-base fragment stops at its end; its mate
  // keeps all its bases.
  EXPECT_EQ(tumor.at(kFragment + 1), "1");
  EXPECT_EQ(tumor.at(kFragment + 80), "1");
  EXPECT_EQ(tumor.at(kFragment + 110), "1");
  EXPECT_EQ(tumor.count(kFragment + 111), 0u);
  // Disagreeing tumour mates count nothing there; normal mates count one.
  EXPECT_EQ(tumor.at(kTumorMates), "1");
  EXPECT_EQ(tumor.at(kTumorMates + 1), "0");
  EXPECT_EQ(tumor.at(kTumorMates + 2), "1");
  EXPECT_EQ(normal.at(kNormalMates + 1), "1");
  // A MAPQ-0 mate counts nothing and does not hide its mate's base.
  EXPECT_EQ(tumor.at(kMapq0Mate - 14), "0");
  EXPECT_EQ(tumor.at(kMapq0Mate + 1), "1");
  // Without --min_base_qual the q25 base counts.
  r = run("default", {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(track(dir->file("default.tumor_depth.wig")).at(kLowQual + 1), "20");
}

TEST_F(TNsnvCalls, PanelModeTakesDisagreeingTumourMatesAsTheNormalsAre) {
  ProcessResult r = run("pon", {"--detect_pon"}, "tumor.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(track(dir->file("pon.tumor_depth.wig")).at(kTumorMates + 1), "1");
}

TEST_F(TNsnvCalls, APlantedSubstitutionPassesWithItsRecords) {
  ProcessResult r = run("calls", {"--dbsnp", dir->file("known.vcf.gz"), "--cosmic", dir->file("known.vcf.gz")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stats = read_file(dir->file("calls.stats"));
  ASSERT_EQ(stats.rfind("##quilmar TNsnv\ncontig\tposition\tcontext\t", 0), 0u) << stats;
  const std::string columns = stats.substr(16, stats.find('\n', 16) - 16);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), '\t'), 50) << columns;
  auto rows = call_stats(dir->file("calls.stats"));
  ASSERT_EQ(rows.count(kSomatic + 1), 1u) << stats;
  auto& row = rows[kSomatic + 1];
  EXPECT_EQ(row["judgement"], "KEEP");
  EXPECT_EQ(row["failure_reasons"], "");
  EXPECT_EQ(row["dbsnp_site"], "DBSNP+COSMIC");
  EXPECT_EQ(row["t_alt_count"], "10");
  EXPECT_EQ(row["t_ref_count"], "20");
  EXPECT_EQ(row["normal_name"], "s1");
  EXPECT_NE(stats.find("\t\tKEEP\n"), std::string::npos);
  // Two alternates over the threshold: the written one is flagged.
  ASSERT_EQ(rows.count(kTriallelic + 1), 1u) << stats;
  EXPECT_NE(rows[kTriallelic + 1]["failure_reasons"].find("triallelic_site"), std::string::npos);
  EXPECT_EQ(rows[kTriallelic + 1]["judgement"], "REJECT");

  const std::string vcf = body("calls");
  std::istringstream lines(vcf);
  std::string line, somatic, tri;
  while (std::getline(lines, line)) {
    if (line.find("\t" + std::to_string(kSomatic + 1) + "\t") != std::string::npos) somatic = line;
    if (line.find("\t" + std::to_string(kTriallelic + 1) + "\t") != std::string::npos) tri = line;
  }
  EXPECT_NE(somatic.find("\trs123\t"), std::string::npos) << somatic;
  EXPECT_NE(somatic.find("\t.\tPASS\tDB;SOMATIC;VT=SNP\t"), std::string::npos) << somatic;
  EXPECT_NE(somatic.find("\t0/1:20,10:"), std::string::npos) << somatic;
  EXPECT_NE(somatic.find(":2\t0/0:20,0:"), std::string::npos) << somatic;
  EXPECT_NE(tri.find("\tREJECT\t.\t"), std::string::npos) << tri;
  EXPECT_EQ(tri.find(":2\t"), std::string::npos) << tri;
  // The records and the rows name the same positions in the same order.
  std::string vcfPositions, rowPositions;
  for (std::istringstream in(vcf); std::getline(in, line);) vcfPositions += line.substr(5, line.find('\t', 5) - 5) + " ";
  for (const auto& [pos, cols] : rows) rowPositions += std::to_string(pos) + " ";
  EXPECT_EQ(vcfPositions, rowPositions);
  // Peers read the VCF.
  EXPECT_EQ(run_shell("bcftools norm -c e -f " + q(dir->file("ref.fa")) + " " + q(dir->file("calls.vcf.gz")) +
                      " > /dev/null")
                .status,
            0);
  EXPECT_EQ(run_shell("tabix -p vcf -f " + q(dir->file("calls.vcf.gz"))).status, 0);
  // The known sites without their contig line (a VCF need not list its
  // contigs): the same records and rows.
  const std::vector<std::string> unlisted = contigorder::write_unlisted(dir->file("known.vcf.gz"), "chr1");
  ASSERT_EQ(unlisted.size(), 2u);
  r = run("bare", {"--dbsnp", unlisted[1], "--cosmic", unlisted[1]});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body("bare"), vcf);
  EXPECT_EQ(read_file(dir->file("bare.stats")), stats);
}

TEST_F(TNsnvCalls, EachLocusTestSetsItsReason) {
  ProcessResult r = run("reasons", {"--dbsnp", dir->file("known.vcf.gz")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = call_stats(dir->file("reasons.stats"));
  // No alternate base above quality 13: never a candidate.
  EXPECT_EQ(rows.count(kLowEvidence + 1), 0u);
  ASSERT_EQ(rows.count(kClustered + 1), 1u);
  EXPECT_EQ(rows[kClustered + 1]["failure_reasons"], "clustered_read_position");
  EXPECT_EQ(rows[kClustered + 1]["tumor_alt_fpir_median"], "5.000000");
  EXPECT_EQ(rows[kClustered + 1]["tumor_alt_fpir_mad"], "0.000000");
  ASSERT_EQ(rows.count(kMapq0Share + 1), 1u);
  EXPECT_EQ(rows[kMapq0Share + 1]["failure_reasons"], "poor_mapping_region_mapq0");
  EXPECT_EQ(rows[kMapq0Share + 1]["map_Q0_reads"], "40");
  EXPECT_EQ(rows[kMapq0Share + 1]["total_reads"], "80");
  // A dbSNP site that is not in COSMIC needs the stronger normal LOD.
  ASSERT_EQ(rows.count(kGermline + 1), 1u);
  auto& germline = rows[kGermline + 1];
  EXPECT_EQ(germline["dbsnp_site"], "DBSNP");
  EXPECT_EQ(germline["failure_reasons"], "germline_risk");
  const double nlod = std::stod(germline["init_n_lod"]);
  EXPECT_GE(nlod, 2.2);
  EXPECT_LT(nlod, 5.5);
  // Panel mode tests the tumour LOD alone.
  r = run("panel", {"--detect_pon"}, "tumor.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  rows = call_stats(dir->file("panel.stats"));
  for (int pos : {kClustered, kMapq0Share}) EXPECT_EQ(rows[pos + 1]["failure_reasons"], "") << pos;
}

TEST_F(TNsnvCalls, DeletionsStrandsAndTheContigStartInTheRows) {
  ProcessResult r = run("edges", {});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = call_stats(dir->file("edges.stats"));
  // Reads that delete the site count in t_del_count alone.
  ASSERT_EQ(rows.count(kDeleted + 1), 1u);
  EXPECT_EQ(rows[kDeleted + 1]["t_del_count"], "3");
  EXPECT_EQ(rows[kDeleted + 1]["t_ref_count"], "20");
  EXPECT_EQ(rows[kDeleted + 1]["t_alt_count"], "10");
  EXPECT_EQ(rows[kDeleted + 1]["normal_best_gt"], std::string(2, reference()[kDeleted]));
  // Alternate reads on one strand where the other strand has the power to
  // show them.
  ASSERT_EQ(rows.count(kOneStrand + 1), 1u);
  auto& strand = rows[kOneStrand + 1];
  EXPECT_NE(strand["failure_reasons"].find("strand_artifact"), std::string::npos) << strand["failure_reasons"];
  EXPECT_EQ(strand["strand_bias_counts"], "(20,20,16,0)");
  // Bases before the contig start show as '-' in the context.
  ASSERT_EQ(rows.count(kEdge + 1), 1u);
  const std::string ref = reference();
  EXPECT_EQ(rows[kEdge + 1]["context"], "-" + ref.substr(0, 2) + "x" + ref.substr(kEdge + 1, 3));
  // The allele-fraction screen compares with the threshold as a float
  // widened: 0.1 lies just above the fraction 1/10.
  for (const auto& [frac, rowWritten] : {std::pair{"0.1", false}, std::pair{"0.0999", true}}) {
    SCOPED_TRACE(frac);
    r = run("tenth", {"--min_tumor_allele_frac", frac, "--min_init_tumor_lod", "0", "--out_all_allele"}, "pair.bam",
            {"--interval", "chr1:" + std::to_string(kTenth + 1) + "-" + std::to_string(kTenth + 1)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(call_stats(dir->file("tenth.stats")).count(kTenth + 1), rowWritten ? 1u : 0u);
  }
  // Without normal reads every normal genotype is as likely: the last
  // one is taken.
  r = run("tie", {"--out_all_locus"}, "pair.bam",
          {"--interval", "chr1:" + std::to_string(kMapq0 + 1) + "-" + std::to_string(kMapq0 + 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  rows = call_stats(dir->file("tie.stats"));
  ASSERT_EQ(rows.count(kMapq0 + 1), 1u);
  EXPECT_EQ(rows[kMapq0 + 1]["normal_best_gt"], "TT");
  EXPECT_EQ(rows[kMapq0 + 1]["n_ref_count"], "0");
  // Rows of alleles without an alternate read have no read positions.
  r = run("every", {"--out_all_locus", "--out_all_allele"}, "pair.bam", {"--interval", "chr1:598-602"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir->file("every.stats")).find("\tn/a\tn/a\tn/a\tn/a\t"), std::string::npos);
}

TEST_F(TNsnvCalls, TumourOnlyRunsNameNoNormal) {
  ProcessResult r = run("alone", {"--more_info_in_vcf"}, "tumor.bam");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = call_stats(dir->file("alone.stats"));
  ASSERT_EQ(rows.count(kSomatic + 1), 1u);
  EXPECT_EQ(rows[kSomatic + 1]["normal_name"], "none");
  EXPECT_EQ(rows[kSomatic + 1]["judgement"], "KEEP");
  const std::string vcf = body("alone");
  EXPECT_NE(vcf.find("\tPASS\tNLOD="), std::string::npos) << vcf;
  // One sample column: nine fixed columns and the tumour.
  const std::string first = vcf.substr(0, vcf.find('\n'));
  EXPECT_EQ(std::count(first.begin(), first.end(), '\t'), 9) << first;
  for (const auto& [pos, value] : track(dir->file("alone.q20cov.wig"))) EXPECT_EQ(value, "0") << pos;
}

// A quality-0 base claims an error probability of 1; with --min_base_qual
// 0 it reaches the LODs and must leave them finite.
TEST_F(TNsnvCalls, QualityZeroBasesLeaveEveryValueFinite) {
  TempDir d;
  const std::string ref = reference();
  std::vector<ReadSpec> reads = fixture_reads(ref, true);
  pileup::append(reads, pileup::covering(kSomatic, 4, 0, 0));
  ASSERT_TRUE(samrun::write_bam(d.file("q0.bam"), pileup::sam_text(ref, reads, 2)));
  std::vector<std::string> argv{QM_DRIVER_PATH, "-r", dir->file("ref.fa"), "-i", d.file("q0.bam"), "--algo", "TNsnv",
                                "--tumor_sample", "s0", "--normal_sample", "s1", "--min_base_qual", "0",
                                "--more_info_in_vcf", "--call_stats_out", d.file("q0.stats"), d.file("q0.vcf.gz")};
  ProcessResult r = run_process(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stats = read_file(d.file("q0.stats"));
  const std::string vcf = run_shell("bcftools view -H " + q(d.file("q0.vcf.gz"))).out;
  auto rows = call_stats(d.file("q0.stats"));
  for (const auto& [pos, row] : rows)
    for (const auto& [column, value] : row)
      EXPECT_TRUE(value.find("inf") == std::string::npos && value.find("nan") == std::string::npos)
          << pos << " " << column << " " << value;
  for (const char* bad : {"inf", "nan"}) EXPECT_EQ(vcf.find(bad), std::string::npos) << vcf;
  EXPECT_EQ(rows[kSomatic + 1]["judgement"], "KEEP") << stats;
}

TEST_F(TNsnvCalls, DebugLinesGoToStandardErrorForTheDebugLociOnly) {
  ProcessResult r = run("debug", {"--dbsnp", dir->file("known.vcf.gz")}, "pair.bam", {},
                        {{"dbgloc", "chr1:" + std::to_string(kSomatic + 1) + "-" + std::to_string(kSomatic + 1) + "#7"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string at = std::to_string(kSomatic);
  for (const std::string& want :
       {"debugLevel=7 at chr1:" + at + "\n", "dbsnp event chr1:" + at + "-" + std::to_string(kSomatic + 1) + "\n",
        std::string("single reads in chr1:"), std::string("overlaps reads in chr1:"),
        "c tumor ins reads at " + at + "\n", "c org tumor pileup at " + at + "\n",
        "c finalPileupNegativeStrand normal pileup at " + at + "\n", std::string("Total cnt = "),
        std::string("candidate score = "), "c calc contaminant likelihood at locus " + at,
        std::string("refHetHom[]="), "c tumorLOD at locus " + at, "c forwardOffset at locus " + at})
    EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
  EXPECT_EQ(r.err.find("debugLevel=7 at chr1:" + std::to_string(kTriallelic)), std::string::npos);
  // "*" marks every position of the run, each once.
  r = run("every", {}, "pair.bam", {"--interval", "chr1:599-603"}, {{"dbgloc", "*#1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string marked;
  for (size_t at = r.err.find("debugLevel="); at != std::string::npos; at = r.err.find("debugLevel=", at + 1))
    marked += r.err.substr(at, r.err.find('\n', at) + 1 - at);
  EXPECT_EQ(marked, "debugLevel=1 at chr1:598\ndebugLevel=1 at chr1:599\ndebugLevel=1 at chr1:600\n"
                    "debugLevel=1 at chr1:601\ndebugLevel=1 at chr1:602\n");
  // A level of 0 marks nothing.
  r = run("quiet", {}, "pair.bam", {}, {{"dbgloc", "*#0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("debugLevel"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pileup at"), std::string::npos) << r.err;
}

TEST_F(TNsnvCalls, AllLociWithoutReadsReachTheTestsButWriteNoTrackLine) {
  ProcessResult r = run("all", {"--out_all_locus"}, "pair.bam", {"--interval", "chr1:101-200"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(call_stats(dir->file("all.stats")).size(), 100u);
  EXPECT_TRUE(track(dir->file("all.tumor_depth.wig")).empty());
}

TEST_F(TNsnvCalls, AllAllelesAndOnlyPassChangeWhatIsWritten) {
  const std::string tri = "\t" + std::to_string(kTriallelic + 1) + "\t";
  // Every evaluated alternate gets its own row, without a record and
  // without triallelic_site.
  ProcessResult r = run("alleles", {"--out_all_allele"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stats = read_file(dir->file("alleles.stats"));
  size_t rows = 0;
  for (size_t at = stats.find(tri); at != std::string::npos; at = stats.find(tri, at + 1)) ++rows;
  EXPECT_EQ(rows, 2u) << stats;
  EXPECT_EQ(stats.find("triallelic_site"), std::string::npos) << stats;
  EXPECT_EQ(body("alleles"), "");
  // A rejected choice is dropped, a passing one kept.
  r = run("pass", {"--out_only_pass"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string vcf = body("pass");
  EXPECT_EQ(vcf.find(tri), std::string::npos) << vcf;
  EXPECT_NE(vcf.find("\t" + std::to_string(kSomatic + 1) + "\t"), std::string::npos) << vcf;
  EXPECT_EQ(vcf.find("REJECT"), std::string::npos) << vcf;
}

TEST_F(TNsnvCalls, HeaderDefinitionsWithAndWithoutMoreInfo) {
  for (const bool more : {false, true}) {
    SCOPED_TRACE(more ? "more info" : "plain");
    const std::string prefix = more ? "more" : "plain";
    ProcessResult r = run(prefix, more ? std::vector<std::string>{"--more_info_in_vcf"} : std::vector<std::string>{});
    ASSERT_EQ(r.status, 0) << r.err;
    // As written: bcftools would drop the blank that ends some descriptions.
    const std::string header = run_shell("bgzip -dc " + q(dir->file(prefix + ".vcf.gz")) + " | grep '^#'").out;
    for (const char* line :
         {"##FILTER=<ID=REJECT,Description=\"Rejected as a confident somatic mutation\">",
          "##FORMAT=<ID=SS,Number=1,Type=Integer,Description=\"Variant status relative to non-adjacent Normal,"
          "0=wildtype,1=germline,2=somatic,3=LOH,4=post-transcriptional modification,5=unknown\">",
          "##FORMAT=<ID=BQ,Number=A,Type=Float,Description=\"Average base quality for reads supporting alleles\">",
          "##INFO=<ID=VT,Number=1,Type=String,Description=\"Variant type, can be SNP, INS or DEL\">"})
      EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    for (const char* line :
         {"##FILTER=<ID=triallelic_site,Description=\"Rejected due to triallelic site\">",
          "##FORMAT=<ID=RSC,Number=1,Type=Float,Description=\"ratio of softclip reads \">",
          "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"Tumor LOD score\">"})
      EXPECT_EQ(header.find(line) != std::string::npos, more) << line << "\n" << header;
  }
}

TEST_F(TNsnvCalls, IntervalHalvesMergedAreTheWholeRun) {
  ProcessResult r = run("whole", {});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("half1", {}, "pair.bam", {"--interval", "chr1:1-1000"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("half2", {}, "pair.bam", {"--interval", "chr1:1001-3000"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto merge = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", "TNsnv", "--merge"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv);
  };
  r = merge({dir->file("joined.vcf.gz"), dir->file("half1.vcf.gz"), dir->file("half2.vcf.gz")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = merge({"--merge_txt", dir->file("joined.stats"), dir->file("half1.stats"), dir->file("half2.stats")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body("joined"), body("whole"));
  EXPECT_EQ(read_file(dir->file("joined.stats")), read_file(dir->file("whole.stats")));
}

TEST_F(TNsnvCalls, OutputsAreTheSameForAnyThreadCountAndStepSize) {
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "1"}, {"-t", "4", "--traverse_param", "1000"}, {"-t", "8", "--traverse_param", "300"}};
  for (size_t i = 0; i < runs.size(); ++i) {
    ProcessResult r = run("same" + std::to_string(i), {}, "pair.bam", runs[i]);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* stage : {"Engine_exec", "fetch_ref", "fetch_db", "fetch_vcf", "find_overlaps", "stage1",
                              "stage2", "stage3"})
      EXPECT_NE(r.err.find(std::string(stage) + ": "), std::string::npos) << stage;
  }
  for (size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].back());
    const std::string a = "same0", b = "same" + std::to_string(i);
    EXPECT_EQ(body(a), body(b));
    EXPECT_EQ(read_file(dir->file(a + ".stats")), read_file(dir->file(b + ".stats")));
    for (const char* t : kTracks)
      EXPECT_EQ(read_file(dir->file(a + "." + t + ".wig")), read_file(dir->file(b + "." + t + ".wig"))) << t;
  }
}

}  // namespace
