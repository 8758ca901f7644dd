// Inputs and outputs in folders whose names hold '"', '\' and ",ID=", on the
// command lines that VCF outputs record in their headers: every writer of
// such a line (the callers' shared one and their merges, Kelsomir's,
// VariantPhaser's, VarCal's and ApplyVarCal's) quotes them so that bcftools
// and tabix read the header, the merges read each piece's shard back and
// still refuse a set with a piece missing, and the lines of an input's
// header come out as they went in. The reference line, no quoted value,
// names the reference's path as given, however long.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/piece_sets.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/vcf_text_util.h"

namespace {

using samrun::q;

// The folders' names as given, and as a quoted header value shows them.
const std::string kIn = "in\"put\\,ID=x", kInShown = "in\\\"put\\\\,ID=x";
const std::string kOut = "out\"put\\dir", kOutShown = "out\\\"put\\\\dir";

// A command-line word as the run is given it and as its header shows it.
struct Word {
  std::string raw, shown;
};

// The --shard words of three pieces of one run over the example genome, and
// their shards as the merges' messages print them; the second ends inside
// chr2, so that a set without the last is refused.
const std::vector<std::string> kShardWords{"chr1:1-50000", "chr1:50001-100000,chr2:1-30000",
                                           "chr2:30001-60000,chr3,chrM,NO_COOR"};
const std::vector<std::string> kShards{"chr1:1-50000", "chr1:50001-100000,chr2:1-30000",
                                       "chr2:30001-60000,chr3:1-40000,chrM:1-16569"};

class QuotedPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string in = dir->file(kIn), examples = std::string(QM_SOURCE_DIR) + "/examples/";
    std::filesystem::create_directories(in + "/vc");
    std::filesystem::create_directories(dir->file(kOut));
    for (const char* name : {"ref.fa", "ref.fa.fai", "reads.bam", "reads.bam.bai"})
      std::filesystem::copy_file(examples + name, in + "/" + name);
    const ProcessResult made = run_shell(
        "cd " + q(in + "/vc") + " && python3 " + q(std::string(QM_SOURCE_DIR) + "/scripts/synth_varcal_vcf.py") +
        " . 11 600 c1:60000 c2:40000 && samtools faidx ref.fa && for f in calls hapmap dbsnp; do bgzip -f $f.vcf &&"
        " tabix -p vcf $f.vcf.gz; done");
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static Word plain(const std::string& word) { return {word, word}; }
  static Word input(const std::string& name) {
    return {dir->file(kIn + "/" + name), dir->file(kInShown + "/" + name)};
  }
  static Word output(const std::string& name) {
    return {dir->file(kOut + "/" + name), dir->file(kOutShown + "/" + name)};
  }
  static std::vector<Word> plain(const std::vector<std::string>& words) {
    std::vector<Word> out;
    for (const std::string& w : words) out.push_back(plain(w));
    return out;
  }
  static std::vector<Word> genome() { return {plain("-r"), input("ref.fa"), plain("-i"), input("reads.bam")}; }
  static std::vector<Word> join(std::vector<Word> a, const std::vector<Word>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Runs the driver with `words` (its own path first) and returns the
  // command line its header should show.
  static std::string run(const std::vector<Word>& words, ProcessResult& result) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    std::string shown = QM_DRIVER_PATH;
    for (const Word& w : words) {
      argv.push_back(w.raw);
      shown += " " + w.shown;
    }
    result = run_process(argv);
    return shown;
  }

  // The pieces ALGO<k>.vcf.gz of `algo`'s sharded runs (Kelsomir's with
  // their evidence files ALGO<k>.data.vcf.gz and ALGO<k>.mate.vcf.gz); the
  // files named ALGO<k>`suffix`.
  static std::vector<std::string> pieces(const std::string& algo, const std::string& suffix) {
    std::vector<std::string> files;
    for (size_t k = 0; k < kShardWords.size(); ++k) {
      const std::string name = algo + std::to_string(k);
      std::vector<Word> words = join(genome(), plain({"--shard", kShardWords[k], "--algo", algo}));
      if (algo == "Kelsomir")
        words = join(words, {plain("--tumor_sample"), plain("sample1"), plain("--sv_data_tmp_output"),
                             output(name + ".data.vcf.gz"), plain("--sv_mate_tmp_output"),
                             output(name + ".mate.vcf.gz")});
      words.push_back(output(name + ".vcf.gz"));
      ProcessResult r;
      run(words, r);
      EXPECT_EQ(r.status, 0) << r.err;
      files.push_back(output(name + suffix).raw);
    }
    return files;
  }

