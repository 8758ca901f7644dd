// The TN model file: its header and JSON layout as written, what the reader
// takes from older or partial files, and each refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "algo/vmodel/tn_model.h"
#include "algo/vmodel/tn_model_test_util.h"
#include "base/exception.h"
#include "support/process.h"
#include "vcf/vcf_header.h"

namespace {

using nlohmann::json;

VCFHeader fieldHeader() {
  const std::string text =
      "##fileformat=VCFv4.2\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
      "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"t\">\n"
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"a\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n";
  VCFHeader header;
  size_t pos = 0;
  EXPECT_TRUE(header.read(text, pos));
  return header;
}

class TNModelFileTest : public testing::Test {
 protected:
  std::string payloadOf(const std::string& path) {
    std::string header, payload;
    EXPECT_TRUE(read_model_file(path.c_str(), header, payload));
    return payload;
  }
  // A model file holding `doc` as written by hand.
  std::string handWritten(const json& doc) {
    const std::string path = dir_.file("hand");
    EXPECT_TRUE(write_model_file(path.c_str(), "##hand\n", doc.dump()));
    return path;
  }
  static json typeObject(const char* features, int variables) {
    json t = json::object();
    t["Features"] = features;
    t["ModelType"] = "RF";
    t["RF"] = leaf_forest_text(variables, {1, 0});
    t["cutoff"] = 0.5;
    return t;
  }

  VCFHeader header_ = fieldHeader();
  std::vector<const VCFHeader*> inputs_{&header_};
  std::vector<const VCFHeader*> noInputs_;
  TempDir dir_;
};

TEST_F(TNModelFileTest, HeaderLineCarriesTheDateWithoutLeadingZeros) {
  std::tm date{};
  date.tm_year = 2021 - 1900;
  date.tm_mon = 2;
  date.tm_mday = 7;
  EXPECT_EQ(tnModelFileHeader(date), "##Created on 2021-3-7 by Quillmar Inc \n");

  const std::string path = dir_.file("m");
  writeTNModelFile(path, {leaf_type_model({"DP"}, {1}, 0.5f), leaf_type_model({"DP"}, {1}, 0.5f)});
  std::string header, payload;
  ASSERT_TRUE(read_model_file(path.c_str(), header, payload));
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_EQ(header, tnModelFileHeader(today));
}

TEST_F(TNModelFileTest, PayloadIsCompactWithKeysInByteOrder) {
  const std::string path = dir_.file("m");
  writeTNModelFile(path, {leaf_type_model({"DP", "AD<0>[1] / (AD<0>[0] + AD<0>[1])"}, {1, 0}, 0.25f),
                          leaf_type_model({"TLOD"}, {0, 1}, 0.75f)});
  const std::string payload = payloadOf(path);
  const json doc = json::parse(payload);
  EXPECT_EQ(payload, doc.dump());  // no blank or line break between tokens
  const std::string indel = R"({"Models":{"INDEL":{"Features":"TLOD","ModelType":"RF","RF":")";
  EXPECT_EQ(payload.compare(0, indel.size(), indel), 0) << payload.substr(0, 80);
  const size_t snp = payload.find(R"j("SNP":{"Features":"DP,AD<0>[1] / (AD<0>[0] + AD<0>[1])","ModelType":"RF","RF":")j");
  EXPECT_NE(snp, std::string::npos);
  EXPECT_GT(snp, payload.find(R"("cutoff":0.75)"));
  EXPECT_EQ(payload.substr(payload.size() - 16), R"("cutoff":0.25}}})");
  EXPECT_EQ(doc["Models"]["SNP"]["RF"].get<std::string>().compare(0, 23, "%YAML:1.0\n---\nmy_model:"), 0);
}

