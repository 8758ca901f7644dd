/*
 * Runs the threshold filters on short VCF lines and checks the values they give, the errors they
 * raise, how values become allele and site statuses, and that eight threads sharing the filters
 * get the serial results. A filter is built from its id, parameters and sample names; predict then
 * returns one value per ALT, or an empty list when it has no opinion. Those values go with a
 * threshold to alleleStatus and siteFilters, and applyFilterStatus writes the combined verdict
 * into a record. Malformed lists and numbers must leave predict as InvalidArgument.
 */
#include "algo/tnfilter/threshold_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "algo/tnfilter/filter_status.h"
#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"

namespace {

using tnf::line;
using tnf::parse;

// Not the same as a list of zeros, which means that the filter judged the alleles and found
// nothing against them.
const std::vector<double> kNone;  // no opinion

struct Case {
  const char* name;
  const char* id;
  // An empty map leaves the filter at its defaults.
  TNFilterParams params;
  std::string line;
  std::vector<double> expected;
  std::string normal = "";  // the run's normal sample ("" = tumour only)
};

// Builds a new filter for each case, so no parameter or state passes from one row to the next.
std::vector<double> run(const Case& c) {
  TNFilterContext ctx{"TUMOR", c.normal, nullptr};
  std::unique_ptr<TNFilter> f = find_tn_filter_builder(c.id)->create(c.params, ctx, c.id);
  auto l = parse(c.line);
  return f->predict(l->get(), {}, 0);
}

// MBQ, MFRL, MMQ and AD lists begin with the REF value, while AF, MPOS, TLOD and the unique read
// counts hold one value per ALT. Most rows sit on or next to a cut, because equality decides: base
// quality 20 and mapping quality 30 still pass, and a fragment length difference of 10 passes at a
// maximum of 10 where 11 fails.
TEST(ThresholdFilters, PredictOnHandWrittenRecords) {
  // The fragment filter compares REF with the first ALT only and gives all ALTs that answer:
  // 300,310,900 passes despite the 900. Mapping quality takes the REF value for a long insertion,
  // so six inserted bases are tested with 60 and not 20; a deletion of that size is tested with
  // its own value. The multiallelic filter counts ALTs above its cut, and TLOD 3 counts where 2
  // does not. For n_ratio, NCount is divided by the ALT reads: 3 / 4 = 0.75 fails at 0.5, while 3
  // / (4 + 4) = 0.375 passes.
  const Case cases[] = {
      {"MBQ 30,15 below 20", "base_qual", {}, line("A", "G", "MBQ=30,15"), {1.0}},
      {"MBQ 30,20 equal is not below", "base_qual", {}, line("A", "G", "MBQ=30,20"), {0.0}},
      {"MBQ per ALT", "base_qual", {}, line("A", "G,T", "MBQ=30,19,25"), {1.0, 0.0}},
      {"no MBQ", "base_qual", {}, line("A", "G", "ECNT=1"), kNone},
      {"MFRL 300,310 within 10", "fragment", {{"max_mfrl_diff", "10"}}, line("A", "G,T", "MFRL=300,310,900"),
       {0.0, 0.0}},
      {"MFRL 300,311 beyond 10", "fragment", {{"max_mfrl_diff", "10"}}, line("A", "G,T", "MFRL=300,311,300"),
       {1.0, 1.0}},
      {"MFRL default", "fragment", {}, line("A", "G", "MFRL=300,10300"), {0.0}},
      {"MMQ long insertion tests REF 60", "map_qual", {}, line("A", "AGGGGGG", "MMQ=60,20"), {0.0}},
      {"MMQ short insertion tests its own 20", "map_qual", {}, line("A", "AGG", "MMQ=60,20"), {1.0}},
      {"MMQ deletion tests its own value", "map_qual", {}, line("AGGGGGG", "A", "MMQ=60,20"), {1.0}},
      {"MMQ real then symbolic ALT", "map_qual", {}, line("A", "G,<NON_REF>", "MMQ=60,50,10"), {0.0, 0.0}},
      {"MMQ SNV with long_indel_length 0 tests REF", "map_qual", {{"long_indel_length", "0"}},
       line("A", "G", "MMQ=60,20"), {0.0}},
      {"MMQ SNV tests its own value", "map_qual", {}, line("A", "G", "MMQ=60,20"), {1.0}},
      {"MMQ equal is not below", "map_qual", {}, line("A", "G", "MMQ=60,30"), {0.0}},
      {"AF 0.02,0.2 at 0.05", "low_allele_frac", {{"min_tumor_af", "0.05"}},
       line("A", "G,T", "", "AF", "0.02,0.2", "0,0"), {1.0, 0.0}},
      {"AF default 0", "low_allele_frac", {}, line("A", "G,T", "", "AF", "0.02,0.2", "0,0"), {0.0, 0.0}},
      {"AF '.' in the tumour", "low_allele_frac", {{"min_tumor_af", "0.05"}}, line("A", "G", "", "AF", ".", "0.3"),
       kNone},
      {"MPOS 0,1,5", "position", {}, line("A", "G,T,C", "MPOS=0,1,5"), {1.0, 0.0, 0.0}},
      {"MPOS -1 is no evidence", "position", {}, line("A", "G", "MPOS=-1"), {0.0}},
      {"TLOD 10,3,2: two above the cut", "multiallelic", {}, line("A", "G,T,C", "TLOD=10,3,2"), {1.0, 1.0, 1.0}},
      {"TLOD 10,2,2: one above the cut", "multiallelic", {}, line("A", "G,T,C", "TLOD=10,2,2"), {0.0, 0.0, 0.0}},
      {"ECNT 3 above 2", "clustered_events", {}, line("A", "G,T", "ECNT=3"), {1.0, 1.0}},
      {"ECNT 2", "clustered_events", {}, line("A", "G", "ECNT=2"), {0.0}},
      {"unique 1,5 at 2", "duplicate", {{"unique_alt_reads", "2"}}, line("A", "G,T", "AS_UNIQ_ALT_READ_COUNT=1,5"),
       {1.0, 0.0}},
      {"unique default 0", "duplicate", {}, line("A", "G,T", "AS_UNIQ_ALT_READ_COUNT=0,5"), {0.0, 0.0}},
      {"n_ratio off without the parameter", "n_ratio", {}, line("A", "G", "NCount=3", "AD", "20,4", "30,0"), kNone},
      {"n_ratio off at 1", "n_ratio", {{"max_n_ratio", "1"}}, line("A", "G", "NCount=3", "AD", "20,4", "30,0"),
       kNone},
      {"n_ratio 3/4 at 0.5", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G", "NCount=3", "AD", "20,4", "30,0"),
       {1.0}},
      {"n_ratio 3/8 under 0.5", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G,T", "NCount=3", "AD", "20,4,4", "30,0,0"),
       {0.0, 0.0}},
      {"n_ratio normal AD 30: alt depth -26", "n_ratio", {{"max_n_ratio", "0.5"}},
       line("A", "G", "NCount=3", "AD", "20,4", "30,0"), {0.0}, "NORMAL"},
      {"n_ratio NCount 0", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G", "NCount=0", "AD", "20,4", "30,0"),
       kNone},
      {"n_ratio alt depth 0", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G", "NCount=2", "AD", "20,0", "30,0"),
       kNone},
      {"n_ratio without tumour AD", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G", "NCount=3", "AD", ".", "30,0"),
       kNone},
      {"n_ratio without normal AD", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G", "NCount=3", "AD", "20,4", "."),
       kNone, "NORMAL"},
      {"PON flag", "panel_of_normals", {}, line("A", "G,T", "PON"), {1.0, 1.0}},
      {"no PON", "panel_of_normals", {}, line("A", "G", "MBQ=30,30"), kNone},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// A list whose length does not fit the record's alleles ends the run
// instead of being read past its end.
TEST(ThresholdFilters, ListsOfTheWrongLengthAreMalformedRecords) {
  // The expected lists stay empty because run has to throw before it returns anything. The n_ratio
  // rows set max_n_ratio since the filter is off without it, and the last one names a normal
  // sample so that its AD is read too.
  const Case cases[] = {
      {"MBQ more than ALT+1", "base_qual", {}, line("A", "G", "MBQ=30,20,10"), {}},
      {"MBQ only REF", "base_qual", {}, line("A", "G", "MBQ=30"), {}},
      {"MFRL single value", "fragment", {}, line("A", "G", "MFRL=300"), {}},
      {"MMQ more than ALT+1", "map_qual", {}, line("A", "G", "MMQ=60,50,10"), {}},
      {"AF extra value", "low_allele_frac", {}, line("A", "G", "", "AF", "0.1,0.2", "0"), {}},
      {"MPOS extra value", "position", {}, line("A", "G", "MPOS=3,4"), {}},
      {"TLOD extra value", "multiallelic", {}, line("A", "G", "TLOD=10,10"), {}},
      {"AS_UNIQ_ALT_READ_COUNT extra value", "duplicate", {}, line("A", "G", "AS_UNIQ_ALT_READ_COUNT=1,5"), {}},
      {"tumour AD short", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G,T", "NCount=3", "AD", "20,4", "30,0,0"),
       {}},
      {"normal AD short", "n_ratio", {{"max_n_ratio", "0.5"}}, line("A", "G", "NCount=3", "AD", "20,4", "30"), {},
       "NORMAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)run(c);
      // Without this line a filter that accepted the bad list would let the row pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "Invalid VCF format with inconsistent number of fields at chr1:99");
    }
  }
}

TEST(ThresholdFilters, ValueThatIsNotANumberLeavesPredict) {
  // A '.' in one of these INFO values is an error, unlike a '.' in the tumour's AF or AD, which
  // just means no opinion.
  const Case cases[] = {
      {"MBQ '.'", "base_qual", {}, line("A", "G", "MBQ=."), {}},
      {"ECNT '.'", "clustered_events", {}, line("A", "G", "ECNT=."), {}},
      {"TLOD '3x'", "multiallelic", {}, line("A", "G", "TLOD=3x"), {}},
  };
  // Matched to the cases by index, so a new row needs its message here and a higher loop bound
  // below. ECNT has its own wording because it must be a whole number.
  const char* what[] = {"INFO/MBQ value '.' is not a number", "INFO/ECNT value '.' is not a whole number",
                        "INFO/TLOD value '3x' is not a number"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    try {
      (void)run(cases[i]);
      ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), what[i]);
    }
  }
}

// Each filter's kind and status rules: allele-level filters mark alleles
// and fail a site when every allele fails; the others fail a site by their
// first value.
TEST(ThresholdFilters, KindAndStatusRules) {
  struct Rule {
    const char* id;
    bool perAllele;
  };
  const Rule rules[] = {{"base_qual", true},       {"clustered_events", false}, {"duplicate", true},
                        {"fragment", false},       {"low_allele_frac", true},   {"map_qual", true},
                        {"multiallelic", false},   {"n_ratio", false},          {"panel_of_normals", false},
                        {"position", true}};
  using Words = std::vector<std::string>;
  using Site = std::map<std::string, double>;
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.id);
    // Created without parameters: the status rules take the probabilities as arguments, so even a
    // filter that is off by default can be tested.
    std::unique_ptr<TNFilter> f = find_tn_filter_builder(r.id)->create({}, {"TUMOR", "", nullptr}, r.id);
    EXPECT_EQ(f->type(), kTNArtifact);
    EXPECT_EQ(f->name(), r.id);
    if (r.perAllele) {
      // Each allele gets a word of its own: 0.2 is under the threshold and reads SITE, 0.9 is over
      // it and gets the filter's id.
      EXPECT_EQ(f->alleleStatus({0.2, 0.9}, 0.5), (Words{"SITE", r.id}));
      // One passing allele is enough to keep the site.
      EXPECT_EQ(f->siteFilters({0.2, 0.9}, 0.5), Site{});
      // When every allele fails, the site entry is 1.0 and not one of the probabilities.
      EXPECT_EQ(f->siteFilters({0.6, 0.9}, 0.5), (Site{{r.id, 1.0}}));
    } else {
      EXPECT_EQ(f->alleleStatus({0.2, 0.9}, 0.5), Words{});
      // The 0.9 in second place has no effect, because only the first value decides for the site.
      EXPECT_EQ(f->siteFilters({0.2, 0.9}, 0.5), Site{});
      // Here the site entry is the first probability itself, 0.6, unlike the fixed 1.0 of the
      // allele-level filters.
      EXPECT_EQ(f->siteFilters({0.6, 0.1}, 0.5), (Site{{r.id, 0.6}}));
    }
    std::unique_ptr<TNFilter> copy = f->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), r.id);
  }
}

