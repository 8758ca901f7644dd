// `driver --algo DNAModelApply` and Ferrovan's --apply end to end: usage and
// set-up messages, the traversal and streaming modes writing the same
// records whatever the threads and shard sizes (a traversal also from a
// header or a reference that lists the contigs in another order, in the
// reference's order), and Ferrovan's second
// output equal to DNAModelApply streaming its first. The models are packed
// by DNAModelTrain from tree texts saved by the tree library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ml/gbt_model.h"
#include "support/contig_order_check.h"
#include "support/folder_snapshot.h"
#include "support/gbt_tree_text.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"
#include "support/shared_test_data.h"
#include "support/vcf_faults.h"
#include "support/vcf_text_util.h"

namespace {

using samrun::q;

const std::string kRef = std::string(QM_SOURCE_DIR) + "/examples/ref.fa";
const std::string kBam = std::string(QM_SOURCE_DIR) + "/examples/reads.bam";
// The gVCF of the whole example is 65,000 lines: a part of it keeps the runs quick.
const char* const kGvcfInterval = "chr1:1-25000";
// Ferrovan's calls over a part of the example.
const char* const kCallInterval = "chr1:1-50000";

std::string shell_out(const std::string& cmd) {
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return r.out;
}

// The text of a VCF, plain or compressed.
std::string vcf_text(const std::string& path) { return shell_out("gzip -dcf " + q(path)); }

std::string data_lines(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

ProcessResult driver(const std::vector<std::string>& words, const std::string& input = "") {
  std::vector<std::string> argv{QM_DRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_process(argv, {}, input);
}

class ModelApplyDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // Scored over QUAL and GQ: the reference below QUAL 200, calls above;
    // GQ moves the heterozygous class.
    packModel("plain.model", "", GbtModel::load(class_model_text(2, 0, 200, {0.7, 0.1, 0.1, 0.1},
                                                                 {0.1, 0.3, 0.4, 0.2}, 1, 50))
                                     .save());
    packModel("ferrovan.model", "m64", GbtModel::load(class_model_text(2, 0, 100, {0.6, 0.2, 0.1, 0.1},
                                                                       {0.1, 0.5, 0.3, 0.1}, 1, 30))
                                           .save());
    packModel("corrupt.model", "m64", "tree\nversion=v4\nnum_class=4\n");
    // The calls over the example depend on the driver and the example
    // alone: made once per build of the driver.
    const std::string run = q(QM_DRIVER_PATH) + " -t 4 -r " + q(kRef) + " -i " + q(kBam);
    const std::string make = run + " --algo Haplotyper hap.vcf.gz && " + run + " --interval " + kGvcfInterval +
                             " --algo Haplotyper --emit_mode gvcf hap.g.vcf.gz";
    ProcessResult made = shared_data::copy_into(
        dir->path(), "model_apply_calls",
        make + "\n" + shared_data::program_stamp(QM_DRIVER_PATH) + "\n" + shared_data::program_stamp(kBam), make);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  static void TearDownTestSuite() { delete dir; }

  static void packModel(const std::string& name, const std::string& id, const std::string& trees) {
    write_file(dir->file(name + ".trees"), trees);
    nlohmann::json params{{"model_ID", id},
                          {"algo_name", "Ferrovan"},
                          {"algo_param", "--min_base_qual 10"},
                          {"SNP_features", {"QUAL", "GQ"}},
                          {"INDEL_features", {"QUAL", "GQ"}},
                          {"SNP_model", dir->file(name + ".trees")},
                          {"INDEL_model", dir->file(name + ".trees")}};
    write_file(dir->file(name + ".json"), params.dump());
    ProcessResult r = driver({"--algo", "DNAModelTrain", "-p", dir->file(name + ".json"), dir->file(name)});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // DNAModelApply streaming `input` (-v, or standard input when `viaStdin`).
  static ProcessResult stream(const std::string& model, const std::string& input, const std::string& out,
                              int threads = 2, bool viaStdin = false) {
    if (viaStdin)
      return driver({"-t", std::to_string(threads), "--algo", "DNAModelApply", "-m", dir->file(model), out},
                    vcf_text(input));
    return driver({"-t", std::to_string(threads), "--algo", "DNAModelApply", "-m", dir->file(model), "-v", input, out});
  }

  static ProcessResult ferrovan(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords) {
    std::vector<std::string> words = driverWords;
    words.insert(words.end(), {"-r", kRef, "-i", kBam, "--algo", "Ferrovan"});
    words.insert(words.end(), algoWords.begin(), algoWords.end());
    return driver(words);
  }

  static TempDir* dir;
};
TempDir* ModelApplyDriver::dir = nullptr;

TEST_F(ModelApplyDriver, HelpPrintsTheUsageAndTheAlgoIsListed) {
  ProcessResult r = driver({"--help", "--algo", "DNAModelApply"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for DNAModelApply:\n  driver -r reference.fasta [driver_options] \\\n"
                       "         --algo DNAModelApply -m model -v input.vcf [algo_options] output.vcf\n"),
            std::string::npos)
      << r.err;
  for (const char* row : {"--model", "Model File", "--vcf", "Input VCF file for model prediction"})
    EXPECT_NE(r.err.find(row), std::string::npos) << row;
  ProcessResult list = driver({"--help", "algo"});
  EXPECT_NE((list.out + list.err).find("DNAModelApply"), std::string::npos);
}

TEST_F(ModelApplyDriver, BadSetUpsStopWithTheirMessages) {
  const std::string model = dir->file("plain.model"), in = dir->file("hap.vcf.gz"), out = dir->file("bad.vcf");
  // A VCF whose chr1 is not the reference's.
  const std::string other = dir->file("other.vcf.gz");
  shell_out("printf '##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=500>\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\t"
            "FILTER\\tINFO\\n' | bgzip > " +
            q(other) + " && tabix -f -p vcf " + q(other));
  struct Case {
    std::vector<std::string> words;
    std::string message;
    int status;
  };
  const std::vector<std::string> ref{"-r", kRef, "--algo", "DNAModelApply"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {with(ref, {"-m", dir->file("none.model"), "-v", in, out}), "DNAModelApply: Cannot access the model file", 1},
      {with(ref, {"-m", model, "-v", other, out}),
       "DNAModelApply: Contigs in vcf " + other + " are not compatible with reference", 1},
      {with(ref, {"-m", model, "--bogus", "1", "-v", in, out}), "DNAModelApply: unkown option", 1},
      {with(ref, {"-m", model, "-v", in}), "DNAModelApply: missing output file", 1},
      {with(ref, {"-m", model, "-v", in, out, out + "2"}), "DNAModelApply: extra argument after output", 1},
      {with(ref, {"-m", model, out}), "DNAModelApply: no vcf file for analysis", 1},
      {with(ref, {"-v", in, out}), "DNAModelApply: no model file is provided", 1},
      {{"--algo", "DNAModelApply", out}, "DNAModelApply: no model file is provided", 1},
      {{"-i", kBam, "--algo", "DNAModelApply", "-m", model, "-v", in, out}, "DNAModelApply: Missing reference", 1},
      {with(ref, {"-m", model, "-v", in, in}), "is the same file as the input VCF", 1},
      {with(ref, {"-m", model, "-v", in, in + ".tbi"}), "is the same file as the input VCF", 1},
      {{"--algo", "DNAModelApply", "-m", model, "-v", in, in}, "is the same file as the input VCF", 1},
      {{"-r", kRef, "--shard", "chr1:1-1000", "--algo", "DNAModelApply", "-m", model, "-v", in, out},
       "Algo DNAModelApply does not support sharded traversal mode", 255},
  };
  const std::string before = read_file(in);
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    SCOPED_TRACE(joined);
    ProcessResult r = driver(c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(in), before);
}

// Every mode, thread count and shard size writes the records of streaming
// on one thread; headers differ only in the command-line line.
TEST_F(ModelApplyDriver, TraversalAndStreamingWriteTheSameRecords) {
  // The reference with its contigs in another order.
  const std::vector<std::string> kOther = {"chrM", "chr3", "chr2", "chr1"};
  const std::string refOther = dir->file("ref_other.fa");
  ASSERT_TRUE(contigorder::write_reordered_reference(kRef, refOther, kOther));
  for (const char* input : {"hap.vcf.gz", "hap.g.vcf.gz"}) {
    SCOPED_TRACE(input);
    const std::string in = dir->file(input);
    const std::string first = dir->file(std::string("first_") + input);
    ASSERT_EQ(stream("plain.model", in, first, 1).status, 0);
    const std::string want = without_command_line(vcf_text(first));
    ASSERT_GT(data_lines(want).size(), 0u);
    EXPECT_NE(want.find(std::string(input) == "hap.vcf.gz" ? "ML_PROB=" : ":ML:"), std::string::npos);
    // The input with a header that lists its contigs in that order.
    const std::string other = dir->file(std::string("other_") + input);
    ASSERT_TRUE(contigorder::write_reordered(in, other, kOther));
    struct Run {
      std::string label;
      ProcessResult result;
      std::string out;
      // A traversal over the other reference: the same records in its
      // order, listed in its order.
      bool otherOrder = false;
      // An input without some contig lines: the output of the whole input
      // but for the contig lines, of which it lists these.
      std::optional<std::vector<std::string>> listed = std::nullopt;
    };
    std::vector<Run> runs;
    int k = 0;
    auto out = [&](const char* ext) { return dir->file("run" + std::to_string(k++) + ext); };
    for (int t : {1, 4, 8}) {
      for (const char* param : {"10000", "1000"}) {
        const std::string o = out(t == 4 ? ".vcf" : ".vcf.gz");
        runs.push_back({"traversal -t " + std::to_string(t) + " --traverse_param " + param,
                        driver({"-t", std::to_string(t), "-r", kRef, "--traverse_param", param, "--algo",
                                "DNAModelApply", "-m", dir->file("plain.model"), "-v", in, o}),
                        o});
      }
      const std::string s = out(t == 8 ? ".vcf" : ".vcf.gz");
      runs.push_back({"stream -v -t " + std::to_string(t), stream("plain.model", in, s, t), s});
      const std::string p = out(".vcf.gz");
      runs.push_back({"stream stdin -t " + std::to_string(t), stream("plain.model", in, p, t, true), p});
    }
    // A header in another order than the reference, and a reference in
    // another order than the header: the output lists the contigs in the
    // reference's order, and holds its records in that order.
    for (const bool otherRef : {false, true}) {
      for (const std::string& v : {in, other}) {
        if (!otherRef && v == in) continue;
        const std::string o = out(".vcf.gz");
        runs.push_back({"traversal of " + v + (otherRef ? " over the other reference" : ""),
                        driver({"-t", "4", "-r", otherRef ? refOther : kRef, "--traverse_param", "10000", "--algo",
                                "DNAModelApply", "-m", dir->file("plain.model"), "-v", v, o}),
                        o, otherRef});
      }
    }
    // An input without chr2's contig line, or without any (a VCF need not
    // list its contigs), traversed and streamed.
    const std::vector<std::string> unlisted = contigorder::write_unlisted(in, "chr2");
    ASSERT_EQ(unlisted.size(), 2u);
    for (const std::string& v : unlisted) {
      const std::vector<std::string> listed =
          v == unlisted[0] ? std::vector<std::string>{"chr1", "chr3", "chrM"} : std::vector<std::string>{};
      const std::string o = out(".vcf.gz"), s = out(".vcf.gz");
      runs.push_back({"traversal of " + v,
                      driver({"-t", "4", "-r", kRef, "--traverse_param", "10000", "--algo", "DNAModelApply", "-m",
                              dir->file("plain.model"), "-v", v, o}),
                      o, false, listed});
      runs.push_back({"stream of " + v, stream("plain.model", v, s, 4), s, false, listed});
    }
    for (const Run& r : runs) {
      SCOPED_TRACE(r.label);
      ASSERT_EQ(r.result.status, 0) << r.result.err;
      const std::string text = vcf_text(r.out);
      EXPECT_EQ(count_of(text, "##QuillmarCommandLine.DNAModelApply=<ID=DNAModelApply,"), 1u);
      EXPECT_NE(text.find("--algo DNAModelApply -m "), std::string::npos);
      if (r.listed) {
        contigorder::expect_alike_but_unlisted(without_command_line(text), want, *r.listed);
        contigorder::expect_listed_in_record_order(r.out, *r.listed);
        continue;
      }
      if (r.otherOrder) {
        EXPECT_EQ(contigorder::sorted_records(r.out), contigorder::sorted_records(first));
        contigorder::expect_listed_in_record_order(r.out, kOther);
        continue;
      }
      EXPECT_TRUE(without_command_line(text) == want);
      contigorder::expect_listed_in_record_order(r.out, {"chr1", "chr2", "chr3", "chrM"});
      EXPECT_EQ(run_shell("bcftools view " + q(r.out) + " > /dev/null").status, 0);
      const bool gz = r.out.size() > 3 && r.out.compare(r.out.size() - 3, 3, ".gz") == 0;
      EXPECT_EQ(access((r.out + (gz ? ".tbi" : ".idx")).c_str(), F_OK), 0);
      // Indexes are written alike by every run of a mode: one run of each is asked.
      if (!gz || r.label.find("-t 1") == std::string::npos) continue;
      // The index answers regions as tabix's own index of a copy does.
      const std::string copy = dir->file("copy.vcf.gz");
      shell_out("cp " + q(r.out) + " " + q(copy) + " && tabix -f -p vcf " + q(copy));
      for (const char* region : {"chr1:1-1500", "chr1:9990-10010", "chr1:20000-35000", "chr2"})
        EXPECT_EQ(shell_out("tabix " + q(r.out) + " " + region), shell_out("tabix " + q(copy) + " " + region))
            << region;
    }
  }
}

// The stream holds its input to the rules of every indexed reader: each
// fault of the table ends the run with the file, the line and the fault,
// read from a file or from standard input.
TEST_F(ModelApplyDriver, EveryFaultOfTheVcfTableEndsTheStream) {
  const std::string valid =
      "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
      "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"q\">\n##contig=<ID=chr1,length=100000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n"
      "chr1\t100\t.\tA\tC\t300\t.\t.\tGT:GQ\t0/1:60\nchr1\t30000\t.\tG\tT\t150\tPASS\t.\tGT:GQ\t1/1:40\n";
  const std::string in = dir->file("fault.vcf"), out = dir->file("fault_out.vcf");
  write_file(in, valid);
  ASSERT_EQ(stream("plain.model", in, out).status, 0);
  for (const vcffaults::Fault& f : vcffaults::faults()) {
    const std::string text = f.plant(valid);
    write_file(in, text);
    for (bool viaStdin : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (viaStdin ? ", standard input" : ""));
      ProcessResult r = viaStdin ? driver({"--algo", "DNAModelApply", "-m", dir->file("plain.model"), out}, text)
                                 : stream("plain.model", in, out);
      EXPECT_NE(r.status, 0);
      const std::string file = viaStdin ? "standard input" : in;
      EXPECT_NE(r.err.find("DNAModelApply: " + vcffaults::refusal(f, file, text)), std::string::npos) << r.err;
    }
  }
}

TEST_F(ModelApplyDriver, HeaderOnlyInputGivesHeaderOnlyOutput) {
  const std::string in = dir->file("empty.vcf.gz");
  shell_out("bcftools view -h " + q(dir->file("hap.vcf.gz")) + " | bgzip > " + q(in) + " && tabix -f -p vcf " + q(in));
  const std::string a = dir->file("empty_traversal.vcf.gz"), b = dir->file("empty_stream.vcf");
  ProcessResult t = driver({"-t", "4", "-r", kRef, "--algo", "DNAModelApply", "-m", dir->file("plain.model"), "-v",
                            in, a});
  ASSERT_EQ(t.status, 0) << t.err;
  ASSERT_EQ(stream("plain.model", in, b, 4).status, 0);
  for (const std::string& o : {a, b}) {
    const std::string text = vcf_text(o);
    EXPECT_EQ(data_lines(text), "");
    EXPECT_NE(text.find("##INFO=<ID=ML_PROB,"), std::string::npos);
    EXPECT_EQ(shell_out("bcftools view -H " + q(o)), "");
  }
  EXPECT_EQ(without_command_line(vcf_text(a)), without_command_line(vcf_text(b)));
}

// Ferrovan's second output is DNAModelApply streaming its first, for plain
// and compressed outputs ("gz" without the dot is plain) in both emit modes.
TEST_F(ModelApplyDriver, FerrovanApplyEqualsStreamingItsOutput) {
  struct Case {
    const char* out;
    const char* applied;
    bool gvcf;
  };
  const Case cases[] = {{"fv.vcf.gz", "fv_applied.vcf.gz", false}, {"fv.vcf", "fv_applied.vcf", false},
                        {"fvgz", "fv_appliedgz", false},           {"fg.g.vcf.gz", "fg_applied.g.vcf.gz", true},
                        {"fg.g.vcf", "fg_applied.g.vcf.gz", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = dir->file(c.out), applied = dir->file(c.applied);
    std::vector<std::string> words{"--model", dir->file("ferrovan.model"), "--apply", applied};
    if (c.gvcf) words.insert(words.end(), {"--emit_mode", "gvcf"});
    words.push_back(out);
    ProcessResult r = ferrovan({"-t", "4", "--interval", c.gvcf ? kGvcfInterval : kCallInterval}, words);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string index = std::string(c.applied).find(".gz") == std::string::npos ? ".idx" : ".tbi";
    EXPECT_EQ(access((applied + index).c_str(), F_OK), 0) << index;
    const std::string appliedText = vcf_text(applied);
    EXPECT_NE(appliedText.find("##QuillmarModelID=m64\n"), std::string::npos);
    EXPECT_EQ(count_of(appliedText, "##QuillmarCommandLine."), 1u);
    EXPECT_GT(data_lines(appliedText).size(), 0u);
    const std::string streamed = dir->file(std::string("streamed_") + c.applied);
    ProcessResult s = stream("ferrovan.model", out, streamed, 4);
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(without_command_line(vcf_text(streamed)) == without_command_line(appliedText));
    EXPECT_EQ(run_shell("bcftools view " + q(applied) + " > /dev/null").status, 0);
  }
}

TEST_F(ModelApplyDriver, FerrovanApplyIsAlikeForAnyThreadCount) {
  std::string first;
  for (int t : {1, 2, 8}) {
    SCOPED_TRACE(t);
    const std::string out = dir->file("ft" + std::to_string(t) + ".vcf.gz");
    const std::string applied = dir->file("ft" + std::to_string(t) + "_applied.vcf.gz");
    ProcessResult r =
        ferrovan({"-t", std::to_string(t), "--interval", kCallInterval},
                 {"--model", dir->file("ferrovan.model"), "--apply", applied, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string records = data_lines(vcf_text(applied));
    if (first.empty()) first = records;
    EXPECT_TRUE(records == first);
  }
  EXPECT_FALSE(first.empty());
}

TEST_F(ModelApplyDriver, FerrovanApplyWithoutCallsWritesTheHeaderOnly) {
  const std::string out = dir->file("none.vcf"), applied = dir->file("none_applied.vcf.gz");
  ProcessResult r = ferrovan({"-t", "2", "--interval", "chr3:1-100"},
                             {"--model", dir->file("ferrovan.model"), "--apply", applied, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = vcf_text(applied);
  EXPECT_EQ(data_lines(text), "");
  EXPECT_NE(text.find("##INFO=<ID=ML_PROB,"), std::string::npos);
  EXPECT_EQ(access((applied + ".tbi").c_str(), F_OK), 0);
}

TEST_F(ModelApplyDriver, FerrovanWithoutApplyMakesNoSecondFile) {
  TempDir own;
  const std::string out = own.file("only.vcf.gz");
  ProcessResult r = ferrovan({"-t", "2", "--interval", kCallInterval}, {"--model", dir->file("ferrovan.model"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : folder_snapshot(own.path())) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"only.vcf.gz", "only.vcf.gz.tbi"}));
}

// A stage that fails ends the run with its message and status 255, after
// the caller's own output was completed; the run failed, so it leaves
// neither output.
TEST_F(ModelApplyDriver, FerrovanApplyFailuresEndTheRunAfterTheCallerOutput) {
  struct Case {
    const char* label;
    std::string model;
    std::string applied;
    const char* message;
  };
  const Case cases[] = {
      {"corrupt trees", dir->file("corrupt.model"), dir->file("bad_applied.vcf.gz"), "is corrupted, SNP_model"},
      {"uncreatable output", dir->file("ferrovan.model"), dir->file("no/such/folder/applied.vcf.gz"),
       "Failed to open output file"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = dir->file("failing" + std::to_string(k++) + ".vcf.gz");
    ProcessResult r =
        ferrovan({"-t", "4", "--interval", kCallInterval}, {"--model", c.model, "--apply", c.applied, out});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find(std::string("Ferrovan: ")), std::string::npos);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_NE(access((out + ".tbi").c_str(), F_OK), 0);
    EXPECT_NE(access(c.applied.c_str(), F_OK), 0);
    EXPECT_NE(access((c.applied + ".tbi").c_str(), F_OK), 0);
  }
  // The applied output may not be the caller's own.
  const std::string same = dir->file("same.vcf.gz");
  ProcessResult r = ferrovan({"-t", "2"}, {"--model", dir->file("ferrovan.model"), "--apply", same, same});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is the same file as the"), std::string::npos) << r.err;
}

}  // namespace
