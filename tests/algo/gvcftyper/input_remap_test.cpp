// One input record in a joint site's terms: the allele map, the samples'
// likelihoods over the merged alleles, their FORMAT values, the length
// checks, and the scores that decide which alleles a capped site keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/gvcftyper/gvcftyper.h"
#include "base/exception.h"

namespace {

// A parsed record line that owns its text.
struct Line {
  explicit Line(const std::string& text) : buf(text.begin(), text.end()) {
    buf.push_back('\0');
    EXPECT_EQ(ev.parse(buf.data()), 0);
  }
  std::vector<char> buf;
  VCFEvent ev;
};

// Tags of the record's ALT alleles, as the site merge would set them.
GVCFtyper::InputRecord tagged(const Line& line, const std::vector<int>& tags) {
  GVCFtyper::InputRecord r;
  r.set(&line.ev);
  EXPECT_EQ(r.alts.size(), tags.size());
  for (size_t i = 0; i < tags.size() && i < r.alts.size(); ++i) set_allele_tag(r.alts[i], tags[i]);
  return r;
}

std::vector<double> pl_likelihoods(std::initializer_list<int> pl) {
  std::vector<double> v;
  for (int p : pl) v.push_back(-0.1 * p);
  return v;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "genotype " << i;
}

const std::vector<std::string> kOne = {"S"};

TEST(InputRecordSet, SplitsAltsAndCodesSymbolicOnes) {
  struct Case {
    const char* alt;
    std::vector<std::string> alts;
  } cases[] = {
      {"G,<NON_REF>", {"G", "<NON_REF>"}},
      {".", {}},
      {"*,AT", {"*", "AT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt);
    Line line(std::string("chr1\t100\t.\tA\t") + c.alt + "\t.\t.\t.\tGT\t0/1");
    GVCFtyper::InputRecord r;
    r.set(&line.ev);
    EXPECT_EQ(r.ref.len, 1);
    ASSERT_EQ(r.alts.size(), c.alts.size());
    for (size_t i = 0; i < c.alts.size(); ++i) EXPECT_EQ(r.alts[i].toString(), c.alts[i]);
  }
}

TEST(RemapInputRecord, FillsMissingAllelesFromNonRefOrRef) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<int> tags;
    int merged;  // merged ALT count
    std::vector<double> likelihoods;
    int ploidy;
    std::vector<std::string> ad;  // FORMAT AD written by addInputFormat
    std::string dp;
    std::string minDp;  // "" when not passed through
  } cases[] = {
      {"reference block into G,T", "chr1\t1001\t.\tA\t<NON_REF>\t.\t.\tEND=1010\tGT:DP:GQ:MIN_DP:PL\t0/0:12:30:10:0,30,300",
       {0}, 2, pl_likelihoods({0, 30, 300, 30, 300, 300}), 2, {"10", "0", "0"}, "10", "10"},
      {"no <NON_REF>: REF stands in", "chr1\t1001\t.\tA\tG\t.\t.\t.\tGT:AD:DP:PL\t0/1:4,3:7:0,10,100", {1}, 2,
       pl_likelihoods({0, 10, 100, 0, 10, 0}), 2, {"4", "3", "4"}, "7", ""},
      {"haploid sample", "chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tGT:DP:PL\t1:6:50,0,40", {1, 0}, 2,
       pl_likelihoods({50, 0, 40}), 1, {"6", "0", "0"}, "6", ""},
      {"second ALT maps through the map", "chr1\t1001\t.\tA\tT,G,<NON_REF>\t.\t.\t.\tGT:PL\t1/2:90,60,80,20,0,30,90,70,40,99",
       {2, 1, 0}, 2, pl_likelihoods({90, 20, 30, 60, 0, 80}), 2, {"0", "0", "0"}, "0", ""},
      {"triploid", "chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tGT:PL\t0/0/1:0,5,10,15,20,25,30,35,40,45", {1, 0}, 1,
       pl_likelihoods({0, 5, 10, 15}), 3, {"0", "0"}, "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.line);
    GVCFtyper::InputRecord r = tagged(line, c.tags);
    std::vector<int> map(c.merged + 1);
    std::vector<GenotypeLikelihoods> gls(1);
    std::vector<SampleFormat> formats(1);
    remapInputRecord(r, {0}, map, gls, formats, kOne);
    EXPECT_EQ(gls[0].ploidy, c.ploidy);
    expect_near_all(gls[0].likelihoods, c.likelihoods);

    std::vector<Allele> alts;
    const char* bases[] = {"G", "T", "C"};
    for (int k = 0; k < c.merged; ++k) alts.emplace_back(bases[k], 1, 0);
    VCFRecord rec;
    int dp = addInputFormat(rec, kOne, {0}, alts, gls, formats, map, {});
    EXPECT_EQ(std::to_string(dp), c.dp);
    EXPECT_EQ(rec.format["S"]["AD"], c.ad);
    EXPECT_EQ(rec.format["S"]["DP"], std::vector<std::string>{c.dp});
    if (c.minDp.empty())
      EXPECT_EQ(rec.format["S"].count("MIN_DP"), 0u);
    else
      EXPECT_EQ(rec.format["S"]["MIN_DP"], std::vector<std::string>{c.minDp});
    EXPECT_EQ(rec.format["S"].count("GQ"), 0u);
  }
}

TEST(RemapInputRecord, MatchesFormatKeysWhole) {
  // "P" and "G" are not PL and GT: the sample has no likelihoods. A key
  // that only starts like one is passed through as it stands.
  Line line("chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tG:P:D\t0/1:0,10,100,20,110,120:9");
  GVCFtyper::InputRecord r = tagged(line, {1, 0});
  std::vector<int> map(2);
  std::vector<GenotypeLikelihoods> gls(1);
  std::vector<SampleFormat> formats(1);
  remapInputRecord(r, {0}, map, gls, formats, kOne);
  EXPECT_TRUE(gls[0].likelihoods.empty());
  EXPECT_EQ(formats[0].dp, 0);
  ASSERT_EQ(formats[0].passed.size(), 3u);
  EXPECT_EQ(formats[0].passed[0].first, "G");
  EXPECT_EQ(formats[0].passed[2].first, "D");
}

TEST(RemapInputRecord, ChoosesTheSpanningDeletionPerSample) {
  // A record that began before the site with two deletions over it: each
  // sample's "*" takes the deletion whose homozygous PL is the smaller.
  Line line("chr1\t1000\t.\tACGT\tA,AC,<NON_REF>\t.\t.\t.\tGT:PL\t1/1:30,20,0,40,50,60,70,80,90,99\t"
            "2/2:30,20,50,40,10,0,70,80,90,99");
  GVCFtyper::InputRecord r = tagged(line, {-1, -1, 0});
  std::vector<int> map(3);  // merged: G, *
  std::vector<GenotypeLikelihoods> gls(2);
  std::vector<SampleFormat> formats(2);
  const std::vector<std::string> two = {"S1", "S2"};
  remapInputRecord(r, {0, 1}, map, gls, formats, two);
  ASSERT_EQ(gls[0].likelihoods.size(), 6u);
  ASSERT_EQ(gls[1].likelihoods.size(), 6u);
  // (*,*) is merged genotype 5: S1 reads input (1,1), S2 input (2,2).
  EXPECT_NEAR(gls[0].likelihoods[5], 0.0, 1e-9);
  EXPECT_NEAR(gls[1].likelihoods[5], 0.0, 1e-9);
  // (0,*): S1 input (0,1) = 20, S2 input (0,2) = 40.
  EXPECT_NEAR(gls[0].likelihoods[3], -2.0, 1e-9);
  EXPECT_NEAR(gls[1].likelihoods[3], -4.0, 1e-9);
}

TEST(RemapInputRecord, RejectsValuesOfTheWrongLength) {
  struct Case {
    const char* format;
    const char* value;
    const char* message;
  } cases[] = {
      {"GT:PL", "0/1:0,10,100,20", "Error: Inconsistent PL length at chr1:1001 for sample S\n"},
      {"GT:AD:PL", "0/1:3,4:0,10,100,20,30,40", "Error: Inconsistent AD length at chr1:1001 for sample S\n"},
      {"GT:SAC:PL", "0/1:1,2,3:0,10,100,20,30,40", "Error: Inconsistent SAC length at chr1:1001 for sample S\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Line line(std::string("chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\t") + c.format + "\t" + c.value);
    GVCFtyper::InputRecord r = tagged(line, {1, 0});
    std::vector<int> map(2);
    std::vector<GenotypeLikelihoods> gls(1);
    std::vector<SampleFormat> formats(1);
    try {
      remapInputRecord(r, {0}, map, gls, formats, kOne);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ScoreInputAlleles, ScoresTheAllelesOfTheBestNonReferenceGenotype) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<int> tags;
    int merged;
    std::vector<int> scores;
  } cases[] = {
      {"het call scores its ALT", "chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tGT:PL\t0/1:50,0,100,60,110,120", {2, 0}, 3,
       {0, 0, -50, 0}},
      {"<NON_REF> stands for the first uncovered allele", "chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tGT:PL\t0/0:30,40,50,0,60,70",
       {2, 0}, 3, {0, -30, 0, 0}},
      {"reference call scores nothing", "chr1\t1001\t.\tA\tG,<NON_REF>\t.\t.\t.\tGT:PL\t0/0:0,30,300,30,300,300", {1, 0},
       2, {0, 0, 0}},
      {"a spanning deletion scores the last allele", "chr1\t1000\t.\tAC\tA,<NON_REF>\t.\t.\t.\tGT:PL\t0/1:40,0,90,50,95,99",
       {-1, 0}, 2, {0, 0, -40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line(c.line);
    GVCFtyper::InputRecord r = tagged(line, c.tags);
    std::vector<int> scores(c.merged + 1, 0), scratch;
    scoreInputAlleles(r, {0}, scores, scratch, kOne);
    EXPECT_EQ(scores, c.scores);
  }
}

TEST(ParseLists, ReadsGenotypesAndIntegerLists) {
  std::vector<int> v;
  parseGenotypeAlleles("0/1", 3, v);
  EXPECT_EQ(v, (std::vector<int>{0, 1}));
  parseGenotypeAlleles("1|2|.", 5, v);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 0}));
  parseGenotypeAlleles(".", 1, v);
  EXPECT_TRUE(v.empty());
  parseIntList("3,0,12", 6, v);
  EXPECT_EQ(v, (std::vector<int>{3, 0, 12}));
  parseIntList(".", 1, v);
  EXPECT_TRUE(v.empty());
}

}  // namespace
