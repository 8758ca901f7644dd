/*
 * Checks the germline filter: reading the tumour's segment table, weighing a germline origin
 * against a somatic one, and writing the GERMQ annotation. A segment gives the minor allele
 * fraction expected at a position, and 0.5 is used where no segment applies. That fraction then
 * feeds the heterozygous explanation in predict. An empty prediction means the filter has no
 * opinion; otherwise the ALTs of a record share one answer.
 */
#include "algo/tnfilter/germline_filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"
#include "support/process.h"

namespace {

using tnf::line;
using tnf::parse;

const char* kHead = "#<METADATA>SAMPLE=TUMOR\ncontig\tstart\tend\tminor_allele_fraction\n";

// Built once and kept until the program ends, so the pointer given to the filters stays valid in
// every test. It is marked shared before the first filter can score with it.
SomaticClustering& shared_model() {
  static SomaticClustering m = [] {
    SomaticClustering model(1e6);
    model.setShared(true);
    return model;
  }();
  return m;
}

// Ownership moves from the base pointer to one of the concrete type, which lets the tests reach
// segments and minorAlleleFraction.
std::unique_ptr<GermlineTNFilter> make(const TNFilterParams& params = {}) {
  auto f = find_tn_filter_builder("germline")->create(params, {"TUMOR", "", &shared_model()}, "germline");
  return std::unique_ptr<GermlineTNFilter>(dynamic_cast<GermlineTNFilter*>(f.release()));
}

std::vector<double> predict(const TNFilter& f, const std::string& text) {
  auto l = parse(text);
  return f.predict(l->get(), {}, 0);
}

TEST(SegmentationTable, ReadsSegmentsAndRefusesBadTables) {
  TempDir dir;
  write_file(dir.file("ok"), std::string(kHead) + "chr1\t1\t100\t0.3\ncontig7\t1\t900\t0.1\nchr2\t51\t60\t0.2\textra\n");
  auto f = make({{"tumor_segments", dir.file("ok")}});
  // Only the column names are skipped: contig7's segment is read like any.
  ASSERT_EQ(f->segments.size(), 3u);
  // The name begins like the column header's contig, so a check for that prefix alone would lose
  // this segment.
  EXPECT_EQ(f->minorAlleleFraction("contig7", 0, 1), 0.1);
  EXPECT_EQ(f->minorAlleleFraction("chr1", 0, 1), 0.3);
  // Tables count from 1 with both ends included, while queries are half-open and count from 0.
  // Query 99 to 100 is base 100, the last of the segment; 100 to 101 is base 101 and falls back to
  // 0.5.
  EXPECT_EQ(f->minorAlleleFraction("chr1", 99, 100), 0.3);
  EXPECT_EQ(f->minorAlleleFraction("chr1", 100, 101), 0.5);
  EXPECT_EQ(f->minorAlleleFraction("chr1", 98, 110), 0.3);  // overlapping the end
  EXPECT_EQ(f->minorAlleleFraction("chr2", 49, 50), 0.5);
  // Base 51 is the first of this segment, and its extra fifth column did no harm.
  EXPECT_EQ(f->minorAlleleFraction("chr2", 50, 51), 0.2);
  EXPECT_EQ(f->minorAlleleFraction("chr3", 50, 51), 0.5);
  EXPECT_TRUE(make()->segments.empty());
  write_file(dir.file("headonly"), kHead);
  EXPECT_TRUE(make({{"tumor_segments", dir.file("headonly")}})->segments.empty());

  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the message's start
  };
  // Every text is written to the same file in turn, so the messages can name that path up front. A
  // start of 101 leaves 101 as the smallest legal end, which is why an end of 100 is refused with
  // that number.
  const Case cases[] = {
      {"data only", "chr1\t1\t100\t0.3\n", "GermlineTNFilter: Empty segmentation table file "},
      {"empty file", "", "GermlineTNFilter: Empty segmentation table file "},
      {"other sample", "#<METADATA>SAMPLE=OTHER\nchr1\t1\t100\t0.3\n",
       "GermlineTNFilter: sample name in segmentation table file " + dir.file("bad") +
           " does not match tumor sample name. Line 1 names sample 'OTHER', not the tumor sample 'TUMOR'"},
      {"empty line", std::string(kHead) + "chr1\t1\t100\t0.3\n\nchr1\t200\t300\t0.3\n",
       "GermlineTNFilter: Incomplete line in segmentation table file "},
      {"three fields", std::string(kHead) + "chr1\t1\t100\n",
       "GermlineTNFilter: Incomplete line in segmentation table file "},
      // Fields read whole, named with their file and line.
      {"bad start", std::string(kHead) + "chr1\tx\t100\t0.3\n", "GermlineTNFilter: " + dir.file("bad") + " line 3: start 'x'"},
      {"start with text", std::string(kHead) + "chr1\t5x\t100\t0.3\n",
       "GermlineTNFilter: " + dir.file("bad") + " line 3: start '5x'"},
      {"bad fraction", std::string(kHead) + "chr1\t1\t100\tabc\n",
       "GermlineTNFilter: " + dir.file("bad") + " line 3: minor_allele_fraction 'abc'"},
      {"negative fraction", std::string(kHead) + "chr1\t1\t100\t-0.5\n",
       "GermlineTNFilter: " + dir.file("bad") + " line 3: minor_allele_fraction '-0.5'"},
      // The minor allele is the less frequent one.
      {"major fraction", std::string(kHead) + "chr1\t1\t100\t0.7\n",
       "GermlineTNFilter: " + dir.file("bad") + " line 3: minor_allele_fraction '0.7' is not a number from 0 to 0.5"},
      {"start 0", std::string(kHead) + "chr1\t0\t100\t0.3\n", "GermlineTNFilter: " + dir.file("bad") + " line 3: start '0'"},
      {"start past end", std::string(kHead) + "chr1\t101\t100\t0.3\n",
       "GermlineTNFilter: " + dir.file("bad") + " line 3: end '100' is not an integer from 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("bad"), c.text);
    try {
      make({{"tumor_segments", dir.file("bad")}});
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // Only the start of the message is compared, since rfind from position 0 returns 0 for a
      // prefix alone.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(make({{"tumor_segments", dir.file("missing")}}), InvalidArgument);
}

TEST(GermlineFilter, WeighsGermlineAgainstSomaticExplanations) {
  auto f = make();
  // A heterozygous-looking allele at a common population frequency.
  const std::string het = line("C", "T", "TLOD=40;POPAF=0.3;NLOD=0.5", "AD:AF", "30,30:0.5");
  // POPAF is the negative log10 of the population frequency, so 0.3 means about 0.5 and the 6 used
  // below means one in a million.
  std::vector<double> p = predict(*f, het);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_GT(p[0], 0.5);
  // A rare allele at a low fraction is somatic.
  EXPECT_LT(predict(*f, line("C", "T", "TLOD=10;POPAF=6;NLOD=3", "AD:AF", "90,8:0.08"))[0], 0.01);
  // Normal evidence against the allele lowers the germline side.
  EXPECT_LT(predict(*f, line("C", "T", "TLOD=40;POPAF=0.3;NLOD=5", "AD:AF", "30,30:0.5"))[0], p[0]);

  // The ALT with the highest TLOD decides for the whole record. In the fourth line that is the
  // first ALT, whose POPAF of 0 means frequency 1, so both ALTs get 1.0 although the second is
  // rare. Missing TLOD, POPAF, AD or AF, a depth of 0 or a POPAF of 10.5 leaves no opinion. In the
  // last line, choosing the second ALT on the tie would give an empty list.
  const std::pair<std::string, std::vector<double>> fixed[] = {
      {line("C", "T", "TLOD=40", "AD:AF", "30,30:0.5"), {}},
      {line("C", "T", "TLOD=40;POPAF=10.5", "AD:AF", "30,30:0.5"), {}},
      {line("C", "T", "POPAF=0.3", "AD:AF", "30,30:0.5"), {}},
      {line("C", "T,G", "TLOD=40,3;POPAF=0,5", "AD:AF", "30,30,2:0.48,0.03"), {1.0, 1.0}},
      {line("C", "T", "TLOD=40;POPAF=0.3", "AD:AF", ".:0.5"), {}},
      {line("C", "T", "TLOD=40;POPAF=0.3", "AD:AF", "0,0:0.5"), {}},
      {line("C", "T", "TLOD=40;POPAF=0.3", "AD", "30,30"), {}},
      // Equal TLODs: the first ALT decides (the second would be too rare).
      {line("C", "T,G", "TLOD=5,5;POPAF=0,11", "AD:AF", "30,30,2:0.48,0.03"), {1.0, 1.0}},
  };
  for (const auto& [text, want] : fixed) EXPECT_EQ(predict(*f, text), want) << text;

  // A tumour fraction of 0.9 or more lets the hom-alt explanation count.
  const double homAlt = predict(*f, line("C", "T", "TLOD=60;POPAF=0.5", "AD:AF", "3,57:0.95"))[0];
  // The counts are the same as above and only AF differs, so the change in the result comes from
  // the 0.9 limit and not from the reads.
  const double noHomAlt = predict(*f, line("C", "T", "TLOD=60;POPAF=0.5", "AD:AF", "3,57:0.89"))[0];
  EXPECT_GT(homAlt, 0.9);
  EXPECT_LT(noHomAlt, homAlt);

  // Lists that do not fit the alleles end the run.
  for (const char* bad : {"TLOD=40;POPAF=0.3,1", "TLOD=40;POPAF=0.3;NLOD=1,2", "TLOD=40,2;POPAF=0.3"}) {
    EXPECT_THROW(predict(*f, line("C", "T", bad, "AD:AF", "30,30:0.5")), InvalidArgument) << bad;
  }
  EXPECT_THROW(predict(*f, line("C", "T", "TLOD=40;POPAF=0.3", "AD:AF", "30,30,1:0.5")), InvalidArgument);
  // AF has one value per ALT, without the reference that AD includes.
  EXPECT_THROW(predict(*f, line("C", "T", "TLOD=40;POPAF=0.3", "AD:AF", "30,30:0.5,0.1")), InvalidArgument);
}

TEST(GermlineFilter, SegmentsSetTheHeterozygousFraction) {
  TempDir dir;
  // A loss of heterozygosity (fraction 0) and a balanced segment.
  write_file(dir.file("seg"), std::string(kHead) + "chr1\t1\t100\t0\nchr1\t101\t200\t0.3\n");
  auto f = make({{"tumor_segments", dir.file("seg")}});
  auto plain = make();
  // Every read alt, or none, at a fraction of 0: the binomial's limits, not NaN.
  for (const char* ad : {"0,40:1.0", "40,0:0.0", "20,20:0.5"}) {
    SCOPED_TRACE(ad);
    std::vector<double> p = predict(*f, line("C", "T", "TLOD=40;POPAF=1", "AD:AF", ad, "", 50));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FALSE(std::isnan(p[0]));
    EXPECT_GE(p[0], 0.0);
    EXPECT_LE(p[0], 1.0);
  }
  // Half the reads alt fits a heterozygous germline allele at 0.5, not at LOH.
  const std::string half = line("C", "T", "TLOD=40;POPAF=1", "AD:AF", "20,20:0.5", "", 50);
  // Position 50 lies in the segment with fraction 0. The same record goes to both filters, so only
  // the segment can cause the difference.
  EXPECT_LT(predict(*f, half)[0], predict(*plain, half)[0]);
  // 30% alt fits the 0.3 segment better than the default 0.5.
  const std::string third = line("C", "T", "TLOD=40;POPAF=1", "AD:AF", "70,30:0.3", "", 150);
  // Position 150 lies in the second segment, and 30 of 100 reads matches its 0.3 exactly.
  EXPECT_GT(predict(*f, third)[0], predict(*plain, third)[0]);
}

TEST(GermlineFilter, WritesGermqWithTlodAndPopaf) {
  auto f = make();
  // The quality is -10 * log10(p), rounded and kept from 1 to 93: 0.5 gives 3.01 and so 3, 0.01
  // gives 20, 1e-10 would give 100 and is cut to 93, and 1 would give 0 and is raised to 1. No
  // probability at all reads as 93, the strongest case against germline.
  const std::pair<std::vector<double>, const char*> cases[] = {
      {{1e-10}, "93"}, {{0.5}, "3"}, {{0.9999999999}, "1"}, {{1.0}, "1"}, {{}, "93"}, {{0.01, 0.9}, "20"}};
  for (const auto& [probs, want] : cases) {
    // A POPAF of 11 is too rare for predict to give an opinion, yet the annotation is still
    // written.
    auto l = parse(line("C", "T", "TLOD=40;POPAF=11", "AD:AF", "30,30:0.5"));
    f->annotate(l->record(), probs, 0.1);
    ASSERT_EQ(l->record().info.count("GERMQ"), 1u) << want;
    EXPECT_EQ(l->record().info.at("GERMQ"), std::vector<std::string>{want});
  }
  // Either value alone is not enough; both must be present.
  for (const char* info : {"TLOD=40", "POPAF=1"}) {
    auto l = parse(line("C", "T", info, "AD:AF", "30,30:0.5"));
    f->annotate(l->record(), {0.5}, 0.1);
    EXPECT_EQ(l->record().info.count("GERMQ"), 0u) << info;
  }
}

}  // namespace