TEST_F(TNModelFileTest, WrittenModelLoadsBackTheSame) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> rows;
  std::vector<int> labels;
  for (int i = 0; i < 300; ++i) {
    const float a = u(gen), b = u(gen), c = u(gen);
    rows.insert(rows.end(), {a, b, c});
    labels.push_back(a + 0.5f * b > 0.8f ? 1 : 0);
  }
  TNModel::TypeModel snp, indel;
  snp.forest.train(rows, 3, labels, 25, 6);
  snp.features = {"DP", "TLOD / (DP + 1)", "AD<1>[0]"};
  snp.cutoff = 0.3721f;
  snp.modelType = "RF";
  indel = leaf_type_model({"AD<0>[1]", "QUAL"}, {1, 1, 0}, 1.0f / 3.0f);
  const std::string path = dir_.file("m");
  writeTNModelFile(path, {snp, indel});

  TNModel model(&inputs_);
  ASSERT_TRUE(model.load(path));
  ASSERT_EQ(model.typeModels.size(), 2u);
  EXPECT_EQ(model.typeModels[0].cutoff, snp.cutoff);
  EXPECT_EQ(model.typeModels[1].cutoff, indel.cutoff);
  EXPECT_EQ(model.typeModels[0].features, snp.features);
  EXPECT_EQ(model.typeModels[1].features, indel.features);
  EXPECT_EQ(model.typeModels[0].modelType, "RF");
  EXPECT_EQ(model.expressions.size(), 2u);
  EXPECT_EQ(model.typeModels[0].forest.treeCount(), 25);
  for (int i = 0; i < 1000; ++i) {
    const float row[3] = {u(gen), u(gen), u(gen)};
    ASSERT_EQ(model.typeModels[0].forest.positiveFraction(row, 3), snp.forest.positiveFraction(row, 3)) << i;
  }
}

TEST_F(TNModelFileTest, ReaderFillsWhatOlderFilesLeaveOut) {
  json doc;
  json snp = typeObject("ignored", 2);
  snp.erase("ModelType");
  snp.erase("Features");
  doc["Features"] = "DP,QUAL";
  doc["Models"]["SNP"] = snp;
  doc["Models"]["INDEL"] = typeObject("TLOD", 1);
  doc["Models"]["INDEL"]["cutoff"] = 1;
  TNModel model(&inputs_);
  ASSERT_TRUE(model.load(handWritten(doc)));
  EXPECT_EQ(model.typeModels[0].modelType, "RF");
  EXPECT_EQ(model.typeModels[0].features, (std::vector<std::string>{"DP", "QUAL"}));
  EXPECT_EQ(model.typeModels[1].features, std::vector<std::string>{"TLOD"});
  EXPECT_EQ(model.typeModels[1].cutoff, 1.0f);
}

TEST_F(TNModelFileTest, FeatureListsSplitAtEveryComma) {
  json doc;
  doc["Models"]["SNP"] = typeObject("a,,b,", 3);
  doc["Models"]["INDEL"] = typeObject("x", 1);
  // without input headers nothing is compiled, so the list shows as read
  TNModel model(&noInputs_);
  ASSERT_TRUE(model.load(handWritten(doc)));
  EXPECT_EQ(model.typeModels[0].features, (std::vector<std::string>{"a", "", "b"}));
  // an empty list is no feature: a forest over one variable does not fit it
  doc["Models"]["SNP"]["Features"] = "";
  TNModel empty(&noInputs_);
  try {
    empty.load(handWritten(doc));
    ADD_FAILURE() << "loaded";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to load the model file. " + dir_.file("hand") +
                                         ": The SNP forest has 3 variables for 0 features");
  }
}

