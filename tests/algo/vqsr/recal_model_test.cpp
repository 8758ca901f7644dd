// ApplyVarCal's models on their own: parameter checks with their messages,
// the verdicts of tranches and cutoffs, the rewritten input line, and the
// IDs of header definitions.
#include "algo/vqsr/recal_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/process.h"

namespace {

// Four rows with rising targets and falling thresholds: 3, 0, -5 and -10. The verdict tests lean
// on these numbers: a filter name runs from the previous row's target to its own, so a score under
// 0 but not under -5 lies between the 99.00 and 99.90 rows and takes the name of the 99.90 row.
const char* kTranches =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n"
    "90.00,10,5,2.0000,1.5000,3.0000,VQSRTrancheSNP0.00to90.00,SNP,100,90,0.9000\n"
    "99.00,11,6,2.0000,1.5000,0.0000,VQSRTrancheSNP90.00to99.00,SNP,100,99,0.9900\n"
    "99.90,12,7,2.0000,1.5000,-5.0000,VQSRTrancheSNP99.00to99.90,SNP,100,100,1.0000\n"
    "100.00,13,8,2.0000,1.5000,-10.0000,VQSRTrancheSNP99.90to100.00,SNP,100,100,1.0000\n";

// A model over the four tranches above with `sensitivity` and `cutoff`
// (RecalModel::kUnset for neither), loaded without a recal reader.
struct LoadedModel {
  // Loading happens in the constructor, and a refusal is recorded instead of thrown on, so a test
  // has to look at `loaded` before it asks the model for a verdict.
  explicit LoadedModel(double sensitivity, double cutoff = RecalModel::kUnset) : model("ApplyVarCal") {
    write_file(dir.file("t.txt"), kTranches);
    model.tranchesFile = dir.file("t.txt");
    // 1 is what parseParams gives for "snp", the model named in the rows above.
    model.varType = 1;
    model.sensitivity = sensitivity;
    model.vqslodCutoff = cutoff;
    // The capture ends after the try block, on both the normal and the refused path. GoogleTest
    // allows one stderr capturer at a time, so leaving it open would break the next model built in
    // the same test.
    testing::internal::CaptureStderr();
    try {
      model.load();
      loaded = true;
    } catch (const InvalidArgument& e) {
      refusal = e.what();
    }
    err = testing::internal::GetCapturedStderr();
  }
  // Declared ahead of the model, so it is built first and destroyed last: the path in tranchesFile
  // belongs to a directory object that outlives the model.
  TempDir dir;
  RecalModel model;
  bool loaded = false;
  std::string refusal;  // the message load threw
  std::string err;
};

// With sensitivity 99 the rows 99, 99.90 and 100 stay. A score passes at or above 0; -2 and -5
// still reach -5 and get the 99.90 row's name; -7 reaches -10; -12 reaches nothing and gets the
// last name with "+". NaN compares false with any number, so it reaches no tranche threshold, yet
// is not below a cutoff either, hence the two opposite verdicts for it.
TEST(RecalModelFilter, VerdictsFollowTheTranchesKeptOrTheCutoff) {
  struct Case {
    double sensitivity;
    double lod;
    const char* verdict;
  };
  const Case cases[] = {
      {99, 1.2, "PASS"},
      {99, 0, "PASS"},
      {99, -2, "VQSRTrancheSNP99.00to99.90"},
      {99, -5, "VQSRTrancheSNP99.00to99.90"},
      {99, -7, "VQSRTrancheSNP99.90to100.00"},
      {99, -12, "VQSRTrancheSNP99.90to100.00+"},
      {99, std::nan(""), "VQSRTrancheSNP99.90to100.00+"},
      // Only the tranche of 100 is kept: it is the last one, so at or above
      // its threshold means PASS.
      {100, -9, "PASS"},
      {100, -10, "PASS"},
      {100, -10.5, "VQSRTrancheSNP99.90to100.00+"},
      // Neither option: the cutoff is 0.
      {RecalModel::kUnset, -0.5, "LOW_VQSLOD"},
      {RecalModel::kUnset, 0, "PASS"},
      {RecalModel::kUnset, std::nan(""), "PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sensitivity) + " " + std::to_string(c.lod));
    LoadedModel m(c.sensitivity);
    // Stops the test on a failed load, since verdicts of an unloaded model would say nothing about
    // the case.
    ASSERT_TRUE(m.loaded) << m.err;
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.model.filterValue(c.lod), c.verdict);
  }
  LoadedModel ninetyNine(99);
  // The row for 90 lies below the requested 99 and is dropped. The rest are held in descending
  // order, the reverse of the file, so index 0 is the loosest tranche and the last index is the
  // one that decides PASS.
  ASSERT_EQ(ninetyNine.model.tranches.size(), 3u);
  EXPECT_EQ(ninetyNine.model.tranches[0]->ts, 100.0);
  EXPECT_EQ(ninetyNine.model.tranches[2]->ts, 99.0);
  // The tranches file is given here too, but with a cutoff the failing verdict is the fixed
  // LOW_VQSLOD, not a tranche name. The bound is inclusive: 1.5 passes, 1.4 does not.
  LoadedModel cutoff(RecalModel::kUnset, 1.5);
  EXPECT_EQ(cutoff.model.filterValue(1.4), "LOW_VQSLOD");
  EXPECT_EQ(cutoff.model.filterValue(1.5), "PASS");
}

TEST(RecalModelFilter, SensitivityWithCutoffFailsAndNoTrancheFailsWithASensitivity) {
  LoadedModel both(99, 1.0);
  EXPECT_FALSE(both.loaded);
  EXPECT_EQ(both.refusal, "Error: ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff\n");
  // The refusal travels in the exception alone; printing it as well would show up here.
  EXPECT_EQ(both.err, "");

  // With a sensitivity the tranches make every verdict: none would pass
  // every record.
  TempDir dir;
  // Two comment lines without a column line or rows make an empty list, not a format error, so
  // load gets as far as judging the lack of tranches.
  write_file(dir.file("empty.txt"), "# Variant quality score tranches file\n# Version number 5\n");
  RecalModel m("ApplyVarCal");
  m.tranchesFile = dir.file("empty.txt");
  m.sensitivity = 99;
  try {
    m.load();
    // Reached when load returns without throwing, which the catch below could not notice.
    ADD_FAILURE() << "loaded";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: ApplyVarCal: No tranche in the tranches file " + m.tranchesFile + " for --sensitivity 99\n");
  }
  // A cutoff needs no tranche: the file only warns.
  RecalModel cutoff("ApplyVarCal");
  cutoff.tranchesFile = dir.file("empty.txt");
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(cutoff.load());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: no tranche in the tranches file " + cutoff.tranchesFile + "\n");
  // Neither option was set, so the default cutoff of 0 applies and -1 falls below it.
  EXPECT_EQ(cutoff.filterValue(-1), "LOW_VQSLOD");
}

// The map hands over its keys sorted, so foo is met before sensitivity, and the valid value after
// it does not clear the failure. Missing keys come in a fixed order that is not alphabetical:
// recal, var_type, tranches_file.
TEST(RecalModelParams, ProblemsArePrintedInKeyOrderThenTheMissingKeys) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> params;
    bool ok;
    const char* err;
  };
  const std::map<std::string, std::string> base{{"recal", "r.vcf"}, {"var_type", "snp"}, {"tranches_file", "t"}};
  // Extra entries overwrite those of the base, so an empty recal stays a present key with a bad
  // value. A case for a missing key has to spell out its whole map instead.
  auto with = [&](std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> p = base;
    for (auto& [k, v] : extra) p[k] = v;
    return p;
  };
  const Case cases[] = {
      {"valid", with({{"sensitivity", "99.5"}}), true, ""},
      {"unknown before a valid sensitivity", with({{"foo", "1"}, {"sensitivity", "99"}}), false,
       "Error: recal_mode: Unknown param foo\n"},
      {"sensitivity out of range", with({{"sensitivity", "101"}}), false,
       "Error: recal_mode: sensitivity val 101 is out of range [0.000000, 100.000000]\n"},
      {"sensitivity not a number", with({{"sensitivity", "9x"}}), false,
       "Error: recal_mode: Invalid sensitivity value 9x\n"},
      {"cutoff not a number", with({{"vqslod_cutoff", "abc"}}), false,
       "Error: recal_mode: Invalid vqslod_cutoff value abc\n"},
      {"bad var_type", with({{"var_type", "MNP"}}), false, "Error: recal_mode: Invalid var_type value MNP\n"},
      {"empty recal", with({{"recal", ""}}), false, "Error: recal_mode: Invalid recal value \n"},
      {"all missing", {{"sensitivity", "99"}}, false,
       "Error: recal_mode: Missing param recal\nError: recal_mode: Missing param var_type\n"
       "Error: recal_mode: Missing param tranches_file\n"},
      {"recal and tranches missing", {{"var_type", "INDEL"}}, false,
       "Error: recal_mode: Missing param recal\nError: recal_mode: Missing param tranches_file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor argument is the prefix of the messages, which is why they say recal_mode
    // here and ApplyVarCal in the tests above.
    RecalModel m("recal_mode");
    testing::internal::CaptureStderr();
    // Unlike load, parseParams reports on stderr and returns false, so one call can list several
    // problems.
    EXPECT_EQ(m.parseParams(c.params), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
  // The text is matched in any letter case. The value 3 for BOTH is the bits 1 and 2 together.
  for (const auto& [text, type] : std::vector<std::pair<std::string, int>>{{"snp", 1}, {"Indel", 2}, {"BOTH", 3}}) {
    RecalModel m("recal_mode");
    ASSERT_TRUE(m.parseParams(with({{"var_type", text}})));
    EXPECT_EQ(m.varType, type);
    // No sensitivity key was given, and that must stay distinguishable from a given value, because
    // load refuses a sensitivity together with a cutoff.
    EXPECT_FALSE(m.hasSensitivity());
  }
}

// The line an input record is written as, after `verdict` (when not empty)
// is added to its FILTER.
std::string rewrite(std::string text, const std::string& verdict = "") {
  VCFEvent e;
  // parse wants a writable buffer, so the helper takes its text by value; that copy stays in place
  // until write has run.
  EXPECT_EQ(e.parse(text.data()), 0);
  RecordView v;
  v.parse(e);
  if (!verdict.empty()) v.addFilter(verdict);
  std::string out;
  v.write(out);
  return out;
}

// POS is printed again as a number, so 0001000 becomes 1000. INFO comes out sorted by key, a
// repeated key once, and "X=" as the bare flag X. An empty FILTER is written as PASS. A verdict
// replaces ".", or "pass" in any case, but is appended to a real filter such as LowQual, and is
// not added a second time.
TEST(RecordViewWrite, FilterAndInfoAreRebuiltTheOtherColumnsKept) {
  struct Case {
    const char* line;
    const char* verdict;
    const char* written;
  };
  const Case cases[] = {
      {"c1\t0001000\trs1\tA\tG\t50\tPASS\tDP=10;AC=1", "", "c1\t1000\trs1\tA\tG\t50\tPASS\tAC=1;DP=10\n"},
      {"c1\t5\t.\tA\tG\t50\t\t.", "", "c1\t5\t.\tA\tG\t50\tPASS\t.\n"},
      {"c1\t5\t.\tA\tG\t50\t.\tX;B=1,2;X=", "VQSRTrancheSNP99.00to99.90",
       "c1\t5\t.\tA\tG\t50\tVQSRTrancheSNP99.00to99.90\tB=1,2;X\n"},
      {"c1\t5\t.\tA\tG\t50\tpass\tDP=1", "LOW_VQSLOD", "c1\t5\t.\tA\tG\t50\tLOW_VQSLOD\tDP=1\n"},
      {"c1\t5\t.\tA\tG\t50\tLowQual\tDP=1", "PASS", "c1\t5\t.\tA\tG\t50\tLowQual;PASS\tDP=1\n"},
      {"c1\t5\t.\tA\tG\t50\tLowQual;PASS\tDP=1", "PASS", "c1\t5\t.\tA\tG\t50\tLowQual;PASS\tDP=1\n"},
      {"c1\t5\t.\tA\tG\t50\tPASS\tDP=1\tGT:DP\t0/1:5\t1/1:7", "",
       "c1\t5\t.\tA\tG\t50\tPASS\tDP=1\tGT:DP\t0/1:5\t1/1:7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(rewrite(c.line, c.verdict), c.written);
  }
}

// The mask joins one bit per kind of ALT: 1 for a single-base change, 2 for a length change, 4 for
// a longer change of equal length. "G,AT" against "A" gives 1 | 2 = 3. An ALT that equals REF or
// is empty adds nothing.
TEST(RecordViewParse, TypeMaskFromTheAltAlleles) {
  struct Case {
    const char* ref;
    const char* alt;
    int mask;
  };
  const Case cases[] = {
      {"A", "G", 1}, {"A", "G,AT", 3}, {"AC", "GT", 4}, {"A", "A", 0}, {"A", "", 0}, {"A", "A,", 0}, {"AC", "A", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + ">" + c.alt);
    std::string text = std::string("c1\t5\t.\t") + c.ref + "\t" + c.alt + "\t50\tPASS\t.";
    VCFEvent e;
    ASSERT_EQ(e.parse(text.data()), 0);
    RecordView v;
    v.parse(e);
    EXPECT_EQ(v.typeMask, c.mask);
  }
}

// The comma in "a, ID=X" sits inside quotes and starts no new field, and an escaped quote does not
// close the string, so the ID=X after it is still description text. The ID may stand last and the
// newline may be absent; a line without an ID field gives an empty string.
TEST(HeaderLineId, QuotedCommasAndEscapedQuotesDoNotCut) {
  struct Case {
    const char* line;
    const char* id;
  };
  const Case cases[] = {
      {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n", "DP"},
      {"##INFO=<Number=1,Description=\"a, ID=X\",ID=Y>\n", "Y"},
      {"##INFO=<Description=\"say \\\",ID=X\",ID=Z>\n", "Z"},
      {"##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"x\">\n", "VQSRTrancheSNP99.90to100.00+"},
      {"##INFO=<ID=Last>", "Last"},
      {"##INFO=<Number=1>\n", ""},
      {"##reference=file:///ref.fa\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(headerLineId(c.line), c.id);
  }
}

}  // namespace
