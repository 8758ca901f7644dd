// `driver --algo TNhaplotyper2` over a tumour with planted SNVs and indels
// and a clean normal: the trimmed haplotypes of every region, as the dbgloc
// trim dump prints them, do not depend on the thread count; the records do
// not depend on threads, pair-HMM chunks or the shard layout, and partial
// runs over complementary shards merge into the records of one whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pileup_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 12000;

// Tumour reads every 4 bases, normal reads every 5; every third tumour read
// over a planted site carries it: an SNV every 700 bases, a 2-base deletion
// or a 1-base insertion between them.
std::string pair_sam(const std::string& ref) {
  std::vector<pileup::ReadSpec> reads;
  int serial = 0;
  for (int s = 0; s + 50 <= kLength; s += 4) {
    pileup::ReadSpec r;
    r.start = s;
    r.rg = "rg0";
    if (serial++ % 3 == 0) {
      for (int site = 300; site < kLength - 100; site += 350) {
        if (site < s + 5 || site >= s + 45) continue;
        if ((site / 350) % 3 == 0) {
          r.subs[site] = pileup::other_base(ref[site]);
        } else if ((site / 350) % 3 == 1) {
          r.delAt = site;
          r.delLen = 2;
        } else {
          r.insAfter = site;
          r.ins = "G";
        }
      }
    }
    reads.push_back(r);
  }
  for (int s = 0; s + 50 <= kLength; s += 5) {
    pileup::ReadSpec r;
    r.start = s;
    r.rg = "rg1";
    reads.push_back(r);
  }
  return pileup::sam_text(ref, reads, 2);
}

// The "after trim" blocks of a run's standard error, sorted.
std::vector<std::string> trim_blocks(const std::string& err) {
  std::vector<std::string> blocks;
  std::istringstream in(err);
  std::string line, block;
  bool inside = false;
  auto close = [&] {
    if (inside) blocks.push_back(block);
    inside = false;
    block.clear();
  };
  while (std::getline(in, line)) {
    if (line == "after trim :") {
      close();
      inside = true;
    } else if (inside && !(line.rfind("active region ", 0) == 0 || line.rfind("extended active region ", 0) == 0 ||
                           line.rfind("haplotype region ", 0) == 0 || line.rfind("refHaplotype : ", 0) == 0 ||
                           line.find(" : ") != std::string::npos)) {
      close();
      continue;
    }
    if (inside) block += line + "\n";
  }
  close();
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

TEST(TNhaplotyper2Regions, TrimmedHaplotypesDoNotDependOnThreads) {
  TempDir d;
  const std::string ref = samrun::bases(kLength, 41);
  ASSERT_TRUE(samrun::write_reference(d.file("ref.fa"), {{"chr1", ref}}));
  ASSERT_TRUE(samrun::write_bam(d.file("pair.bam"), pair_sam(ref)));
  const std::map<std::string, std::string> env{{"dbgloc", "chr1:1-" + std::to_string(kLength) + "#32"}};
  std::vector<std::string> want;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(std::string("-t ") + threads);
    const std::string out = d.file(std::string("t") + threads + ".vcf.gz");
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", threads, "--traverse_param", "2000", "-r", d.file("ref.fa"),
                                   "-i", d.file("pair.bam"), "--algo", "TNhaplotyper2", "--tumor_sample", "s0",
                                   "--normal_sample", "s1", out},
                                  env);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
    const std::vector<std::string> blocks = trim_blocks(r.err);
    if (want.empty()) {
      // Most planted sites make a region of their own.
      EXPECT_GE(blocks.size(), 20u) << r.err.substr(0, 3000);
      want = blocks;
      continue;
    }
    EXPECT_EQ(blocks, want);
  }
}

