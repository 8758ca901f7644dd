/*
 * Checks how variant records take features from their neighbours in a batch, how a record with two
 * ALTs is turned into its mirror image, and how tagged lines are ordered. The neighbourhood tests
 * build records directly, let addNeighborhoodFeatures write its results into the batch, and
 * compare one record with a table row. The mirroring tests start from VCF text instead: a line is
 * extracted into a record, encoded and mirrored in either order, and compared through same_values.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vmodel_test_util.h"

namespace {

using Record = DNAModelData::Record;

// Fields without a parameter are equal in all records made here, so their window means stay
// constant, such as the GQ mean of 99.
Record at(int pos, double qual = 30, double mq = 60) {
  Record r;
  r.pos = pos;
  r.QUAL = qual;
  r.MQ = mq;
  r.NBQ = 29.25;
  r.GQ = 99;
  r.ReadPosEndDist = 12;
  r.AD_diff_DP = 0.15;
  return r;
}

TEST(Neighborhood, PreviousAndNextLines) {
  struct Case {
    const char* name;
    std::vector<Record> batch;
    size_t k;
    double mqPrev, mqAfter, qualPrev, qualAfter, posDist, mqDiff;
  };
  // A missing neighbour puts -999 in place of the difference, still divided by the record's own
  // value: -999 / 50 for MQ 50. The means average both sides regardless, so a single neighbour 10
  // bases away gives (10 - 999) * 0.5. Differences are own value minus neighbour's.
  const double m = -999;
  const Case cases[] = {
      {"batch of one", {at(100, 40, 50)}, 0, m / 50, m / 50, m / 40, m / 40, m, m},
      {"first record", {at(100, 40, 50), at(110, 20, 60)}, 0, m / 50, -10.0 / 50, m / 40, 20.0 / 40, (10 + m) * 0.5,
       (m - 10) * 0.5},
      {"1000 bases apart are neighbours", {at(100, 40, 50), at(1100, 20, 60)}, 1, 10.0 / 60, m / 60, -20.0 / 20,
       m / 20, (1000 + m) * 0.5, (10 + m) * 0.5},
      {"1001 bases apart are not", {at(100, 40, 50), at(1101, 20, 60)}, 1, m / 60, m / 60, m / 20, m / 20, m, m},
      {"neighbour values are truncated", {at(100, 40.9, 50.7), at(110, 20, 60), at(120, -5.5, -3.9)}, 1,
       10.0 / 60, 63.0 / 60, -20.0 / 20, 25.0 / 20, 10, 36.5},
      {"neighbour MQ absent", {at(100, 40, -999), at(110, 20, 60)}, 1, m / 60, m / 60, -20.0 / 20, m / 20,
       (10 + m) * 0.5, m},
      {"neighbour QUAL missing", {at(100, NAN, 50), at(110, 20, 60)}, 1, 10.0 / 60, m / 60,
       (20 + 2147483648.0) / 20, m / 20, (10 + m) * 0.5, (10 + m) * 0.5},
  };
  // In the truncation row the neighbours' MQ of 50.7 and -3.9 become 50 and -3, so the differences
  // are 10 and 63 and their mean is 36.5. A neighbour with MQ -999 loses its MQ difference but
  // still counts for QUAL and distance.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The features are written into the records, so the const row is copied first.
    std::vector<Record> batch = c.batch;
    DNAModelData::addNeighborhoodFeatures(batch);
    const Record& r = batch[c.k];
    EXPECT_PRED2(same_feature, c.mqPrev, r.mq_prev_diff_r);
    EXPECT_PRED2(same_feature, c.mqAfter, r.mq_after_diff_r);
    EXPECT_PRED2(same_feature, c.qualPrev, r.qual_prev_diff_r);
    EXPECT_PRED2(same_feature, c.qualAfter, r.qual_after_diff_r);
    EXPECT_PRED2(same_feature, c.posDist, r.pos_dist_mean);
    EXPECT_PRED2(same_feature, c.mqDiff, r.mq_diff_mean);
  }
}

TEST(Neighborhood, WindowCountsAndMeans) {
  struct Case {
    const char* name;
    std::vector<Record> batch;
    size_t k;
    int nb20, nb100, nb200, nb1000;
    // The means include the record itself, although the NB_ counts leave it out: at 500, the
    // neighbours 480 and 520 give a count of 2 and a mean of (30 + 60 + 30) / 3 = 40. The extreme
    // rows fit 32-bit sums of millionths: 3000 enters as -2^31, and -2^31 / 1e6 is -2147.483648.
    double qualMean100, gqMean1000;
  };
  const Case cases[] = {
      {"batch of one", {at(500, 37.5)}, 0, 0, 0, 0, 0, 37.5, 99},
      {"window edges are inclusive", {at(0), at(480), at(500, 60), at(520), at(1500), at(1501)}, 2, 2, 2, 2, 4, 40,
       99},
      {"a record at 50 counts from 0", {at(0, 10), at(10, 20), at(50, 30), at(150, 40), at(151, 50)}, 2, 0, 3, 4, 4,
       25, 99},
      // two contributions of -2^31 wrap the 32-bit sum to zero
      {"QUAL above 2147 wraps", {at(0, 3000), at(10, 3000), at(20, 1)}, 2, 2, 2, 2, 2, 1.0 / 3, 99},
      {"one QUAL above 2147", {at(0, 3000)}, 0, 0, 0, 0, 0, -2147.483648, 99},
      {"QUAL missing enters as -2^31", {at(0, NAN), at(10, 1)}, 1, 1, 1, 1, 1, (1e6 - 2147483648.0) / 2 / 1e6, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> batch = c.batch;
    DNAModelData::addNeighborhoodFeatures(batch);
    const Record& r = batch[c.k];
    EXPECT_EQ(r.NB_20, c.nb20);
    EXPECT_EQ(r.NB_100, c.nb100);
    EXPECT_EQ(r.NB_200, c.nb200);
    EXPECT_EQ(r.NB_1000, c.nb1000);
    EXPECT_PRED2(same_feature, c.qualMean100, r.NB_QUAL_MEAN_100);
    EXPECT_PRED2(same_feature, c.gqMean1000, r.NB_GQ_MEAN_1000);
  }
}

TEST(Neighborhood, MeansOfOneRecordAreItsOwnValues) {
  std::vector<Record> batch = {at(7, 37.25, 59.5)};
  batch[0].GQ = 42;
  DNAModelData::addNeighborhoodFeatures(batch);
  const Record& r = batch[0];
  // The tolerance equals one millionth, the step in which these means are summed; GQ below is
  // compared exactly.
  for (double v : {r.NB_QUAL_MEAN_100, r.NB_QUAL_MEAN_200, r.NB_QUAL_MEAN_1000}) EXPECT_NEAR(v, 37.25, 1e-6);
  for (double v : {r.NB_MQ_MEAN_100, r.NB_MQ_MEAN_200, r.NB_MQ_MEAN_1000}) EXPECT_NEAR(v, 59.5, 1e-6);
  for (double v : {r.NB_NBQ_MEAN_100, r.NB_NBQ_MEAN_200, r.NB_NBQ_MEAN_1000}) EXPECT_NEAR(v, 29.25, 1e-6);
  for (double v : {r.NB_ReadPosEndDist_MEAN_100, r.NB_ReadPosEndDist_MEAN_200, r.NB_ReadPosEndDist_MEAN_1000})
    EXPECT_NEAR(v, 12, 1e-6);
  for (double v : {r.NB_AD_diff_DP_MEAN_100, r.NB_AD_diff_DP_MEAN_200, r.NB_AD_diff_DP_MEAN_1000})
    EXPECT_NEAR(v, 0.15, 1e-6);
  for (double v : {r.NB_GQ_MEAN_100, r.NB_GQ_MEAN_200, r.NB_GQ_MEAN_1000}) EXPECT_EQ(v, 42);
}

TEST(Neighborhood, SetDbPresent) {
  std::vector<Record> empty;
  DNAModelData::setDbPresent(empty, 1);
  EXPECT_TRUE(empty.empty());
  std::vector<Record> batch = {at(1), at(2)};
  DNAModelData::setDbPresent(batch, 1);
  EXPECT_EQ(batch[0].DB_present + batch[1].DB_present, 2);
}

// The mirror image of a line is the line written with its two ALTs swapped.
const char* kSnpLine = "c\t10\t.\tA\tC,G\t30\t.\tAC=1,1;DP=20;RPA=3,4,5\tGT:AD:PL\t1/2:1,5,7:90,40,80,30,0,60";
// PL runs 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so swapping the ALTs exchanges 0/1 with 0/2 and 1/1 with
// 2/2. AD and RPA keep their first value, which belongs to REF, and swap the other two.
const char* kSnpSwapped = "c\t10\t.\tA\tG,C\t30\t.\tAC=1,1;DP=20;RPA=3,5,4\tGT:AD:PL\t1/2:1,7,5:90,30,60,40,0,80";
const char* kRuLine = "c\t10\t.\tAT\tA,ATT\t30\t.\tDP=20;RU=T;RPA=3,2,4\tGT:AD:PL\t1/2:1,5,7:90,40,80,30,0,60";
const char* kPlainIndel = "c\t10\t.\tAT\tA,ATT\t30\t.\tDP=20\tGT:AD:PL\t1/2:1,5,7:90,40,80,30,0,60";

bool same_values(const Record& a, const Record& b) {
  const auto x = DNAModelData::featureValues(a), y = DNAModelData::featureValues(b);
  // NaN never compares equal to itself, so two missing values have to be matched separately.
  for (size_t i = 0; i < x.size(); ++i)
    if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
  return a.altText == b.altText && a.AD_1 == b.AD_1 && a.PL_0 == b.PL_0 && a.PL_4 == b.PL_4 && a.PL_5 == b.PL_5 &&
         a.PL_2_r == b.PL_2_r && a.PL_3_r == b.PL_3_r && a.PL_4_r == b.PL_4_r && a.PLdiff == b.PLdiff &&
         a.RPA_1 == b.RPA_1 && a.RPA_2 == b.RPA_2 && a.alt1 == b.alt1 && a.alt2 == b.alt2;
}

TEST(Mirroring, ModesAndRecords) {
  const VCFHeader header = vmodel_header();
  struct Case {
    const char* name;
    const char* line;
    int mode;
    bool mirrored;
  };
  const Case cases[] = {
      {"mode 0", kSnpLine, 0, false},
      {"mode 1 leaves an SNP", kSnpLine, 1, false},
      {"mode 1 leaves an INDEL without RU", kPlainIndel, 1, false},
      {"mode 1 takes an INDEL with RU", kRuLine, 1, true},
      {"mode 2 takes an SNP", kSnpLine, 2, true},
      {"mode 2 takes an INDEL", kPlainIndel, 2, true},
      {"other modes act as 2", kSnpLine, 7, true},
      {"haploid", "c\t10\t.\tA\tC,G\t30\t.\t.\tGT:PL\t1:90,40,80,30,0,60", 2, false},
      {"one ALT", "c\t10\t.\tA\tC\t30\t.\t.\tGT:PL\t0/1:90,0,80", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DNAModelData d;
    d.setModel(20220112, {{"mirror", std::to_string(c.mode)}}, {}, {});
    const Record original = extract_line(d, header, c.line);
    Record r = original;
    d.encodeRecord(r);
    // Taken after encoding, because mirroring must carry the encoded values over too, and a second
    // mirroring must lead back to exactly this state.
    const Record encoded = r;
    ASSERT_EQ(d.mirrorRecord(r), c.mirrored);
    if (!c.mirrored) {
      EXPECT_TRUE(same_values(r, encoded));
      continue;
    }
    EXPECT_FALSE(same_values(r, encoded));
    EXPECT_EQ(r.alt1, original.alt2);
    EXPECT_EQ(r.alt2, original.alt1);
    EXPECT_TRUE(d.mirrorRecord(r));
    EXPECT_TRUE(same_values(r, encoded));
  }
}

TEST(Mirroring, MirrorImageIsTheSwappedLine) {
  const VCFHeader header = vmodel_header();
  DNAModelData d;
  d.setModel(20220112, {}, {}, {});
  Record mirrored = extract_line(d, header, kSnpLine);
  Record swapped = extract_line(d, header, kSnpSwapped);
  // Mirroring comes before encoding here, unlike in the test above, so the codes are made from the
  // swapped text "G,C".
  ASSERT_TRUE(d.mirrorRecord(mirrored));
  EXPECT_EQ(mirrored.altText, "G,C");
  d.encodeRecord(mirrored);
  d.encodeRecord(swapped);
  EXPECT_EQ(mirrored.REF_ALT_inter, d.snpEncoders.REF_ALT_inter.code("A_G,C"));
  // the same in every value; only the allele numbers tell them apart
  swapped.alt1 = 2;
  swapped.alt2 = 1;
  EXPECT_TRUE(same_values(mirrored, swapped));
}

TEST(TaggedLineLess, OrdersByStartEndTagAndAlt) {
  std::vector<std::vector<char>> bufs;
  std::vector<VCFEvent> ev;
  for (const char* line : {"c\t10\t.\tA\tC\t30", "c\t10\t.\tA\tG\t30", "c\t10\t.\tAT\tA\t30", "c\t11\t.\tA\tC\t30"}) {
    bufs.emplace_back(line, line + std::strlen(line) + 1);
  }
  // Sized before the cases take addresses of its elements; growing the vector later would leave
  // those pointers dangling.
  ev.resize(bufs.size());
  for (size_t i = 0; i < bufs.size(); ++i) ASSERT_EQ(ev[i].parse(bufs[i].data()), 0);
  using P = std::pair<int, const VCFCache::Event*>;
  struct Case {
    const char* name;
    P a, b;
    bool less, greater;
  };
  const Case cases[] = {
      {"same line, tag 0 first", {0, &ev[0]}, {1, &ev[0]}, true, false},
      {"same place and tag, by ALT", {0, &ev[0]}, {0, &ev[1]}, true, false},
      {"tag before ALT", {0, &ev[1]}, {1, &ev[0]}, true, false},
      {"end before tag", {1, &ev[0]}, {0, &ev[2]}, true, false},
      {"start before end", {1, &ev[2]}, {0, &ev[3]}, true, false},
      {"equal", {0, &ev[0]}, {0, &ev[0]}, false, false},
  };
  // With REF AT, ev[2] ends one base after ev[0] at the same start, which is why it sorts later
  // even with the lower tag. Both directions are checked, since a strict order must give false
  // twice for equal lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taggedLineLess(c.a, c.b), c.less);
    EXPECT_EQ(taggedLineLess(c.b, c.a), c.greater);
  }
}

}  // namespace
