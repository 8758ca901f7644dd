// TNhaplotyper2's records end to end over hand-written tumour/normal reads:
// which sites are called, their TLOD, NLOD, NALOD, GT, AF, ECNT and phasing
// fields, the germline resource (POPAF) and panel (PON) lookups and their
// failures, and that samtools' tools accept every output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 3000;
constexpr int kSnv = 1500, kNeighbour = 1510, kDel = 2000, kIns = 2500, kWeak = 1200, kNormalOnly = 700;

const std::string& reference() {
  static const std::string ref = [] {
    std::string r = samrun::bases(kLength, 31);
    // No repeat around the indels, so that they stay where they are planted.
    r.replace(kDel - 2, 6, "GTCATG");
    r.replace(kIns - 2, 5, "ACGTC");
    return r;
  }();
  return ref;
}

char alt_base(int pos) { return pileup::other_base(reference()[pos], 2); }

// n reads of rg over pos, with edit applied to each.
std::vector<pileup::ReadSpec> reads_over(int pos, int n, const std::string& rg,
                                         void (*edit)(pileup::ReadSpec&) = nullptr) {
  std::vector<pileup::ReadSpec> out = pileup::covering(pos, n, 0, 30, rg);
  for (pileup::ReadSpec& r : out) {
    r.length = 60;
    if (edit) edit(r);
  }
  return out;
}

void snv(pileup::ReadSpec& r) { r.subs[kSnv] = alt_base(kSnv); }
void two_snvs(pileup::ReadSpec& r) {
  r.subs[kSnv] = alt_base(kSnv);
  r.subs[kNeighbour] = alt_base(kNeighbour);
}
void deletion(pileup::ReadSpec& r) {
  r.delAt = kDel + 1;
  r.delLen = 1;
}
void insertion(pileup::ReadSpec& r) {
  r.insAfter = kIns;
  r.ins = "TT";
}
void weak(pileup::ReadSpec& r) { r.subs[kWeak] = alt_base(kWeak); }

// The tumour (rg0, sample s0) with its events over a clean normal (rg1,
// s1) at every event position, and normal reads alone at kNormalOnly.
std::string pair_sam(bool withNormal, void (*snvEdit)(pileup::ReadSpec&)) {
  std::vector<pileup::ReadSpec> reads;
  const int samples = withNormal ? 2 : 1;
  for (int pos : {kWeak, kSnv, kDel, kIns}) {
    pileup::append(reads, reads_over(pos, 24, "rg0"));
    if (withNormal) pileup::append(reads, reads_over(pos, 24, "rg1"));
  }
  pileup::append(reads, reads_over(kSnv, 10, "rg0", snvEdit));
  pileup::append(reads, reads_over(kDel, 10, "rg0", deletion));
  pileup::append(reads, reads_over(kIns, 10, "rg0", insertion));
  pileup::append(reads, reads_over(kWeak, 1, "rg0", weak));
  if (withNormal) pileup::append(reads, reads_over(kNormalOnly, 20, "rg1"));
  return pileup::sam_text(reference(), reads, samples);
}

std::string vcf_header() {
  return "##fileformat=VCFv4.2\n##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n##contig=<ID=chr1,length=" +
         std::to_string(kLength) + ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}

// A VCF line at the 0-based pos with REF of refLen reference bases.
std::string vcf_line(int pos, int refLen, const std::string& alt, const std::string& info) {
  return "chr1\t" + std::to_string(pos + 1) + "\t.\t" + reference().substr(pos, refLen) + "\t" + alt + "\t.\t.\t" +
         info + "\n";
}

std::string base(int pos, int n = 1) { return reference().substr(pos, n); }

// value as "%.3g" writes it.
std::string three_digits(const std::string& value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", std::stod(value));
  return text;
}

// The value of key in a sample column of a record line (FORMAT its 4th
// tab-separated field from the INFO on).
std::string format_field(const std::string& record, const std::string& column, const std::string& key) {
  std::vector<std::string> fields;
  std::istringstream in(record);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  if (fields.size() < 5) return "<none>";
  std::vector<std::string> keys, values;
  std::istringstream k(fields[4]), v(column);
  for (std::string f; std::getline(k, f, ':');) keys.push_back(f);
  for (std::string f; std::getline(v, f, ':');) values.push_back(f);
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
    if (keys[i] == key) return values[i];
  return "<none>";
}

