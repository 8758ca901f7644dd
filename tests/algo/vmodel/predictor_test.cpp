/*
 * Exercises the path from a model file to predictions: loading and its error texts, the ploidy
 * check, scoring of a window, merging of mirrored predictions and the debug output. The fixture
 * writes model documents to temporary files, and the tests load them against a VCF header that
 * must agree with the model ID. The small boosters give the same four probabilities for the
 * records scored here, so expected results can be written down by hand. A predictor keeps pointers
 * to the name, header and model, and the tests that call predict set the model's ploidy themselves
 * after loading.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/vmodel_model_util.h"
#include "algo/vmodel/vmodel_test_util.h"
#include "base/exception.h"
#include "support/temp_file_test_util.h"

using nlohmann::json;
using testing::HasSubstr;

namespace {

// The model ID here has to equal the model_ID in document(), or load would refuse the header. The
// DB line is what makes hasDb true in the gVCF test.
const std::string kItems =
    "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP\">\n##QuillmarModelID=m1\n";

template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Returned when nothing was thrown; it matches none of the expected messages, so a missing
  // failure shows up as a text mismatch.
  return "(no failure)";
}

// Restores dbgloc after a test that sets it.
class DbglocScope {
 public:
  explicit DbglocScope(const char* value) {
    // setenv needs a real string, so null stands for a variable that is not set at all.
    if (value)
      setenv("dbgloc", value, 1);
    else
      unsetenv("dbgloc");
  }
  ~DbglocScope() { unsetenv("dbgloc"); }
};

class Predictor : public TempFileTest {
 protected:
  // A model document whose classifiers fit the default feature lists.
  json document(std::array<double, 4> snp = {0.1, 0.6, 0.2, 0.1}, std::array<double, 4> indel = {0.1, 0.6, 0.2, 0.1}) {
    json doc{{"model_ID", "m1"}, {"algo_name", "Ferrovan"}, {"algo_param", ""}, {"model_version", 20220301}};
    // The feature counts are taken from the default lists because load compares them with the
    // booster's shape. A test that changes a feature list must also replace the booster, as the
    // repeat test does.
    doc["SNP_model"] = class_model_text(static_cast<int>(DNAModelData::defaultSnpFeatures().size()), -1, 0, snp);
    doc["INDEL_model"] = class_model_text(static_cast<int>(DNAModelData::defaultIndelFeatures().size()), -1, 0, indel);
    return doc;
  }
  std::string modelFile(const json& doc) {
    // A new number for each call lets several documents of one test exist side by side; the load
    // cases write their files before the first is loaded.
    const std::string path = dir_.file("m" + std::to_string(++files_) + ".model");
    write_model_doc(path, doc);
    return path;
  }
  int files_ = 0;
};

TEST_F(Predictor, LoadFailuresComeInOrderWithTheirMessages) {
  const VCFHeader header = vmodel_header("\tFORMAT\ts1", kItems);
  const VCFHeader otherId = vmodel_header("\tFORMAT\ts1", "##QuillmarModelID=m2\n");
  const VCFHeader noId = vmodel_header();
  json missing = document();
  missing.erase("algo_param");
  json newer = document();
  // One above the version in document(), which loads, so this pins the upper limit of the
  // supported versions.
  newer["model_version"] = 20220302;
  json badName = document();
  badName["SNP_features"] = {"QUAL", "NoSuchFeature"};
  json wrongShape = document();
  // The text is a valid booster and its four probabilities add up to 1; just the count of 5
  // features disagrees with the default list of 71.
  wrongShape["SNP_model"] = class_model_text(5, -1, 0, {0.25, 0.25, 0.25, 0.25});
  json unreadable = document();
  unreadable["INDEL_model"] = "not a model";
  json typeError = document();
  typeError["model_ID"] = 7;
  const std::string notJson = dir_.file("notjson.model");
  ASSERT_TRUE(write_model_file(notJson.c_str(), "##h\n", "[1,"));
  struct Case {
    const char* name;
    std::string path;
    const VCFHeader* header;
    std::string message;  // what the text starts with (after the path)
  } cases[] = {
      {"no file", dir_.file("absent.model"), &header, "Error: A: Failed to load model file " + dir_.file("absent.model")},
      {"not JSON", notJson, &header, "Error: A: The model file " + notJson + " is corrupted, [json.exception.parse_error"},
      {"missing key", modelFile(missing), &header, " is invalid, some required parameters are missing"},
      {"type", modelFile(typeError), &header, "type must be string, but is number"},
      {"no ID in header", modelFile(document()), &noId,
       "Error: A: The Ferrovan output VCF does not contain a model ID. Please include the model file when running "
       "Ferrovan."},
      {"other ID", modelFile(document()), &otherId, "Error: A: The Model ID does not match. Please check your VCF input."},
      {"newer", modelFile(newer), &header, " version 20220302 is not supported"},
      {"feature name", modelFile(badName), &header,
       "Error: DNAModel: model file does not match the software version. You may want to use a newer software "
       "version."},
      {"booster shape", modelFile(wrongShape), &header, " is corrupted, SNP_model: the model has 5 features, not 71"},
      {"booster text", modelFile(unreadable), &header, " is corrupted, INDEL_model: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DNAModelApply::Model model;
    // The expected texts are matched as substrings, because several rows leave out the generated
    // path or the tail of a library message.
    const std::string why = failure([&] { model.load(c.path, *c.header, "A"); });
    EXPECT_THAT(why, HasSubstr(c.message));
  }
}

// A field of the wrong kind names the file and the field, and ends the run
// as a failure of the run: the JSON library's own exception would escape
// every handler and abort.
TEST_F(Predictor, FieldsOfTheWrongKindNameTheFileAndTheField) {
  const VCFHeader header = vmodel_header("\tFORMAT\ts1", kItems);
  struct Case {
    const char* field;
    json value;
    std::string message;  // after "The model file PATH is corrupted, field "
  } cases[] = {
      {"model_ID", 7, "model_ID: [json.exception.type_error.302] type must be string, but is number"},
      {"SNP_model", json::array(), "SNP_model: [json.exception.type_error.302] type must be string, but is array"},
      {"INDEL_model", nullptr, "INDEL_model: [json.exception.type_error.302] type must be string, but is null"},
      {"SNP_features", "QUAL", "SNP_features: [json.exception.type_error.302] type must be array, but is string"},
      {"INDEL_features", json::array({1}), "INDEL_features: [json.exception.type_error.302] type must be string, but is number"},
      {"model_version", "new", "model_version: [json.exception.type_error.302] type must be number, but is string"},
      {"model_params", json{{"mirror", 1}}, "model_params: [json.exception.type_error.302] type must be string, but is number"},
      {"model_params", json{{"mirror", "2x"}}, "model_params.mirror: 2x is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value.dump());
    json doc = document();
    // Replaces a field of an otherwise valid document or, for the feature lists and model_params,
    // which document() does not write, adds it.
    doc[c.field] = c.value;
    const std::string path = modelFile(doc);
    DNAModelApply::Model model;
    try {
      model.load(path, header, "A");
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      // The text is compared in full, and RuntimeError is the one type caught: another exception
      // would leave the loop and fail the test.
      EXPECT_EQ(std::string(e.what()), "Error: A: The model file " + path + " is corrupted, field " + c.message);
    }
  }
}

TEST_F(Predictor, EmptyModelIdNeverReadsTheHeader) {
  json doc = document();
  doc["model_ID"] = "";
  DNAModelApply::Model model;
  // This header has no model ID and makes load fail for a document with ID "m1", so success here
  // shows that an empty ID skips the comparison.
  model.load(modelFile(doc), vmodel_header(), "A");
  EXPECT_EQ(model.model_ID, "");
  EXPECT_EQ(model.version, 20220301u);
  EXPECT_EQ(model.snpBooster->num_features(), model.data.snpColumns.size());
}

TEST_F(Predictor, OldRepeatModelsMirrorOnlyRepeatIndels) {
  for (auto [version, mirror] : {std::pair{20220111, "1"}, std::pair{20220112, "0"}}) {
    SCOPED_TRACE(version);
    json doc = document();
    std::vector<std::string> indel = DNAModelData::defaultIndelFeatures();
    // RPA_0 makes this a repeat model. With it, version 20220111 has its mirror parameter forced
    // from "0" to "1", while 20220112 keeps the "0" from the document.
    indel.push_back("RPA_0");
    doc["INDEL_features"] = indel;
    // The list has grown by one feature, so the default INDEL booster would no longer fit.
    doc["INDEL_model"] = class_model_text(static_cast<int>(indel.size()), -1, 0, {0.1, 0.6, 0.2, 0.1});
    doc["model_version"] = version;
    doc["model_params"] = {{"mirror", "0"}};
    DNAModelApply::Model model;
    model.load(modelFile(doc), vmodel_header("\tFORMAT\ts1", kItems), "A");
    // The override has to reach both the parameter text and the number derived from it in data.
    EXPECT_EQ(model.params.at("mirror"), mirror);
    EXPECT_EQ(model.data.mirror, std::atoi(mirror));
  }
}

TEST_F(Predictor, GvcfFlagNeedsNonRefAndABlockItem) {
  const std::string nonRef = "##ALT=<ID=NON_REF,Description=\"any\">\n";
  const std::string block = "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n";
  struct Case {
    std::string items;
    // Both items must be present: with NON_REF alone or a block line alone the flag stays false.
    bool gvcf;
  } cases[] = {{nonRef + block, true}, {nonRef, false}, {block, false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    DNAModelApply::Model model;
    model.load(modelFile(document()), vmodel_header("\tFORMAT\ts1", kItems + c.items), "A");
    EXPECT_EQ(model.gvcf, c.gvcf);
    EXPECT_TRUE(model.hasDb);
  }
}

TEST_F(Predictor, PloidyComesFromTheFirstRecordAndMustHold) {
  DNAModelApply::Model model;
  const VCFHeader header = vmodel_header("\tFORMAT\ts1", kItems);
  model.load(modelFile(document()), header, "A");
  ParsedLines lines;
  lines.add("chr1\t100\t.\tA\tG\t50\t.\t.\tGT:GQ\t0/1:40");
  lines.add("chr1\t101\t.\tA\tG\t50\t.\t.\tGT:GQ\t1:40");
  lines.add("chr1\t102\t.\tA\tG\t50\t.\t.\tGQ\t40");
  lines.add("chr1\t103\t.\tA\tG\t50\t.\t.\tGT\t0/1/1");
  // The GT texts 0/1 and 1 give ploidy 2 and 1; a record without GT and one with three alleles are
  // refused with different messages.
  EXPECT_EQ(DNAModelApply::getPloidy(*lines.views()[0], header, model.data, "A"), 2);
  EXPECT_EQ(DNAModelApply::getPloidy(*lines.views()[1], header, model.data, "A"), 1);
  EXPECT_EQ(failure([&] { DNAModelApply::getPloidy(*lines.views()[2], header, model.data, "A"); }),
            "Error: A: missing GT annotation");
  EXPECT_EQ(failure([&] { DNAModelApply::getPloidy(*lines.views()[3], header, model.data, "A"); }),
            "Error: A: unsupported ploidy 3");
  model.ploidy = 2;
  const std::string name = "A";
  DNAModelApply::Predictor predictor(&name, &header, &model);
  std::vector<DNAModelApply::Prediction> out;
  // Just the first two records go in, as the others would fail for reasons of their own. With the
  // model at ploidy 2, the haploid record at 101 is the first to disagree.
  const std::vector<const VCFEvent*> window(lines.views().begin(), lines.views().begin() + 2);
  EXPECT_EQ(failure([&] { predictor.predict("chr1", 0, 1000, window, out); }),
            "Error: A: Inconsistent ploidy at chr1:101");
}

TEST_F(Predictor, MarginRecordsAreNeighboursButGetNoEntries) {
  DNAModelApply::Model model;
  const VCFHeader header = vmodel_header("\tFORMAT\ts1", kItems);
  model.load(modelFile(document()), header, "A");
  model.ploidy = 2;
  ParsedLines lines, inside;
  for (int pos : {100, 1500, 2001, 3000, 3001, 4500}) {
    const std::string line = "chr1\t" + std::to_string(pos) + "\t.\tA\tG\t50\t.\t.\tGT:GQ\t0/1:40";
    lines.add(line);
    // Holds the two records that lie in the scored range, for the comparison without margins at
    // the end.
    if (pos == 2001 || pos == 3000) inside.add(line);
  }
  const std::string name = "A";
  DNAModelApply::Predictor predictor(&name, &header, &model);
  std::vector<DNAModelApply::Prediction> out;
  predictor.predict("chr1", 2000, 3000, lines.views(), out);
  // The range is zero-based and half-open while POS is one-based: POS 2001 is offset 2000 and POS
  // 3000 is offset 2999, so both are in, and POS 3001 at offset 3000 is out. The index counts from
  // the start of the window, margin records included, hence 2 and 3.
  ASSERT_EQ(out.size(), 2u);  // POS 2001 and 3000 start in [2000, 3000)
  EXPECT_EQ(out[0].index, 2);
  EXPECT_EQ(out[1].index, 3);
  for (const auto& e : out) {
    EXPECT_EQ(e.count, 1);
    EXPECT_EQ(e.cls, 1);
    EXPECT_EQ(e.first(), 1);
    // With one ALT there is no second candidate, so the field holds 2, the number of alleles
    // including REF.
    EXPECT_EQ(e.second(), 2);  // absent: the allele count
    EXPECT_NEAR(e.prob[0], 0.1, 1e-12);
    EXPECT_NEAR(e.prob[1], 0.6, 1e-12);
    // The four model outputs land in slots 0, 1, 2 and 4 of six, so the last one appears in slot 4
    // and slot 3 stays 0.
    EXPECT_NEAR(e.prob[4], 0.1, 1e-12);
    EXPECT_EQ(e.prob[3], 0);
  }
  // The margin records count among the neighbours of the scored ones.
  auto neighbours = [&](const ParsedLines& window) {
    DbglocScope dbg("chr1:2001-2001");
    DNAModelApply::Model debugModel;
    debugModel.load(modelFile(document()), header, "A");
    debugModel.ploidy = 2;
    DNAModelApply::Predictor p2(&name, &header, &debugModel);
    std::vector<DNAModelApply::Prediction> entries;
    testing::internal::CaptureStderr();
    p2.predict("chr1", 2000, 3000, window.views(), entries);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("/0 chr1:2001 1/2 0,QUAL=50,"));
    // The leading comma keeps a longer name that ends in NB_1000 from matching. If the field were
    // absent, both calls would return an empty string and the final comparison would fail.
    const size_t at = err.find(",NB_1000=");
    return at == std::string::npos ? std::string() : err.substr(at, err.find(',', at + 1) - at);
  };
  // Around 2001 the full window has 1500, 3000 and 3001 within 1000 bases, a count of 3, while the
  // inner one has just 3000, a count of 1.
  EXPECT_NE(neighbours(lines), neighbours(inside));
}

TEST_F(Predictor, MirroredPredictionsMerge) {
  const std::string name = "A";
  const VCFHeader header = vmodel_header();
  DNAModelApply::Model model;
  DNAModelApply::Predictor predictor(&name, &header, &model);
  struct Case {
    const char* name;
    std::array<double, 4> direct, mirrored;
    std::array<double, 6> prob;
    int cls;
  } cases[] = {
      {"mirrored best wins on a lower p0", {0.3, 0.4, 0.2, 0.1}, {0.2, 0.1, 0.1, 0.6}, {0.2, 0, 0, 0.1, 0.6, 0.1}, 4},
      {"equal p0 keeps the direct", {0.3, 0.4, 0.2, 0.1}, {0.3, 0.1, 0.1, 0.5}, {0.3, 0.4, 0.2, 0, 0.1, 0}, 1},
      {"both reference: certain", {0.7, 0.1, 0.1, 0.1}, {0.6, 0.2, 0.1, 0.1}, {1, 0, 0, 0, 0, 0}, 0},
      {"direct reference, mirrored call", {0.4, 0.3, 0.2, 0.1}, {0.35, 0.4, 0.1, 0.15}, {0.35, 0, 0, 0.4, 0.15, 0.1}, 3},
      {"direct call, mirrored reference", {0.3, 0.4, 0.2, 0.1}, {0.5, 0.1, 0.1, 0.3}, {0.3, 0.4, 0.2, 0, 0.1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DNAModelApply::Prediction> entries(1);
    std::vector<double> output(c.direct.begin(), c.direct.end());
    // The merge expects the rows one after another, four values each; {0, 0} assigns both rows to
    // entry 0.
    output.insert(output.end(), c.mirrored.begin(), c.mirrored.end());
    predictor.mergePredictions(output, {0, 0}, entries);
    EXPECT_EQ(entries[0].count, 2);
    EXPECT_EQ(entries[0].cls, c.cls);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(entries[0].prob[s], c.prob[s]) << s;
  }
}

TEST_F(Predictor, TwoAltRecordsArePredictedTwiceAndDebugged) {
  DNAModelApply::Model model;
  const VCFHeader header = vmodel_header("\tFORMAT\ts1", kItems);
  const std::string path = modelFile(document({0.3, 0.4, 0.2, 0.1}));
  ParsedLines lines;
  lines.add("chr1\t100\t.\tA\tG,T\t50\t.\t.\tGT:AD:GQ\t1/2:0,5,5:40");
  lines.add("chr1\t150\t.\tA\tG\t50\t.\t.\tGT:GQ\t0/1:40");
  lines.add("chr1\t250\t.\tA\tG\t50\t.\t.\tGT:GQ\t0/1:40");
  const std::string name = "A";
  struct Case {
    const char* dbgloc;
    std::vector<int> debugged;  // record indexes with lines
  } cases[] = {{nullptr, {}}, {"*#0", {}}, {"*", {0, 1, 2}}, {"chr1:100-200", {0, 1}}, {"chr1:101-149", {}},
               {"chr2:1-1000,chr1:250-250#2", {2}}};
  // "*#0" prints nothing, "*" covers the three records, and a range takes in both of its ends, as
  // 250-250 shows. The range 101-149 falls between two records and selects none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbgloc ? c.dbgloc : "unset");
    DbglocScope dbg(c.dbgloc);
    model.load(path, header, "A");
    model.ploidy = 2;
    DNAModelApply::Predictor predictor(&name, &header, &model);
    std::vector<DNAModelApply::Prediction> out;
    testing::internal::CaptureStderr();
    predictor.predict("chr1", 0, 1000, lines.views(), out);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.size(), 3u);
    // The record with two ALTs is scored as written and mirrored, so its count is 2; the others
    // have one ALT and a single prediction.
    EXPECT_EQ(out[0].count, 2);
    EXPECT_EQ(out[0].first(), 1);
    EXPECT_EQ(out[0].second(), 2);
    EXPECT_EQ(out[1].count, 1);
    for (int i = 0; i < 3; ++i) {
      const bool want = std::find(c.debugged.begin(), c.debugged.end(), i) != c.debugged.end();
      EXPECT_EQ(err.find("Event " + std::to_string(i) + "/0 ") != std::string::npos, want) << i << err;
      EXPECT_EQ(err.find("Pred " + std::to_string(i) + "/0 0.300000,0.400000,0.200000,0.100000\n") !=
                    std::string::npos,
                want)
          << i;
    }
    // Sizes 2 and 3 occur exactly in the cases that include record 0, the one with a mirrored row,
    // printed as 0/1 with the alleles as 2/1. A new case of two records without record 0 would
    // need another condition.
    if (c.debugged.size() == 3 || c.debugged.size() == 2) {
      EXPECT_THAT(err, HasSubstr("Event 0/1 chr1:100 2/1 "));
      EXPECT_THAT(err, HasSubstr("Pred 0/1 0.300000,0.400000,0.200000,0.100000\n"));
    }
  }
}

}  // namespace
