// `driver --algo Haplotyper --bam_output`: the haplotype BAM of a
// two-haplotype window is a valid, sorted, indexed BAM with the caller's
// program record and tagged records, the same whatever the threads and the
// shards, and asking for it leaves the VCF as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/haplotyper_run_fixture.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using haprun::shell_out;
using samrun::q;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  return out;
}

class HaplotyperBam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    ProcessResult made = haprun::make_window(
        *dir, "--seed 5 --length 5000 --depth 30 --var 1:1000:snp --var 12:2000:snp --var 2:3000:del:3"
              " --var 1:4000:ins:2");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { delete dir; }

  static ProcessResult run(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords) {
    return haprun::run_haplotyper(*dir, driverWords, algoWords);
  }

  static TempDir* dir;
};
TempDir* HaplotyperBam::dir = nullptr;

TEST_F(HaplotyperBam, OutputIsASortedIndexedBamOfTaggedRecords) {
  const std::string bam = dir->file("h.bam"), vcf = dir->file("h.vcf.gz");
  ProcessResult r = run({"-t", "2"}, {"--bam_output", bam, vcf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell("samtools quickcheck " + q(bam)).status, 0);

  const std::string header = shell_out("samtools view -H " + q(bam));
  EXPECT_NE(header.find("@HD\tVN:1.5\tSO:coordinate"), std::string::npos) << header;
  std::string pg;
  for (const std::string& l : lines_of(header))
    if (l.find("\tPN:quillmar-Haplotyper") != std::string::npos) pg = l;
  ASSERT_FALSE(pg.empty()) << header;
  EXPECT_NE(pg.find("\tID:quillmar-Haplotyper"), std::string::npos) << pg;
  // The command line: the driver's words, then the algo's as given.
  EXPECT_NE(pg.find(" --algo Haplotyper --bam_output " + bam + " " + vcf), std::string::npos) << pg;
  EXPECT_NE(pg.find("-t 2"), std::string::npos) << pg;

  const std::regex zh("A[0-9]+_[0-9]+_H-?[0-9]+"), zr("A[0-9]+_[0-9]+_H-?[0-9]+_R[0-9]+");
  const std::vector<std::string> records = lines_of(shell_out("samtools view " + q(bam)));
  ASSERT_GT(records.size(), 100u);
  long lastPos = -1;
  size_t haplotypes = 0, withSecondHaplotype = 0, reads = 0;
  for (const std::string& line : records) {
    const std::vector<std::string> f = fields(line);
    ASSERT_GE(f.size(), 12u) << line;
    const long pos = std::stol(f[3]);
    EXPECT_LE(lastPos, pos) << line;
    lastPos = pos;
    std::string zhValue, zrValue;
    for (size_t i = 11; i < f.size(); ++i) {
      if (f[i].rfind("ZH:Z:", 0) == 0) zhValue = f[i].substr(5);
      if (f[i].rfind("ZR:Z:", 0) == 0) zrValue = f[i].substr(5);
    }
    EXPECT_TRUE(std::regex_match(zhValue, zh)) << line;
    if (f[0] == "HAPLOTYPE") {
      ++haplotypes;
      EXPECT_EQ(f[1], "64") << line;
      EXPECT_EQ(f[4], "60") << line;
      EXPECT_EQ(f[10], std::string(f[9].size(), 'I')) << line;
      EXPECT_TRUE(zrValue.empty()) << line;
      if (zhValue.size() > 3 && zhValue.compare(zhValue.size() - 3, 3, "_H1") == 0) ++withSecondHaplotype;
    } else {
      ++reads;
      EXPECT_TRUE(std::regex_match(zrValue, zr)) << line;
      EXPECT_EQ(zrValue.rfind(zhValue + "_R", 0), 0u) << line;
      const int mapq = std::stoi(f[4]);
      EXPECT_LE(mapq, 254) << line;
    }
  }
  EXPECT_GT(haplotypes, 0u);
  EXPECT_GT(reads, 10 * haplotypes);
  // The planted variants make regions with a second haplotype.
  EXPECT_GT(withSecondHaplotype, 0u);

  // Our index answers regions as samtools' own index of the same file.
  const std::string copy = dir->file("copy.bam");
  shell_out("cp " + q(bam) + " " + q(copy) + " && samtools index " + q(copy));
  for (const char* region : {"chr1:1-1200", "chr1:1990-3010", "chr1:3999-4001", "chr1:4500-5000"})
    EXPECT_EQ(shell_out("samtools view " + q(bam) + " " + region), shell_out("samtools view " + q(copy) + " " + region))
        << region;
}

TEST_F(HaplotyperBam, RecordsDoNotDependOnThreadsAndTheVcfIsUnchanged) {
  struct Case {
    std::vector<std::string> driver;
    const char* group;  // runs of one group write the same records
  };
  const Case cases[] = {
      {{"-t", "1"}, "default shards"},
      {{"-t", "2"}, "default shards"},
      {{"-t", "8"}, "default shards"},
      {{"-t", "1", "--traverse_param", "1000"}, "shards of 1000"},
      {{"-t", "2", "--traverse_param", "1000"}, "shards of 1000"},
      {{"-t", "8", "--traverse_param", "1000"}, "shards of 1000"},
  };
  std::map<std::string, std::string> firstOfGroup;
  int n = 0;
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.driver) words += w + " ";
    SCOPED_TRACE(words);
    const std::string bam = dir->file("t" + std::to_string(n) + ".bam");
    const std::string vcf = dir->file("t" + std::to_string(n) + ".vcf.gz");
    const std::string plain = dir->file("p" + std::to_string(n++) + ".vcf.gz");
    ProcessResult r = run(c.driver, {"--bam_output", bam, vcf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell("samtools quickcheck " + q(bam)).status, 0);
    const std::string records = shell_out("samtools view " + q(bam));
    EXPECT_FALSE(records.empty());
    // Shard parts join in coordinate order (one contig).
    long last = -1;
    for (const std::string& line : lines_of(records)) {
      const long pos = std::stol(fields(line)[3]);
      EXPECT_LE(last, pos) << line;
      last = pos;
    }
    auto [it, first] = firstOfGroup.emplace(c.group, records);
    if (!first) {
      EXPECT_EQ(records, it->second);
    }
    // The same run without the BAM writes the same VCF.
    ASSERT_EQ(run(c.driver, {plain}).status, 0);
    EXPECT_EQ(without_command_line(shell_out("bgzip -dc " + q(vcf))),
              without_command_line(shell_out("bgzip -dc " + q(plain))));
  }
}

