// `driver --algo TNhaplotyper --bam_output --area_info` on a hand-written
// tumour-normal pair with somatic changes: the haplotype BAM is a valid,
// coordinate-sorted BAM whose records carry their region and read tags, the
// same for any thread count; a read the selection left out keeps its MAPQ;
// a region across a shard seam is written once, in the table as in the BAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 4000;

struct Record {
  std::string name;
  int flag = 0;
  long pos = 0;
  int mapq = 0;
  std::string zh, zr;
};

std::vector<Record> records(const std::string& bam) {
  ProcessResult r = run_shell("samtools view " + q(bam));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Record> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream ls(line);
    std::string c;
    while (std::getline(ls, c, '\t')) cols.push_back(c);
    Record rec;
    rec.name = cols[0];
    rec.flag = std::stoi(cols[1]);
    rec.pos = std::stol(cols[3]);
    rec.mapq = std::stoi(cols[4]);
    for (size_t i = 11; i < cols.size(); ++i) {
      if (cols[i].rfind("ZH:Z:", 0) == 0) rec.zh = cols[i].substr(5);
      if (cols[i].rfind("ZR:Z:", 0) == 0) rec.zr = cols[i].substr(5);
    }
    out.push_back(rec);
  }
  return out;
}

class TNhaplotyperHapBam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ref = new std::string(samrun::bases(kLength, 5));
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", *ref}}));
    std::vector<pileup::ReadSpec> reads;
    // Somatic substitutions at 700 and 2000, a somatic deletion at 1300;
    // the normal holds the reference everywhere.
    for (int pos : {700, 1300, 2000}) {
      std::vector<pileup::ReadSpec> alt = pileup::covering(pos, 12, pileup::other_base((*ref)[pos]), 30, "rg0");
      if (pos == 1300)
        for (pileup::ReadSpec& s : alt) {
          s.subs.clear();
          s.delAt = pos;
          s.delLen = 3;
        }
      pileup::append(reads, alt);
      pileup::append(reads, pileup::covering(pos, 12, 0, 30, "rg0"));
      pileup::append(reads, pileup::covering(pos, 15, 0, 30, "rg1"));
    }
    // A tumour read of MAPQ 10 over the first substitution: never scored.
    pileup::ReadSpec low;
    low.start = 680;
    low.mapq = 10;
    low.name = "lowmapq";
    reads.push_back(low);
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pileup::sam_text(*ref, reads, 2)));
  }
  static void TearDownTestSuite() {
    delete dir;
    delete ref;
  }

  static ProcessResult run(const std::string& tag, const std::string& threads, const std::string& step) {
    return run_process({QM_DRIVER_PATH, "-t", threads, "--traverse_param", step, "-r", dir->file("ref.fa"), "-i",
                        dir->file("pair.bam"), "--algo", "TNhaplotyper", "--tumor_sample", "s0", "--normal_sample",
                        "s1", "--bam_output", dir->file(tag + ".bam"), "--area_info", dir->file(tag + ".txt"),
                        dir->file(tag + ".vcf.gz")});
  }
  // The area table's data rows.
  static std::vector<std::string> rows(const std::string& tag) {
    std::istringstream in(read_file(dir->file(tag + ".txt")));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("#", 0) != 0) out.push_back(line);
    return out;
  }

  static TempDir* dir;
  static std::string* ref;
};
TempDir* TNhaplotyperHapBam::dir = nullptr;
std::string* TNhaplotyperHapBam::ref = nullptr;

