/*
 * Feeds five site-level annotators hand-built sites and compares the INFO text they write with
 * exact strings. Each test walks a case table: AnnotSite supplies REF, ALTs and samples, the case
 * adds its calls, pileup, clips or window, annotate() fills a fresh VCFRecord and info_text()
 * renders it. An empty expected string means nothing is written. One annotator serves all cases of
 * a table, so it must carry nothing over from one site to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotator_test_util.h"
#include "reads/read.h"
#include "reads/read_clip.h"

TEST(AlleleCountAnnotator, CountsCalledAllelesAndMleFrequencies) {
  struct Case {
    const char* name;
    std::vector<std::string> alts;
    // Allele counts with REF first and a slot for every ALT, dropped ones included. {0,1,0,1} and
    // {1,0,0,1} add up to AN 4, with 1 for G and 2 for T, hence AF 0.25,0.5.
    std::vector<std::vector<int>> calls;  // per sample; empty = no data
    // MLEAF is MLEAC over AN capped at 1: 3 over 2 gives 1, while MLEAC itself stays 3.
    std::vector<int> mle;
    std::string expected;
  } cases[] = {
      {"het biallelic", {"G"}, {{1, 1}}, {1}, "AN=2;AC=1;AF=0.5;MLEAC=1;MLEAF=0.5"},
      {"mle above AN", {"G"}, {{1, 1}}, {3}, "AN=2;AC=1;AF=0.5;MLEAC=3;MLEAF=1"},
      {"sample without data", {"G"}, {{0, 2}, {}}, {2}, "AN=2;AC=2;AF=1;MLEAC=2;MLEAF=1"},
      {"dropped alt skipped", {"G", "", "T"}, {{0, 1, 0, 1}, {1, 0, 0, 1}}, {1, 0, 2},
       "AN=4;AC=1,2;AF=0.25,0.5;MLEAC=1,2;MLEAF=0.25,0.5"},
      {"thirds", {"G"}, {{2, 0}, {1, 1}, {2, 0}}, {1}, "AN=6;AC=1;AF=0.167;MLEAC=1;MLEAF=0.167"},
      {"no data at all", {"G"}, {{}}, {0}, ""},
      {"no alts", {}, {{2}}, {}, ""},
  };
  auto a = annotator_for("AN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", c.alts, c.calls.size());
    for (size_t s = 0; s < c.calls.size(); ++s)
      if (!c.calls[s].empty()) site.call(s, c.calls[s]);
    site.ac.mleCounts = c.mle;
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}

TEST(GQStatAnnotator, NoCallsAndGqMoments) {
  struct Case {
    const char* name;
    size_t samples, empty;
    // NAN stands for a moment that does not exist; its key is then left out of the text.
    double mean, sd;
    std::string expected;
  } cases[] = {
      {"3 of 10 empty", 10, 3, 30, 4.5, "NCC=3;GQ_MEAN=30.00;GQ_STDDEV=4.50"},
      {"single GQ", 2, 1, 99, NAN, "NCC=1;GQ_MEAN=99.00"},
      {"all called, no GQ", 2, 0, NAN, NAN, "NCC=0"},
  };
  auto a = annotator_for("NCC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", {"C"}, c.samples);
    for (size_t s = c.empty; s < c.samples; ++s) site.call(s, {1, 1});
    site.ctx.gqMean = c.mean;
    site.ctx.gqStddev = c.sd;
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
  // NCC alone still written
  auto only = annotator_for("NCC");
  only->infoIds = {"NCC"};
  AnnotSite site("A", {"C"}, 10);
  for (size_t s = 3; s < 10; ++s) site.call(s, {1, 1});
  VCFRecord rec;
  only->annotate(rec, site.ctx);
  EXPECT_EQ(info_text(rec, *only), "NCC=3");
}

namespace {

// The end is exclusive: a read with end 99 does not cover position 99.
std::unique_ptr<Read> make_read(Locus pos, Locus end, uint8_t mapq) {
  auto r = std::make_unique<Read>();
  r->pos = pos;
  r->end = end;
  r->mapq = mapq;
  return r;
}

}  // namespace

TEST(MQZeroAnnotator, PileupAndClipPaths) {
  auto a = annotator_for("MQ0");
  std::vector<std::unique_ptr<Read>> reads;
  reads.push_back(make_read(50, 99, 0));    // ends right before the site: out
  reads.push_back(make_read(60, 150, 0));   // covers: counts
  reads.push_back(make_read(90, 150, 20));  // covers
  reads.push_back(make_read(99, 140, 0));   // starts at the site
  reads.push_back(make_read(100, 160, 0));  // starts after: walk stops
  // a short fragment whose forward read runs into adapter before the site
  reads.push_back(make_read(95, 150, 0));
  reads.back()->flag = 0x1 | 0x20;
  // Three bases from 95 end the fragment at 97, so its base at the site is adapter. Counting this
  // read would make MQ0 3.
  reads.back()->isize = 3;
  reads.back()->mpos = 95;
  std::list<Read*> pileup;
  for (auto& r : reads) pileup.push_back(r.get());
  // The walk stops at the first read starting after the site, so the read at 95, pushed last, must
  // be moved ahead of the one at 100 to be examined at all.
  pileup.sort([](Read* x, Read* y) { return x->pos < y->pos; });

  const double markOut = std::numeric_limits<double>::quiet_NaN();
  const double markIn = -std::numeric_limits<double>::quiet_NaN();
  // NaNs cannot be told apart by comparison, only by sign bit, so the marks are checked before any
  // case relies on them.
  ASSERT_FALSE(std::signbit(markOut));
  ASSERT_TRUE(std::signbit(markIn));
  struct Case {
    const char* name;
    std::string ref;
    std::vector<std::string> alts;
    bool withPileup, withClips;
    std::string expected;
  } cases[] = {
      {"snp from the pileup", "A", {"G"}, true, false, "MQ0=2"},
      {"no alt from the pileup", "A", {}, true, false, "MQ0=2"},
      {"mnp takes the clip path", "AC", {"GT"}, true, true, "MQ0=2"},
      {"mnp without clips", "AC", {"GT"}, true, false, ""},
      {"indel from the clips", "A", {"AT"}, false, true, "MQ0=2"},
  };
  std::vector<ReadClip> clips(4);
  // Rows 0, 1 and 3 have MAPQ 0, but row 3 is marked out, which leaves 2.
  uint8_t mq[] = {0, 0, 30, 0};
  std::vector<std::unique_ptr<Read>> clipReads;
  for (size_t i = 0; i < clips.size(); ++i) {
    clipReads.push_back(make_read(0, 1, mq[i]));
    clips[i].read = clipReads.back().get();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site(c.ref, c.alts);
    const size_t cols = c.alts.size() + 1;
    // rows: counted, marked with the sign set (counted), counted, sign clear (not counted)
    std::vector<double> lk(clips.size() * cols, -1.0);
    // A row's mark sits in its first column, the REF one.
    lk[1 * cols] = markIn;
    lk[3 * cols] = markOut;
    if (c.withPileup) site.ctx.pileup = &pileup;
    if (c.withClips) {
      site.ctx.readClips = &clips;
      site.ctx.readLikelihoods = lk.data();
    }
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}

TEST(GCContentAnnotator, CountsUpperCaseBasesOfTheWindow) {
  struct Case {
    // Only upper-case A, C, G and T form the denominator: GGGCAt has 4 of 5, giving 80.00. With
    // none at all the result is 0.00, not a division by zero.
    std::string window, expected;
  } cases[] = {{"ACGTNN", "GC=50.00"}, {"ATTANA", "GC=0.00"}, {"GGGCAt", "GC=80.00"}, {"acgt", "GC=0.00"}};
  auto a = annotator_for("GC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    AnnotSite site("A", {"G"});
    site.setWindow(c.window, 97);
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}

TEST(TandemRepeatAnnotator, UnitAndCountsAtTheEdges) {
  struct Case {
    const char* name;
    std::string ref;
    std::vector<std::string> alts;
    std::string after;  // reference after the anchor base
    // RPA lists the copies for REF, then for each retained ALT. CACAT holds CA twice and the
    // insertion adds two, giving 2,4. A count of 0 on either side, or a SNP among the ALTs,
    // suppresses all three keys.
    std::string expected;
  } cases[] = {
      {"insertion of CACA", "A", {"ACACA"}, "CACAT", "RPA=2,4;RU=CA;STR"},
      {"deletion of CAG", "ACAG", {"A"}, "CAGCAGT", "RPA=2,1;RU=CAG;STR"},
      {"deletion, count 0", "ACAG", {"A"}, "CAGT", ""},
      {"snp and indel", "A", {"G", "AT"}, "TTG", ""},
      {"refCount 0", "A", {"AT"}, "GC", ""},
      {"two insertions", "A", {"AT", "ATT"}, "TTG", "RPA=2,3,4;RU=T;STR"},
      {"dropped alt skipped", "A", {"AT", "", "ATT"}, "TTG", "RPA=2,3,4;RU=T;STR"},
      {"no retained alt", "A", {""}, "TTG", ""},
      {"window ends in the repeat", "A", {"AT"}, "TT", "RPA=2,3;RU=T;STR"},
      {"unit once in the reference", "AGT", {"A"}, "GTC", ""},
  };
  auto a = annotator_for("RU");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site(c.ref, c.alts);
    // Only the anchor base of REF is taken, because the text after it already holds the bases a
    // deletion removes; the whole of ACAG would count CAG once too often.
    site.setWindow("G" + c.ref.substr(0, 1) + c.after, site.ctx.pos - 1);
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}
