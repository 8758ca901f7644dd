// `driver --algo TNModelTrain` end to end: usage, set-up failures, the same
// model and tuning report for any thread count (and, with one pair, any
// step layout), a model path that cannot be made, and the round trip
// through TNModelApply.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "support/contig_order_check.h"
#include "support/process.h"
#include "support/vcf_run_fixture.h"

namespace {

using samrun::q;

const std::string kRef = std::string(QM_SOURCE_DIR) + "/examples/ref.fa";

std::string head() {
  return "##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=60000>\n"
         "##contig=<ID=chr3,length=40000>\n##contig=<ID=chrM,length=16569>\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}

ProcessResult driver(const std::vector<std::string>& words) {
  std::vector<std::string> argv{QM_DRIVER_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_process(argv);
}

class TNModelTrainRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // Two pairs of seeded calls over chr1 and chr2: true calls score higher
    // on average; SNPs, insertions, deletions (some over step borders).
    for (int pair = 0; pair < 2; ++pair) {
      std::mt19937 gen(31 + pair);
      std::string truth = head(), input = head();
      for (const char* chr : {"chr1", "chr2"}) {
        const int length = chr[3] == '1' ? 100000 : 60000;
        for (int pos = 40 + pair * 7; pos + 40 < length; pos += 97 + static_cast<int>(gen() % 60)) {
          const int kind = static_cast<int>(gen() % 4);
          const std::string ref = kind == 2 ? "A" + std::string(1 + gen() % 30, 'G') : "A";
          const std::string alt = kind == 3 ? "AT" : kind == 2 ? "A" : "C";
          const bool real = gen() % 5 < 2;
          const std::string id = std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t";
          if (real) truth += std::string(chr) + "\t" + id + "50\tPASS\t.\n";
          const int qual = static_cast<int>(real ? 20 + gen() % 80 : 3 + gen() % 60);
          const int dp = static_cast<int>(real ? 15 + gen() % 30 : 5 + gen() % 40);
          input += std::string(chr) + "\t" + id + std::to_string(qual) + "\tPASS\tDP=" + std::to_string(dp) + "\n";
        }
      }
      EXPECT_TRUE(vcfrun::write_vcf(dir->file("truth" + std::to_string(pair) + ".vcf.gz"), truth));
      EXPECT_TRUE(vcfrun::write_vcf(dir->file("input" + std::to_string(pair) + ".vcf.gz"), input));
    }
  }
  static void TearDownTestSuite() { delete dir; }

  // `unlisted`: the VCFs of write_unlisted with that tag ("_no_chr2").
  static std::string params(const std::string& name, int pairs, const std::string& model,
                            const std::string& tuning, const std::string& unlisted = "") {
    std::string truth, input;
    for (int k = 0; k < pairs; ++k) {
      truth += (k ? "," : "") + dir->file("truth" + std::to_string(k) + unlisted + ".vcf.gz");
      input += (k ? "," : "") + dir->file("input" + std::to_string(k) + unlisted + ".vcf.gz");
    }
    const std::string path = dir->file(name);
    write_file(path, R"({"TruthVCF":")" + truth + R"(","InputVCF":")" + input + R"(","Model_Params_File":")" + model +
                         R"(","Tuning_Info":")" + tuning + R"(","FeaturesSNP":"QUAL,DP,QUAL/DP","FeaturesINDEL":"QUAL,DP",)"
                         R"("Preset_Params":{"max_num_of_tree_in_the_forest":20}})");
    return path;
  }

  static std::string payload(const std::string& model) {
    std::string header, text;
    EXPECT_TRUE(read_model_file(model.c_str(), header, text)) << model;
    return text;
  }

  static TempDir* dir;
};
TempDir* TNModelTrainRun::dir = nullptr;

TEST_F(TNModelTrainRun, HelpPrintsTheUsageAndTheAlgoIsHidden) {
  ProcessResult r = driver({"--help", "--algo", "TNModelTrain", "-p", "/no/such.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Usage for TNModelTrain: \n driver -r reference.fasta [driver_options] \\\n"
                       "        --algo TNModelTrain [algo_options]  \\\n        --param/-p modelParam.json \n\n"
                       "Options for TNModelTrain:\n"
                       "  -p, --param           Model Parameter File\n"
                       "  -s, --seed            RandomTrees Seed\n"),
            std::string::npos)
      << r.err;
  ProcessResult list = driver({"--help", "algo"});
  EXPECT_EQ((list.out + list.err).find("TNModelTrain"), std::string::npos);
  EXPECT_NE((list.out + list.err).find("TNModelApply"), std::string::npos);
}

