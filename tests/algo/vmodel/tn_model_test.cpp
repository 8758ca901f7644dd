// Scoring and marking of tumor-normal calls: the variant type of each line,
// the record rebuilt from it, ML_PROB and the FILTER verdict.
#include "algo/vmodel/tn_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vmodel/tn_model_test_util.h"
#include "base/exception.h"
#include "support/process.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"

namespace {

using Line = ParsedLine;

class TNModelTest : public testing::Test {
 protected:
  // SNP: a forest of `snpLeaves` over DP and QUAL; INDEL: every tree votes 0
  // over the tumour's alternate depth.
  void loadModel(const std::vector<int>& snpLeaves, float snpCutoff) {
    const std::string path = dir_.file("model");
    writeTNModelFile(path, {leaf_type_model({"DP", "QUAL"}, snpLeaves, snpCutoff),
                            leaf_type_model({"AD<0>[1]"}, {0, 0, 0}, 0.5f)});
    model_ = std::make_unique<TNModel>(&inputs_);
    ASSERT_TRUE(model_->load(path));
  }

  // The scored line as the record writes it.
  std::string scored(const std::string& text) {
    Line line(text);
    VCFRecord rec;
    model_->predict(line.event, rec);
    std::string out;
    rec.write(out, header_.getSamples());
    return out;
  }

