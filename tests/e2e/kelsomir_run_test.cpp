// `driver --algo Kelsomir` end to end over a small tumor-normal pair: its
// usage, the inner caller's VCF written directly or to a named or temporary
// file, the sorted evidence files of the structural-variant collector, the
// extra outputs and the report entry, temporary files left behind by none,
// outputs that do not depend on threads or shard size, and the solver stage
// given small-variant calls that list the contigs in another order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/contig_order_check.h"
#include "support/pileup_fixture.h"
#include "support/sam_run_fixture.h"

namespace {

using samrun::q;

constexpr int kLength = 3000;
constexpr int kSite = 1500;

// s0 (the tumor) and s1 over chr1 at four places, the tumor with three
// reads showing T at kSite, and one tumor read soft-clipped there.
std::string reads_sam(const std::string& ref) {
  std::vector<pileup::ReadSpec> reads;
  for (int s = 0; s < 2; ++s) {
    const std::string rg = "rg" + std::to_string(s);
    for (int pos : {400, 2400, 2900}) pileup::append(reads, pileup::covering(pos, 6, 0, 30, rg));
    pileup::append(reads, pileup::covering(kSite, 12, 0, 30, rg));
  }
  pileup::append(reads, pileup::covering(kSite, 3, 'T', 30, "rg0"));
  return pileup::sam_text(ref, reads, 2);
}

std::string vcf_text(const std::string& vcf) { return run_shell("bgzip -dc " + q(vcf)).out; }

std::string without_command_line(const std::string& text) {
  return std::regex_replace(text, std::regex("##QuillmarCommandLine[^\n]*\n"), "");
}

class KelsomirDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    std::string ref = samrun::bases(kLength, 43);
    ref[kSite] = 'C';
    ASSERT_TRUE(samrun::write_reference(dir->file("ref.fa"), {{"chr1", ref}}));
    ASSERT_TRUE(samrun::write_bam(dir->file("pair.bam"), reads_sam(ref)));
  }
  static void TearDownTestSuite() { delete dir; }

  // A run with its own temporary folder, which must be empty afterwards.
  static ProcessResult run(const std::vector<std::string>& algoWords, const std::vector<std::string>& driverWords = {}) {
    const std::string tmp = dir->file("tmp" + std::to_string(runs++));
    std::filesystem::create_directory(tmp);
    std::vector<std::string> argv{QM_DRIVER_PATH, "--temp_dir", tmp};
    argv.insert(argv.end(), driverWords.begin(), driverWords.end());
    argv.insert(argv.end(), {"-r", dir->file("ref.fa"), "-i", dir->file("pair.bam"), "--algo", "Kelsomir",
                             "--tumor_sample", "s0", "--normal_sample", "s1"});
    argv.insert(argv.end(), algoWords.begin(), algoWords.end());
    ProcessResult r = run_process(argv);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp))
      if (!entry.is_directory()) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
    return r;
  }

  static TempDir* dir;
  static int runs;
};
TempDir* KelsomirDriver::dir = nullptr;
int KelsomirDriver::runs = 0;