class TNhaplotyper2Calls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", reference()}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pair_sam(true, snv)));
    ASSERT_TRUE(samrun::write_bam(dir->file("tumor.bam"), pair_sam(false, snv)));
    ASSERT_TRUE(samrun::write_bam(dir->file("phased.bam"), pair_sam(true, two_snvs)));
  }
  static void TearDownTestSuite() { delete dir; }

  // A bgzipped, indexed VCF of lines in the run's folder.
  static std::string vcf(const std::string& name, const std::string& lines) {
    const std::string path = dir->file(name);
    write_file(path, vcf_header() + lines);
    ProcessResult r = run_shell("bgzip -f " + q(path) + " && tabix -f -p vcf " + q(path + ".gz"));
    EXPECT_EQ(r.status, 0) << r.err;
    return path + ".gz";
  }

  // Runs the caller on bam into out (in the run's folder); the records' lines
  // as "POS REF ALT INFO FORMAT SAMPLES...".
  static ProcessResult run(const std::string& bam, std::vector<std::string> words, const std::string& out,
                           bool withNormal = true) {
    std::vector<std::string> all{"--tumor_sample", "s0"};
    if (withNormal) all.insert(all.end(), {"--normal_sample", "s1"});
    all.insert(all.end(), words.begin(), words.end());
    all.push_back(dir->file(out));
    ProcessResult r = samrun::algo_run("TNhaplotyper2", all, dir->file("ref.fa"), dir->file(bam), {"-t", "2"});
    last_err = r.err;
    return r;
  }
  static std::vector<std::string> records(const std::string& out) {
    ProcessResult r = run_shell("bcftools view -H " + q(dir->file(out)) + " | cut -f2,4,5,8-");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The record at the 1-based pos, or "".
  static std::string at(const std::vector<std::string>& lines, int pos) {
    for (const std::string& l : lines)
      if (l.rfind(std::to_string(pos) + "\t", 0) == 0) return l;
    return "";
  }
  static std::string info(const std::string& record, const std::string& key) {
    std::smatch m;
    if (std::regex_search(record, m, std::regex("[\t;]" + key + "=([^;\t]*)"))) return m[1];
    return "<none>";
  }
  // bcftools view, norm -c e against the reference, and tabix accept it.
  static void accepted(const std::string& out) {
    const std::string path = dir->file(out);
    for (const std::string& cmd : {"bcftools view " + q(path) + " > /dev/null",
                                   "bcftools norm -c e -f " + q(dir->file("ref.fa")) + " " + q(path) + " > /dev/null",
                                   "tabix -f -p vcf " + q(path)}) {
      ProcessResult r = run_shell(cmd);
      EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
    }
  }

  static TempDir* dir;
  static std::string last_err;  // of the last run
};

TempDir* TNhaplotyper2Calls::dir = nullptr;
std::string TNhaplotyper2Calls::last_err;

TEST_F(TNhaplotyper2Calls, TumourNormalRecords) {
  ASSERT_EQ(run("pair.bam", {}, "pair.vcf.gz").status, 0) << last_err;
  accepted("pair.vcf.gz");
  const std::vector<std::string> lines = records("pair.vcf.gz");
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  const std::string s = at(lines, kSnv + 1), d = at(lines, kDel + 1), i = at(lines, kIns + 1);
  EXPECT_EQ(s.substr(0, s.find('\t', s.find('\t', s.find('\t') + 1) + 1)),
            std::to_string(kSnv + 1) + "\t" + base(kSnv) + "\t" + std::string(1, alt_base(kSnv)));
  EXPECT_EQ(d.substr(0, d.find('\t', d.find('\t', d.find('\t') + 1) + 1)),
            std::to_string(kDel + 1) + "\t" + base(kDel, 2) + "\t" + base(kDel));
  EXPECT_EQ(i.substr(0, i.find('\t', i.find('\t', i.find('\t') + 1) + 1)),
            std::to_string(kIns + 1) + "\t" + base(kIns) + "\t" + base(kIns) + "TT");
  for (const std::string& r : {s, d, i}) {
    SCOPED_TRACE(r);
    EXPECT_GT(std::stod(info(r, "TLOD")), 3.0);
    EXPECT_GT(std::stod(info(r, "NLOD")), 2.2);
    EXPECT_GT(std::stod(info(r, "NALOD")), 0.0);  // a clean normal
    EXPECT_EQ(info(r, "POPAF"), "6");
    EXPECT_EQ(info(r, "ECNT"), "1");
    // The scores and fractions are written with three significant digits.
    const std::string tumourColumn = r.substr(r.rfind('\t', r.rfind('\t') - 1) + 1);
    for (const std::string& value : {info(r, "TLOD"), info(r, "NLOD"), info(r, "NALOD"), info(r, "POPAF"),
                                     format_field(r, tumourColumn, "AF")})
      EXPECT_EQ(value, three_digits(value)) << r;
    // The tumour (s0) column first, then the normal's.
    EXPECT_TRUE(std::regex_search(r, std::regex("\tGT:[^\t]*\t0/1:[^\t]*\t0/0:[^\t]*$"))) << r;
  }
  // The weak site is below min_tumor_lod; the normal-only place has no call.
  EXPECT_EQ(at(lines, kWeak + 1), "");
}

