/*
 * Checks how the filters' probabilities for a record become a combined error per allele, and how
 * they become the AS_FilterStatus value and the FILTER column. Some tests use probes with chosen
 * values to isolate one rule; the worked cases run the registered filters on parsed lines,
 * predicting first and then applying the status. The threshold is clamped before it is used, so
 * the ends 0 and 1 still behave as cuts.
 */
#include "algo/tnfilter/filter_status.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"

namespace {

using tnf::line;
using tnf::parse;
using tnf::Probe;

// A missing key gives a word of its own, so it cannot be confused with an empty value. A status
// stored as several elements would show up as semicolons, while the commas and bars within one
// element stay as they are.
std::string status(const VCFRecord& r) {
  auto it = r.info.find("AS_FilterStatus");
  if (it == r.info.end()) return "<none>";
  std::string s;
  for (const std::string& v : it->second) s += (s.empty() ? "" : ";") + v;
  return s;
}

std::string filter_column(const VCFRecord& r) {
  std::string s;
  for (const std::string& f : r.filters) s += (s.empty() ? "" : ";") + f;
  return s;
}

TEST(FilterCombination, TypeMaximaCombineAcrossTypes) {
  Probe a("a", kTNArtifact, true), b("b", kTNArtifact, true), n("n", kTNNonSomatic, false),
      e("e", kTNTumorEvidence, true);
  TypeMaxima maxima;
  // With no filters the maxima are still sized, three types by two alleles, and filled with 0.
  EXPECT_EQ(combineProbabilities({}, 2, maxima, "chr1", 99), (std::vector<double>{0, 0}));
  EXPECT_EQ(maxima, TypeMaxima(3, std::vector<double>{0, 0}));

  std::vector<double> combined =
      combineProbabilities({{&a, {0.3, 0.0}}, {&b, {0.6}}, {&n, {0.5, 0.0}}, {&e, {}}}, 2, maxima, "chr1", 99);
  ASSERT_EQ(combined.size(), 2u);
  // Within a type the largest value counts, across types the chances of no error multiply: 1 - (1
  // - 0.6) * (1 - 0.5) * (1 - 0) = 0.8. The tolerance covers rounding in that product.
  EXPECT_NEAR(combined[0], 0.8, 1e-15);
  // b gives one value and e none; alleles beyond the end of a list count as 0.
  EXPECT_EQ(combined[1], 0.0);
  EXPECT_EQ(maxima[kTNArtifact], (std::vector<double>{0.6, 0.0}));
  EXPECT_EQ(maxima[kTNNonSomatic], (std::vector<double>{0.5, 0.0}));
  EXPECT_EQ(maxima[kTNTumorEvidence], (std::vector<double>{0.0, 0.0}));

  // A list longer than the record's alleles is a malformed record, not a
  // write past the maxima.
  try {
    (void)combineProbabilities({{&a, {0.3, 0.2, 0.1}}}, 2, maxima, "chr2", 41);
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& err) {
    EXPECT_STREQ(err.what(), "Invalid VCF format with inconsistent number of fields at chr2:41");
  }
}

TEST(FilterCombination, ThresholdIsClampedInsideTheOpenUnitInterval) {
  EXPECT_EQ(clampThreshold(0), 1e-10);
  EXPECT_EQ(clampThreshold(1e-10), 1e-10);
  EXPECT_EQ(clampThreshold(-3), 1e-10);
  // NaN compares false with everything, so it needs a defined result, and that is the lower end.
  EXPECT_EQ(clampThreshold(NAN), 1e-10);
  EXPECT_EQ(clampThreshold(1), 0.9999999999);
  EXPECT_EQ(clampThreshold(0.25), 0.25);

  Probe p("p", kTNArtifact, true);
  const double thresholds[] = {0, 1, NAN, 0.3};
  const double seen[] = {1e-10, 0.9999999999, 1e-10, 0.3};
  for (int i = 0; i < 4; ++i) {
    auto l = parse(line("A", "G", ""));
    applyFilterStatus(l->record(), {{&p, {0.5}}}, thresholds[i]);
    // The probe records the threshold it was handed, which shows that applyFilterStatus clamps
    // before it calls the filters.
    EXPECT_EQ(p.seen, seen[i]) << thresholds[i];
  }
}

// The worked cases through the registered filters, on hand-written lines.
TEST(FilterStatus, RecordsGetAlleleStatusAndFilter) {
  auto filters = tnf::all_filters();
  struct Case {
    const char* name;
    std::string line;
    double threshold;
    std::string status;
    std::string filter;
  };
  // MBQ and MMQ start with the reference, so MBQ=30,10,30 marks the first ALT. A filter that fails
  // both ALTs is named in FILTER; ALTs failed by different filters give FAIL, and one ALT left
  // standing gives PASS. Threshold 1 is clamped just below 1, so an error of 1 still exceeds it,
  // and threshold 0 just above 0, so a 0 does not. Earlier FILTER words such as LowQual are
  // replaced unless the ALT is '.'.
  const Case cases[] = {
      {"one allele failed by base_qual", line("A", "G", "MBQ=30,10", "", "", "", 100, "LowQual"), 0.5, "base_qual",
       "base_qual"},
      {"two alleles failed for different reasons", line("A", "G,T", "MBQ=30,10,30;MMQ=60,60,10"), 0.5,
       "base_qual|map_qual", "FAIL"},
      {"one of two alleles failed", line("A", "G,T", "MBQ=30,10,30;MMQ=60,60,60"), 0.5, "base_qual|SITE", "PASS"},
      {"words in byte order, SITE dropped", line("A", "G", "MBQ=30,10;MMQ=60,10;MPOS=5"), 0.5,
       "base_qual,map_qual", "base_qual;map_qual"},
      // base_qual fails both alleles, yet the symbolic one reads SITE.
      {"symbolic ALT is SITE", line("A", "G,<NON_REF>", "MBQ=30,10,10"), 0.5, "base_qual|SITE", "base_qual"},
      {"no allele-level value read", line("A", "G", "ECNT=1", "", "", "", 100, "q10"), 0.5, "SITE", "PASS"},
      {"site filter by first value", line("A", "G,T", "ECNT=5;MBQ=30,30,30"), 0.5, "SITE|SITE",
       "clustered_events"},
      {"threshold 1 still fails a certain error", line("A", "G", "MBQ=30,10"), 1.0, "base_qual", "base_qual"},
      {"threshold 0 fails no zero", line("A", "G", "MBQ=30,30;PON"), 0.0, "SITE", "panel_of_normals"},
      {"ALT '.' keeps its FILTER", line("A", ".", "MBQ=30;PON", "", "", "", 100, "q10"), 0.5, "<none>", "q10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = parse(c.line);
    // Prediction comes first, because applying the status rewrites the record's INFO and FILTER.
    RecordFilterProbs probs = tnf::predict_all(filters, l->get());
    applyFilterStatus(l->record(), probs, c.threshold);
    EXPECT_EQ(status(l->record()), c.status);
    EXPECT_EQ(filter_column(l->record()), c.filter);
  }
}

TEST(FilterStatus, SiteFiltersAtOrBelowTheCutStillFailTheSite) {
  // The last argument tells site filters (false) from allele filters (true).
  Probe small("small", kTNArtifact, false), smaller("smaller", kTNArtifact, false), big("big", kTNArtifact, false),
      allele("allele", kTNArtifact, true);
  struct Case {
    const char* name;
    RecordFilterProbs probs;
    double threshold;
    std::string filter;
  };
  // The site fails when the combined error exceeds the threshold. Filters above 0.1 are then
  // named; if there are none, those sharing the largest value are. So 0.08 beats 0.06, two values
  // of 0.07 are both named, and 0.3 pushes out 0.08.
  const Case cases[] = {
      {"one site filter at 0.08 under threshold 0.05", {{&small, {0.08}}}, 0.05, "small"},
      {"the largest of two small values", {{&small, {0.08}}, {&smaller, {0.06}}}, 0.05, "small"},
      {"two equal small values", {{&small, {0.07}}, {&smaller, {0.07}}}, 0.05, "small;smaller"},
      {"above 0.1 wins over small", {{&small, {0.08}}, {&big, {0.3}}}, 0.05, "big"},
      {"value equal to the threshold fails nothing", {{&small, {0.5}}, {&allele, {0.5}}}, 0.5, "PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = parse(line("A", "G", ""));
    applyFilterStatus(l->record(), c.probs, c.threshold);
    EXPECT_EQ(filter_column(l->record()), c.filter);
    // Site filters do not appear in the allele status, whatever they do to FILTER.
    EXPECT_EQ(status(l->record()), "SITE");
  }
}

TEST(FilterStatus, StatusReplacesAnEarlierValueAndRejectsLongLists) {
  Probe p("p", kTNArtifact, true);
  auto l = parse(line("A", "G", "AS_FilterStatus=old"));
  applyFilterStatus(l->record(), {{&p, {0.9}}}, 0.5);
  // Exactly p, not old followed by p: the earlier value is dropped.
  EXPECT_EQ(status(l->record()), "p");
  EXPECT_EQ(filter_column(l->record()), "p");
  auto l2 = parse(line("A", "G", ""));
  // Two values for a record with a single ALT.
  EXPECT_THROW(applyFilterStatus(l2->record(), {{&p, {0.9, 0.9}}}, 0.5), InvalidArgument);
}

}  // namespace
