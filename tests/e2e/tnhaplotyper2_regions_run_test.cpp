// `driver --algo TNhaplotyper2` over a tumour with planted SNVs and indels
// and a clean normal: the trimmed haplotypes of every region, as the dbgloc
// trim dump prints them, do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

}  // namespace