// The indel calls of bcftools over a BAM: positions.
std::vector<int> peer_indels(const TempDir& d, const std::string& bam, const std::string& name) {
  const std::string vcf = d.file(name + ".calls.vcf");
  const ProcessResult r = run_shell("bcftools mpileup -Ou -f " + q(d.file("ref.fa")) + " " + q(bam) +
                                    " 2>/dev/null | bcftools call -mv -V snps -Ov -o " + q(vcf) + " 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  const ProcessResult v = run_shell("bcftools query -f '%POS\\n' " + q(vcf));
  std::vector<int> out;
  std::istringstream in(v.out);
  for (int p; in >> p;) out.push_back(p);
  return out;
}

TEST(TNhaplotyper2Regions, TheHaplotypeBamIsSortedIndexedAndTheSameForAnyThreadsAndChunks) {
  TempDir d;
  const std::string ref = samrun::bases(kLength, 41);
  ASSERT_TRUE(samrun::write_reference(d.file("ref.fa"), {{"chr1", ref}}));
  ASSERT_TRUE(samrun::write_bam(d.file("pair.bam"), pair_sam(ref)));
  std::string want;
  struct Run {
    const char* threads;
    const char* chunk;
  };
  for (const Run& run : {Run{"1", "1000"}, Run{"8", "1000"}, Run{"4", "1"},
                         Run{"8", "7"}}) {
    const std::string tag = std::string(run.threads) + "_" + run.chunk;
    SCOPED_TRACE(tag);
    const std::string bam = d.file("hap" + tag + ".bam");
    ProcessResult r = run_process({QM_DRIVER_PATH, "-t", run.threads, "--traverse_param", "2000", "-r",
                                   d.file("ref.fa"), "-i", d.file("pair.bam"), "--algo", "TNhaplotyper2",
                                   "--tumor_sample", "s0", "--normal_sample", "s1", "--phmm_chunk_size", run.chunk,
                                   "--bam_output", bam, d.file("t" + tag + ".vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
    EXPECT_EQ(run_shell("samtools quickcheck " + q(bam)).status, 0);
    EXPECT_EQ(run_shell("samtools index " + q(bam)).status, 0);
    const ProcessResult view = run_shell("samtools view " + q(bam));
    ASSERT_EQ(view.status, 0);
    if (!want.empty()) {
      EXPECT_EQ(view.out, want);
      continue;
    }
    want = view.out;
    std::istringstream in(view.out);
    std::string line;
    size_t haplotypes = 0, reads = 0;
    long last = 0;
    const std::regex hapTag(R"(\tZH:Z:A\d+_\d+_H\d+(\t|$))");
    const std::regex readTags(R"(\tZH:Z:(A\d+_\d+_H-?\d+).*\tZR:Z:\1_R\d+(\t|$))");
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string name, flag, contig;
      long pos = 0;
      int mapq = 0;
      f >> name >> flag >> contig >> pos >> mapq;
      EXPECT_GE(pos, last) << line;
      last = pos;
      EXPECT_LE(mapq, 254) << line;
      if (name == "HAPLOTYPE") {
        ++haplotypes;
        EXPECT_TRUE(std::regex_search(line, hapTag)) << line;
      } else {
        ++reads;
        EXPECT_TRUE(std::regex_search(line, readTags)) << line;
      }
    }
    EXPECT_GE(haplotypes, 40u);
    EXPECT_GT(reads, haplotypes);
  }
  // Realignment is judged by a peer: over the read records alone, bcftools
  // finds at least the planted indels it finds over the input, and no more
  // indels elsewhere.
  ASSERT_EQ(run_shell("samtools view -b -e '!(qname==\"HAPLOTYPE\")' -o " + q(d.file("reads.bam")) + " " +
                      q(d.file("hap1_1000.bam")) + " && samtools index " + q(d.file("reads.bam")))
                .status,
            0);
  const auto planted = [](int p) {
    for (int site = 300; site < kLength - 100; site += 350)
      if ((site / 350) % 3 != 0 && std::abs(p - (site + 1)) <= 3) return true;
    return false;
  };
  int inputHits = 0, hapHits = 0, inputFalse = 0, hapFalse = 0;
  for (int p : peer_indels(d, d.file("pair.bam"), "input")) (planted(p) ? inputHits : inputFalse)++;
  for (int p : peer_indels(d, d.file("reads.bam"), "hap")) (planted(p) ? hapHits : hapFalse)++;
  EXPECT_GT(inputHits, 0);
  EXPECT_GE(hapHits, inputHits);
  EXPECT_LE(hapFalse, inputFalse);
}

class TNhaplotyper2Layouts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string ref = samrun::bases(kLength, 41);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), pair_sam(ref)));
  }
  static void TearDownTestSuite() { delete dir; }

  // Runs the caller into out with these driver words; the exit status.
  static ProcessResult call(const std::vector<std::string>& driverWords, const std::string& out,
                            const std::vector<std::string>& algoWords = {}) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"-r", dir->file("ref.fa"), "-i", dir->file("pair.bam"), "--algo", "TNhaplotyper2",
                             "--tumor_sample", "s0", "--normal_sample", "s1"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    argv.push_back(out);
    return run_process(argv);
  }
  static std::string text(const std::string& vcf) {
    return std::regex_replace(run_shell("bgzip -dc " + q(vcf)).out, std::regex("##QuillmarCommandLine[^\n]*\n"), "");
  }
  static std::vector<std::string> records(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
  }

  static TempDir* dir;
};
TempDir* TNhaplotyper2Layouts::dir = nullptr;

