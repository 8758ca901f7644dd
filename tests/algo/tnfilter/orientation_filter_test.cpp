#include "algo/tnfilter/orientation_filter.h"

#include <gtest/gtest.h>

#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"
#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"
#include "support/process.h"

namespace {

using tnf::line;
using tnf::parse;

// A prior table of every context, in the layout the orientation-bias algo
// writes: artifacts of alt T in F1R2 reads are common.
std::string priorTable(const std::string& sample) {
  std::string t = "#<METADATA>SAMPLE=" + sample +
                  "\ncontext\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
                  "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples\n";
  for (const std::string& c : orientation::all_contexts())
    t += c + "\t" + orientation::reverse_complement(c) +
         "\t1e-4\t1e-4\t1e-4\t0.01\t1e-4\t1e-4\t1e-4\t1e-4\t0.97\t0.005\t0.005\t0.001\t1000\t20\n";
  return t;
}

class OrientationFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("priors"), priorTable("TUMOR"));
    filter = make({{"orientation_priors", dir.file("priors")}});
  }
  std::unique_ptr<TNFilter> make(const TNFilterParams& params) {
    return find_tn_filter_builder("orientation")->create(params, {"TUMOR", "NORMAL", nullptr}, "orientation");
  }
  // The window "ACGTNCAGCT" starts at 0-based 97, so VCF POS 99 is its
  // 'C' between 'A' and 'G'.
  std::vector<double> predict(const TNFilter& f, const std::string& text) {
    auto l = parse(text);
    return f.predict(l->get(), window, 97);
  }
  std::string counts(const std::string& ref, const std::string& alt, const std::string& f1r2,
                     const std::string& f2r1, int pos, const std::string& tlod = "TLOD=10") {
    return line(ref, alt, tlod, "F1R2:F2R1", f1r2 + ":" + f2r1, "", pos);
  }

  TempDir dir;
  std::unique_ptr<TNFilter> filter;
  const std::string bases = "ACGTNCAGCT";
  const std::vector<unsigned char> window{bases.begin(), bases.end()};
};