// Random records over the keys the filters read.
std::string random_line(std::mt19937& rng) {
  // Returns a number from 0 to n - 1, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* alts[] = {"G", "G,T", "AGGGGGG", "G,<NON_REF>", "T,C,G"};
  std::string alt = alts[pick(5)];
  // Counts the ALTs as commas plus one. The lists below take their lengths from it, since a list
  // that did not fit would make predict throw.
  int n = 1 + static_cast<int>(std::count(alt.begin(), alt.end(), ','));
  // Joins count numbers, each from lo to lo + span - 1, with commas.
  auto values = [&](int count, int lo, int span) {
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(lo + pick(span));
    return s;
  };
  std::string info;
  auto add = [&](const std::string& kv) {
    // Drops about one key in four, so the filters also meet records without the value they need.
    if (pick(4)) info += (info.empty() ? "" : ";") + kv;
  };
  add("MBQ=" + values(n + 1, 10, 30));
  add("MFRL=" + values(n + 1, 250, 30));
  add("MMQ=" + values(n + 1, 15, 50));
  add("MPOS=" + values(n, -1, 5));
  add("TLOD=" + values(n, 0, 12));
  add("ECNT=" + values(1, 1, 4));
  add("AS_UNIQ_ALT_READ_COUNT=" + values(n, 0, 4));
  add("NCount=" + values(1, 0, 5));
  if (pick(5) == 0) info += (info.empty() ? "" : ";") + std::string("PON");
  if (pick(2)) add("RU=A;RPA=" + std::to_string(6 + pick(8)) + "," + std::to_string(5 + pick(10)));
  std::string af;
  // Fractions run from 0 to 99 / 400 = 0.2475, on both sides of the 0.1 cut that the shared test
  // sets.
  for (int i = 0; i < n; ++i) af += (i ? "," : "") + std::to_string(pick(100) / 400.0);
  return line("A", alt, info, "AD:AF", values(n + 1, 0, 30) + ":" + af, values(n + 1, 0, 10) + ":" + af,
              100 + pick(1000));
}