  static TempDir* dir;
};
TempDir* QuotedPaths::dir = nullptr;

// The "##QuillmarCommandLine.KIND=" line of a VCF; empty when it has none.
std::string command_line_line(const std::string& vcf, const std::string& kind) {
  const std::string text = run_shell("bgzip -dc " + q(vcf)).out, start = "##QuillmarCommandLine." + kind + "=";
  const size_t at = text.rfind("\n" + start);
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// bcftools reads the header of `vcf` without a word and keeps its
// command-line line of `kind`, which shows `shown`; tabix indexes a copy.
void expect_peers_read(const std::string& vcf, const std::string& kind, const std::string& shown) {
  const std::string line = command_line_line(vcf, kind);
  EXPECT_NE(line.find(",CommandLine=\"" + shown + "\""), std::string::npos) << line;
  const ProcessResult header = run_shell("bcftools view -h " + q(vcf));
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(header.err, "");
  EXPECT_NE(header.out.find("\n" + line + "\n"), std::string::npos) << header.out;
  const std::string copy = vcf + ".copy.vcf.gz";
  const ProcessResult indexed = run_shell("cp " + q(vcf) + " " + q(copy) + " && tabix -p vcf " + q(copy));
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(run_shell("tabix -l " + q(copy)).out, run_shell("tabix -l " + q(vcf)).out);
}

TEST_F(QuotedPaths, EveryWriterQuotesThePathsItsCommandLineNames) {
  const std::vector<Word> varcal = join(
      {plain("-r"), input("vc/ref.fa"), plain("--algo"), plain("VarCal"), plain("--vcf"), input("vc/calls.vcf.gz"),
       plain("--resource"), input("vc/hapmap.vcf.gz"), plain("--resource_param"),
       plain("hapmap,known=false,training=true,truth=true,prior=15"), plain("--resource"), input("vc/dbsnp.vcf.gz")},
      join(plain({"--resource_param", "dbsnp,known=true,training=false,truth=false,prior=2", "--annotation", "QD",
                  "--annotation", "FS", "--annotation", "MQ", "--min_training_variants", "100", "--bad_lod_thresh",
                  "-3", "--tranches_file"}),
           {output("t.tranches"), output("recal.vcf.gz")}));
  const std::vector<Word> kelsomir = join(
      join(genome(), plain({"--interval", "chr1:1-20000", "--algo", "Kelsomir", "--tumor_sample", "sample1",
                            "--bam_output"})),
      {output("k.bam"), output("k.vcf.gz")});
  struct Case {
    const char* name;
    std::vector<Word> words;  // the output last
    std::string kind;
  };
  const Case cases[] = {
      {"Haplotyper", join(genome(), {plain("--algo"), plain("Haplotyper"), output("hc.vcf.gz")}), "Haplotyper"},
      {"Haplotyper gVCF",
       join(genome(), join(plain({"--algo", "Haplotyper", "--emit_mode", "gvcf"}), {output("hc.g.vcf.gz")})),
       "Haplotyper"},
      {"Haplotyper piece", join(genome(), join(plain({"--shard", "chr1:1-50000", "--algo", "Haplotyper"}),
                                               {output("piece.vcf.gz")})),
       "Haplotyper"},
      {"Kelsomir", kelsomir, "Kelsomir"},
      {"VariantPhaser", join(genome(), join(plain({"--algo", "VariantPhaser", "-v"}),
                                            {output("hc.vcf.gz"), output("phased.vcf.gz")})),
       "VariantPhaser"},
      {"VarCal", varcal, "VarCal"},
      {"ApplyVarCal", {plain("-r"), input("vc/ref.fa"), plain("--algo"), plain("ApplyVarCal"), plain("--vcf"),
                       input("vc/calls.vcf.gz"), plain("--recal"), output("recal.vcf.gz"), plain("--tranches_file"),
                       output("t.tranches"), plain("--sensitivity"), plain("99"), output("applied.vcf.gz")},
       "ApplyVarCal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r;
    const std::string shown = run(c.words, r);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_peers_read(c.words.back().raw, c.kind, shown);
  }
  // An algo that writes its input's header again keeps the lines it read
  // as they were.
  auto line = [](const std::string& name, const std::string& kind) {
    return command_line_line(dir->file(kOut + "/" + name), kind);
  };
  EXPECT_EQ(line("phased.vcf.gz", "Haplotyper"), line("hc.vcf.gz", "Haplotyper"));
  EXPECT_EQ(line("applied.vcf.gz", "VarCal"), line("recal.vcf.gz", "VarCal"));
  // The haplotype BAM's @PG line holds no quoted value: it shows the words
  // as given.
  std::string given = QM_DRIVER_PATH;
  for (const Word& w : kelsomir) given += " " + w.raw;
  EXPECT_NE(run_shell("samtools view -H " + q(dir->file(kOut + "/k.bam"))).out.find("\tCL:" + given + "\t"),
            std::string::npos);
}

// The merges read each piece's shard from its command line, the escapes
// undone: the whole set gives the one-process output, and a set with a piece
// left out, out of order or given twice is refused naming the shards. The
// merge lines quote the merges' own command lines.
TEST_F(QuotedPaths, MergesReadEachPiecesShardBack) {
  const std::vector<std::string> parts = pieces("Haplotyper", ".vcf.gz");
  ASSERT_FALSE(HasFailure());
  auto merge = [](const std::string& algo, const std::string& option) {
    return [algo, option](const std::string& out, const std::vector<std::string>& inputs) {
      std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", algo, option, out};
      argv.insert(argv.end(), inputs.begin(), inputs.end());
      return run_process(argv);
    };
  };
  // The merge of the whole set, its merge line checked as the outputs'
  // command-line lines are; its output.
  auto mergeAll = [](const std::string& algo, const std::string& option, const std::string& out,
                     const std::string& name) {
    std::vector<Word> words = plain({"--algo", algo, option});
    words.push_back(output(out));
    for (size_t k = 0; k < kShards.size(); ++k) words.push_back(output(algo + std::to_string(k) + name));
    ProcessResult r;
    const std::string shown = run(words, r);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status == 0) expect_peers_read(words[3].raw, algo + ".merge", shown);
    return words[3].raw;
  };
  const std::string merged = mergeAll("Haplotyper", "--merge", "merged.vcf.gz", ".vcf.gz"),
                    whole = dir->file(kOut + "/whole.vcf.gz");
  ASSERT_FALSE(HasFailure());
  ProcessResult ran;
  run(join(genome(), {plain("--algo"), plain("Haplotyper"), output("whole.vcf.gz")}), ran);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(without_command_line(run_shell("bgzip -dc " + q(merged)).out),
            without_command_line(run_shell("bgzip -dc " + q(whole)).out));
  piecesets::expect_refused(
      piecesets::refused("Haplotyper", parts, kShards, "chr1:1-50000", "chr2:30001-60000", merged,
                         "chr2:30001 to chrM"),
      255,
      dir->file(kOut + "/refused.vcf.gz"), merge("Haplotyper", "--merge"));

  // Kelsomir's evidence files are pieces by their shard alone; merged, they
  // keep no piece's command line.
  const std::vector<std::string> data = pieces("Kelsomir", ".data.vcf.gz");
  ASSERT_FALSE(HasFailure());
  const std::string evidence = mergeAll("Kelsomir", "--merge_sv_data", "evidence.vcf.gz", ".data.vcf.gz");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(command_line_line(evidence, "Kelsomir"), "");
  EXPECT_NE(command_line_line(evidence, "Kelsomir.merge"), "");
  piecesets::expect_refused(piecesets::refused("Kelsomir", data, kShards, "chr1:1-50000", "chr2:30001-60000"), 255,
                            dir->file(kOut + "/refused.data.vcf.gz"), merge("Kelsomir", "--merge_sv_data"));
}

// A reference whose path runs past a thousand characters, in folders whose
// names hold quotes: the callers' ##reference line names it whole, and
// bcftools reads the header.
TEST_F(QuotedPaths, TheReferenceLineNamesTheWholePath) {
  std::string deep = dir->file(kIn);
  for (int k = 0; k < 5; ++k) deep += "/" + std::string(220, 'd') + "\"" + std::to_string(k);
  std::filesystem::create_directories(deep);
  for (const char* name : {"ref.fa", "ref.fa.fai"})
    std::filesystem::copy_file(dir->file(kIn + "/" + name), deep + "/" + name);
  ProcessResult r;
  run({plain("-r"), plain(deep + "/ref.fa"), plain("-i"), input("reads.bam"), plain("--interval"), plain("chr1:1-1000"),
       plain("--algo"), plain("Haplotyper"), output("deep.vcf.gz")},
      r);
  ASSERT_EQ(r.status, 0) << r.err;
  const ProcessResult header = run_shell("bcftools view -h " + q(dir->file(kOut + "/deep.vcf.gz")));
  EXPECT_EQ(header.err, "");
  EXPECT_NE(header.out.find("\n##reference=file://" + deep + "/ref.fa\n"), std::string::npos) << header.out;
}

}  // namespace
