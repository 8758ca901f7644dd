/*
 * Checks the filters that weigh read evidence: the contamination table reader, the contamination
 * and weak evidence scores, and the way learned variant priors travel between models. A test owns
 * the model, builds a filter by id with a pointer to it, and scores records parsed from one line
 * of text. An empty result means the filter has no opinion, while a filled one holds a probability
 * per ALT. Except in the learning test, models are marked shared before a filter sees them.
 */
#include "algo/tnfilter/evidence_filters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"
#include "support/process.h"

namespace {

using tnf::line;
using tnf::parse;

// The filter is handed the model's address, so the model has to outlive the filter.
std::unique_ptr<TNFilter> make(const char* id, SomaticClustering& model, const TNFilterParams& params = {},
                               const std::string& tumor = "TUMOR") {
  return find_tn_filter_builder(id)->create(params, {tumor, "", &model}, id);
}

std::vector<double> predict(const TNFilter& f, const std::string& text) {
  auto l = parse(text);
  return f.predict(l->get(), {}, 0);
}

// Marked shared before it is returned, so that scoring leaves its table of priors as it was; the
// end of the last test here checks that effect.
SomaticClustering shared_model() {
  SomaticClustering m(1e6);
  m.setShared(true);
  return m;
}

// Builds a whole filter just to run the table reader, and lets whatever the build throws reach the
// caller. The cast is on a reference, so a filter of another type throws std::bad_cast instead of
// giving null.
double contaminationOfTable(const std::string& text) {
  TempDir dir;
  write_file(dir.file("c.table"), text);
  SomaticClustering m = shared_model();
  auto f = make("contamination", m, {{"contamination", dir.file("c.table")}}, "T1");
  return dynamic_cast<ContaminationTNFilter&>(*f).contamination;
}

TEST(ContaminationTable, ReadsTheTumourSampleRow) {
  // 0 and 1 are legal ends of the range. The second table puts T1 below another sample, so the
  // reader must pass over T2's 0.2 to find the 0.
  const std::pair<const char*, double> cases[] = {
      {"sample\tcontamination\terror\nT1\t0.03\t0.001\n", 0.03},
      {"sample\tcontamination\terror\nT2\t0.2\t0.001\nT1\t0\t0.001\n", 0.0},
      {"sample\tcontamination\terror\nT1\t1\t0\n", 1.0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(contaminationOfTable(text), want) << text;
}

// A table that cannot say the tumour's contamination ends the run naming
// the line and the field; read as 0 it would switch the filter off.
TEST(ContaminationTable, DamagedTablesNameTheLineAndTheField) {
  const std::pair<const char*, const char*> cases[] = {
      {"sample\tcontamination\terror\nT1\t0.03\n", "line 2: a row of sample, contamination and error expected"},
      {"sample\tcontamination\terror\nT1\tabc\t0.001\n", "line 2: contamination 'abc' is not a number from 0 to 1"},
      {"sample\tcontamination\terror\nT2\t0.1\t0\nT1\t-0.3\t0.001\n", "line 3: contamination '-0.3'"},
      {"sample\tcontamination\terror\nT1\t7\t0.001\n", "line 2: contamination '7'"},
      {"sample\tcontamination\terror\nT1\t0.1x\t0.001\n", "line 2: contamination '0.1x'"},
      {"sample\tcontamination\terror\nT1\tnan\t0.001\n", "line 2: contamination 'nan'"},
      {"sample\tcontamination\terror\n\n", "line 2: a row of"},
      {"sample\tcontamination\terror\nT2\t0.03\t0.001\n", "has no row for tumor sample T1"},
      {"sample\tcontamination\terror\n", "has no row for tumor sample T1"},
      // The error is a number of at least 0, each sample has one row, and
      // the column names come first: without them a row would be skipped.
      {"sample\tcontamination\terror\nT1\t0.03\txyz\n", "line 2: error 'xyz' is not a number of at least 0"},
      {"sample\tcontamination\terror\nT1\t0.03\t-1\n", "line 2: error '-1' is not a number of at least 0"},
      {"sample\tcontamination\terror\nT1\t0.03\tnan\n", "line 2: error 'nan'"},
      {"sample\tcontamination\terror\nT1\t0.03\t0.001\nT1\t0.2\t0.001\n",
       "line 3: sample 'T1' has a row already, on line 2"},
      {"sample\tcontamination\terror\nT2\t0.03\t0.001\nT1\t0.2\t0.001\nT2\t0.03\t0.001\n",
       "line 4: sample 'T2' has a row already, on line 2"},
      {"T1\t0.03\t0.001\n", "line 1: the column names sample, contamination and error expected, found 'T1\t0.03\t0.001'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      contaminationOfTable(text);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining tables are
      // still tried.
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("c.table"), std::string::npos) << e.what();
    }
  }
}

// An empty file raises RuntimeError and one that cannot be opened raises InvalidArgument; the two
// catch types hold that difference.
TEST(ContaminationTable, EmptyOrMissingFilesAreRefused) {
  TempDir dir;
  write_file(dir.file("empty"), "");
  SomaticClustering m = shared_model();
  try {
    make("contamination", m, {{"contamination", dir.file("empty")}});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "ContaminationTNFilter: Empty input contamination file " + dir.file("empty"));
  }
  try {
    make("contamination", m, {{"contamination", dir.file("missing")}});
    FAIL() << "no error";
  } catch (const InvalidArgument& e) {
    // Only the start is compared, because the text after the comma is left open. With position 0,
    // rfind can match nowhere but at the start, so it returns 0 for a prefix and npos otherwise.
    EXPECT_EQ(std::string(e.what()).rfind("ContaminationTNFilter: cannot open contamination file " +
                                              dir.file("missing") + ", ",
                                          0),
              0u)
        << e.what();
  }
}

// The file name carries the fraction, such as c0.050000, so several tables can stand in one
// directory without overwriting each other. The row is for TUMOR, the default sample of make.
std::unique_ptr<TNFilter> withContamination(SomaticClustering& m, TempDir& dir, double c) {
  const std::string path = dir.file("c" + std::to_string(c));
  write_file(path, "sample\tcontamination\terror\nTUMOR\t" + std::to_string(c) + "\t0.001\n");
  return make("contamination", m, {{"contamination", path}});
}

TEST(ContaminationFilter, WeighsContaminantReadsAgainstTheSomaticModel) {
  TempDir dir;
  SomaticClustering m = shared_model();
  auto none = make("contamination", m);
  auto tiny = withContamination(m, dir, 5e-11);
  // 3 alt reads of 100 at a common allele (POPAF 1, frequency 0.1).
  const std::string lowAf = line("C", "T", "POPAF=1.0", "AD", "97,3");
  // Without a contamination setting the answer is an empty list, not the 0.0 expected further down
  // when the fraction is known but the record lacks data.
  EXPECT_TRUE(predict(*none, lowAf).empty());
  EXPECT_TRUE(predict(*tiny, lowAf).empty());

  // Starting at 0 forces the first fraction to give a positive probability; after that each larger
  // fraction must raise it for the same 3 reads of 100.
  double last = 0;
  for (double c : {0.01, 0.05, 0.2}) {
    auto f = withContamination(m, dir, c);
    std::vector<double> p = predict(*f, lowAf);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_GT(p[0], last) << c;
    last = p[0];
    // Half the reads alt: no contaminant explains that.
    EXPECT_LT(predict(*f, line("C", "T", "POPAF=1.0", "AD", "50,50"))[0], 1e-3) << c;
  }
  // Here last holds the value for 0.2, where contamination has become the likelier explanation.
  EXPECT_GT(last, 0.5);

  auto f = withContamination(m, dir, 0.2);
  // No tumour AD: zeros. No POPAF, or POPAF so large that nobody carries
  // the allele: the contaminant cannot explain it.
  EXPECT_EQ(predict(*f, line("C", "T", "POPAF=1.0", "AD", ".")), std::vector<double>{0.0});
  EXPECT_EQ(predict(*f, line("C", "T", "", "AD", "97,3")), std::vector<double>{0.0});
  EXPECT_EQ(predict(*f, line("C", "T", "POPAF=400", "AD", "97,3")), std::vector<double>{0.0});
  // Two ALTs: each scored from its own count.
  std::vector<double> two = predict(*f, line("C", "T,G", "POPAF=1.0,1.0", "AD", "57,3,40"));
  // The depth is 57 + 3 + 40 = 100, so the ALTs stand at 3% and 40%. At equal population frequency
  // the rarer one fits a contaminant better and must score higher.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_GT(two[0], two[1]);
  for (double p : two) EXPECT_FALSE(std::isnan(p));
  // Lists that do not fit the alleles.
  EXPECT_THROW(predict(*f, line("C", "T", "POPAF=1.0,2.0", "AD", "97,3")), InvalidArgument);
  // AD needs one count per allele, the reference included, while POPAF needs one value per ALT.
  EXPECT_THROW(predict(*f, line("C", "T", "POPAF=1.0", "AD", "97,3,1")), InvalidArgument);
  EXPECT_THROW(predict(*f, line("C", "T", "POPAF=x", "AD", "97,3")), InvalidArgument);
}

TEST(TumorEvidenceFilter, ScoresEveryTlodAgainstSequencingError) {
  SomaticClustering m = shared_model();
  auto f = make("weak_evidence", m);
  // Scored with the depth of all alleles and the lengths of each ALT.
  std::vector<double> two = predict(*f, line("C", "T,CAA", "TLOD=12.1,3.4", "AD", "40,10,2"));
  ASSERT_EQ(two.size(), 2u);
  // The expected values come from a separate model, so they cannot depend on anything the filter
  // did to its own.
  SomaticClustering copy = shared_model();
  // Dividing by log10(e) turns the log10 TLOD into a natural logarithm: 12.1 becomes about 27.86.
  // The depth is 40 + 10 + 2 = 52 for both ALTs.
  EXPECT_EQ(two[0], copy.probability_of_sequencing_error({12.1 / 0.4342944819032518, 10, 52, 0, 0, 0}));
  // C to CAA adds two bases, hence the 2 in the place where the substitution C to T has 0.
  EXPECT_EQ(two[1], copy.probability_of_sequencing_error({3.4 / 0.4342944819032518, 2, 52, 0, 2, 0}));

  EXPECT_TRUE(predict(*f, line("C", "T", "", "AD", "40,10")).empty());
  EXPECT_TRUE(predict(*f, line("C", "T", "TLOD=12.1", "AD", ".")).empty());
  EXPECT_GT(predict(*f, line("C", "T", "TLOD=3.5", "AD", "58,2"))[0], 0.5);
  EXPECT_LT(predict(*f, line("C", "T", "TLOD=40", "AD", "40,20"))[0], 0.01);
  EXPECT_THROW(predict(*f, line("C", "T", "TLOD=12.1", "AD", "40,10,2")), InvalidArgument);
  EXPECT_THROW(predict(*f, line("C", "T,G", "TLOD=12.1", "AD", "40,10,2")), InvalidArgument);
}

// Scoring an insertion whose length has no prior adds one to the model in use. A clone must keep
// that entry to itself until mergeLearned carries it into the algorithm's model.
TEST(EvidenceFilters, LearningCopiesBringTheirVariantPriorsHome) {
  SomaticClustering algoModel(1e6);
  const int32_t length = 12;  // an insertion longer than the table covers
  algoModel.log_variant_priors.erase(length);
  for (const char* id : {"contamination", "weak_evidence", "germline"}) {
    SCOPED_TRACE(id);
    TempDir dir;
    const std::string table = dir.file("c");
    write_file(table, "sample\tcontamination\terror\nTUMOR\t0.1\t0.001\n");
    TNFilterParams params;
    // Without a table this filter would return an empty list and never reach the prior lookup.
    if (std::string(id) == "contamination") params["contamination"] = table;
    auto f = make(id, algoModel, params);
    auto clone = f->clone();
    // One record serves three filters, so it carries TLOD, POPAF, AD and AF together. The ALT is
    // the reference base plus 12 more, which gives the length erased above.
    const std::string insertion = line("C", "C" + std::string(12, 'A'), "TLOD=20;POPAF=1.0", "AD:AF", "40,20:0.33");
    EXPECT_FALSE(predict(*clone, insertion).empty());
    EXPECT_FALSE(algoModel.log_variant_priors.count(length));
    f->mergeLearned(*clone);
    EXPECT_TRUE(algoModel.log_variant_priors.count(length));
    // Back to the starting state, so that the next filter cannot pass on an entry merged by this
    // one.
    algoModel.log_variant_priors.erase(length);
  }
  // The predicting pass only reads the shared model.
  algoModel.setShared(true);
  auto f = make("weak_evidence", algoModel);
  // The filter itself scores here, not a clone, so an unwanted entry would land directly in the
  // shared table.
  predict(*f, line("C", "C" + std::string(12, 'A'), "TLOD=20", "AD", "40,20"));
  EXPECT_FALSE(algoModel.log_variant_priors.count(length));
}

}  // namespace