TEST_F(TNhaplotyper2Layouts, RecordsDoNotDependOnThreadsChunksOrShardSize) {
  const std::string base = dir->file("base.vcf.gz");
  ProcessResult r = call({"-t", "1"}, base);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
  const std::string want = text(base);
  const std::string wantStats = read_file(base + ".stats");
  const std::vector<std::string> wantRecords = records(want);
  // Most planted sites are called, some next to a seam of 1000-base shards.
  ASSERT_GE(wantRecords.size(), 20u) << want;

  // Threads, pair-HMM chunking and the shard size change nothing: other
  // shard sizes put seams next to, on and across planted sites, and a shard
  // cuts and reads the regions reaching into it as the one-shard run does.
  struct Same {
    std::vector<std::string> driver, algo;
  } same[] = {{{"-t", "4"}, {}},
              {{"-t", "8"}, {}},
              {{"-t", "4"}, {"--phmm_chunk_size", "0"}},
              {{"-t", "8"}, {"--phmm_chunk_size", "1000"}},
              {{"-t", "4", "--traverse_param", "10000"}, {}},
              {{"-t", "4", "--traverse_param", "1000"}, {}},
              {{"-t", "4", "--traverse_param", "777"}, {}}};
  int n = 0;
  for (const Same& c : same) {
    SCOPED_TRACE(testing::PrintToString(c.driver) + testing::PrintToString(c.algo));
    const std::string out = dir->file("same" + std::to_string(n++) + ".vcf.gz");
    r = call(c.driver, out, c.algo);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
    EXPECT_EQ(text(out), want);
    EXPECT_EQ(read_file(out + ".stats"), wantStats);
  }
}

TEST_F(TNhaplotyper2Layouts, ComplementaryShardRunsMergeIntoTheWholeRun) {
  const std::string whole = dir->file("whole.vcf.gz");
  ProcessResult r = call({"-t", "2"}, whole);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
  // The seams lie 10 bases after a planted site (1-based 4851) and on one
  // (8401), so regions cross them.
  std::vector<std::string> merge{QM_DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", dir->file("merged.vcf.gz")};
  int n = 0;
  for (const char* shard : {"chr1:1-4860", "chr1:4861-8400", "chr1:8401-12000"}) {
    SCOPED_TRACE(shard);
    const std::string part = dir->file("part" + std::to_string(n++) + ".vcf.gz");
    r = call({"-t", "2", "--shard", shard}, part);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
    merge.push_back(part);
  }
  r = run_process(merge);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = records(text(whole));
  ASSERT_GE(want.size(), 20u);
  EXPECT_EQ(records(text(dir->file("merged.vcf.gz"))), want);
}

}  // namespace
