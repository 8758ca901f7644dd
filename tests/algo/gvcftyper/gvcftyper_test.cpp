// The algo object: input order and the per-input file sizes it reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/gvcftyper/gvcftyper.h"
#include "genome/fasta.h"
#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace {

class GVCFtyperAlgoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samrun::write_reference(dir.file("ref.fa"), {{"chr1", samrun::bases(300, 3)}}));
    write_file(dir.file("a.g.vcf"), std::string(10, 'a'));
    write_file(dir.file("b.g.vcf"), std::string(25, 'b'));
    fa = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
    ctx.reference = fa.get();
  }

  std::unique_ptr<GVCFtyper> make(std::vector<std::string> words) {
    words.insert(words.begin(), "GVCFtyper");
    storage = std::move(words);
    argv.clear();
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    return std::make_unique<GVCFtyper>(&ctx, static_cast<int>(storage.size()), argv.data());
  }

  TempDir dir;
  std::unique_ptr<FAHandle> fa;
  AlgoContext ctx;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

TEST_F(GVCFtyperAlgoTest, TakesVcfOptionInputsFirstAndReportsEverySize) {
  auto algo = make({"-v", dir.file("b.g.vcf"), dir.file("out.vcf"), dir.file("missing.g.vcf"), dir.file("a.g.vcf")});
  EXPECT_EQ(algo->inputs,
            (std::vector<std::string>{dir.file("b.g.vcf"), dir.file("missing.g.vcf"), dir.file("a.g.vcf")}));
  std::map<std::string, std::vector<std::string>> stats;
  algo->report(stats);
  EXPECT_EQ(stats["input file size"], (std::vector<std::string>{"25", "-1", "10"}));
  ASSERT_EQ(stats["output file size"].size(), 1u);
}

TEST_F(GVCFtyperAlgoTest, ReadsOptionValuesAsTheOptionTableSays) {
  auto algo = make({"--emit_mode", "ALL", "--genotype_model", "Multinomial", "--max_alt_alleles", "0", "--call_conf",
                    "12.5", "--io_threads", "0", dir.file("out.vcf"), "-", dir.file("a.g.vcf")});
  EXPECT_EQ(algo->emitMode, kEmitAll);
  EXPECT_EQ(algo->genotypeModel, kModelMultinomial);
  EXPECT_EQ(algo->param.max_alt_alleles, 0);
  EXPECT_DOUBLE_EQ(algo->callConf, 12.5);
  // "-" reads standard input only as the last input; elsewhere it is a path.
  EXPECT_EQ(algo->inputs, (std::vector<std::string>{"-", dir.file("a.g.vcf")}));
}

}  // namespace