struct Outcome {
  // This list and the next four hold one entry per filter, in the order of the filters.
  std::vector<std::vector<double>> probs;
  std::vector<std::vector<std::string>> words;
  std::vector<std::map<std::string, double>> sites;
  std::vector<int> types;
  std::vector<std::string> names;
  std::string status, filter;
  // The default comparison covers every member, so a field added later is compared as well.
  bool operator==(const Outcome&) const = default;
};

// Puts one record through all filters and keeps every intermediate answer, so a mismatch between
// threads can be traced to a filter and a step.
Outcome judge(const std::vector<std::unique_ptr<TNFilter>>& filters, tnf::Line& l) {
  Outcome o;
  RecordFilterProbs all;
  for (const auto& f : filters) {
    std::vector<double> p = f->predict(l.get(), {}, 0);
    o.words.push_back(f->alleleStatus(p, 0.3));
    o.sites.push_back(f->siteFilters(p, 0.3));
    o.types.push_back(f->type());
    o.names.push_back(f->name());
    // Has to copy p before the next line moves it away.
    o.probs.push_back(p);
    // Filters without an opinion are left out of the combined verdict. The entry holds a plain
    // pointer, so the filters must outlive the list.
    if (!p.empty()) all.push_back({f.get(), std::move(p)});
  }
  // Works on a copy, because the same line is judged twice and the second run must find the record
  // unmarked.
  VCFRecord out = l.record();
  applyFilterStatus(out, all, 0.3);
  // Looking up a missing key adds an empty entry to the copy, so the emptiness test has to come
  // before element 0 is read.
  o.status = out.info["AS_FilterStatus"].empty() ? "" : out.info["AS_FilterStatus"][0];
  for (const std::string& f : out.filters) o.filter += f + ";";
  return o;
}

