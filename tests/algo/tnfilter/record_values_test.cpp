/*
 * Checks the helpers that read numbers out of a VCF record and those that turn probabilities into
 * filter results. The getters go from text to number lists: an absent value yields the caller's
 * fallback, while malformed text throws an error naming the field. The status helpers take a
 * probability list and a threshold, and give either one word per allele or a map of site filters.
 * The last test covers the count check that rejects a list of the wrong length.
 */
#include "algo/tnfilter/record_values.h"

#include <gtest/gtest.h>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"

namespace {

using tnf::line;
using tnf::parse;

// No field below holds -7, so a result equal to it can only be the fallback.
const std::vector<double> kFallback = {-7.0};

TEST(RecordValues, GettersReadListsAndFallBackOnAbsentValues) {
  // NORMAL has no AF value although FORMAT lists AD:AF, since trailing sample fields may be left
  // out.
  auto l = parse(line("A", "G,T", "MBQ=20,30;PON;DOT=.;ECNT=3", "AD:AF", "20,4,1:.", "30,0,0"));
  const VariantGetter& g = l->get();
  EXPECT_EQ(getInfoDoubles(g, "MBQ", kFallback), (std::vector<double>{20, 30}));
  EXPECT_EQ(getInfoInts(g, "ECNT"), std::vector<int>{3});
  EXPECT_EQ(getSampleInts(g, "TUMOR", "AD", {}), (std::vector<int>{20, 4, 1}));
  EXPECT_EQ(getSampleDoubles(g, "NORMAL", "AD", {}), (std::vector<double>{30, 0, 0}));

  struct Case {
    const char* name;
    std::vector<double> got;
  };
  // The getters run while this table is built, so an exception from one ends the test before any
  // case name is traced.
  const Case fallbacks[] = {
      {"absent INFO key", getInfoDoubles(g, "MMQ", kFallback)},
      {"INFO flag has no values", getInfoDoubles(g, "PON", kFallback)},
      {"absent sample", getSampleDoubles(g, "OTHER", "AD", kFallback)},
      {"absent FORMAT key", getSampleDoubles(g, "NORMAL", "AF", kFallback)},
      {"FORMAT value '.'", getSampleDoubles(g, "TUMOR", "AF", kFallback)},
  };
  for (const Case& c : fallbacks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, kFallback);
  }
  EXPECT_EQ(getSampleInts(g, "TUMOR", "AF", {9}), std::vector<int>{9});
  EXPECT_TRUE(getInfoInts(g, "PON").empty());
  EXPECT_TRUE(getInfoInts(g, "NCount").empty());
  // A flag is present for a presence test.
  EXPECT_TRUE(hasInfo(g, "PON"));
  EXPECT_FALSE(hasInfo(g, "NCount"));
}

// The error names the field and its text, so the pass that reads the
// record can say which record of which file holds it.
TEST(RecordValues, TextThatIsNotANumberIsRefusedNamingTheField) {
  // A lone '.' in INFO is refused, unlike the FORMAT '.' above, which counts as absent.
  // 99999999999 is too large for a 32-bit int and 1e999 for a double; EMPTY fails on the blank
  // between its commas.
  auto l = parse(line("A", "G", "DOT=.;PART=3x;EMPTY=1,,2;BIG=99999999999;NAN=nan;HUGE=1e999", "AD", "4x,2", ""));
  const VariantGetter& g = l->get();
  struct Case {
    const char* key;
    bool ints;
    const char* what;
  };
  const Case cases[] = {{"DOT", false, "INFO/DOT value '.' is not a number"},
                        {"PART", false, "INFO/PART value '3x' is not a number"},
                        {"EMPTY", false, "INFO/EMPTY value '' is not a number"},
                        {"NAN", false, "INFO/NAN value 'nan' is not a number"},
                        {"HUGE", false, "INFO/HUGE value '1e999' is out of range"},
                        {"DOT", true, "INFO/DOT value '.' is not a whole number"},
                        {"BIG", true, "INFO/BIG value '99999999999' is out of range"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      if (c.ints)
        (void)getInfoInts(g, c.key);
      else
        (void)getInfoDoubles(g, c.key, {});
      ADD_FAILURE() << "no error";
    } catch (const RecordValueError& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
  for (const bool ints : {true, false}) {
    SCOPED_TRACE(ints ? "ints" : "doubles");
    try {
      if (ints)
        (void)getSampleInts(g, "TUMOR", "AD", {});
      else
        (void)getSampleDoubles(g, "TUMOR", "AD", {});
      ADD_FAILURE() << "no error";
    } catch (const RecordValueError& e) {
      EXPECT_STREQ(e.what(), ints ? "FORMAT/AD of sample TUMOR value '4x' is not a whole number"
                                  : "FORMAT/AD of sample TUMOR value '4x' is not a number");
    }
  }
}

TEST(RecordValues, StatusHelpersCompareStrictlyWithTheThreshold) {
  using Words = std::vector<std::string>;
  using Site = std::map<std::string, double>;
  EXPECT_EQ(alleleStatusByThreshold({0.2, 0.9}, "x", 0.5), (Words{"SITE", "x"}));
  EXPECT_EQ(alleleStatusByThreshold({0.5}, "x", 0.5), Words{"SITE"});
  // Every allele must exceed the threshold, and the value stored is then 1.0, not one of the
  // probabilities.
  EXPECT_EQ(siteFilterIfAllFail({0.2, 0.9}, "x", 0.5), Site{});
  EXPECT_EQ(siteFilterIfAllFail({0.6, 0.9}, "x", 0.5), (Site{{"x", 1.0}}));
  EXPECT_EQ(siteFilterIfAllFail({0.6, 0.5}, "x", 0.5), Site{});
  // Only the first entry counts: 0.1 in second place does not save the site, and 0.9 there does
  // not fail it.
  EXPECT_EQ(siteFilterByFirst({0.6, 0.1}, "x", 0.5), (Site{{"x", 0.6}}));
  EXPECT_EQ(siteFilterByFirst({0.5, 0.9}, "x", 0.5), Site{});
  // An empty list means no opinion, so it must not count as all alleles failing.
  EXPECT_TRUE(alleleStatusByThreshold({}, "x", 0.5).empty());
  EXPECT_TRUE(siteFilterIfAllFail({}, "x", 0.5).empty());
  EXPECT_TRUE(siteFilterByFirst({}, "x", 0.5).empty());
}

TEST(RecordValues, WrongFieldCountNamesContigAndZeroBasedStart) {
  auto l = parse(line("A", "G", "MPOS=1", "", "", "", 100));
  EXPECT_NO_THROW(checkFieldCount(l->get(), 1, 1));
  try {
    checkFieldCount(l->get(), 2, 1);
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Invalid VCF format with inconsistent number of fields at chr1:99");
  }
}

}  // namespace
