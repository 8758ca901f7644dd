/*
 * Checks the JSON document a model file carries from packing to reading. Parameters go through
 * `packModel` into a file in the temporary directory, or a test plants its own document or raw
 * payload there. The file then comes back through `readModelDocument`, and the version and
 * parameter helpers interpret the result. Failures are compared as message text, so the exact
 * wording, down to its punctuation, is part of what is held fixed here.
 */
#include "algo/vmodel/model_document.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "algo/calling/model_file.h"
#include "algo/vmodel/dna_model_apply.h"
#include "algo/vmodel/vmodel_model_util.h"
#include "base/exception.h"
#include "support/temp_file_test_util.h"
#include "vcf/vcf_header.h"

using testing::HasSubstr;
using nlohmann::json;

namespace {

// Key lists handed to `readModelDocument`. The stencil list leaves out the two classifier texts,
// so a document packed without them can still be read with it.
const std::vector<const char*> kPredictorKeys = {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"};
const std::vector<const char*> kStencilKeys = {"model_ID", "algo_name", "algo_param"};

class ModelDocument : public TempFileTest {
 protected:
  // Returns the JSON text behind the header. The `rfind` from position 0 is a prefix test. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value, so a
  // caller goes on with whatever payload was read.
  std::string payloadOf(const std::string& path) {
    std::string header, payload;
    EXPECT_TRUE(read_model_file(path.c_str(), header, payload));
    EXPECT_EQ(header.rfind("##Created on ", 0), 0u) << header;
    return payload;
  }
  // The three keys packing insists on and nothing else: no version and no classifier texts. A test
  // adds or erases just what it is about.
  json params() {
    return json{{"model_ID", "m1"}, {"algo_name", "Ferrovan"}, {"algo_param", "--pcr_indel_model none"}};
  }
  // Turns a throw into its message, for the project's exceptions and the JSON library's alike, as
  // both derive from `std::exception`. The fixed text returned otherwise lets a test assert
  // success by comparing strings too.
  template <class F>
  std::string failure(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

// Compares the whole payload as one string, so order, spacing and escapes all count. Uppercase
// sorts before lowercase in bytes: `SNP_model` precedes `algo_name`, and `model_ID` precedes
// `model_params` because 'I' is below 'p'.
TEST_F(ModelDocument, PackedNineKeysAreWrittenInByteOrderWithoutBlanks) {
  // One text ends in a newline and the other does not; both must arrive as they are, with no
  // newline added or dropped.
  const std::string snp = write("snp.txt", "tree\nsnp text\n");
  const std::string indel = write("indel.txt", "tree\nindel text");
  json p = params();
  p["model_params"] = {{"mirror", "2"}};
  p["model_version"] = 20220301;
  p["SNP_features"] = {"QUAL", "GQ"};
  p["INDEL_features"] = {"QUAL"};
  // The parameters hold paths, while the payload holds the contents of the files at those paths.
  p["SNP_model"] = snp;
  p["INDEL_model"] = indel;
  p["not_copied"] = 1;
  const std::string out = dir_.file("m.model");
  vmodel::packModel("DNAModelTrain", p, "params.json", out);
  EXPECT_EQ(payloadOf(out),
            "{\"INDEL_features\":[\"QUAL\"],\"INDEL_model\":\"tree\\nindel text\",\"SNP_features\":[\"QUAL\",\"GQ\"],"
            "\"SNP_model\":\"tree\\nsnp text\\n\",\"algo_name\":\"Ferrovan\",\"algo_param\":\"--pcr_indel_model "
            "none\",\"model_ID\":\"m1\",\"model_params\":{\"mirror\":\"2\"},\"model_version\":20220301}");
}

TEST_F(ModelDocument, TrainedTextEndingInNulReadsBackByteForByte) {
  // The literal is 16 bytes (4 + 1 + 10 + 1) and the NUL is appended separately, giving 17.
  // Building the string from a plain C literal would stop at the first NUL and lose it.
  const std::string text = std::string("tree\nversion=v4\n", 16) + '\0';
  json doc = params();
  doc["SNP_model"] = text;
  doc["INDEL_model"] = "x";
  const std::string path = dir_.file("trained.model");
  write_model_doc(path, doc);
  // The closing quote in the pattern pins the escaped NUL as the last character of the text.
  EXPECT_THAT(payloadOf(path), HasSubstr("version=v4\\n\\u0000\""));
  const json back = vmodel::readModelDocument("DNAModelApply", path, vmodel::ModelReader::kPredictor, kPredictorKeys);
  EXPECT_EQ(back["SNP_model"].get<std::string>(), text);
}

TEST_F(ModelDocument, VersionsAreReadAndCheckedAlikeByBothReaders) {
  struct Case {
    const char* name;
    // A fraction is cut, not rounded: 20220301.9 reads as 20220301 and passes, where rounding
    // would give the refused 20220302. An absent version reads as 0 and is accepted.
    json version;  // null: absent
    uint64_t read;
    bool accepted;
  } cases[] = {{"current", 20220301, 20220301, true},
               {"one above", 20220302, 20220302, false},
               {"fraction truncated", 20220301.9, 20220301, true},
               {"absent", nullptr, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = params();
    doc["SNP_model"] = doc["INDEL_model"] = "t";
    if (!c.version.is_null()) doc["model_version"] = c.version;
    const std::string path = dir_.file("v.model");
    write_model_doc(path, doc);
    for (auto [reader, keys] : {std::pair{vmodel::ModelReader::kPredictor, kPredictorKeys},
                                std::pair{vmodel::ModelReader::kStencil, kStencilKeys}}) {
      // Reading does not judge the version: 20220302 must come through here without a throw, and
      // is refused by `checkModelVersion` below.
      const json back = vmodel::readModelDocument("Reader", path, reader, keys);
      const uint64_t v = vmodel::modelVersion(back);
      EXPECT_EQ(v, c.read);
      const std::string why = failure([&] { vmodel::checkModelVersion("Reader", path, v); });
      if (c.accepted)
        EXPECT_EQ(why, "(no failure)");
      else
        EXPECT_EQ(why, "Error: Reader: The model file " + path + " version 20220302 is not supported");
    }
  }
}

// A string of digits is not converted; the type error reaches the caller without the "Error:
// tool:" wording of the other failures.
TEST_F(ModelDocument, NonNumericVersionFailsWithTheLibrarysTypeError) {
  EXPECT_THAT(failure([] { vmodel::modelVersion(json{{"model_version", "20220301"}}); }),
              HasSubstr("type must be number, but is string"));
}

// The two readers differ in one character: the predictor puts a comma after "corrupted", the
// stencil a colon.
TEST_F(ModelDocument, CorruptedPayloadIsWordedByReader) {
  const std::string path = dir_.file("bad.model");
  ASSERT_TRUE(write_model_file(path.c_str(), "##h\n", "{not json"));
  EXPECT_THAT(failure([&] { vmodel::readModelDocument("A", path, vmodel::ModelReader::kPredictor, kPredictorKeys); }),
              HasSubstr("Error: A: The model file " + path + " is corrupted, [json.exception.parse_error"));
  EXPECT_THAT(failure([&] { vmodel::readModelDocument("B", path, vmodel::ModelReader::kStencil, kStencilKeys); }),
              HasSubstr("Error: B: The model file " + path + " is corrupted: [json.exception.parse_error"));
  EXPECT_EQ(failure([&] { vmodel::readModelDocument("A", dir_.file("none"), vmodel::ModelReader::kStencil, {}); }),
            "Error: A: Failed to load model file " + dir_.file("none"));
}

// Classifier texts run to megabytes; however a payload spells them, the
// document read is the one the JSON library reads from the whole payload,
// and a payload it refuses is refused with its message, positions included.
TEST_F(ModelDocument, LongTextsReadAsTheJsonLibraryReadsTheWholePayload) {
  const std::string body(70000, 'a');  // longer than any short value
  // These are JSON spellings: the doubled backslash leaves `\n` as two characters in the payload,
  // which the parser must decode.
  const std::string tree = "tree\\nversion=v4\\n" + body;
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"every short escape and a trained text's final NUL",
       "{\"INDEL_model\":\"" + tree + "\\\"\\\\\\/\\b\\f\\r\\t\\u001F\\u0000\",\"SNP_model\":\"" + tree + "\",\"model_ID\":\"m\"}"},
      {"blanks around keys and values, other values between",
       " {\n \"SNP_model\" : \"" + tree + "\" ,\t\"n\": [1, {\"SNP_model\": \"" + body + "\"}], \"f\": -1.5e3 ,\r\n"
       "\"INDEL_model\"\n:\n\"" + tree + "\" , \"t\": true, \"z\": null, \"u\": 18446744073709551615 }\n"},
      {"UTF-8 and escapes beyond ASCII",
       "{\"SNP_model\":\"" + tree + "\xC3\xA9\",\"INDEL_model\":\"" + tree + "\\u00e9\\ud83d\\ude00\"}"},
      {"a long key given twice: the last one counts", "{\"SNP_model\":\"" + tree + "\",\"SNP_model\":\"short\"}"},
      {"an escaped key naming a long value", "{\"SNP_model\":\"" + tree + "\",\"SNP\\u005fmodel\":\"" + body + "x\"}"},
      {"a long value nested one level down", "{\"m\":{\"SNP_model\":\"" + tree + "\"},\"SNP_model\":\"s\"}"},
      {"a long value in a top-level array", "[\"" + tree + "\"]"},
      {"text after the document", "{\"SNP_model\":\"" + tree + "\"} x"},
      {"a raw control character in a long value", "{\"SNP_model\":\"" + tree + "\t\"}"},
      {"an unknown escape in a long value", "{\"SNP_model\":\"" + tree + "\\q\"}"},
      {"a short \\u escape in a long value", "{\"SNP_model\":\"" + tree + "\\u12\"}"},
      {"a long value never closed", "{\"SNP_model\":\"" + tree},
      {"a missing comma after a long value", "{\"SNP_model\":\"" + tree + "\" \"INDEL_model\":\"x\"}"},
  };
  const std::string path = dir_.file("long.model");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_model_file(path.c_str(), "##h\n", c.payload));
    // Stays empty when the library accepts the payload, and so also tells which outcome is
    // expected.
    std::string want;
    json wantDoc;
    try {
      wantDoc = json::parse(c.payload);
    } catch (const json::exception& e) {
      want = "Error: A: The model file " + path + " is corrupted, " + e.what();
    }
    json got;
    // No keys are asked for, since several payloads lack the usual ones and one is an array.
    const std::string why = failure([&] { got = vmodel::readModelDocument("A", path, vmodel::ModelReader::kPredictor, {}); });
    // For a refusal, the `max` keeps the cut from hiding too much. If "; last read" starts at 150,
    // a 400-character message is compared over 400 characters, but one of 100 is compared with 150
    // and fails. Without that phrase the whole message must match.
    if (want.empty()) {
      EXPECT_EQ(why, "(no failure)");
      EXPECT_TRUE(got == wantDoc);
    } else {
      // The message buffer cuts the library's long "last read" short.
      EXPECT_EQ(why, want.substr(0, std::max(why.size(), want.find("; last read"))));
    }
  }
}

// The default is written at packing time and is a version the readers accept, unlike a document
// with no version, which reads as 0.
TEST_F(ModelDocument, PackingWithoutVersionWrites20220301) {
  const std::string out = dir_.file("m.model");
  vmodel::packModel("DNAModelTrain", params(), "p.json", out);
  EXPECT_EQ(json::parse(payloadOf(out))["model_version"], 20220301);
}

// A lone classifier key does not make packing fail; it is dropped, and the problem first shows
// when the predictor loads the file.
TEST_F(ModelDocument, PackingOneModelKeyWritesNeitherAndThePredictorRefusesIt) {
  json p = params();
  p["SNP_model"] = write("snp.txt", "tree\n");
  const std::string out = dir_.file("m.model");
  vmodel::packModel("DNAModelTrain", p, "p.json", out);
  const json doc = json::parse(payloadOf(out));
  EXPECT_FALSE(doc.contains("SNP_model"));
  EXPECT_FALSE(doc.contains("INDEL_model"));
  DNAModelApply::Model model;
  EXPECT_EQ(failure([&] { model.load(out, VCFHeader(), "DNAModelApply"); }),
            "Error: DNAModelApply: The model file " + out + " is invalid, some required parameters are missing");
}

// Packing copies `model_params` without checking value types, so the number survives the round
// trip and `modelParams` is what refuses it.
TEST_F(ModelDocument, NumericModelParamIsCopiedThenRefusedByReaders) {
  json p = params();
  p["model_params"] = {{"mirror", 1}};
  const std::string out = dir_.file("m.model");
  vmodel::packModel("DNAModelTrain", p, "p.json", out);
  const json doc = vmodel::readModelDocument("R", out, vmodel::ModelReader::kStencil, kStencilKeys);
  EXPECT_EQ(doc["model_params"]["mirror"], 1);
  EXPECT_THAT(failure([&] { vmodel::modelParams(doc); }), HasSubstr("type must be string, but is number"));
}

TEST_F(ModelDocument, PackingRefusesUnreadableTextsAndMissingKeys) {
  const std::string out = dir_.file("m.model");
  json p = params();
  p["SNP_model"] = dir_.file("absent.txt");
  p["INDEL_model"] = write("indel.txt", "tree\n");
  EXPECT_EQ(failure([&] { vmodel::packModel("DNAModelTrain", p, "p.json", out); }),
            "Error: DNAModelTrain: Failed to read model text file " + dir_.file("absent.txt") +
                ": No such file or directory");
  for (const char* key : {"model_ID", "algo_name", "algo_param"}) {
    SCOPED_TRACE(key);
    // A fresh copy each round, so exactly one key is missing. The path passed along serves the
    // message; the keys come from `q`.
    json q = params();
    q.erase(key);
    EXPECT_EQ(failure([&] { vmodel::packModel("DNAModelTrain", q, "/x/p.json", out); }),
              "Error: DNAModelTrain: The parameter file /x/p.json is invalid, some required parameters are missing");
  }
  // An array has no named keys, so the library's own error surfaces instead of the
  // missing-parameters message.
  EXPECT_THAT(failure([&] { vmodel::packModel("DNAModelTrain", json::array(), "p.json", out); }),
              HasSubstr("cannot use operator[] with "));
  EXPECT_EQ(failure([&] { vmodel::packModel("DNAModelTrain", params(), "p.json", dir_.file("no/such/dir/m")); }),
            "Error: DNAModelTrain: Failed to save the model to file.");
}

}  // namespace
