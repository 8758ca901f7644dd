// The tumour/normal algos and the two samples they compare: one name given
// for both, a name no read group carries and, for the callers, a pair of
// inputs of which one lacks a contig the run covers. Read on, one sample
// named both ways was compared with itself, and a missing normal contig
// turned the tumour's evidence into calls without a normal, or into none.
// Each is refused with status 1 and one message before any output is made;
// a run over intervals needs only the contigs it covers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

struct AlgoCase {
  const char* algo;
  std::vector<std::string> words;  // after the sample names, before the output
  std::string vcf;                 // given with -v: a VCF of the fixture's folder
  std::string suffix;              // of the output name
  std::vector<std::string> driverWords;
  bool reads;  // the tumour and normal BAMs are inputs
  // What the algo says of a tumour and of a normal that no read group (or
  // VCF column) carries, named "nobody"; empty where it looks the names up
  // in tables it reads first (TNcnv, whose own tests give those files).
  std::string noTumor, noNormal;
  bool coversContigs;  // refuses an input without a covered contig
};

// Tests are named after the algo; so are their parameters.
void PrintTo(const AlgoCase& a, std::ostream* os) { *os << a.algo; }

std::string not_present(const std::string& algo, const char* role) {
  return algo + ": " + role + " sample SM tag \"nobody\" is not present in the bam file";
}

AlgoCase caller(const char* algo, std::vector<std::string> words = {}, const std::string& suffix = ".vcf.gz") {
  return {algo, std::move(words), "", suffix, {}, true, not_present(algo, "tumor"), not_present(algo, "normal"), true};
}

const std::vector<AlgoCase>& algos() {
  static const std::vector<AlgoCase> all = {
      caller("TNsnv"),
      caller("TNhaplotyper"),
      caller("TNhaplotyper2"),
      caller("Kelsomir", {"--disable_detector", "sv"}),
      caller("TNsv", {}, ""),
      {"ContaminationModel", {}, "pop.vcf.gz", ".tsv", {}, true,
       "ContaminationModel: Tumor sample name not found: nobody.",
       "ContaminationModel: Normal sample name not found: nobody.", false},
      {"TNcnv", {}, "", "", {"--interval", "c1:1-2000"}, true, "", "", false},
      {"TNfilter", {}, "calls.vcf.gz", ".vcf.gz", {}, false, "Tumor sample nobody does not exist in the input vcf",
       "Normal sample nobody does not exist in the input vcf", false},
  };
  return all;
}

std::vector<AlgoCase> callers() {
  std::vector<AlgoCase> out;
  for (const AlgoCase& a : algos())
    if (a.coversContigs) out.push_back(a);
  return out;
}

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

class TumorNormalRun : public ::testing::TestWithParam<AlgoCase> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string c1 = samrun::clean_bases(2000, 31), c2 = samrun::clean_bases(1500, 32);
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"c1", c1}, {"c2", c2}}));
    const std::vector<std::pair<std::string, int>> both = {{"c1", 2000}, {"c2", 1500}}, first = {{"c1", 2000}};
    ASSERT_TRUE(samrun::write_bam(dir->file("tumor.bam"), sam("tumor", both, c1, c2, true)));
    ASSERT_TRUE(samrun::write_bam(dir->file("normal.bam"), sam("normal", both, c1, c2, false)));
    ASSERT_TRUE(samrun::write_bam(dir->file("normal_c1.bam"), sam("normal", first, c1, c2, false)));
    const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n##contig=<ID=c2,length=1500>\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("pop.vcf.gz"), header + "\n"));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("calls.vcf.gz"), header + "\tFORMAT\ttumor\tnormal\n"));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The algo of the case on tumor.bam and the given normal, its output
  // named after stem.
  ProcessResult run(const std::string& tumor, const std::string& normal, const std::string& normalBam,
                    const std::vector<std::string>& driverWords, const std::string& stem) {
    const AlgoCase& a = GetParam();
    std::vector<std::string> argv = {QM_DRIVER_PATH, "-r", dir->file("ref.fa")};
    if (a.reads) argv.insert(argv.end(), {"-i", dir->file("tumor.bam"), "-i", dir->file(normalBam)});
    argv.insert(argv.end(), a.driverWords.begin(), a.driverWords.end());
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"--algo", a.algo, "--tumor_sample", tumor, "--normal_sample", normal});
    argv.insert(argv.end(), a.words.begin(), a.words.end());
    if (!a.vcf.empty()) argv.insert(argv.end(), {"-v", dir->file(a.vcf)});
    argv.push_back(dir->file(stem + a.suffix));
    return run_process(argv);
  }

  // The files whose names start with stem: the output, its index, parts,
  // evidence files or tables.
  static std::string files_of(const std::string& stem) {
    return run_shell("cd " + q(dir->path()) + " && ls -d " + q(stem) + "* 2>/dev/null").out;
  }

  static TempDir* dir;
};
TempDir* TumorNormalRun::dir = nullptr;

class TumorNormalSamples : public TumorNormalRun {};
class TumorNormalContigs : public TumorNormalRun {};

TEST_P(TumorNormalSamples, BadSamplesAndShortInputsAreRefusedBeforeAnyOutput) {
  const AlgoCase& a = GetParam();
  struct Case {
    const char* name;
    std::string tumor, normal, normalBam;
    std::string message;  // empty: the algo does not check this here
  };
  // TNcnv takes one sample named both ways as the normal (its own tests).
  const bool refusesOneName = std::string(a.algo) != "TNcnv";
  const Case cases[] = {
      {"same name", "tumor", "tumor", "normal.bam",
       refusesOneName ? std::string(a.algo) + ": the tumor and normal samples must differ, but both are named \"tumor\""
                      : ""},
      {"unknown tumour", "nobody", "normal", "normal.bam", a.noTumor},
      {"unknown normal", "tumor", "nobody", "normal.bam", a.noNormal},
      {"missing contig", "tumor", "normal", "normal_c1.bam",
       a.coversContigs ? std::string(a.algo) + ": input " + dir->file("normal_c1.bam") +
                             " has no contig c2, which the run covers"
                       : ""},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) continue;
    SCOPED_TRACE(c.name);
    std::string stem = std::string(a.algo) + "_" + c.name;
    for (char& ch : stem)
      if (ch == ' ') ch = '_';
    ProcessResult r = run(c.tumor, c.normal, c.normalBam, {}, stem);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(files_of(stem), "") << "an output was made";
  }
}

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
    const std::string stem = std::string("contigs_") + GetParam().algo + std::to_string(n++);
    ProcessResult r = run("tumor", "normal", c.normal, c.driverWords, stem);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(std::string(GetParam().algo) + ": input " + dir->file("normal_c1.bam") +
                           " has no contig c2, which the run covers"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(files_of(stem), "") << "an output was opened";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

std::string algo_name(const ::testing::TestParamInfo<AlgoCase>& info) { return info.param.algo; }

INSTANTIATE_TEST_SUITE_P(Algos, TumorNormalSamples, ::testing::ValuesIn(algos()), algo_name);
INSTANTIATE_TEST_SUITE_P(Callers, TumorNormalContigs, ::testing::ValuesIn(callers()), algo_name);

}  // namespace
