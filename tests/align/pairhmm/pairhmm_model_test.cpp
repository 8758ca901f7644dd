// The likelihood models: what each loads into the engine per read position,
// the row post-processing, and the named parameters with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "align/pairhmm/pairhmm.h"
#include "align/pairhmm/pairhmm_model.h"
#include "align/pairhmm/pairhmm_read_util.h"

using namespace pairhmm_test;

namespace {

// Runs a model's setRead over one clip into a recording engine and returns what was loaded, one
// entry per setRead call the engine received. The tests below compare those base, gap and
// continuation qualities with worked values. Others call finishRead on a row of likelihoods, or
// push named parameters through PairHMM::setParams and look at the model behind it. The engine is
// initialized with the clip's length and the model's own rowsPerRead before the model loads
// anything.
std::vector<Loaded> load(const PairHMM::Model& m, const ReadClip& clip) {
  RecordingEngine e;
  e.initialize(clip.eoff - clip.soff, 10, m.rowsPerRead(clip.eoff - clip.soff));
  m.setRead(clip, &e, false);
  return e.loaded;
}

// The table is indexed by run length. With a penalty of 45, runs up to 3 keep 45 and each further
// base takes one off, so 4 gives 44, 5 gives 43 and 18 gives 30. Entry 19 would come to 29 but
// stays at the floor of 30.
TEST(IndelModel, GapOpenTableDropsWithHomopolymerRuns) {
  IndelModel m(45, 10);
  const std::vector<uint8_t>& t = m.gapOpenTable();
  ASSERT_EQ(t.size(), 20u);
  EXPECT_EQ(t[1], 45);
  EXPECT_EQ(t[3], 45);
  EXPECT_EQ(t[4], 44);
  EXPECT_EQ(t[18], 30);
  EXPECT_EQ(t[19], 30);

  // A run of 5 gets 43 for both gap qualities; runs of 20 and more use entry 19.
  TestRead r("r", "GAAAAAC" + std::string(25, 'T'), std::vector<uint8_t>(32, 200), 60);
  // The clip holds a pointer to the read, so the read has to be a named object that outlives it.
  ReadClip c = whole_clip(r);
  std::vector<Loaded> got = load(m, c);
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(got[0].ins, 45);
  EXPECT_EQ(got[3].ins, 43);
  EXPECT_EQ(got[3].del, 43);
  // Offset 20 lies in the run of 25 T's, which is longer than the table and so is looked up at its
  // last entry.
  EXPECT_EQ(got[20].ins, 30);
  // base qualities masked to 7 bits, no cap; gcp passed as is
  EXPECT_EQ(got[3].base, 200 & 0x7f);
  EXPECT_EQ(got[3].gcp, 10);
}

// The tags hold text qualities offset by 33: '5' is 53 - 33 = 20 and '?' is 63 - 33 = 30. With one
// tag absent the model takes both gap qualities from its table, where ACGT has runs of 1 and gets
// 45; it does not mix a tag with the table.
TEST(IndelModel, ReadGapQualitiesWinOnlyWhenBothArePresent) {
  struct Case {
    const char* name;
    const char* bi;
    const char* bd;
    int ins0, del0;
  };
  const Case cases[] = {
      {"both tags", "5555", "????", '5' - 33, '?' - 33},
      {"only BI", "5555", nullptr, 45, 45},
      {"neither", nullptr, nullptr, 45, 45},
  };
  IndelModel m(45, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRead r("r", "ACGT", {30, 30, 30, 30}, 60, c.bi, c.bd);
    std::vector<Loaded> got = load(m, whole_clip(r));
    EXPECT_EQ(got[0].ins, c.ins0);
    EXPECT_EQ(got[0].del, c.del0);
  }
}

TEST(HaploModel, CapsThresholdsAndTandemRepeats) {
  struct Case {
    const char* name;
    std::map<std::string, double> params;
    int pcrLevel;
    int mapq;
    std::vector<uint8_t> quals;
    std::vector<Loaded> want;  // readLen and pos checked too
  };
  const std::vector<uint8_t> q4 = {30, 15, 40, 60};
  // In the first case mapping quality 20 caps 30, 40 and 60 to 20, while 15 lies under the
  // threshold of 18 and becomes 6. In the second, a mapQualCap of 60 replaces the mapping quality
  // as the cap, so 30, 40 and 60 pass whole, and 15 is still under 16.
  const Case cases[] = {
      {"defaults: mapping quality caps, 18 threshold, gaps 45",
       {}, 0, 20, q4, {{4, 0, 20, 45, 45, 10}, {4, 1, 6, 45, 45, 10}, {4, 2, 20, 45, 45, 10}, {4, 3, 20, 45, 45, 10}}},
      {"fixed cap 60 and threshold 16", {{"mapQualCap", 60}, {"baseQualThresh", 16}}, 0, 20, q4,
       {{4, 0, 30, 45, 45, 10}, {4, 1, 6, 45, 45, 10}, {4, 2, 40, 45, 45, 10}, {4, 3, 60, 45, 45, 10}}},
      {"gap caps, never below 6", {{"insQualCap", 2}, {"delQualCap", 30}, {"constantGCP", 200}}, 0, 60, q4,
       {{4, 0, 30, 6, 30, 200 & 0x7f}, {4, 1, 6, 6, 30, 200 & 0x7f}, {4, 2, 40, 6, 30, 200 & 0x7f},
        {4, 3, 60, 6, 30, 200 & 0x7f}}},
      {"hostile PCR model: counts of 1 capped at 40, the last position never", {}, 1, 60, q4,
       {{4, 0, 30, 40, 40, 10}, {4, 1, 6, 40, 40, 10}, {4, 2, 40, 40, 40, 10}, {4, 3, 60, 45, 45, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh PairHMM for each case keeps one case's parameters from reaching the next.
    PairHMM hmm(c.pcrLevel);
    ASSERT_TRUE(hmm.setParams(c.params));
    TestRead r("r", "ACGT", c.quals, static_cast<uint8_t>(c.mapq));
    std::vector<Loaded> got = load(hmm.model(), whole_clip(r));
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t p = 0; p < got.size(); ++p) {
      EXPECT_EQ(got[p].readLen, c.want[p].readLen);
      EXPECT_EQ(got[p].pos, c.want[p].pos);
      EXPECT_EQ(got[p].base, c.want[p].base) << p;
      EXPECT_EQ(got[p].ins, c.want[p].ins) << p;
      EXPECT_EQ(got[p].del, c.want[p].del) << p;
      EXPECT_EQ(got[p].gcp, c.want[p].gcp) << p;
    }
  }
}

TEST(HaploModel, TandemRepeatContexts) {
  struct Case {
    const char* bases;
    // Zero-based offset where the repeat unit starts. Copies are counted both ways from it: in
    // CAGCAGCAGT at 3, CAG stands at 3 and 6 going forward and at 0 going backward, which makes 3.
    int s;
    int unitLength, count;
  };
  const Case cases[] = {
      {"ACACACG", 1, 2, 2},  // CA, then CA, then CG differs
      {"AAAAT", 2, 1, 4},    // two forward, two backward
      {"ACGT", 1, 1, 1},     // no repeat
      {"AT", 1, 1, 1},       // a second copy does not fit
      {"CAGCAGCAGT", 3, 3, 3},
  };
  for (const Case& c : cases) {
    // Both are output arguments. Zero is no expected answer, so a call that left them unset would
    // fail the comparison.
    int L = 0, n = 0;
    find_repeat_context(c.bases, static_cast<int>(strlen(c.bases)), c.s, L, n);
    EXPECT_EQ(std::make_pair(L, n), std::make_pair(c.unitLength, c.count)) << c.bases << " at " << c.s;
  }
}

// Cells are raised to the best non-reference value minus 4.5: -3 gives a floor of -7.5. The read
// is then rejected if its best cell falls below 4 per allowed error, plus the start term
// log10(hapLen). At 100 bases two errors are allowed, so the limit is -8; at 41 bases one is, so
// it is -4 - 1.61 = -5.61, which keeps -4.6 and rejects -6.0.
TEST(HaploModel, FinishReadFloorsAndRejects) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int readLen;
    std::vector<double> row;
    int refIndex;
    // Nonzero lets the reference set the floor too: with the reference at -2, the other cell rises
    // from -20 to -6.5. With zero, the best non-reference would be -20 itself and nothing would
    // move.
    int symmetric;
    int hapLen;                // every haplotype's length; 1 leaves no start term
    // Rejection puts NaN in the first cell alone; later cells keep their floored values, as in the
    // short read's -9.
    std::vector<double> want;  // NaN: rejected
  };
  const Case cases[] = {
      {"floor below the best non-reference", 100, {-3, -20, -5}, 1, 0, 1, {-3, -7.5, -5}},
      {"reference alone: nothing floored, kept above -8", 100, {-7.9}, 0, 0, 1, {-7.9}},
      {"reference alone: rejected below -8", 100, {-8.1}, 0, 0, 1, {nan}},
      {"symmetric cap floors from the reference", 100, {-20, -2}, 1, 1, 1, {-6.5, -2}},
      {"short read: one error allowed", 40, {-4.5, -30}, -1, 0, 1, {nan, -9}},
      {"NaN cells stay NaN", 100, {-1, nan}, -1, 0, 1, {-1, nan}},
      // A flawless 41-base clip on a 41-base haplotype scores about -1.7;
      // one Q25 error brings it to about -4.6, which is one error and kept.
      {"short clip, one error beside the start term: kept", 41, {-4.6, -9}, 0, 0, 41, {-4.6, -9}},
      {"short clip, two errors' worth: rejected", 41, {-6.0, -9}, 0, 0, 41, {nan, -9}},
      {"long haplotype, two errors allowed", 100, {-10.2}, 0, 0, 300, {-10.2}},
      {"long haplotype, three errors' worth: rejected", 100, {-11}, 0, 0, 300, {nan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HaploModel m;
    m.useSymmetricalCap = c.symmetric;
    TestRead r("r", std::string(static_cast<size_t>(c.readLen), 'A'), std::vector<uint8_t>(c.readLen, 30), 60);
    std::vector<double> row = c.row;
    // One log10 length per haplotype. A length of 1 gives 0, so those cases test the error budget
    // by itself.
    const std::vector<double> lengths(row.size(), std::log10(static_cast<double>(c.hapLen)));
    m.finishRead(whole_clip(r), row.data(), static_cast<int>(row.size()), c.refIndex, lengths.data());
    for (size_t h = 0; h < row.size(); ++h) {
      // NaN compares unequal to itself, so rejected cells need their own check.
      if (std::isnan(c.want[h])) EXPECT_TRUE(std::isnan(row[h])) << h;
      else EXPECT_DOUBLE_EQ(row[h], c.want[h]) << h;
    }
  }
}

TEST(PairHMMParams, MessagesAndResults) {
  struct Case {
    const char* name;
    std::map<std::string, double> params;
    bool ok;
    std::string messages;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Integer parameters accept a value within 1e-9 of a whole number: 30.0000000001 is off by 1e-10
  // and passes, 2.5 does not. The value 3e9 is whole but exceeds a 32-bit int, so it is reported
  // as out of range.
  const Case cases[] = {
      {"valid values", {{"insQualCap", 40}, {"log10MismapRate", -3}, {"useSymmetricalCap", 1}}, true, ""},
      {"out of range", {{"insQualCap", 256}}, false, "PairHMM param insQualCap value 256.000000 is out of range\n"},
      {"not an integer", {{"delQualCap", 2.5}}, false, "PairHMM param delQualCap value 2.500000 is not an integer\n"},
      {"rounded within 1e-9", {{"mapQualCap", 30.0000000001}}, true, ""},
      {"NaN real", {{"log10MismapRate", nan}}, false, "PairHMM param log10MismapRate value nan is out of range\n"},
      {"infinite real", {{"maxErrorsForRead", inf}}, false, "PairHMM param maxErrorsForRead value inf is out of range\n"},
      {"unknown name", {{"insQualcap", 30}}, false, "PairHMM param insQualcap is unknown\n"},
      {"integer beyond int", {{"filterPoorlyModeledRead", 3e9}}, false,
       "PairHMM param filterPoorlyModeledRead value 3000000000.000000 is out of range\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairHMM hmm(0);
    // Capture starts after construction, so the comparison covers just what setParams prints; an
    // accepted map must print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(hmm.setParams(c.params), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
  }
}

TEST(PairHMMParams, BadValuesKeepTheOldOneAndTheRestApply) {
  PairHMM hmm(0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hmm.setParams({{"insQualCap", 256}, {"delQualCap", 30}, {"bogus", 1}, {"log10MismapRate", std::nan("")}}));
  testing::internal::GetCapturedStderr();
  // A cast to a reference throws if the model is of another type, so a wrong model fails the test
  // instead of being read.
  const auto& m = dynamic_cast<const HaploModel&>(hmm.model());
  // 255 is the value held before the call; the refused 256 is neither stored nor clamped.
  EXPECT_EQ(m.insQualCap, 255);
  EXPECT_EQ(m.delQualCap, 30);
  EXPECT_EQ(m.log10MismapRate, -4.5);

  PairHMM indel(PairHMM::IndelPenalties{45, 10});
  EXPECT_TRUE(indel.setParams({{"indelGOP", 40}, {"indelGCP", 12}}));
  const auto& im = dynamic_cast<const IndelModel&>(indel.model());
  // The table must be rebuilt when the penalty changes: 40 less one for a run of 4 is 39, where a
  // stale table would still say 44.
  EXPECT_EQ(im.gapOpenTable()[4], 39);
  EXPECT_EQ(im.gcp(), 12);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(indel.setParams({{"insQualCap", 30}}));  // not an indel-model name
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PairHMM param insQualCap is unknown\n");
}

// A cap of 0 means the read's own mapping quality is the cap. The tumor values are applied before
// the normal ones, and a failure there ends the call: with tumor:mapQualCap at 300,
// normal:baseQualThresh stays 18. A failure on the normal side comes too late to undo the tumor's
// 11.
TEST(PairHMMParams, TumorNormalRouting) {
  struct Case {
    const char* name;
    std::map<std::string, double> params;
    bool ok;
    int tumorCap, normalCap, tumorThresh, normalThresh;
  };
  const Case cases[] = {
      {"defaults: the normal model capped at 60", {}, true, 0, 60, 18, 18},
      {"normal: prefix reaches only the normal model", {{"normal:mapQualCap", 50}}, true, 0, 50, 18, 18},
      {"no prefix reaches both", {{"mapQualCap", 40}}, true, 40, 40, 18, 18},
      {"tumor: prefix", {{"tumor:baseQualThresh", 10}}, true, 0, 60, 10, 18},
      {"a bad tumor value stops the normal map", {{"tumor:mapQualCap", 300}, {"normal:baseQualThresh", 12}}, false,
       0, 60, 18, 18},
      {"unknown prefixed name", {{"normal:mapQualCapp", 3}, {"tumor:baseQualThresh", 11}}, false, 0, 60, 11, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairHMM hmm(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hmm.setParams(c.params), c.ok);
    // The text is discarded, but the call is needed to end the capture before the next case starts
    // one.
    testing::internal::GetCapturedStderr();
    const auto& m = dynamic_cast<const TumorNormalModel&>(hmm.model());
    EXPECT_EQ(m.tumor().mapQualCap, c.tumorCap);
    EXPECT_EQ(m.normal().mapQualCap, c.normalCap);
    EXPECT_EQ(m.tumor().baseQualThresh, c.tumorThresh);
    EXPECT_EQ(m.normal().baseQualThresh, c.normalThresh);
  }
}

TEST(PairHMMParams, TumorNormalModelChoosesByTheReadsSample) {
  // The second argument is the sample index of the normal, matched against the read group's
  // sampleIndex; the first is the PCR level handed to both models.
  PairHMM hmm(1, 1);
  ReadGroupInfo normal, tumor;
  normal.sampleIndex = 1;
  tumor.sampleIndex = 0;
  TestRead rn("n", "ACGT", {50, 50, 50, 50}, 20), rt("t", "ACGT", {50, 50, 50, 50}, 20);
  rn.rg = &normal;
  rt.rg = &tumor;
  // Quality 50 is under the cap of 60 and passes whole, although the read's mapping quality is 20.
  EXPECT_EQ(load(hmm.model(), whole_clip(rn))[0].base, 50);  // the normal model's cap of 60
  EXPECT_EQ(load(hmm.model(), whole_clip(rt))[0].base, 20);  // the read's own mapping quality
  EXPECT_EQ(load(hmm.model(), whole_clip(rt))[0].ins, 40);   // both carry the hostile PCR model
}

}  // namespace
