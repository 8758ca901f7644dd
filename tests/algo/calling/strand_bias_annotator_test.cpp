/*
 * Checks the Fisher exact test against an independent calculation, then the strand bias annotator
 * built on such 2x2 tables. The tables reach the annotator in three ways: from read likelihoods,
 * from a pileup, or from SB and AS_SB_TABLE values already in the record. SbSite collects reads
 * and likelihood rows and hands them to the site context in finish(). The log10 tables are set up
 * at the start of each test that computes a statistic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "annotator_test_util.h"
#include "base/math/log_math.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "sam/read_group.h"
#include "vcf/vcf_header.h"

namespace {

// Hypergeometric probability of the table with first cell a under fixed
// margins, from lgamma in long double: independent of the log10 tables.
long double hyper(int64_t a, int64_t r1, int64_t c1, int64_t n) {
  // The margins fix the other three cells. The caller must keep a within the range where none is
  // negative, since lgamma(x + 1) stands for the log of x factorial.
  int64_t b = r1 - a, c = c1 - a, d = n - r1 - c1 + a;
  auto lf = [](int64_t x) { return lgammal(x + 1.0L); };
  return expl(lf(r1) + lf(n - r1) + lf(c1) + lf(n - c1) - lf(a) - lf(b) - lf(c) - lf(d) - lf(n));
}

// Two-sided, this adds up every table no more probable than the observed one. One-sided, it keeps
// only the tail pointing away from the more probable tables, or the smaller tail when the observed
// table is itself the most probable. For {10,0,0,10} the first cell is already at its maximum, so
// only the observed probability remains.
long double oracle_fisher(const int32_t* t, bool oneSided) {
  const int64_t r1 = t[0] + t[1], c1 = t[0] + t[2], n = int64_t(t[0]) + t[1] + t[2] + t[3];
  const int64_t lo = std::max<int64_t>(0, r1 + c1 - n), hi = std::min(r1, c1);
  // The small relative margin keeps tables that tie with the observed one in the sum even when
  // rounding makes them come out slightly larger.
  const long double p0 = hyper(t[0], r1, c1, n), thr = p0 * (1 + 1e-10L);
  long double below = 0, above = 0;
  bool allBelow = true, allAbove = true;
  for (int64_t a = lo; a <= hi; ++a) {
    if (a == t[0]) continue;
    long double p = hyper(a, r1, c1, n);
    (a < t[0] ? below : above) += p <= thr ? p : 0;
    if (p > thr) (a < t[0] ? allBelow : allAbove) = false;
  }
  long double p;
  if (!oneSided)
    p = p0 + below + above;
  else if (!allBelow)
    p = p0 + above;
  else if (!allAbove)
    p = p0 + below;
  else
    p = p0 + std::min(below, above);
  return std::min<long double>(1, p);
}

}  // namespace

TEST(FisherExactTest, MatchesTheHypergeometricOracle) {
  init_log10_tables(1024);
  std::mt19937 rng(120);
  for (int round = 0; round < 400; ++round) {
    int32_t t[4];
    int64_t n = 0;
    int budget = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < 4; ++i) {
      // Each cell is drawn from what the budget has left, so the divisor is at least 1 and the
      // total is at most 400. The table is therefore not scaled and the oracle can use t directly.
      t[i] = static_cast<int32_t>(rng() % (budget + 1 - n));
      n += t[i];
    }
    for (bool oneSided : {false, true}) {
      // fisherExactTest may write a scaled table back, so each call gets its own copy.
      int32_t copy[4] = {t[0], t[1], t[2], t[3]};
      double got = fisherExactTest(200, copy, oneSided);
      double want = static_cast<double>(oracle_fisher(t, oneSided));
      // The ratio is compared because p-values can be tiny, and an absolute tolerance would then
      // accept nearly anything.
      EXPECT_NEAR(got / want, 1.0, 1e-9) << t[0] << "," << t[1] << "," << t[2] << "," << t[3] << " one-sided "
                                          << oneSided;
    }
  }
}

TEST(FisherExactTest, ScalingAndOneSidedBranches) {
  init_log10_tables(1024);
  struct Case {
    const char* name;
    int32_t table[4];
    bool oneSided;
    // Scaling truncates: 101 * 200 / 401 is 50.4 and becomes 50, while 100 * 200 / 401 is 49.9 and
    // becomes 49. The p-value is then checked against the oracle on this scaled table.
    int32_t after[4];  // the table as the test leaves it
  } cases[] = {
      {"400 reads not scaled", {100, 100, 100, 100}, false, {100, 100, 100, 100}},
      {"401 reads scaled by 200/401", {101, 100, 100, 100}, false, {50, 49, 49, 49}},
      {"extreme low: only the far side", {10, 0, 0, 10}, true, {10, 0, 0, 10}},
      {"extreme high", {0, 10, 10, 0}, true, {0, 10, 10, 0}},
      {"centre: smaller side", {5, 5, 5, 6}, true, {5, 5, 5, 6}},
      {"all zero", {0, 0, 0, 0}, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t t[4] = {c.table[0], c.table[1], c.table[2], c.table[3]};
    double p = fisherExactTest(200, t, c.oneSided);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i], c.after[i]);
    EXPECT_NEAR(p, static_cast<double>(oracle_fisher(c.after, c.oneSided)), 1e-12);
  }
  int32_t zero[4] = {0, 0, 0, 0};
  // With 1 added to every cell the odds ratio R is 1, so R + 1/R is 2. This is the 0.693 that
  // later cases expect for an empty table.
  EXPECT_NEAR(symmetricOddsRatio(zero), std::log(2.0), 1e-15);
}

namespace {

// The reads point into rg, and after finish() the context points into clips and lk. An SbSite must
// therefore stay where it was built, and no clip() may follow finish().
struct SbSite {
  ReadGroupInfo rg[2];
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> lk;
  AnnotSite site;
  SbSite(std::vector<std::string> alts) : site("A", alts, 2) {
    rg[0].sampleIndex = 0;
    rg[1].sampleIndex = 1;
  }
  void clip(int sample, bool reverse, std::vector<double> row) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->pos = 90;
    reads.back()->end = 150;
    reads.back()->mapq = 60;
    reads.back()->flag = reverse ? 0x10 : 0;
    reads.back()->rg = &rg[sample];
    lk.insert(lk.end(), row.begin(), row.end());
  }
  void finish() {
    clips.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) clips[i].read = reads[i].get();
    site.ctx.readClips = &clips;
    site.ctx.readLikelihoods = lk.data();
  }
};

std::string sample_field(VCFRecord& rec, const char* sample, const char* key) {
  std::string out;
  for (const auto& v : rec.format[sample][key]) out += (out.empty() ? "" : ",") + v;
  return out;
}

}  // namespace

TEST(StrandBiasAnnotator, LikelihoodWayTablesAndFormats) {
  init_log10_tables(1024);
  struct Case {
    const char* name;
    std::vector<std::string> alts;
    int gvcf;
    // SB is REF forward, REF reverse, ALT forward, ALT reverse. For 2,1,0,1 with 1 added, R is
    // 3*2/(2*1) = 3, and ln(3 + 1/3) + ln(2/3) - ln(1/2) gives the SOR of 1.492.
    std::string expected, sb1, sb2, sac1;
  } cases[] = {
      // sample 1: two ref fwd, one ref rev, one alt rev, one read at a 0.2 gap; sample 2 has no reads
      {"one alt", {"G"}, 0, "FS=0.000;SOR=1.492;AS_FS=0.000;AS_SOR=1.492", "2,1,0,1", "0,0,0,0", "2,1,0,1"},
      {"dropped alt between", {"G", "", "T"}, 1, "FS=0.000;SOR=1.492;AS_SB_TABLE=2,1|0,1|0,0", "2,1,0,1", "0,0,0,0", "2,1,0,1,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SbSite s(c.alts);
    auto row = [&](int best, double gap) {
      std::vector<double> r(c.alts.size() + 1, -10.0);
      r[best] = 0;
      // The runner-up is REF, or the first ALT when REF is best, so gap alone decides whether the
      // read is informative. The read at 0.2 is not; counted, it would make the table 2,1,0,2.
      r[best == 0 ? 1 : 0] = -gap;
      return r;
    };
    s.clip(0, false, row(0, 3));
    s.clip(0, false, row(0, 3));
    s.clip(0, true, row(0, 3));
    s.clip(0, true, row(1, 3));
    s.clip(0, true, row(1, 0.2));
    s.finish();
    auto a = annotator_for("FS", true, c.gvcf);
    VCFRecord rec;
    a->annotate(rec, s.site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
    EXPECT_EQ(sample_field(rec, "s1", "SB"), c.sb1);
    EXPECT_EQ(sample_field(rec, "s2", "SB"), c.sb2);
    EXPECT_EQ(sample_field(rec, "s1", "SAC"), c.sac1);
  }
}

TEST(StrandBiasAnnotator, JointRecordsUseTheInputTables) {
  init_log10_tables(1024);
  auto a = annotator_for("FS");
  {
    SCOPED_TRACE("no SB keeps FS and SOR");
    AnnotSite site("A", {"G"}, 1);
    site.call(0, {1, 1});
    VCFRecord rec;
    rec.info["FS"] = {"3.100"};
    rec.info["SOR"] = {"1.200"};
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), "FS=3.100;SOR=1.200");
  }
  {
    SCOPED_TRACE("SB and AS_SB_TABLE recombined");
    AnnotSite site("A", {"G", "", "T"}, 1);
    site.call(0, {1, 1, 0, 0});
    VCFRecord rec;
    rec.info["FS"] = {"3.100"};
    // One pair per allele, REF first and the dropped ALT included, so four pairs go in while AS_FS
    // and AS_SOR come out with two values.
    rec.info["AS_SB_TABLE"] = {"0,0|0,0|0,0|0,0"};
    rec.format["s1"]["SB"] = {"0", "0", "0", "0"};
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), "FS=0.000;SOR=0.693;AS_FS=0.000,0.000;AS_SOR=0.693,0.693");
    // SB is input only here: once it has been combined into FS and SOR it is removed from the
    // sample.
    EXPECT_EQ(rec.format["s1"].count("SB"), 0u);
  }
}

TEST(StrandBiasAnnotator, HeaderSwapsFollowTheOutputMode) {
  expect_header_swaps("FS", {
      {1, {"FS", "AS_SOR"}, {}, {"AS_SB_TABLE"}, {"SB"}},
      {0, {"AS_SB_TABLE"}, {"SB"}, {"FS", "SOR", "AS_FS", "AS_SOR"}, {}},
  });
}

// A read of MAPQ 255 or a base of quality 5 covers the site but enters no
// table: the site still gets FS and SOR of the empty table.
TEST(StrandBiasAnnotator, PileupReadsOutsideTheTablesStillCover) {
  init_log10_tables(1024);
  static const uint32_t cigar[] = {60u << 4};  // 60M
  static const uint8_t bases[61] = "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG";
  uint8_t lowQ[60], highQ[60];
  std::fill(lowQ, lowQ + 60, 5);
  std::fill(highQ, highQ + 60, 30);
  struct Case {
    const char* name;
    uint8_t mapq;
    const uint8_t* quals;
    int reads;
    // Three forward ALT reads give 1,1,4,1 after adding 1, so R is 1/4 and ln(4.25) - ln(1/4) is
    // 2.833. Reads that enter no table leave ln 2, which is still written.
    std::string expected;
  } cases[] = {
      {"MAPQ 255", 255, highQ, 3, "FS=0.000;SOR=0.693"},
      {"base quality 5", 60, lowQ, 3, "FS=0.000;SOR=0.693"},
      // three forward ALT reads: table 0,0,3,0
      {"counted", 60, highQ, 3, "FS=0.000;SOR=2.833"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnotSite site("A", {"G"}, 1);
    ReadGroupInfo rg;
    rg.sampleIndex = 0;
    std::vector<std::unique_ptr<Read>> reads;
    std::list<Read*> pileup;
    for (int i = 0; i < c.reads; ++i) {
      reads.push_back(std::make_unique<Read>());
      Read& r = *reads.back();
      r.pos = 90;
      r.end = 150;
      r.len = 60;
      r.mapq = c.mapq;
      r.cigar = cigar;
      r.n_cigar = 1;
      r.bases = bases;
      r.quals = c.quals;
      // The read, the pileup and the read group are linked by plain pointers, so all of them live
      // until annotate() has returned.
      r.rg = &rg;
      pileup.push_back(&r);
    }
    site.ctx.pileup = &pileup;
    auto a = annotator_for("FS");
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(info_text(rec, *a), c.expected);
  }
}
