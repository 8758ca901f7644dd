// The tumour/normal algos and the two samples they compare: one name given
// for both, a name no read group carries, a read group whose SM is empty in
// a tumour-only run and, for the algos that read both, a pair of inputs of
// which one lacks a contig the run covers. Read on, one sample named both
// ways was compared with itself, the empty SM matched the normal's empty
// name and its reads were counted as the normal's, and a missing normal
// contig turned the tumour's evidence into calls without a normal, or into
// none. Each is refused with status 1 and one message before any output is
// made; a run over intervals needs only the contigs it covers.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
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
  // After the sample names, before the output; "@NAME" is the fixture's
  // file NAME.
  std::vector<std::string> words;
  std::string vcf;     // given with -v: a VCF of the fixture's folder
  std::string suffix;  // of the output name
  bool reads;          // the tumour and normal BAMs are inputs
  // What the algo says of a tumour and of a normal that no read group (or
  // VCF column) carries, named "nobody".
  std::string noTumor, noNormal;
  bool coversContigs;  // refuses an input without a covered contig
  // What it says of a read group with an empty SM in a tumour-only run;
  // empty where it needs a normal or no reads, or leaves the group's reads
  // out (ContaminationModel).
  std::string noSample = "";
  // It counts within named capture targets (TNcnv): the run's intervals
  // are given as a BED of named targets, both contigs whole without any.
  bool namedTargets = false;
};

// Tests are named after the algo; so are their parameters.
void PrintTo(const AlgoCase& a, std::ostream* os) { *os << a.algo; }

std::string not_present(const std::string& algo, const char* role) {
  return algo + ": " + role + " sample SM tag \"nobody\" is not present in the bam file";
}

AlgoCase caller(const char* algo, std::vector<std::string> words = {}, const std::string& suffix = ".vcf.gz") {
  return {algo,
          std::move(words),
          "",
          suffix,
          true,
          not_present(algo, "tumor"),
          not_present(algo, "normal"),
          true,
          std::string(algo) + ": read group \"unnamed\" of input @unnamed.bam has an empty SM tag: its reads "
                              "belong to no sample"};
}

const std::vector<AlgoCase>& algos() {
  static const std::vector<AlgoCase> all = {
      caller("TNsnv"),
      caller("TNhaplotyper"),
      caller("TNhaplotyper2"),
      caller("Kelsomir", {"--disable_detector", "sv"}),
      caller("TNsv", {}, ""),
      {"ContaminationModel", {}, "pop.vcf.gz", ".tsv", true, "ContaminationModel: Tumor sample name not found: nobody.",
       "ContaminationModel: Normal sample name not found: nobody.", true},
      {"TNcnv", {"--tan_normal", "@tumor.tn.tsv", "--cnv", "@tumor.seg"}, "", "", true,
       "TNcnv: Tumor sample nobody is not found in the tangent norm input file.", not_present("TNcnv", "normal"), true,
       "", true},
      {"TNfilter", {}, "calls.vcf.gz", ".vcf.gz", false, "Tumor sample nobody does not exist in the input vcf",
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
    // A read group with an SM tag but no name in it.
    std::string unnamed = sam("unnamed", both, c1, c2, false);
    unnamed.replace(unnamed.find("\tSM:unnamed\n"), 12, "\tSM:\n");
    ASSERT_TRUE(samrun::write_bam(dir->file("unnamed.bam"), unnamed));
    const std::string contigs = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n##contig=<ID=c2,length=1500>\n";
    const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    const std::string af = "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n";
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("pop.vcf.gz"), contigs + af + columns + "\n"));
    ASSERT_TRUE(vcfrun::write_vcf(dir->file("calls.vcf.gz"), contigs + columns + "\tFORMAT\ttumor\tnormal\n"));
    // TNcnv's copy ratios of the tumour (1-based starts) and its segments.
    write_file(dir->file("tumor.tn.tsv"),
               "contig\tstart\tstop\tname\ttumor\nc1\t1\t2000\tt1\t0.1\nc2\t1\t1500\tt2\t-0.1\n");
    write_file(dir->file("tumor.seg"),
               "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
               "tumor\tc1\t1\t2000\t1\t0.1\t0\ntumor\tc2\t1\t1500\t1\t-0.1\t0\n");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The algo of the case on tumor.bam and the given normal BAM (without
  // --normal_sample when normal is empty), its output named after stem.
  ProcessResult run(const std::string& tumor, const std::string& normal, const std::string& normalBam,
                    const std::vector<std::string>& driverWords, const std::string& stem) {
    const AlgoCase& a = GetParam();
    std::vector<std::string> argv = {QM_DRIVER_PATH, "-r", dir->file("ref.fa")};
    if (a.reads) argv.insert(argv.end(), {"-i", dir->file("tumor.bam"), "-i", dir->file(normalBam)});
    const std::vector<std::string> intervals = a.namedTargets ? as_targets(driverWords, stem) : driverWords;
    argv.insert(argv.end(), intervals.begin(), intervals.end());
    argv.insert(argv.end(), {"--algo", a.algo, "--tumor_sample", tumor});
    if (!normal.empty()) argv.insert(argv.end(), {"--normal_sample", normal});
    for (const std::string& w : a.words) argv.push_back(w.rfind('@', 0) == 0 ? dir->file(w.substr(1)) : w);
    if (!a.vcf.empty()) argv.insert(argv.end(), {"-v", dir->file(a.vcf)});
    argv.push_back(dir->file(stem + a.suffix));
    return run_process(argv);
  }

  // The intervals of the --interval words (contig:from-to, 1-based) as
  // named targets in a BED of their own; both contigs whole without any.
  static std::vector<std::string> as_targets(const std::vector<std::string>& words, const std::string& stem) {
    std::string bed;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] != "--interval") continue;
      std::istringstream list(words[i + 1]);
      for (std::string one; std::getline(list, one, ',');) {
        const size_t colon = one.find(':'), dash = one.find('-', colon);
        const int from = std::stoi(one.substr(colon + 1, dash - colon - 1));
        bed += one.substr(0, colon) + "\t" + std::to_string(from - 1) + "\t" + one.substr(dash + 1) + "\tt" +
               std::to_string(i) + "_" + std::to_string(from) + "\n";
      }
    }
    if (bed.empty()) bed = "c1\t0\t2000\tt1\nc2\t0\t1500\tt2\n";
    const std::string path = dir->file("targets_" + stem + ".bed");
    write_file(path, bed);
    return {"--interval", path};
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
    std::string message;  // empty: the algo does not check this here; "@NAME" is the fixture's file NAME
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
      {"empty SM, no normal named", "tumor", "", "unnamed.bam", a.noSample},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) continue;
    SCOPED_TRACE(c.name);
    std::string stem = std::string(a.algo) + "_" + c.name;
    for (char& ch : stem)
      if (ch == ' ' || ch == ',') ch = '_';
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, dir->path() + "/");
    ProcessResult r = run(c.tumor, c.normal, c.normalBam, {}, stem);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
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