// Whole records of the hand-written pairs, every field as written (POS,
// REF, ALT, INFO and the sample columns), so that no field changes unseen.
TEST_F(TNhaplotyper2Calls, GoldenRecords) {
  struct Case {
    const char* name;
    std::string bam;
    std::vector<std::string> words;
    bool withNormal;
    int pos;  // 1-based
    std::string want;
  };
  const Case cases[] = {
      {"tumour-normal SNV", "pair.bam", {}, true, kSnv + 1,
       "1501\tG\tA\t"
       "AS_SB_TABLE=48,0|10,0;DP=58;ECNT=1;MBQ=30,30;MFRL=0,0;MMQ=60,60;MPOS=22;NALOD=1.4;NLOD=7.22;POPAF=6;TLOD=25.1\t"
       "GT:AD:AF:DP:F1R2:F2R1:SB\t0/1:24,10:0.305:34:0,0:24,10:24,0,10,0\t0/0:24,0:0.0385:24:0,0:24,0:24,0,0,0"},
      {"tumour-normal deletion", "pair.bam", {}, true, kDel + 1,
       "2001\tCA\tC\t"
       "AS_SB_TABLE=48,0|10,0;DP=58;ECNT=1;MBQ=30,30;MFRL=0,0;MMQ=60,60;MPOS=21;NALOD=1.4;NLOD=7.22;POPAF=6;TLOD=30.8\t"
       "GT:AD:AF:DP:F1R2:F2R1:SB\t0/1:24,10:0.306:34:0,0:24,10:24,0,10,0\t0/0:24,0:0.0385:24:0,0:24,0:24,0,0,0"},
      {"tumour-normal insertion", "pair.bam", {}, true, kIns + 1,
       "2501\tG\tGTT\t"
       "AS_SB_TABLE=48,0|10,0;DP=58;ECNT=1;MBQ=30,30;MFRL=0,0;MMQ=60,60;MPOS=23;NALOD=1.4;NLOD=7.22;POPAF=6;RPA=1,3;RU=T;STR;TLOD=35.3\t"
       "GT:AD:AF:DP:F1R2:F2R1:SB\t0/1:24,10:0.306:34:0,0:24,10:24,0,10,0\t0/0:24,0:0.0385:24:0,0:24,0:24,0,0,0"},
      {"tumour-only SNV", "tumor.bam", {}, false, kSnv + 1,
       "1501\tG\tA\t"
       "AS_SB_TABLE=24,0|10,0;DP=34;ECNT=1;MBQ=30,30;MFRL=0,0;MMQ=60,60;MPOS=22;POPAF=7.3;TLOD=25.1\t"
       "GT:AD:AF:DP:F1R2:F2R1:SB\t0/1:24,10:0.305:34:0,0:24,10:24,0,10,0"},
      {"phased neighbour", "phased.bam", {}, true, kNeighbour + 1,
       "1511\tC\tT\t"
       "AS_SB_TABLE=48,0|10,0;DP=58;ECNT=2;MBQ=30,30;MFRL=0,0;MMQ=60,60;MPOS=22;NALOD=1.4;NLOD=7.22;POPAF=6;TLOD=35.3\t"
       "GT:AD:AF:DP:F1R2:F2R1:PGT:PID:PS:SB\t0/1:24,10:0.306:34:0,0:24,10:0|1:1501_G_A:1501:24,0,10,0\t0/0:24,0:0.0385:24:0,0:24,0:0|1:1501_G_A:1501:24,0,0,0"},
      {"unphased neighbour", "phased.bam", {"--phasing", "0"}, true, kNeighbour + 1,
       "1511\tC\tT\t"
       "AS_SB_TABLE=48,0|10,0;DP=58;ECNT=2;MBQ=30,30;MFRL=0,0;MMQ=60,60;MPOS=22;NALOD=1.4;NLOD=7.22;POPAF=6;TLOD=35.3\t"
       "GT:AD:AF:DP:F1R2:F2R1:SB\t0/1:24,10:0.306:34:0,0:24,10:24,0,10,0\t0/0:24,0:0.0385:24:0,0:24,0:24,0,0,0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = "golden" + std::to_string(n++) + ".vcf.gz";
    ASSERT_EQ(run(c.bam, c.words, out, c.withNormal).status, 0) << last_err;
    EXPECT_EQ(at(records(out), c.pos), c.want);
  }
}

TEST_F(TNhaplotyper2Calls, TumourOnlyRecords) {
  ASSERT_EQ(run("tumor.bam", {}, "alone.vcf.gz", false).status, 0) << last_err;
  accepted("alone.vcf.gz");
  const std::vector<std::string> lines = records("alone.vcf.gz");
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  for (const std::string& r : lines) {
    SCOPED_TRACE(r);
    EXPECT_EQ(info(r, "NLOD"), "<none>");
    EXPECT_EQ(info(r, "NALOD"), "<none>");
    EXPECT_EQ(info(r, "POPAF"), "7.3");
    // One sample column.
    EXPECT_EQ(std::count(r.begin(), r.end(), '\t'), 5);
  }
}

TEST_F(TNhaplotyper2Calls, GermlineAndPanelLookups) {
  // CAT>CT matches the call CA>C; an SNV at the insertion's position does
  // not match it; a panel record one base before the deletion overlaps it
  // (the scan skips panel sites unless told to call them)
  // without setting PON, one at the SNV sets it whatever its alleles.
  const std::string germline =
      vcf("germline_in.vcf", vcf_line(kSnv, 1, std::string(1, alt_base(kSnv)), "AF=0.01") +
                              vcf_line(kDel, 3, base(kDel) + base(kDel + 2), "AF=0.001") +
                              vcf_line(kIns, 1, std::string(1, pileup::other_base(reference()[kIns])), "AF=0.5"));
  const std::string panel =
      vcf("panel_in.vcf", vcf_line(kSnv, 1, std::string(1, pileup::other_base(alt_base(kSnv))), ".") +
                           vcf_line(kDel - 1, 2, base(kDel - 1), "."));
  ASSERT_EQ(run("pair.bam", {"--germline_vcf", germline, "--pon", panel, "--call_pon_sites"}, "lookups.vcf.gz").status, 0) << last_err;
  accepted("lookups.vcf.gz");
  const std::vector<std::string> lines = records("lookups.vcf.gz");
  const std::string s = at(lines, kSnv + 1), d = at(lines, kDel + 1), i = at(lines, kIns + 1);
  ASSERT_FALSE(s.empty()) << testing::PrintToString(lines);
  EXPECT_EQ(info(s, "POPAF"), "2");
  EXPECT_EQ(info(d, "POPAF"), "3");
  EXPECT_EQ(info(i, "POPAF"), "6");
  EXPECT_TRUE(std::regex_search(s, std::regex("[\t;]PON[;\t]"))) << s;
  EXPECT_EQ(d.find("PON"), std::string::npos) << d;
  // Both files without their contig line (a VCF need not list its
  // contigs): the same records.
  const std::vector<std::string> germlineBare = contigorder::write_unlisted(germline, "chr1"),
                                 panelBare = contigorder::write_unlisted(panel, "chr1");
  ASSERT_EQ(germlineBare.size(), 2u);
  ASSERT_EQ(panelBare.size(), 2u);
  ASSERT_EQ(run("pair.bam", {"--germline_vcf", germlineBare[1], "--pon", panelBare[1], "--call_pon_sites"},
                "lookups_bare.vcf.gz")
                .status,
            0)
      << last_err;
  EXPECT_EQ(records("lookups_bare.vcf.gz"), lines);

  // A frequency of 0 is written "inf", which bcftools reads.
  const std::string zero = vcf("zero_in.vcf", vcf_line(kSnv, 1, std::string(1, alt_base(kSnv)), "AF=0"));
  ASSERT_EQ(run("pair.bam", {"--germline_vcf", zero}, "zero.vcf.gz").status, 0) << last_err;
  accepted("zero.vcf.gz");
  EXPECT_EQ(info(at(records("zero.vcf.gz"), kSnv + 1), "POPAF"), "inf");
  ProcessResult query = run_shell("bcftools query -f '%POPAF\\n' -i 'POS==" + std::to_string(kSnv + 1) + "' " +
                                  q(dir->file("zero.vcf.gz")));
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_EQ(query.out, "inf\n");

  // Two ALTs with one AF stop the run.
  const std::string bad = vcf("bad_in.vcf", vcf_line(kSnv, 1, std::string(1, alt_base(kSnv)) + ",A", "AF=0.1"));
  ProcessResult r = run("pair.bam", {"--germline_vcf", bad}, "bad.vcf.gz");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Error: TNhaplotyper2: for variant at chr1@" + std::to_string(kSnv + 1) +
                       " in germline vcf " + bad + ", the size of AF doesn't match that of ALT"),
            std::string::npos)
      << r.err;
}