TEST_F(TNModelTrainRun, SetUpFailuresEndWithStatusOne) {
  const std::string p = params("errors.json", 1, dir->file("never.model"), dir->file("never.txt"));
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{"-r", kRef, "--algo", "TNModelTrain", "-p", p, "--bogus"}, "TNModelTrain: unkown option\n"},
           {{"-r", kRef, "--algo", "TNModelTrain", "-p", p, "-s", "abc"}, "TNModelTrain: invalid seed abc\n"},
           {{"--algo", "TNModelTrain", "-p", p}, "Error: TNModelTrain: Missing reference\n"},
           {{"-r", kRef, "--algo", "TNModelTrain"}, "TNModelTrain: no param file available\n"}}) {
    ProcessResult r = driver(c.words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
  EXPECT_EQ(access(dir->file("never.model").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir->file("never.txt").c_str(), F_OK), -1);
}

// The same model and report for every thread count; with one pair also for
// another shard and step layout.
TEST_F(TNModelTrainRun, TheSameModelForAnyThreadCountAndLayout) {
  for (int pairs : {2, 1}) {
    std::string firstModel, firstTuning;
    int n = 0;
    for (const auto& more : std::vector<std::vector<std::string>>{
             {"-t", "1"}, {"-t", "4"}, {"-t", "8"}, {"-t", "4", "--traverse_param", "100000/500"}}) {
      if (pairs == 2 && more.size() > 2) continue;
      SCOPED_TRACE(std::to_string(pairs) + " pairs, " + testing::PrintToString(more));
      const std::string tag = std::to_string(pairs) + "_" + std::to_string(n++);
      const std::string model = dir->file("m" + tag + ".model"), tuning = dir->file("t" + tag + ".txt");
      std::vector<std::string> words{"-r", kRef};
      words.insert(words.end(), more.begin(), more.end());
      for (const char* w : {"--algo", "TNModelTrain", "-p"}) words.push_back(w);
      words.push_back(params("p" + tag + ".json", pairs, model, tuning));
      ProcessResult r = driver(words);
      ASSERT_EQ(r.status, 0) << r.err;
      const size_t snp = r.err.find("Start building SNP Model.\n"), indel = r.err.find("Start building INDEL Model.\n");
      EXPECT_NE(snp, std::string::npos) << r.err;
      EXPECT_NE(indel, std::string::npos);
      EXPECT_LT(snp, indel);
      const std::string text = payload(model), report = read_file(tuning);
      EXPECT_NE(report.find("Best cutoff chosen is"), std::string::npos);
      if (firstModel.empty()) {
        firstModel = text;
        firstTuning = report;
      }
      EXPECT_TRUE(text == firstModel);
      EXPECT_TRUE(report == firstTuning);
    }
  }
  // The truth and the calls without chr2's contig line, and without any (a
  // VCF need not list its contigs): the same model as the first of two pairs.
  for (int k = 0; k < 2; ++k)
    for (const char* f : {"truth", "input"})
      ASSERT_EQ(contigorder::write_unlisted(dir->file(f + std::to_string(k) + ".vcf.gz"), "chr2").size(), 2u);
  for (const char* unlisted : {"_no_chr2", "_no_contigs"}) {
    SCOPED_TRACE(unlisted);
    const std::string model = dir->file(std::string("m") + unlisted + ".model"),
                      tuning = dir->file(std::string("t") + unlisted + ".txt");
    ProcessResult r = driver({"-r", kRef, "-t", "4", "--algo", "TNModelTrain", "-p",
                              params(std::string("p") + unlisted + ".json", 2, model, tuning, unlisted)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(payload(model) == payload(dir->file("m2_0.model")));
    EXPECT_TRUE(read_file(tuning) == read_file(dir->file("t2_0.txt")));
  }
}

TEST_F(TNModelTrainRun, AModelPathInAMissingFolderFailsAtTheEndAndLeavesNothing) {
  TempDir own;
  const std::string model = own.file("no/such/folder/out.model");
  ProcessResult r =
      driver({"-r", kRef, "--algo", "TNModelTrain", "-p", params("missing.json", 1, model, own.file("tuning.txt"))});
  EXPECT_EQ(r.status, 255) << r.err;
  const size_t create = r.err.find("Failed to create model file " + model + ": No such file or directory\n");
  const size_t open = r.err.find("Failed to open the model file to write.");
  EXPECT_NE(create, std::string::npos) << r.err;
  EXPECT_NE(open, std::string::npos) << r.err;
  EXPECT_LT(create, open);
  EXPECT_EQ(run_shell("ls -A " + q(own.path())).out, "");
}

// Trained here, applied by TNModelApply: every input record is scored.
TEST_F(TNModelTrainRun, TheTrainedModelIsAppliedByTNModelApply) {
  const std::string model = dir->file("round.model"), out = dir->file("scored.vcf.gz");
  ProcessResult train =
      driver({"-r", kRef, "-t", "4", "--algo", "TNModelTrain", "-p", params("round.json", 2, model, dir->file("r.txt"))});
  ASSERT_EQ(train.status, 0) << train.err;
  ProcessResult apply = driver({"-r", kRef, "-t", "4", "--algo", "TNModelApply", "-v", dir->file("input0.vcf.gz"),
                                "-m", model, out});
  ASSERT_EQ(apply.status, 0) << apply.err;
  const std::string records = run_shell("bcftools view -H " + q(dir->file("input0.vcf.gz")) + " | wc -l").out;
  EXPECT_EQ(run_shell("bcftools view -H -i 'INFO/ML_PROB>=0' " + q(out) + " | wc -l").out, records);
  const int kept = std::stoi(run_shell("bcftools view -H -f PASS " + q(out) + " | wc -l").out);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, std::stoi(records));
}

}  // namespace
