// The allele classification of recalibration sites, the FILTER rule and the
// reading of INFO numbers, on single hand-made records.
#include "algo/vqsr/variant_datum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(VariantTypeMask, EachAltEntryAddsItsKind) {
  struct Case {
    const char* ref;
    const char* alt;
    int16_t mask;
    int16_t nAlleles;
  };
  const Case cases[] = {
      {"A", "G", kVarSnp, 1},
      {"A", "G,T", kVarSnp, 2},
      {"A", "GT", kVarIndel, 1},
      {"AC", "GT", kVarMnp, 1},
      {"AC", "A", kVarIndel, 1},
      {"A", "G,AT", kVarSnp | kVarIndel, 2},
      {"AC", "GT,G", kVarMnp | kVarIndel, 2},
      {"A", "A", 0, 1},       // ALT equal to REF
      {"A", "", 0, 1},        // empty ALT
      {"A", ",", 0, 2},       // only empty entries
      {"A", "A,", 0, 2},
      {"A", ".", kVarSnp, 1},  // "." is not special: one base against one
      {"AC", ".", kVarIndel, 1},
      {"A", "<DEL>", kVarIndel, 1},
      {"a", "A", kVarSnp, 1},  // the comparison is case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + "/" + c.alt);
    int16_t n = -1;
    EXPECT_EQ(variantTypeMask(c.ref, c.alt, &n), c.mask);
    EXPECT_EQ(n, c.nAlleles);
    EXPECT_EQ(variantTypeMask(c.ref, c.alt, nullptr), c.mask);
  }
}

TEST(FilterPasses, EveryEntryMustPassOrBeIgnored) {
  const FilterSet none;
  const FilterSet lowQual{"LowQual", ""};
  struct Case {
    const char* filter;
    bool plain;
    bool ignoringLowQual;
  };
  const Case cases[] = {
      {"PASS", true, true},     {"pass", true, true},       {".", true, true},
      {"", true, true},         {"LowQual", false, true},   {"LowQual;PASS", false, true},
      {"PASS;q10", false, false}, {"q10;LowQual", false, false}, {"PASS;", true, true},
      {"lowqual", false, false},  // names of the set compare exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(filterPasses(c.filter, none), c.plain);
    EXPECT_EQ(filterPasses(c.filter, lowQual), c.ignoringLowQual);
  }
}

TEST(ReadLeadingDouble, ReadsTheNumberAtTheStartAsStrtodDoes) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"60.00", true, 60},   {"-1.5e2", true, -150}, {"1,2", true, 1},   {"3abc", true, 3},
      {".5", true, 0.5},     {"+2", true, 2},        {" 7", true, 7},    {"0x10", true, 16},
      {"abc", false, 0},     {"", false, 0},         {"-", false, 0},    {"nan", false, 0},
      {"inf", false, 0},     {"1e400", false, 0},    {"-1e400", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -7;
    EXPECT_EQ(readLeadingDouble(c.text, v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -7);  // unchanged on failure
  }
}

// One record parsed in place, as the VCF reader hands it over.
struct Record {
  explicit Record(std::string line) : text(std::move(line)) { EXPECT_EQ(ev.parse(text.data()), 0); }
  std::string text;
  VCFEvent ev;
};

TEST(ParseVariantDatum, FillsPositionFlagsAndAnnotations) {
  const std::map<std::string, int> contigs{{"c1", 0}, {"c2", 1}};
  const std::vector<std::string> names{"FS", "MQ", "QD", "SOR"};
  const FilterSet ignore;
  Record r("c2\t101\t.\tC\tT\t50\tPASS\tQD=1;FS=;MQ=60.00;QD=2.5;SOR=1,2;X=9");
  VariantDatum d;
  d.type = variantTypeMask("C", "T", &d.nAlleles);
  std::vector<double> x{-7.0};  // values are appended after what is there
  ASSERT_TRUE(parseVariantDatum(r.ev, d, &names, x, contigs, &ignore, 0));
  ASSERT_EQ(x.size(), 5u);
  EXPECT_EQ(x[0], -7.0);
  x.erase(x.begin());
  EXPECT_EQ(d.pos, 100u);
  EXPECT_EQ(d.refLen, 1);
  EXPECT_EQ(d.contig, 1);
  EXPECT_TRUE(d.snp);
  EXPECT_TRUE(d.ti);
  EXPECT_TRUE(std::isnan(x[0]));  // present but empty
  EXPECT_EQ(x[1], 60);
  EXPECT_EQ(x[2], 2.5);  // the later QD wins
  EXPECT_EQ(x[3], 1);    // a list gives its first number

  // An unknown contig is kept as -1; a transversion is no transition; a
  // record without INFO column has every value missing.
  Record tv("chrX\t5\t.\tA\tC\t50\t.");
  VariantDatum e;
  e.type = variantTypeMask("A", "C", &e.nAlleles);
  std::vector<double> ex;
  ASSERT_TRUE(parseVariantDatum(tv.ev, e, &names, ex, contigs, &ignore, 0));
  ASSERT_EQ(ex.size(), 4u);
  EXPECT_EQ(e.contig, -1);
  EXPECT_TRUE(e.snp);
  EXPECT_FALSE(e.ti);
  for (double v : ex) EXPECT_TRUE(std::isnan(v));

  // A record its FILTER refuses adds no values: the rows of the sites kept
  // stay aligned with them.
  Record refused("c1\t7\t.\tA\tG\t50\tq10\tQD=3");
  VariantDatum f;
  f.type = variantTypeMask("A", "G", &f.nAlleles);
  EXPECT_FALSE(parseVariantDatum(refused.ev, f, &names, ex, contigs, &ignore, 0));
  EXPECT_EQ(ex.size(), 4u);
}

TEST(ParseVariantDatum, UnreadableValuesAreReportedFromDebugTen) {
  const std::map<std::string, int> contigs{{"c1", 0}};
  const std::vector<std::string> names{"FS", "MQ"};
  const FilterSet ignore;
  for (int debug : {9, 10}) {
    SCOPED_TRACE(debug);
    Record r("c1\t10\t.\tA\tG\t50\tPASS\tFS=abc;MQ=");
    VariantDatum d;
    d.type = variantTypeMask("A", "G", &d.nAlleles);
    std::vector<double> x;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parseVariantDatum(r.ev, d, &names, x, contigs, &ignore, debug));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), debug >= 10 ? "Invalid FS=abc\n" : "");
    ASSERT_EQ(x.size(), 2u);
    EXPECT_TRUE(std::isnan(x[0]));
    EXPECT_TRUE(std::isnan(x[1]));
  }
}

TEST(Datum, ResizeAddsZerosMarkedMissing) {
  Datum d;
  d.x = {1.5};
  d.missing = {false};
  d.resize(3);
  EXPECT_EQ(d.x, (std::vector<double>{1.5, 0, 0}));
  EXPECT_EQ(d.missing, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(d.prior, 2.0);
  EXPECT_EQ(d.culprit, -1);
}

}  // namespace
