// The tumour/normal callers and a pair of inputs of which one lacks a
// contig the run covers: read as no coverage there, a missing normal contig
// turned the tumour's evidence into calls without a normal, or into none.
// The run is refused naming the file and the contig; a run over intervals
// needs only the contigs it covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

struct CallerCase {
  const char* algo;
  std::vector<std::string> words;  // before the output
};

const CallerCase kCallers[] = {
    {"TNsnv", {"--tumor_sample", "tumor", "--normal_sample", "normal"}},
    {"TNhaplotyper", {"--tumor_sample", "tumor", "--normal_sample", "normal"}},
    {"TNhaplotyper2", {"--tumor_sample", "tumor", "--normal_sample", "normal"}},
    {"Kelsomir", {"--tumor_sample", "tumor", "--normal_sample", "normal", "--disable_detector", "sv"}},
    // The output names the evidence files' prefix.
    {"TNsv", {"--tumor_sample", "tumor", "--normal_sample", "normal"}},
};

// Reads of one sample: an ALT base at c1:300 and c2:300 in the tumour,
// the reference in the normal.
std::string sam(const std::string& sample, const std::vector<std::pair<std::string, int>>& contigs,
                const std::string& c1, const std::string& c2, bool tumor) {
  std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
  for (const auto& [name, length] : contigs) text += "@SQ\tSN:" + name + "\tLN:" + std::to_string(length) + "\n";
  text += "@RG\tID:" + sample + "\tSM:" + sample + "\n";
  for (const auto& [name, length] : contigs) {
    const std::string& seq = name == "c1" ? c1 : c2;
    for (int i = 0; i < 12; ++i) {
      const int start = 250 + 3 * i;  // 1-based
      std::string read = seq.substr(static_cast<size_t>(start - 1), 80);
      if (tumor && i % 2 == 0) read[static_cast<size_t>(300 - start)] = read[static_cast<size_t>(300 - start)] == 'A' ? 'C' : 'A';
      text += sample + "_" + name + "_" + std::to_string(i) + "\t0\t" + name + "\t" + std::to_string(start) +
              "\t60\t80M\t*\t0\t0\t" + read + "\t" + std::string(80, 'I') + "\tRG:Z:" + sample + "\n";
    }
  }
  return text;
}

class TumorNormalContigs : public ::testing::TestWithParam<CallerCase> {
 protected:
  void SetUp() override {
    c1 = samrun::clean_bases(2000, 31);
    c2 = samrun::clean_bases(1500, 32);
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    const std::vector<std::pair<std::string, int>> both = {{"c1", 2000}, {"c2", 1500}}, first = {{"c1", 2000}};
    ASSERT_TRUE(samrun::write_bam(dir.file("tumor.bam"), sam("tumor", both, c1, c2, true)));
    ASSERT_TRUE(samrun::write_bam(dir.file("normal.bam"), sam("normal", both, c1, c2, false)));
    ASSERT_TRUE(samrun::write_bam(dir.file("normal_c1.bam"), sam("normal", first, c1, c2, false)));
  }

  ProcessResult run(const std::string& normal, const std::vector<std::string>& driverWords, const std::string& out) {
    const CallerCase& c = GetParam();
    std::vector<std::string> argv = {QM_DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file("tumor.bam"),
                                     "-i", dir.file(normal)};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", c.algo});
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back(dir.file(out));
    return run_process(argv);
  }

  TempDir dir;
  std::string c1, c2;
};

TEST_P(TumorNormalContigs, AnInputWithoutACoveredContigIsRefused) {
  struct Case {
    std::string normal;
    std::vector<std::string> driverWords;
    bool refused;
  };
  const Case cases[] = {
      {"normal_c1.bam", {}, true},
      {"normal_c1.bam", {"--interval", "c1:1-2000,c2:100-400"}, true},
      {"normal_c1.bam", {"--interval", "c1:100-600"}, false},
      {"normal.bam", {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string label = c.normal;
    for (const std::string& w : c.driverWords) label += " " + w;
    SCOPED_TRACE(label);
    const std::string out = "out" + std::to_string(n++) + ".vcf.gz";
    ProcessResult r = run(c.normal, c.driverWords, out);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(std::string(GetParam().algo) + ": input " + dir.file("normal_c1.bam") +
                           " has no contig c2, which the run covers"),
                std::string::npos)
          << r.err;
      // Nor its index, parts or evidence files.
      EXPECT_EQ(run_shell("cd " + q(dir.path()) + " && ls -d " + q(out) + "* 2>/dev/null").out, "")
          << "an output was opened";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Callers, TumorNormalContigs, ::testing::ValuesIn(kCallers),
                         [](const ::testing::TestParamInfo<CallerCase>& info) { return std::string(info.param.algo); });

}  // namespace