TEST_F(TNhaplotyper2Calls, PhasedNeighboursShareARegion) {
  ASSERT_EQ(run("phased.bam", {}, "phased.vcf.gz").status, 0) << last_err;
  accepted("phased.vcf.gz");
  const std::vector<std::string> lines = records("phased.vcf.gz");
  const std::string a = at(lines, kSnv + 1), b = at(lines, kNeighbour + 1);
  ASSERT_FALSE(a.empty() || b.empty()) << testing::PrintToString(lines);
  const std::string pid = std::to_string(kSnv + 1) + "_" + base(kSnv) + "_" + std::string(1, alt_base(kSnv));
  for (const std::string& r : {a, b}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(info(r, "ECNT"), "2");
    EXPECT_NE(r.find(":PGT:PID:PS:"), std::string::npos);
    EXPECT_NE(r.find(":0|1:" + pid + ":" + std::to_string(kSnv + 1) + ":"), std::string::npos);
  }
  ASSERT_EQ(run("phased.bam", {"--phasing", "0"}, "unphased.vcf.gz").status, 0) << last_err;
  for (const std::string& r : records("unphased.vcf.gz")) {
    EXPECT_EQ(r.find("PID"), std::string::npos) << r;
    EXPECT_EQ(r.find("PS"), std::string::npos) << r;
  }
  const std::string header = run_shell("bcftools view -h " + q(dir->file("unphased.vcf.gz"))).out;
  EXPECT_EQ(header.find("ID=PID"), std::string::npos);
}

