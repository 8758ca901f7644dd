/*
 * Checks the filter that gives the probability that an indel in a short repeat comes from
 * slippage. The record's RU and RPA decide first whether the repeat can slip; only then do the
 * tumour's AD counts and the clustering model produce a number, which annotate and siteFilters
 * take as input. An empty list means RU or RPA is absent, and zeros mean the record was looked at
 * and ruled out. Further tests cover the floating-point flags, the STRQ value, parameter errors
 * and the model held by a clone.
 */
#include "algo/tnfilter/slippage_filter.h"

#include <gtest/gtest.h>

#include <cfenv>

#include "algo/tnfilter/record_values.h"
#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"

namespace {

using tnf::line;
using tnf::parse;

std::unique_ptr<TNFilter> slippage(SomaticClustering& model, const TNFilterParams& params = {}) {
  return find_tn_filter_builder("slippage")->create(params, {"TUMOR", "", &model}, "slippage");
}

std::vector<double> predict(const TNFilter& f, const std::string& text) {
  auto l = parse(text);
  return f.predict(l->get(), {}, 0);
}

TEST(SlippageFilter, RepeatsThatCanSlipGoOnToTheReadCounts) {
  SomaticClustering model(1e6);
  model.setShared(true);
  auto f = slippage(model);
  auto rate0 = slippage(model, {{"slippage_rate", "0"}});
  struct Case {
    const char* name;
    const TNFilter* filter;
    std::string line;
    int expected;  // -1 empty, 0 zeros, 1 a probability above 0
  };
  // The repeat's length in bases is the length of RU times the first RPA: A with 7 gives 7 and
  // stops at zero, CA with 4 gives 8 and goes on. The copy number must also change by one unit, so
  // 10 to 9 is scored while 10 to 8 is not.
  const Case cases[] = {
      {"no RU", f.get(), line("A", "AA", "RPA=10,11", "AD", "100,2", "30,0"), -1},
      {"no RPA", f.get(), line("A", "AA", "RU=A", "AD", "100,2", "30,0"), -1},
      {"RU A, RPA 10,9", f.get(), line("AA", "A", "RU=A;RPA=10,9", "AD", "100,2", "30,0"), 1},
      {"RU A, RPA 7,6: repeat of 7", f.get(), line("AA", "A", "RU=A;RPA=7,6", "AD", "100,2", "30,0"), 0},
      {"RU CA, RPA 4,5: repeat of 8", f.get(), line("A", "ACA", "RU=CA;RPA=4,5", "AD", "100,2", "30,0"), 1},
      {"RPA 10,8: two units", f.get(), line("AAA", "A", "RU=A;RPA=10,8", "AD", "100,2", "30,0"), 0},
      {"single RPA", f.get(), line("AA", "A", "RU=A;RPA=10", "AD", "100,2", "30,0"), 0},
      {"one AD value", f.get(), line("AA", "A", "RU=A;RPA=10,9", "AD", "100", "30,0"), 0},
      {"no tumour AD", f.get(), line("AA", "A", "RU=A;RPA=10,9", "AD", ".", "30,0"), 0},
      {"slippage rate 0", rate0.get(), line("AA", "A", "RU=A;RPA=10,9", "AD", "100,2", "30,0"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> p = predict(*c.filter, c.line);
    if (c.expected < 0) {
      EXPECT_TRUE(p.empty());
      continue;
    }
    ASSERT_EQ(p.size(), 1u);
    if (c.expected == 0)
      EXPECT_EQ(p[0], 0.0);
    else
      EXPECT_GT(p[0], 0.0);
  }
  // Two alt reads of 102 sit well inside a 10% slippage rate; more alt reads
  // at the same depth make slippage less likely.
  std::vector<double> few = predict(*f, line("AA", "A,AAA", "RU=A;RPA=10,9,11", "AD", "100,2,0", "30,0,0"));
  ASSERT_EQ(few.size(), 2u);
  EXPECT_GT(few[0], 0.999);
  EXPECT_EQ(few[1], few[0]);
  std::vector<double> more = predict(*f, line("AA", "A", "RU=A;RPA=10,9", "AD", "90,12", "30,0"));
  EXPECT_LT(more[0], few[0]);
  EXPECT_THROW((void)predict(*f, line("AA", "A", "RU=A;RPA=10,x", "AD", "100,2", "30,0")), InvalidArgument);
}

TEST(SlippageFilter, PredictLeavesTheFloatingPointFlagsAlone) {
  SomaticClustering model(1e6);
  auto f = slippage(model);
  // Parsing happens before the flags are cleared, so that only predict runs between setting and
  // testing them.
  auto l = parse(line("AA", "A", "RU=A;RPA=12,11", "AD", "400,3", "30,0"));
  for (int raised : {0, FE_INEXACT, FE_UNDERFLOW | FE_DIVBYZERO}) {
    SCOPED_TRACE(raised);
    std::feclearexcept(FE_ALL_EXCEPT);
    if (raised) std::feraiseexcept(raised);
    std::vector<double> p = f->predict(l->get(), {}, 0);
    // The flags must come back exactly as set, none added and none lost. The check on p[0] shows
    // that the calculation really ran, as an early zero would prove nothing.
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), raised);
    EXPECT_GT(p[0], 0.0);
  }
  // The flags outlive the test, so they are cleared for whatever runs next in this thread.
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(SlippageFilter, StrqAnnotationAndParameters) {
  SomaticClustering model(1e6);
  auto f = slippage(model);
  auto l = parse(line("AA", "A", "RPA=10,9"));
  // Without RU predict returns an empty list, and STRQ then takes the top value 93. RPA decides
  // whether STRQ is written at all: l2 lacks it and gets none despite its probability.
  f->annotate(l->record(), predict(*f, line("AA", "A", "RPA=10,9")), 0.5);
  EXPECT_EQ(l->record().info["STRQ"], std::vector<std::string>{"93"});
  auto l2 = parse(line("AA", "A", "RU=A"));
  f->annotate(l2->record(), {0.5}, 0.5);
  EXPECT_EQ(l2->record().info.count("STRQ"), 0u);
  auto l3 = parse(line("AA", "A", "RU=A;RPA=10,9"));
  f->annotate(l3->record(), {0.5}, 0.5);
  EXPECT_EQ(l3->record().info["STRQ"], std::vector<std::string>{"3"});
  // -10 log10(0.9) is 0.46, which would round to 0, and 1e-12 gives 120; the result is held
  // between 1 and 93.
  EXPECT_EQ(phred_quality(0.9), 1);
  EXPECT_EQ(phred_quality(1e-12), 93);

  EXPECT_EQ(f->type(), kTNArtifact);
  EXPECT_TRUE(f->alleleStatus({0.9}, 0.5).empty());
  // The site takes the first probability, 0.9; the 0.1 after it is ignored.
  EXPECT_EQ(f->siteFilters({0.9, 0.1}, 0.5), (std::map<std::string, double>{{"slippage", 0.9}}));

  struct Case {
    TNFilterParams params;
    std::string error;
  };
  // The first case has two bad values and expects the message for slippage_rate, which is
  // therefore checked first.
  const Case cases[] = {
      {{{"slippage_rate", "2"}, {"min_slippage_length", "-1"}},
       "Error: TNfilter: slippage_rate 2 is out of range [0, 1]."},
      {{{"min_slippage_length", "-1"}}, "Error: TNfilter: min_slippage_length -1 is not an int >= 0."},
      {{{"slippage_rate", "nan"}}, "Error: TNfilter: invalid slippage_rate nan\nTNfilter: slippage_rate takes a number from 0 to 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      (void)slippage(model, c.params);
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// A learning copy owns a copy of the model: what it stores stays with it.
TEST(SlippageFilter, CloneOwnsACopyOfTheModel) {
  SomaticClustering model(1e6);
  model.setShared(true);
  auto f = slippage(model);
  std::unique_ptr<TNFilter> copy = f->clone();
  const std::string text = line("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "A", "RU=A;RPA=40,39", "AD", "100,2", "30,0");
  std::vector<double> shared = predict(*f, text), own = predict(*copy, text);
  EXPECT_EQ(own, shared);
  // Prior entries are keyed by length change. The shared model has none for -46 even after both
  // predictions, so scoring through it leaves its table as it was.
  EXPECT_EQ(model.log_variant_priors.count(-46), 0u);
}

}  // namespace
