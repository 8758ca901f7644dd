/*
 * Checks rank-sum annotations by building reads that place a chosen base at a site, running the
 * annotator and comparing the text it writes. SiteRead describes a read, sam_of turns the
 * descriptions into SAM text, and ClipSet parses it and pairs the reads with allele likelihoods.
 * The evidence comes from likelihoods over clips, from a pileup, or, with neither, from histograms
 * already in the record. The site context holds plain pointers, so the owning objects must live
 * until annotate has returned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotator_test_util.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "support/sam_reads.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One read of `len` bases, all of quality 30 but `q`, which has quality bq
// and base `base`; the read starts so that offset q lies at the site (99).
struct SiteRead {
  int q;
  int bq;
  int mapq;
  std::vector<double> row;  // likelihoods, REF first (likelihood way)
  char base = 'A';
  int clipped = 0;  // read bases outside the clip
  std::string cigar = "";
  int len = 10;
};

std::string sam_of(const std::vector<SiteRead>& reads) {
  std::string text = "@SQ\tSN:chr1\tLN:1000\n";
  for (size_t i = 0; i < reads.size(); ++i) {
    const SiteRead& r = reads[i];
    // '?' is quality 30 in SAM text (63 - 33). POS counts from 1, so 100 - q puts offset q at
    // position 99 counted from 0: q = 4 gives POS 96, that is 95, and 95 + 4 = 99.
    std::string seq(static_cast<size_t>(r.len), 'C'), qual(static_cast<size_t>(r.len), '?');
    seq[static_cast<size_t>(r.q)] = r.base;
    qual[static_cast<size_t>(r.q)] = static_cast<char>(r.bq + 33);
    std::string cigar = r.cigar.empty() ? std::to_string(r.len) + "M" : r.cigar;
    text += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(100 - r.q) + "\t" + std::to_string(r.mapq) +
            "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\n";
  }
  return text;
}

// Clips with their likelihood rows over the given reads.
struct ClipSet {
  samtext::SamReads sam;
  std::vector<ReadClip> clips;
  // All rows end to end, in clip order: with four alleles the values of read i start at 4 * i, so
  // a row needs one value per allele of the site, a dropped ALT included.
  std::vector<double> lk;
  explicit ClipSet(const std::vector<SiteRead>& reads) : sam(sam_of(reads)) {
    for (size_t i = 0; i < reads.size(); ++i) {
      ReadClip c;
      c.read = sam.reads[i].get();
      c.soff = 0;
      c.eoff = reads[i].len - reads[i].clipped;
      clips.push_back(c);
      lk.insert(lk.end(), reads[i].row.begin(), reads[i].row.end());
    }
  }
  void attach(AnnotationContext& ctx) {
    ctx.readClips = &clips;
    ctx.readLikelihoods = lk.data();
  }
};

}  // namespace

// The groups each read joins, site values and per-ALT values, with a dropped
// ALT between two retained ones.
TEST(RankSumAnnotator, LikelihoodWayGroupsReadsByTheirBestAllele) {
  const std::vector<double> REF = {0, -5, -5, -5}, G = {-5, 0, -5, -5}, C = {-5, -5, -5, 0};
  // Seven reads join a group. The distance to the nearer end is taken over the whole read, not the
  // clip: REF gives 2, 2 and 4, G gives 3 and 4, C gives 1 and 1, so ReadPosEndDist is 17 / 7 =
  // 2.429.
  const std::vector<SiteRead> reads = {
      {2, 20, 20, REF}, {7, 25, 30, REF, 'A', 0}, {4, 30, 40, REF, 'A', 1},
      {3, 35, 50, G, 'G', 2}, {5, 38, 60, G, 'G', 3},
      {1, 10, 10, C, 'C', 1}, {8, 28, 35, C, 'C', 4},
      {4, 40, 60, {-5, -5, 0, -5}},  // the dropped ALT wins: no group
      {4, 40, 60, {0, -0.2, -5, -5}},  // a gap of 0.2 decides nothing
      {4, 40, 255, G},                 // mapping quality unknown
      {4, 40, 0, G},
      {4, 40, 60, {kNaN, 0, -5, -5}},
  };
  struct Case {
    const char* name;
    int gvcf;
    // Both G base qualities (35, 38) lie above those of REF (20, 25, 30), the highest of 10
    // possible placings; half of 1/10 as the tail gives the normal score 1.645. The raw form lists
    // value,count pairs per allele, REF first, without the dropped ALT.
    std::string expected;
  } cases[] = {
      {"VCF", 0,
       "BaseQRankSum=0.652;ClippingRankSum=1.902;MQRankSum=0.652;ReadPosRankSum=-0.566;ReadPosEndDist=2.429;"
       "NBQ=29.727;AS_BaseQRankSum=1.645,-0.524;AS_MQRankSum=1.645,-0.524;AS_ReadPosRankSum=0.842,-1.645"},
      {"gVCF", 1,
       "BaseQRankSum=0.652;ClippingRankSum=1.902;MQRankSum=0.652;ReadPosRankSum=-0.566;ReadPosEndDist=2.429;"
       "NBQ=29.727;AS_RAW_BaseQRankSum=20,1,25,1,30,1|35,1,38,1|10,1,28,1;"
       "AS_RAW_MQRankSum=20,1,30,1,40,1|50,1,60,1|10,1,35,1;AS_RAW_ReadPosRankSum=2,2,4,1|3,1,4,1|1,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", {"G", "", "C"});
    ClipSet set(reads);
    set.attach(site.ctx);
    auto a = annotator_for("BaseQRankSum", true, c.gvcf);
    VCFHeader header;
    a->addHeaderLines(header);
    EXPECT_EQ(annotated_info(*a, site.ctx), c.expected);
  }
}

// Which base of a read stands at the site, and the neighbourhood around it.
TEST(RankSumAnnotator, ReadPositionOfTheSite) {
  const std::vector<double> ALT = {-5, 0};
  struct Case {
    const char* name;
    SiteRead read;
    // ReadPosEndDist is the smaller of q and len - 1 - q, so offsets 4 and 5 of 10 both give 4.
    // NBQ averages the bases up to five places either side, the site included: at offset 2 of 20,
    // (7 * 30 + 14) / 8 = 28.
    std::string expected;
  } cases[] = {
      {"offset 4 of 10", {4, 10, 60, ALT, 'G'}, "ReadPosEndDist=4.000;NBQ=28.000"},
      {"offset 5 of 10", {5, 10, 60, ALT, 'G'}, "ReadPosEndDist=4.000;NBQ=28.000"},
      {"offset 2 of 20: neighbours 0..7", {2, 14, 60, ALT, 'G', 0, "", 20}, "ReadPosEndDist=2.000;NBQ=28.000"},
      // 4M2D6M from 95: the site lies in the deletion; offset 4 is the base after it
      {"deletion over the site", {4, 10, 60, ALT, 'G', 0, "4M2D6M"}, "ReadPosEndDist=4.000;NBQ=28.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", {"G"});
    ClipSet set({c.read});
    set.attach(site.ctx);
    auto a = annotator_for("BaseQRankSum", true, 1);
    a->infoIds = {"ReadPosEndDist", "NBQ", "AS_RAW_BaseQRankSum"};
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    // the base at the site is the one of quality bq
    EXPECT_EQ(info_text(rec, *a), c.expected + ";AS_RAW_BaseQRankSum=|" + std::to_string(c.read.bq) + ",1");
  }
}

TEST(RankSumAnnotator, PileupWayUsesSingleBaseAllelesOnly) {
  const std::vector<SiteRead> reads = {
      {6, 25, 30, {}, 'A'}, {4, 38, 50, {}, 'G'}, {3, 35, 40, {}, 'G'}, {2, 20, 20, {}, 'A'},
      {2, 35, 60, {}, 'T'},   // neither allele
      {2, 5, 60, {}, 'G'},    // base quality below 6
      {2, 35, 0, {}, 'G'},    // mapping quality 0
      {2, 35, 255, {}, 'G'},  // unknown
  };
  struct Case {
    const char* name;
    std::string ref;
    std::vector<std::string> alts;
    // NBQ pools the neighbourhoods of the ALT reads alone: (308 + 275) / 19 = 30.684 for the SNP.
    // With the insertion no read counts as ALT, so NBQ and the rank sums are absent and the
    // distance is (3 + 2) / 2.
    std::string expected;
  } cases[] = {
      {"SNP", "A", {"G"},
       "BaseQRankSum=1.383;MQRankSum=1.383;ReadPosRankSum=0.967;ReadPosEndDist=3.000;NBQ=30.684"},
      {"insertion: no ALT reads", "A", {"AT"}, "ReadPosEndDist=2.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site(c.ref, c.alts);
    samtext::SamReads sam(sam_of(reads));
    std::list<Read*> pileup;
    for (auto& r : sam.reads) pileup.push_back(r.get());
    pileup.sort([](Read* x, Read* y) { return x->pos < y->pos; });
    site.ctx.pileup = &pileup;
    auto a = annotator_for("BaseQRankSum");
    EXPECT_EQ(annotated_info(*a, site.ctx), c.expected);
  }
}

TEST(RankSumAnnotator, JointRecordsRecombineTheHistograms) {
  struct Case {
    const char* name;
    std::vector<std::string> alts;
    std::string expected;
  } cases[] = {
      {"dropped ALT skipped", {"G", "", "C"},
       "BaseQRankSum=1.500;ReadPosEndDist=3.000;NBQ=30.000;AS_BaseQRankSum=nan,nan;AS_MQRankSum=1.383,-0.674;"
       "AS_ReadPosRankSum=nan,nan"},
      {"reference-only site loses its inputs", {}, "NBQ=30.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", c.alts);
    VCFRecord rec;
    rec.info["BaseQRankSum"] = {"1.500"};
    rec.info["ReadPosEndDist"] = {"3.000"};
    rec.info["NBQ"] = {"30.000"};
    // The fields stand for REF and each ALT, the dropped one included, so 99,2 is skipped. G (50,
    // 60) against REF (20, 30) gives 1.383 and C (10, 25) gives -0.674; the other two AS_ results
    // have no histogram here and come out as nan.
    rec.info["AS_RAW_MQRankSum"] = {"20,1,30,1|50,1,60,1|99,2|10,1,25,1"};
    auto a = annotator_for("BaseQRankSum");
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}

TEST(RankSumAnnotator, HeaderSwapsFollowTheOutputMode) {
  const std::set<std::string> finished = {"BaseQRankSum", "AS_BaseQRankSum", "AS_MQRankSum", "AS_ReadPosRankSum"};
  const std::set<std::string> raw = {"BaseQRankSum", "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum",
                                     "AS_RAW_ReadPosRankSum"};
  // BaseQRankSum stands in both sets because either mode writes it; the three AS_ names are the
  // ones that change.
  expect_header_swaps("BaseQRankSum", {{1, finished, {}, raw, {}}, {0, raw, {}, finished, {}}});
}