TEST_F(TNhaplotyperHapBam, RecordsAreSortedTaggedAndTheSameForAnyThreadCount) {
  ProcessResult one = run("t1", "1", "1000");
  ASSERT_EQ(one.status, 0) << one.err;
  ProcessResult eight = run("t8", "8", "1000");
  ASSERT_EQ(eight.status, 0) << eight.err;
  const std::string bam = dir->file("t1.bam");
  EXPECT_EQ(run_shell("samtools quickcheck " + q(bam)).status, 0);
  ProcessResult index = run_shell("samtools index " + q(bam) + " " + q(dir->file("check.bai")));
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_EQ(run_shell("samtools view " + q(bam)).out, run_shell("samtools view " + q(dir->file("t8.bam"))).out);
  EXPECT_EQ(read_file(dir->file("t1.txt")), read_file(dir->file("t8.txt")));

  const std::vector<Record> recs = records(bam);
  ASSERT_FALSE(recs.empty());
  const std::regex hapTag("A(\\d+)_(\\d+)_H(\\d+)");
  const std::regex readTag("A(\\d+)_(\\d+)_H(-?\\d+)");
  const std::regex readIndex("A(\\d+)_(\\d+)_H(-?\\d+)_R(\\d+)");
  std::set<std::string> regions;
  int haplotypes = 0, low = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    const Record& r = recs[i];
    SCOPED_TRACE(r.name + " " + std::to_string(r.pos));
    if (i > 0) {
      EXPECT_LE(recs[i - 1].pos, r.pos);
    }
    std::smatch m;
    if (r.name == "HAPLOTYPE") {
      ++haplotypes;
      ASSERT_TRUE(std::regex_match(r.zh, m, hapTag)) << r.zh;
      EXPECT_TRUE(r.zr.empty());
      regions.insert(m[1].str() + "_" + m[2].str());
      EXPECT_GE(r.pos, std::stol(m[1].str()) + 1);
      continue;
    }
    ASSERT_TRUE(std::regex_match(r.zh, m, readTag)) << r.zh;
    ASSERT_TRUE(std::regex_match(r.zr, m, readIndex)) << r.zr;
    EXPECT_EQ(r.zr.substr(0, r.zh.size() + 2), r.zh + "_R");
    EXPECT_LE(r.mapq, 254);
    if (r.name == "lowmapq") {
      ++low;
      EXPECT_EQ(r.mapq, 10);  // left out by the selection: its own MAPQ
      EXPECT_EQ(r.zh.substr(r.zh.size() - 3), "H-1");
    }
  }
  EXPECT_GE(regions.size(), 3u);
  EXPECT_GE(haplotypes, 6);  // each region holds the reference and its change
  EXPECT_EQ(low, 1);

  const std::vector<std::string> table = rows("t1");
  ASSERT_GE(table.size(), 3u);
  for (const std::string& row : table) {
    SCOPED_TRACE(row);
    std::vector<std::string> cols;
    std::istringstream ls(row);
    std::string c;
    while (std::getline(ls, c, '\t')) cols.push_back(c);
    ASSERT_EQ(cols.size(), 11u);
    const int tot = std::stoi(cols[3]), diploid = std::stoi(cols[4]), poor = std::stoi(cols[5]);
    EXPECT_GT(tot, 0);
    EXPECT_LE(diploid + poor, tot);
    for (int k : {6, 7}) {
      EXPECT_GE(std::stod(cols[k]), 0.0);
      EXPECT_LE(std::stod(cols[k]), 1.0);
    }
    EXPECT_NEAR(std::stod(cols[6]), double(diploid) / tot, 1e-6);
    EXPECT_GE(std::stoi(cols[9]), 2);
  }
}

// With steps of 100 bases and shards of 1300, the seam at 1300 lies inside
// the deletion's region: its row and its records are written once, as a run
// without a seam there writes them.
TEST_F(TNhaplotyperHapBam, ARegionAcrossASeamIsWrittenOnce) {
  ProcessResult seam = run("seam", "4", "1300");
  ASSERT_EQ(seam.status, 0) << seam.err;
  ProcessResult whole = run("whole", "4", "4000");
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(rows("seam"), rows("whole"));
  std::vector<std::string> table = rows("seam");
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size());
  bool across = false;
  for (const std::string& row : table) {
    unsigned s = 0, e = 0;
    if (std::sscanf(row.c_str(), "chr1\t%u\t%u", &s, &e) == 2) across = across || (s <= 1300 && 1300 < e);
  }
  EXPECT_TRUE(across) << read_file(dir->file("seam.txt"));
  std::multiset<std::string> haps;
  for (const Record& r : records(dir->file("seam.bam")))
    if (r.name == "HAPLOTYPE") haps.insert(r.zh);
  for (const std::string& zh : haps) EXPECT_EQ(haps.count(zh), 1u) << zh;
  EXPECT_EQ(run_shell("samtools view " + q(dir->file("seam.bam"))).out,
            run_shell("samtools view " + q(dir->file("whole.bam"))).out);
}

}  // namespace