TEST_F(HaplotyperBam, OutputsThatCannotBeWrittenEndTheRun) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"a folder that does not exist", dir->file("missing/h.bam"),
       "Error: Haplotyper: Failed to open " + dir->file("missing/h.bam") + ": No such file or directory\n"},
      {"the input", dir->file("reads.bam"), "is the same file as the input"},
      {"standard output, where no index can go", "-", "Haplotyper: Don't support using \"-\" as bam_output file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = run({}, {"--bam_output", c.path, dir->file("bad.vcf")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The input is untouched.
  EXPECT_EQ(run_shell("samtools quickcheck " + q(dir->file("reads.bam"))).status, 0);
}

// Every caller that writes a haplotype BAM names itself when it cannot, as
// its other messages do.
TEST_F(HaplotyperBam, EveryCallerNamesItselfWhenTheBamCannotBeOpened) {
  struct Caller {
    const char* algo;
    std::vector<std::string> words;  // before --bam_output
  } callers[] = {
      {"Haplotyper", {}},
      {"Ferrovan", {}},
      {"TNhaplotyper", {"--tumor_sample", "sample1"}},
      {"TNhaplotyper2", {"--tumor_sample", "sample1"}},
      {"Kelsomir", {"--tumor_sample", "sample1", "--disable_detector", "sv"}},
  };
  const std::string bam = dir->file("missing/h.bam"), vcf = dir->file("unmade.vcf.gz");
  for (const Caller& c : callers) {
    SCOPED_TRACE(c.algo);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--bam_output", bam, vcf});
    ProcessResult r = haprun::run_haplotyper(*dir, {"-t", "2"}, words, true, true, {}, c.algo);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("Error: " + std::string(c.algo) + ": Failed to open " + bam + ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << "more than one error line\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(vcf));
  }
}

}  // namespace