// The predicting pass shares one filter object among all threads.
TEST(ThresholdFilters, SharedFiltersGiveTheSerialResultsOnEightThreads) {
  // These three let everything through or give no opinion at their defaults, so they get settings
  // under which they can fail records.
  auto filters = tnf::all_filters({{"n_ratio", {{"max_n_ratio", "0.4"}}},
                                   {"low_allele_frac", {{"min_tumor_af", "0.1"}}},
                                   {"duplicate", {{"unique_alt_reads", "2"}}}});
  std::mt19937 rng(101);
  constexpr size_t kRecords = 10000;
  std::vector<std::unique_ptr<tnf::Line>> lines;
  for (size_t i = 0; i < kRecords; ++i) lines.push_back(parse(random_line(rng)));
  // Sized before the threads start, so each result is assigned in place and the vector never grows
  // while they run.
  std::vector<Outcome> serial(kRecords), parallel(kRecords);
  for (size_t i = 0; i < kRecords; ++i) serial[i] = judge(filters, *lines[i]);
  size_t failed = 0;
  // The joined text has a semicolon after each name, hence the form "PASS;".
  for (const Outcome& o : serial) failed += o.filter != "PASS;";
  // Guards the test itself: if fewer than about 1000 of the 10000 records failed, equal results
  // would say little about the filters.
  EXPECT_GT(failed, kRecords / 10);

  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes records t, t + 8, t + 16 and so on, 1250 in all, so no two threads touch
      // the same line or result; the filters are what they share.
      for (size_t i = t; i < kRecords; i += 8) parallel[i] = judge(filters, *lines[i]);
    });
  // The results may be read only after every thread has been joined.
  for (std::thread& th : threads) th.join();
  for (size_t i = 0; i < kRecords; ++i) ASSERT_EQ(parallel[i], serial[i]) << i;
}

}  // namespace