// A document of another kind, or a field of the wrong kind, ends the run
// with the file and the field named, never with the JSON library's
// exception escaping.
TEST_F(TNModelFileTest, DocumentsOfAnotherKindNameTheFileAndTheField) {
  json good;
  good["Models"]["SNP"] = typeObject("DP", 1);
  good["Models"]["INDEL"] = typeObject("DP", 1);
  // A genotype model's document: no Models.
  json genotype = {{"model_ID", "m"}, {"algo_name", "Ferrovan"}, {"SNP_model", "tree"}, {"INDEL_model", "tree"}};
  struct Case {
    const char* what;
    json doc;
    std::string message;  // after "Failed to load the model file. PATH: "
  } cases[] = {
      {"a genotype model", genotype, "it is no TN model file, it has no Models"},
      {"a string cutoff", good, "field Models.SNP.cutoff: [json.exception.type_error.302] type must be number, but is string"},
      {"no cutoff", good, "field Models.INDEL.cutoff: [json.exception.out_of_range.403] key 'cutoff' not found"},
      {"a number as ModelType", good, "field Models.SNP.ModelType: [json.exception.type_error.302] type must be string, but is number"},
      {"a list as Features", good, "field Models.INDEL.Features: [json.exception.type_error.302] type must be string, but is array"},
      {"no forest", good, "field Models.SNP.RF: [json.exception.out_of_range.403] key 'RF' not found"},
      {"no Features anywhere", good, "field Features: [json.exception.out_of_range.403] key 'Features' not found"},
      {"an array", json::array({1, 2}), "field the document: [json.exception.type_error.304] cannot use at() with array"},
  };
  cases[1].doc["Models"]["SNP"]["cutoff"] = "0.5";
  cases[2].doc["Models"]["INDEL"].erase("cutoff");
  cases[3].doc["Models"]["SNP"]["ModelType"] = 7;
  cases[4].doc["Models"]["INDEL"]["Features"] = json::array({"DP"});
  cases[5].doc["Models"]["SNP"].erase("RF");
  cases[6].doc["Models"]["SNP"].erase("Features");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNModel model(&inputs_);
    try {
      model.load(handWritten(c.doc));
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: Failed to load the model file. " + dir_.file("hand") + ": " + c.message);
    }
  }
}

TEST_F(TNModelFileTest, RefusalsOfTheReader) {
  json doc;
  doc["Models"]["SNP"] = typeObject("DP", 1);
  doc["Models"]["INDEL"] = typeObject("DP", 1);
  // a container that cannot be read
  {
    write_file(dir_.file("broken"), "##Created\nnot a sealed payload\n");
    TNModel model(&inputs_);
    try {
      model.load(dir_.file("broken"));
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Error: Failed to load the model file.");
    }
  }
  struct Case {
    const char* name;
    json snp;
    const char* message;
  } cases[] = {
      {"a field the input lacks", typeObject("DP,XY", 2),
       "Error: Unknown info field XY. Please use Quillmar Kelsomir tumor/normal vcf as input."},
      {"bad syntax", typeObject("DP +", 1),
       "Error: Failed to parse expression DP +. Please use Quillmar Kelsomir tumor/normal vcf as input."},
      {"a forest over other variables", typeObject("DP,TLOD", 3),
       "Error: Failed to load the model file. HAND: The SNP forest has 3 variables for 2 features"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc["Models"]["SNP"] = c.snp;
    TNModel model(&inputs_);
    try {
      model.load(handWritten(doc));
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      std::string want = c.message;
      if (want.find("HAND") != std::string::npos) want.replace(want.find("HAND"), 4, dir_.file("hand"));
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
  // a forest that does not vote for a class labelled 1
  doc["Models"]["SNP"] = typeObject("DP", 1);
  doc["Models"]["SNP"]["RF"] = leaf_forest_text(1, {0, 1}, "0, 2");
  TNModel model(&inputs_);
  try {
    model.load(handWritten(doc));
    ADD_FAILURE() << "loaded";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to load the model file. " + dir_.file("hand") +
                                         ": The SNP forest is not a classifier of the two classes 0 and 1");
  }
}

TEST_F(TNModelFileTest, NonFiniteCutoffIsRefusedAndNothingWritten) {
  for (float cutoff : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    const std::string path = dir_.file("nan");
    try {
      writeTNModelFile(path, {leaf_type_model({"DP"}, {1}, 0.5f), leaf_type_model({"DP"}, {1}, cutoff)});
      ADD_FAILURE() << "written";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Error: Cannot write the model file " + path + ": the INDEL cutoff is not a finite number");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
}

}  // namespace
