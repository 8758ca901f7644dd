/*
 * Checks depth, root-mean-square mapping quality and quality-over-depth annotations by comparing
 * the INFO text of a record with one expected string. The first test feeds reads as a pileup, as
 * clips with a flat likelihood array, or both; the second starts from a record that already
 * carries merged raw values; the third covers the header lines. Reads, lists and arrays belong to
 * the test body and reach the annotator as raw pointers in the site context, so they must stay
 * alive and in place until annotate returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotator_test_util.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "vcf/vcf_header.h"

namespace {

std::unique_ptr<Read> covering_read(uint8_t mapq, Locus pos = 90, Locus end = 150) {
  auto r = std::make_unique<Read>();
  r->pos = pos;
  r->end = end;
  r->mapq = mapq;
  return r;
}

struct ClipRow {
  uint8_t mapq;
  std::vector<double> row;
};

// Both marks are NaN, so comparing values cannot tell them apart; the sign bit alone carries the
// meaning. The entropy tests give the two signs the opposite roles.
const double kOut = std::numeric_limits<double>::quiet_NaN();  // sign clear: not at the site
const double kIn = -std::numeric_limits<double>::quiet_NaN();  // sign set: counted, no allele

}  // namespace

TEST(CoverageAnnotator, PileupAndLikelihoodWays) {
  struct Case {
    const char* name;
    std::string ref;
    std::vector<std::string> alts;
    std::vector<std::pair<uint8_t, bool>> pileup;  // mapq, adapter read ending before the site
    bool clips;
    // In the marked rows MAPQ 50 is not at the site, so DP is 5 while UDP is 6. MAPQ 255 adds to
    // depth but not to the mean: sqrt((400 + 900 + 1600 + 3600) / 4) = 40.31. The 0.2 gap backs no
    // allele, which leaves 400 for REF and 900 for ALT in AS_RAW_MQ.
    std::vector<ClipRow> rows;
    // AD supplies the depth under QD: 10 + 5 reads give 50 / 15 = 3.33. For the insertion, four
    // counts of 5 give 50 / 20 = 2.50, which AS_QD keeps and QD halves to 1.25.
    std::vector<std::vector<std::string>> ad;  // per het sample
    int gvcf;
    std::string expected;
  } cases[] = {
      {"pileup with MAPQ 255", "A", {"G"}, {{60, false}, {255, false}, {0, false}}, false, {}, {{"10", "5"}}, 0,
       "DP=3;UDP=3;MQ=42.43;QD=3.33;AS_MQ=0.00;AS_QD=3.33"},
      {"adapter-only pileup", "A", {"G"}, {{60, true}, {30, true}}, false, {}, {{"10", "5"}}, 0, "AS_QD=3.33"},
      {"empty clip list, AD 10,1 in the fallback", "A", {"G"}, {}, true, {}, {{"10", "1"}}, 0,
       "DP=0;UDP=0;MQ=0.00;QD=4.55;AS_MQ=0.00"},
      {"clips with marks and a small gap", "A", {"G"}, {}, true,
       {{20, {0, -5}}, {30, {-5, 0}}, {40, {0, -0.2}}, {50, {kOut, 0}}, {60, {kIn, 0}}, {255, {-5, 0}}},
       {{"3", "2"}}, 0, "DP=5;UDP=6;MQ=40.31;QD=10.00;AS_MQ=21.21;AS_QD=10.00"},
      {"clips in gVCF mode", "A", {"G"}, {}, true,
       {{20, {0, -5}}, {30, {-5, 0}}, {40, {0, -0.2}}, {50, {kOut, 0}}, {60, {kIn, 0}}, {255, {-5, 0}}},
       {{"3", "2"}}, 1, "DP=5;UDP=6;RAW_MQ=6500.00;QD=10.00;AS_RAW_MQ=400.000|900.000"},
      {"six-base insertion halves QD", "A", {"ACCCCCC"}, {{60, false}}, true, {}, {{"5", "5"}, {"5", "5"}}, 0,
       "DP=1;UDP=1;MQ=60.00;QD=1.25;AS_MQ=0.00;AS_QD=2.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = annotator_for("DP", true, c.gvcf);
    AnnotSite site(c.ref, c.alts, c.ad.size());
    // A log10 value of -5 is 50 on the phred scale, the numerator of the QD values above.
    site.ac.log10PosteriorAC0 = -5;
    VCFRecord rec;
    for (size_t s = 0; s < c.ad.size(); ++s) {
      site.call(s, {1, 1});
      for (const auto& v : c.ad[s]) rec.format[site.samples[s]]["AD"].push_back(v);
    }
    std::vector<std::unique_ptr<Read>> reads;
    std::list<Read*> pileup;
    for (auto [mq, adapter] : c.pileup) {
      reads.push_back(covering_read(mq));
      if (adapter) {  // forward read of a 5-base fragment starting at 90
        reads.back()->flag = 0x1 | 0x20;
        reads.back()->isize = 5;
        reads.back()->mpos = 92;
      }
      // The list keeps raw pointers while `reads` owns the objects; growing that vector moves the
      // owners, not the reads.
      pileup.push_back(reads.back().get());
    }
    if (!c.pileup.empty()) site.ctx.pileup = &pileup;
    std::vector<ReadClip> clips(c.rows.size());
    std::vector<double> lk;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      reads.push_back(covering_read(c.rows[i].mapq));
      clips[i].read = reads.back().get();
      lk.insert(lk.end(), c.rows[i].row.begin(), c.rows[i].row.end());
    }
    // With `clips` set and no rows, the annotator gets an empty list, which differs from a null
    // pointer. lk.data() is taken after the last insert because growth would invalidate it.
    if (c.clips) {
      site.ctx.readClips = &clips;
      site.ctx.readLikelihoods = lk.data();
    }
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}

TEST(CoverageAnnotator, JointRecordsRecombineRawMappingQuality) {
  struct Case {
    const char* name;
    bool hasMq;
    std::string expected;
  } cases[] = {
      {"MQ from RAW_MQ less hom-ref MIN_DP", false, "DP=10;MQ=77.46;QD=8.33"},
      {"existing MQ kept", true, "DP=10;MQ=55.00;QD=8.33"},
  };
  auto a = annotator_for("DP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", {"G"}, 2);
    site.call(0, {2, 0});
    site.call(1, {1, 1});
    VCFRecord rec;
    rec.info["DP"] = {"10"};
    // The hom-ref sample's MIN_DP of 4 comes off the depth of 10 before the division: sqrt(36000 /
    // 6) = 77.46.
    rec.info["RAW_MQ"] = {"36000.00"};
    rec.info["AS_RAW_MQ"] = {"100.000|200.000"};
    if (c.hasMq) rec.info["MQ"] = {"55.00"};
    rec.format["s1"]["MIN_DP"] = {"4"};
    rec.format["s2"]["DP"] = {"6"};
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
    // MIN_DP is consumed: it must be gone from the sample even when the existing MQ is kept.
    EXPECT_EQ(rec.format["s1"].count("MIN_DP"), 0u);
  }
}

TEST(CoverageAnnotator, HeaderSwapsFollowTheOutputMode) {
  expect_header_swaps("DP", {
      {1, {"DP", "MQ", "AS_MQ"}, {}, {"DP", "RAW_MQ", "AS_RAW_MQ"}, {"MIN_DP"}},
      {0, {"DP", "RAW_MQ", "AS_RAW_MQ"}, {"MIN_DP"}, {"DP", "MQ", "AS_MQ", "QD"}, {}},
  });
}