  VCFHeader header_ = tn_test_header();
  std::vector<const VCFHeader*> inputs_{&header_};
  std::unique_ptr<TNModel> model_;
  TempDir dir_;
};

TEST_F(TNModelTest, VariantTypeFollowsRefAndFirstAlt) {
  loadModel({1, 1, 1}, 0.5f);
  struct Case {
    const char* ref;
    const char* alt;
    const char* type;
  } cases[] = {
      {"A", "G,AT", "SNP"}, {"A", "AT,G", "INDEL"}, {"AC", "GT", "INDEL"}, {"A", ".", "INDEL"},
      {"A", "<DEL>", "INDEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.alt);
    const std::string text = std::string("c1\t10\t.\t") + c.ref + "\t" + c.alt + "\t30\t.\tDP=5\tGT:AD\t0/1:3,4\t0/0:5,0";
    Line line(text);
    VCFRecord rec;
    rebuildTNRecord(line.event, header_.getSamples(), rec);
    EXPECT_STREQ(tnVariantTypes()[static_cast<size_t>(tnVariantType(rec))].c_str(), c.type);
    // the SNP forest keeps every call, the INDEL forest rejects every call
    const std::string out = scored(text);
    EXPECT_NE(out.find(std::string(c.type) == "SNP" ? "\tPASS\t" : "\tMLrejected\t"), std::string::npos) << out;
  }
  Line dot("c1\t10\t.\tA\t.\t30\t.\t.\tGT\t0/0\t0/0");
  VCFRecord rec;
  rebuildTNRecord(dot.event, header_.getSamples(), rec);
  EXPECT_TRUE(rec.alts.empty());
}

TEST_F(TNModelTest, RebuiltLinesKeepTheirFieldsAndGetTheVerdict) {
  loadModel({1, 1, 1}, 0.5f);
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"PASS dropped and added again", "c1\t10\trs1\tA\tG\t30\tPASS\tDP=5\tGT:AD\t0/1:3,4\t0/0:5,0",
       "c1\t10\trs1\tA\tG\t30.00\tPASS\tDP=5;ML_PROB=1.00\tGT:AD\t0/1:3,4\t0/0:5,0\n"},
      {"another filter kept without PASS", "c1\t10\t.\tA\tG\t30\tLowQual\tDP=5\tGT:AD\t0/1:3,4\t0/0:5,0",
       "c1\t10\t.\tA\tG\t30.00\tLowQual\tDP=5;ML_PROB=1.00\tGT:AD\t0/1:3,4\t0/0:5,0\n"},
      {"rejected beside another filter", "c1\t10\t.\tA\tAT\t30\tLowQual\tDP=5\tGT:AD\t0/1:3,4\t0/0:5,0",
       "c1\t10\t.\tA\tAT\t30.00\tLowQual;MLrejected\tDP=5;ML_PROB=0.00\tGT:AD\t0/1:3,4\t0/0:5,0\n"},
      {"flags and empty values", "c1\t10\t.\tA\tG\t30\t.\tDP=10;SOMATIC;X=\tGT\t0/1\t0/0",
       "c1\t10\t.\tA\tG\t30.00\tPASS\tDP=10;ML_PROB=1.00;SOMATIC;X=\tGT\t0/1\t0/0\n"},
      {"INFO dot and QUAL dot", "c1\t10\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0",
       "c1\t10\t.\tA\tG\t0.00\tPASS\tML_PROB=1.00\tGT\t0/1\t0/0\n"},
      {"percent signs unchanged", "c1\t10\t.\tA\tG\t30\t.\tNOTE=5%s%d%%\tGT:AD\t0/1:%n,4\t0/0:5,0",
       "c1\t10\t.\tA\tG\t30.00\tPASS\tML_PROB=1.00;NOTE=5%s%d%%\tGT:AD\t0/1:%n,4\t0/0:5,0\n"},
      {"an earlier ML_PROB replaced", "c1\t10\t.\tA\tG\t30\t.\tDP=5;ML_PROB=0.12\tGT\t0/1\t0/0",
       "c1\t10\t.\tA\tG\t30.00\tPASS\tDP=5;ML_PROB=1.00\tGT\t0/1\t0/0\n"},
      {"an earlier MLrejected dropped when kept now", "c1\t10\t.\tA\tG\t30\tMLrejected\tDP=5;ML_PROB=0.12\tGT\t0/1\t0/0",
       "c1\t10\t.\tA\tG\t30.00\tPASS\tDP=5;ML_PROB=1.00\tGT\t0/1\t0/0\n"},
      {"an earlier MLrejected dropped beside another filter",
       "c1\t10\t.\tA\tG\t30\tLowQual;MLrejected\tDP=5\tGT\t0/1\t0/0",
       "c1\t10\t.\tA\tG\t30.00\tLowQual\tDP=5;ML_PROB=1.00\tGT\t0/1\t0/0\n"},
      {"an earlier MLrejected rejected again", "c1\t10\t.\tA\tAT\t30\tMLrejected;LowQual\tDP=5\tGT\t0/1\t0/0",
       "c1\t10\t.\tA\tAT\t30.00\tLowQual;MLrejected\tDP=5;ML_PROB=0.00\tGT\t0/1\t0/0\n"},
      {"sample values beyond FORMAT dropped", "c1\t10\t.\tA\tG\t30\t.\tDP=5\tGT:AD\t0/1:3,4:9\t0/0",
       "c1\t10\t.\tA\tG\t30.00\tPASS\tDP=5;ML_PROB=1.00\tGT:AD\t0/1:3,4\t0/0:.\n"},
      {"sites-only line", "c1\t10\t.\tA\tG\t30\t.\tDP=5",
       "c1\t10\t.\tA\tG\t30.00\tPASS\tDP=5;ML_PROB=1.00\tGT\t./.\t./.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scored(c.in), c.out);
  }
}

TEST_F(TNModelTest, InfoItemsBecomeValuesOrFlags) {
  Line line("c1\t10\t.\tA\tG\t.\t.\tDP=10;SOMATIC;X=\tGT\t0/1\t0/0");
  VCFRecord rec;
  rebuildTNRecord(line.event, header_.getSamples(), rec);
  EXPECT_EQ(rec.info["DP"], std::vector<std::string>{"10"});
  EXPECT_TRUE(rec.info.count("SOMATIC") && rec.info["SOMATIC"].empty());
  EXPECT_TRUE(rec.info.count("X=") && rec.info["X="].empty());
  EXPECT_EQ(rec.qual, 0.0);
}

TEST_F(TNModelTest, ProbabilityIsTheShareOfPositiveTreesUnrounded) {
  const char* text = "c1\t10\t.\tA\tG\t30\t.\tDP=5\tGT\t0/1\t0/0";
  loadModel({1, 1, 0, 1, 1, 1}, 0.833f);
  EXPECT_EQ(scored(text), "c1\t10\t.\tA\tG\t30.00\tPASS\tDP=5;ML_PROB=0.83\tGT\t0/1\t0/0\n");
  // a probability equal to the cutoff rejects
  loadModel({1, 1, 0, 1, 1, 1}, 5.0f / 6.0f);
  EXPECT_EQ(scored(text), "c1\t10\t.\tA\tG\t30.00\tMLrejected\tDP=5;ML_PROB=0.83\tGT\t0/1\t0/0\n");
}

TEST_F(TNModelTest, MoreSampleColumnsThanTheHeaderIsRefused) {
  loadModel({1}, 0.5f);
  try {
    scored("c1\t10\t.\tA\tG\t30\t.\tDP=5\tGT\t0/1\t0/0\t0/1");
    ADD_FAILURE() << "scored";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Error: The line at c1:10 has more sample columns than the 2 samples of its header");
  }
}

}  // namespace