TEST_F(KelsomirDriver, HelpPrintsTheUsageOfTheShownOptions) {
  ProcessResult r = run_process({QM_DRIVER_PATH, "--help", "--algo", "Kelsomir"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, read_file(std::string(QM_TEST_DATA_DIR) + "/kelsomir/usage.txt"));
  ProcessResult list = run_process({QM_DRIVER_PATH, "--help", "algo"});
  const std::string names = list.out + list.err;
  EXPECT_NE(names.find("  Kelsomir\n"), std::string::npos) << names;
  EXPECT_EQ(names.find("TNhaplotyperNovo"), std::string::npos);
}

TEST_F(KelsomirDriver, WithoutTheSvDetectorTheCallersVcfIsTheOutput) {
  const std::string out = dir->file("snv.vcf.gz");
  ProcessResult r = run({"--disable_detector", "sv", "--area_info", dir->file("ai.txt"), "--bam_output",
                         dir->file("hap.bam"), out},
                        {"-t", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(out + ".tbi"));
  EXPECT_EQ(run_shell("bcftools view -h " + q(out)).status, 0);
  EXPECT_NE(vcf_text(out).find("\tFORMAT\ts0\ts1\n"), std::string::npos);
  EXPECT_NE(r.err.find("output file size: " + std::to_string(std::filesystem::file_size(out)) + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir->file("ai.txt")).rfind("#chr\tstart\tend\ttot_read_cnt", 0), 0u);
  EXPECT_EQ(run_shell("samtools quickcheck " + q(dir->file("hap.bam"))).status, 0);
  EXPECT_NE(run_shell("samtools view -H " + q(dir->file("hap.bam"))).out.find("\tPN:quillmar-Kelsomir"),
            std::string::npos);
}

TEST_F(KelsomirDriver, BothDetectorsWriteTheCallsAndSortedEvidenceFiles) {
  const std::string p = dir->file("p.vcf.gz"), d = dir->file("d.vcf.gz"), m = dir->file("m.vcf.gz");
  ProcessResult r = run({"--pre_output", p, "--sv_data_tmp_output", d, "--sv_mate_tmp_output", m,
                         dir->file("both.vcf.gz")},
                        {"-t", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(vcf_text(p).find("##FILTER=<ID=PASS,Description=\"Accept as a confident somatic mutation\">"),
            std::string::npos);
  for (const std::string& evidence : {d, m}) {
    ProcessResult view = run_shell("bcftools view " + q(evidence));
    EXPECT_EQ(view.status, 0) << view.err;
    ProcessResult sorted = run_shell("bcftools view -H " + q(evidence) + " | sort -c -k2,2n");
    EXPECT_EQ(sorted.status, 0) << sorted.err;
  }
  // Without a name the caller's VCF is a temporary file, gone with the run.
  r = run({dir->file("temp.vcf.gz")}, {"-t", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
}

// A run killed while it has parts (and, as a killed run may have left them,
// its sort pieces and SV-stage files) is run again with the same command:
// the rerun removes them all, saying so of the parts, whether beside the
// output or in a job folder of the temp dir named by option or by the
// environment, and nothing that only looks like them; its records are a
// clean run's.
TEST_F(KelsomirDriver, WhatAKilledRunLeftGoesWithTheNextRun) {
  const std::string job = "tmp/job4194301/";  // a killed run's job folder, no process holds it
  const std::vector<std::string> staleInJob = {
      job + "k.vcf.gz_pre_aB3xYz.vcf.gz.tbi",
      job + "k.vcf.gz_sv.data.data_aB3xYz.vcf.gz_tmp_0_0_Qw3rTy",
      job + "k.vcf.gz_sv.data.mat_aB3xYz.vcf.gz_tmp_3_Qw3rTy.gz.tbi",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz.tbi",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz.unsorted",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz_tmp_0_0_Qw3rTy",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz_map_tmp_Qw3rTy",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz_map_tmp_Qw3rTy.sam",
  };
  // Another output's file, names without the six characters of a unique
  // name, and what nothing of the run is named.
  const std::vector<std::string> othersInJob = {
      job + "j.vcf.gz_pre_aB3xYz.vcf.gz",       job + "k.vcf.gz_pre_aB3xY.vcf.gz",
      job + "k.vcf.gz_sv.data.data_aB3-Yz.vcf.gz", job + "k.vcf.gz_sv_aB3xYz.vcf.gz.bak",
      job + "k.vcf.gz_sv_aB3xYz.vcf.gz_map_tmp_Qw3rTy.bam",
  };
  struct Case {
    const char* name;
    std::string env;    // the environment the runs see
    std::string words;  // driver options
    const char* parts;  // where the run's parts are, from the run's folder
    std::vector<std::string> stale, others;
  };
  const Case cases[] = {
      {"beside the output",
       "-u QUILLMAR_TMPDIR",
       "",
       ".",
       {"k.vcf.gz_sv.data.data.vcf.gz_tmp_0_0", "k.vcf.gz_sv.vcf.gz_tmp_0_0", "k.vcf.gz_sv.vcf.gz_tmp_3_12",
        "k.vcf.gz_sv.vcf.gz_tmp_3", "k.vcf.gz_sv.vcf.gz_tmp_3.gz.tbi"},
       {}},
      {"in the temp dir by option", "-u QUILLMAR_TMPDIR", "--temp_dir tmp", "tmp/job*", staleInJob, othersInJob},
      {"in the temp dir by the environment", "QUILLMAR_TMPDIR=tmp", "", "tmp/job*", staleInJob, othersInJob},
  };
  // k.vcf.gz_1 would be a part of a run writing the output through parts,
  // which this one (with its SV stage) does not.
  const std::vector<std::string> others = {"k.vcf.gz_x", "k.vcf.gz_1", "k.vcf.gz_sv.vcf.gz_tmp_a",
                                           "j.vcf.gz_sv.vcf.gz_tmp_0_0", ".j.vcf.gz.lock"};
  ProcessResult clean = run({dir->file("clean.vcf.gz")}, {"-t", "4"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string want = run_shell("bcftools view -H " + q(dir->file("clean.vcf.gz"))).out;
  ASSERT_NE(want.find("\tPASS\t"), std::string::npos) << want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::filesystem::create_directory(d.file("tmp"));
    const std::string in = "cd " + q(d.path()) + " && ";
    const std::string env = "env " + c.env + " ";
    const std::string driver = q(QM_DRIVER_PATH) + " -t 4 --traverse_param 1/1 " + c.words + " -r " +
                               q(dir->file("ref.fa")) + " -i " + q(dir->file("pair.bam")) +
                               " --algo Kelsomir --tumor_sample s0 --normal_sample s1 k.vcf.gz";
    // One-base shards make thousands of parts; the run is killed once both
    // callers have some.
    const std::string has = "ls " + std::string(c.parts) + " 2>/dev/null | grep -q ";
    ProcessResult killed = run_shell(
        in + "{ " + env + driver + " 2>/dev/null & pid=$!; i=0; until { " + has +
        "'^k[.]vcf[.]gz_pre.*[.]vcf[.]gz_[0-9]' && " + has +
        "'^k[.]vcf[.]gz_sv[.]data[.]mat.*[.]vcf[.]gz_[0-9]'; } || [ $i -ge 3000 ]; do sleep 0.01; i=$((i+1)); "
        "done; kill -9 $pid; wait $pid; }; ls " + c.parts);
    ASSERT_NE(killed.out.find("k.vcf.gz_sv.data.mat"), std::string::npos) << killed.out;
    // The folder the notes name the killed run's parts by.
    std::string partsFolder;
    if (std::string(c.parts) != ".")
      for (const auto& e : std::filesystem::directory_iterator(d.file("tmp")))
        partsFolder = "tmp/" + e.path().filename().string() + "/";
    for (const std::vector<std::string>* files : {&c.stale, &c.others, &others})
      for (const std::string& f : *files) {
        std::filesystem::create_directories(std::filesystem::path(d.file(f)).parent_path());
        write_file(d.file(f), files == &c.stale ? "left by a killed run" : "not the run's");
      }

    ProcessResult r = run_shell(in + env + "timeout -k 5 120 " + driver);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> left, expected(c.others.begin(), c.others.end());
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.path()))
      if (!e.is_directory()) left.insert(std::filesystem::relative(e.path(), d.path()).string());
    expected.insert(others.begin(), others.end());
    expected.insert({"k.vcf.gz", "k.vcf.gz.tbi"});
    EXPECT_EQ(left, expected);
    // The killed run's job folder went with its parts; the one with others'
    // files in it stays.
    std::set<std::string> folders;
    for (const auto& e : std::filesystem::directory_iterator(d.file("tmp"))) folders.insert(e.path().filename());
    EXPECT_EQ(folders, c.others.empty() ? std::set<std::string>{} : std::set<std::string>{"job4194301"});
    std::istringstream killedParts(killed.out);
    std::vector<std::string> removed = c.stale;
    for (std::string f; std::getline(killedParts, f);)
      if (std::regex_search(f, std::regex("[.]vcf[.]gz_[0-9]")))
        removed.push_back(partsFolder + f);
    std::vector<std::string> unnoted;
    for (const std::string& f : removed)
      if (r.err.find("Removed " + f + ", a part file left by an earlier run\n") == std::string::npos)
        unnoted.push_back(f);
    EXPECT_TRUE(unnoted.empty()) << unnoted.size() << " removed without a note, " << unnoted.front();
    EXPECT_EQ(run_shell("bcftools view -H " + q(d.file("k.vcf.gz"))).out, want);
  }
}

// The solver stage over the example's four contigs, given small-variant
// calls whose header lists the contigs in another order than the reference
// (the reference's own, or the ordinary one over a reference in another
// order), or calls and evidence made on the ordinary reference, whose
// records come in its order, over a reference and reads in another order:
// the calls of the ordinary stage, in the reference's order, which the
// output lists its contigs in. Calls without chr2's contig line, or without
// any, give the records of the calls that list them all, under a header that
// lists every contig of them with the reference's length, in its order.
TEST(KelsomirSolver, SmallVariantCallsListingTheContigsInAnotherOrder) {
  TempDir own;
  const std::string ref = std::string(QM_SOURCE_DIR) + "/examples/ref.fa";
  const std::string bam = std::string(QM_SOURCE_DIR) + "/examples/reads.bam";
  const std::vector<std::string> order = {"chr1", "chr2", "chr3", "chrM"}, other = {"chrM", "chr3", "chr2", "chr1"};
  ASSERT_TRUE(contigorder::write_reordered_genome(ref, bam, other, own.file("ref_other.fa"), own.file("reads_other.bam")));
  auto kelsomir = [&](const std::string& genome, const std::vector<std::string>& words) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "4", "-r", genome.empty() ? ref : own.file("ref_other.fa"),
                                  "-i", genome.empty() ? bam : own.file("reads_other.bam"), "--algo", "Kelsomir",
                                  "--tumor_sample", "sample1"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv);
  };
  // The first stage on each genome, the solver on its own files.
  for (const std::string g : {"", "_other"}) {
    ProcessResult r = kelsomir(g, {"--pre_output", own.file("pre" + g + ".vcf.gz"), "--sv_data_tmp_output",
                                   own.file("d" + g + ".vcf.gz"), "--sv_mate_tmp_output", own.file("m" + g + ".vcf.gz"),
                                   own.file("stage" + g + ".vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_TRUE(contigorder::write_reordered(own.file("pre.vcf.gz"), own.file("pre_h.vcf.gz"), other));
  ASSERT_TRUE(contigorder::write_reordered(own.file("pre_other.vcf.gz"), own.file("pre_other_h.vcf.gz"), order));
  ASSERT_EQ(contigorder::write_unlisted(own.file("pre.vcf.gz"), "chr2").size(), 2u);
  ASSERT_EQ(record_contigs(vcf_text(own.file("pre.vcf.gz"))), order);
  struct Case {
    const char* pre;
    const char* genome;
    const char* out;
    const char* evidence;  // the genome the evidence files were made on
    // The run of the calls that list every contig: the same output but for
    // the contig lines.
    const char* listed = nullptr;
  };
  const Case cases[] = {{"pre.vcf.gz", "", "solved_pre.vcf.gz", ""},
                        {"pre_h.vcf.gz", "", "solved_pre_h.vcf.gz", ""},
                        {"pre_other_h.vcf.gz", "_other", "solved_pre_other_h.vcf.gz", "_other"},
                        {"pre.vcf.gz", "_other", "solved_pre_on_other.vcf.gz", ""},
                        {"pre_no_chr2.vcf.gz", "", "solved_no_chr2.vcf.gz", "", "solved_pre.vcf.gz"},
                        {"pre_no_contigs.vcf.gz", "", "solved_no_contigs.vcf.gz", "", "solved_pre.vcf.gz"},
                        {"pre_no_contigs.vcf.gz", "_other", "solved_no_contigs_on_other.vcf.gz", "",
                         "solved_pre_on_other.vcf.gz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string g = c.genome, e = c.evidence, out = own.file(c.out);
    ProcessResult r = kelsomir(g, {"--sv_solver", "--keep_tmp_output", "--pre_output", own.file(c.pre),
                                   "--sv_data_tmp_output", own.file("d" + e + ".vcf.gz"), "--sv_mate_tmp_output",
                                   own.file("m" + e + ".vcf.gz"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contigorder::sorted_records(out), contigorder::sorted_records(own.file("stage.vcf.gz")));
    contigorder::expect_listed_in_record_order(out, g.empty() ? order : other);
    contigorder::expect_record_contigs_listed_with_lengths(out, g.empty() ? ref : own.file("ref_other.fa"));
    if (c.listed) {
      EXPECT_EQ(without_command_line(with_contig_lines(vcf_text(out), {})),
                without_command_line(with_contig_lines(vcf_text(own.file(c.listed)), {})));
    }
  }
  EXPECT_EQ(without_command_line(vcf_text(own.file("solved_pre_h.vcf.gz"))),
            without_command_line(vcf_text(own.file("solved_pre.vcf.gz"))));

  // A record on a contig that neither the calls' header nor the reference
  // lists ends the run naming it before the output is opened: nothing goes
  // to standard output, and a file of the output's name stays as it was.
  ASSERT_TRUE(vcfrun::write_vcf(own.file("pre_z.vcf.gz"), vcf_text(own.file("pre_no_contigs.vcf.gz")) +
                                                               "chrZ\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n"));
  write_file(own.file("earlier.vcf.gz"), "an earlier run's");
  for (const std::string& out : {std::string("-"), own.file("earlier.vcf.gz")}) {
    SCOPED_TRACE(out);
    ProcessResult r = kelsomir("", {"--sv_solver", "--pre_output", own.file("pre_z.vcf.gz"), "--sv_data_tmp_output",
                                    own.file("d.vcf.gz"), "--sv_mate_tmp_output", own.file("m.vcf.gz"), out});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Error: Kelsomir: Contig chrZ of file " + own.file("pre_z.vcf.gz") +
                         " is not a reference contig\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(own.file("earlier.vcf.gz")), "an earlier run's");
  EXPECT_FALSE(std::filesystem::exists(own.file("earlier.vcf.gz.tbi")));
}

TEST_F(KelsomirDriver, OutputsDoNotDependOnThreadsOrShards) {
  std::string want;
  int n = 0;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(threads);
    const std::string out = dir->file("t" + std::to_string(n++) + ".vcf.gz");
    ProcessResult r = run({"--disable_detector", "sv", "--area_info", out + ".ai", out},
                          {"-t", threads, "--traverse_param", "1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = without_command_line(vcf_text(out)) + read_file(out + ".ai");
    if (want.empty()) want = text;
    else EXPECT_EQ(text, want);
  }
}

TEST_F(KelsomirDriver, BadSetUpsEndWithTheirMessageAndStatusOne) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"--disable_detector", "foo", dir->file("x.vcf.gz")}, "Error: Kelsomir: Unknown detector foo"},
      {{"--min_base_qual", "300", dir->file("x.vcf.gz")}, "Kelsomir: min_base_qual val 300 is out of range [0, 255]"},
      {{"--tumor_sample", "nobody", dir->file("x.vcf.gz")},
       "Kelsomir: tumor sample SM tag \"nobody\" is not present in the bam file"},
      {{}, "Kelsomir: missing output file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProcessResult r = run(c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir->file("x.vcf.gz")));
  }
}

}  // namespace

namespace {

TEST_F(KelsomirDriver, AnAreaInfoTableThatCannotBeWrittenFailsTheRun) {
  // The rows reach the disk only when the table is closed: a full device
  // must end the run with an error, not with status 0.
  ProcessResult r = run({"--disable_detector", "sv", "--area_info", "/dev/full", dir->file("full.vcf.gz")});
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Kelsomir: Failed to close file /dev/full: No space left on device"), std::string::npos)
      << r.err;
}

}  // namespace