TEST_F(TNhaplotyper2Calls, GivenAllelesAreWrittenBelowTheThreshold) {
  const std::string given =
      vcf("given_in.vcf", vcf_line(kNormalOnly + 10, 1, std::string(1, alt_base(kNormalOnly + 10)), ".") +
                              vcf_line(kWeak, 1, std::string(1, alt_base(kWeak)), "."));
  ASSERT_EQ(run("pair.bam", {"--given", given}, "given.vcf.gz").status, 0) << last_err;
  accepted("given.vcf.gz");
  const std::vector<std::string> lines = records("given.vcf.gz");
  const std::string weakRecord = at(lines, kWeak + 1), bare = at(lines, kNormalOnly + 11);
  ASSERT_FALSE(weakRecord.empty()) << testing::PrintToString(lines);
  EXPECT_LT(std::stod(info(weakRecord, "TLOD")), 3.0);
  // No tumour read there: nothing to score, an even fraction.
  ASSERT_FALSE(bare.empty()) << testing::PrintToString(lines);
  EXPECT_EQ(info(bare, "TLOD"), "0");
  EXPECT_NE(bare.find("\t0/1:"), std::string::npos);
  EXPECT_NE(bare.find(":0.5:"), std::string::npos) << bare;
  // The given alleles without their contig line: the same records.
  const std::vector<std::string> unlisted = contigorder::write_unlisted(given, "chr1");
  ASSERT_EQ(unlisted.size(), 2u);
  ASSERT_EQ(run("pair.bam", {"--given", unlisted[1]}, "given_bare.vcf.gz").status, 0) << last_err;
  EXPECT_EQ(records("given_bare.vcf.gz"), lines);
}

TEST_F(TNhaplotyper2Calls, RecordsDoNotDependOnThreadsOrChunks) {
  const auto body = [](const std::string& out) {
    return run_shell("bcftools view -H " + q(dir->file(out))).out;
  };
  ASSERT_EQ(run("phased.bam", {}, "t2.vcf.gz").status, 0) << last_err;
  ASSERT_EQ(samrun::algo_run("TNhaplotyper2",
                             {"--tumor_sample", "s0", "--normal_sample", "s1", dir->file("t1.vcf.gz")},
                             dir->file("ref.fa"), dir->file("phased.bam"), {"-t", "1"})
                .status,
            0);
  ASSERT_EQ(run("phased.bam", {"--phmm_chunk_size", "1"}, "chunk.vcf.gz").status, 0) << last_err;
  EXPECT_FALSE(body("t2.vcf.gz").empty());
  EXPECT_EQ(body("t1.vcf.gz"), body("t2.vcf.gz"));
  EXPECT_EQ(body("chunk.vcf.gz"), body("t2.vcf.gz"));
}

}  // namespace