TEST_F(OrientationFilterTest, ScoresTheArtifactStatesOfTheAltBase) {
  // C>T in ACG with every alt read F1R2: an artifact; balanced: not.
  const double oneWay = predict(*filter, counts("C", "T", "30,10", "30,0", 99))[0];
  const double balanced = predict(*filter, counts("C", "T", "30,5", "30,5", 99))[0];
  EXPECT_GT(oneWay, 0.5);
  EXPECT_LT(balanced, 0.1);
  // The model's own answer for the site, as the filter should ask it.
  orientation::OrientationModel model;
  model.loadPriors(dir.file("priors"), "TUMOR");
  model.initDistributions();
  auto states = model.stateLogLikelihoods("ACG", 'T', 10, 10, 70, true);
  EXPECT_EQ(oneWay, std::max(states[orientation::kF1R2T], states[orientation::kF2R1T]));

  // Both neighbours must be in the window: the first and last bases give
  // zeros, not an empty list.
  EXPECT_EQ(predict(*filter, counts("A", "T", "30,10", "30,0", 98)), std::vector<double>{0.0});
  EXPECT_EQ(predict(*filter, counts("T", "C", "30,10", "30,0", 107)), std::vector<double>{0.0});
  // A context with N is skipped; a two-base substitution keeps the larger.
  EXPECT_EQ(predict(*filter, counts("T", "C", "30,10", "30,0", 101)), std::vector<double>{0.0});
  const double pair = predict(*filter, counts("CG", "TG", "30,10", "30,0", 99))[0];
  EXPECT_EQ(pair, oneWay);
  EXPECT_EQ(predict(*filter, counts("GC", "GT", "30,10", "30,0", 105))[0],
            predict(*filter, counts("C", "T", "30,10", "30,0", 106))[0]);
  // A table has every context of A, C, G and T; one with another code (R)
  // gives no opinion for the record.
  const std::string coded = "ACGTRCAGCT";
  auto l = parse(counts("T", "C", "30,10", "30,0", 101));
  EXPECT_TRUE(filter->predict(l->get(), {coded.begin(), coded.end()}, 97).empty());

  // Two ALTs: the larger TLOD is scored, both entries carry its value.
  std::vector<double> two =
      predict(*filter, counts("C", "A,T", "30,3,10", "30,3,0", 99, "TLOD=5.0,7.5"));
  EXPECT_EQ(two, (std::vector<double>{oneWay, oneWay}));
  std::vector<double> first =
      predict(*filter, counts("C", "A,T", "30,3,10", "30,3,0", 99, "TLOD=7.5,5.0"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_LT(first[0], 0.1);
}

TEST_F(OrientationFilterTest, LeavesWhatItCannotScore) {
  for (const std::string& text :
       {counts("C", "CT", "30,10", "30,0", 99), counts("C", "<NON_REF>", "30,10", "30,0", 99),
        counts("C", "T,CA", "30,10,1", "30,0,1", 99, "TLOD=10,2"), counts("C", "C", "30,10", "30,0", 99),
        line("C", "T", "TLOD=10", "F1R2", "30,10", "", 99), line("C", "T", "TLOD=10", "F2R1", "30,10", "", 99),
        counts("C", "T", "30,10", "30,0", 99, "")}) {
    EXPECT_TRUE(predict(*filter, text).empty()) << text;
  }
  // Counts that do not fit the alleles end the run.
  EXPECT_THROW(predict(*filter, counts("C", "T", "30,10,1", "30,0", 99)), InvalidArgument);
  EXPECT_THROW(predict(*filter, counts("C", "T", "30,10", "30", 99)), InvalidArgument);

  // Without a table the filter is silent and writes nothing.
  auto silent = make({});
  EXPECT_TRUE(predict(*silent, counts("C", "T", "30,10", "30,0", 99)).empty());
  auto l = parse(counts("C", "T", "30,10", "30,0", 99));
  silent->annotate(l->record(), {}, 0.1);
  EXPECT_EQ(l->record().info.count("ROQ"), 0u);
  // A clone shares the loaded model.
  auto clone = filter->clone();
  EXPECT_EQ(predict(*clone, counts("C", "T", "30,10", "30,0", 99)), predict(*filter, counts("C", "T", "30,10", "30,0", 99)));
}

TEST_F(OrientationFilterTest, WritesRoqWheneverThereIsAModel) {
  const std::pair<std::vector<double>, const char*> cases[] = {
      {{1e-5}, "50"}, {{0.6}, "2"}, {{0.9999}, "1"}, {{}, "93"}, {{0.0}, "93"}};
  for (const auto& [probs, want] : cases) {
    auto l = parse(line("C", "CT", "TLOD=10"));
    filter->annotate(l->record(), probs, 0.1);
    EXPECT_EQ(l->record().info["ROQ"], std::vector<std::string>{want});
  }
  EXPECT_EQ(filter->siteFilters({0.7, 0.7}, 0.5), (std::map<std::string, double>{{"orientation", 0.7}}));
  EXPECT_TRUE(filter->alleleStatus({0.7}, 0.5).empty());
}

TEST_F(OrientationFilterTest, TableErrorsEndCreation) {
  write_file(dir.file("other"), priorTable("OTHER"));
  write_file(dir.file("short"), priorTable("TUMOR") + "ACA\tTGT\t0.1\t0.2\n");
  write_file(dir.file("empty"), "");
  const std::pair<std::string, std::string> cases[] = {
      {"missing", "Cannot open orientation bias prior table file " + dir.file("missing") + ", "},
      {"other", "Sample name in orientation bias prior table file " + dir.file("other") +
                    " does not match tumor sample name. "},
      {"short", "Incomplete line in orientation bias prior table file " + dir.file("short") + ": "},
      {"empty", "Empty orientation bias prior table file " + dir.file("empty")},
  };
  for (const auto& [name, message] : cases) {
    try {
      make({{"orientation_priors", dir.file(name)}});
      ADD_FAILURE() << name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
