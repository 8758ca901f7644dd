// The small-variant caller's locus pass over hand-written tumour-normal
// reads: the counts, likelihoods and flags of each locus against values
// worked out by hand from the quality-30 row, its debug lines, and which
// loci reach the activity profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "novo_driver_fixture.h"

namespace {

using novotest::captured;
using novotest::NovoEngineTest;
using novotest::ReadSpec;
using Pass = SomaticLocusPass;

class NovoLoci : public NovoEngineTest {
 public:
  // The locus record and flags of pos after the pass over [from, to).
  std::unique_ptr<TNhaplotyperNovo::Engine> pass(Locus from, Locus to) {
    auto e = engine(0, kLength);
    e->lociCalc(from, to);
    origin = from;
    return e;
  }
  const Pass::LocusStat& stat(const TNhaplotyperNovo::Engine& e, Locus p) const {
    return e.loci.locus_stats[p - origin];
  }
  int32_t flags(const TNhaplotyperNovo::Engine& e, Locus p) const { return e.loci.locus_status[p - origin]; }
  Locus origin = 0;
};

bool active(const ActivityProfile& a, Locus p) {
  auto it = a.entries().find(p);
  return it != a.entries().end() && it->second > a.threshold;
}

TEST_F(NovoLoci, TumorAndNormalLodsFollowTheQualityThirtyRow) {
  // 10 reference and 2 alternate tumour bases, 12 reference normal bases.
  constexpr int kPos = 1500;
  std::vector<ReadSpec> reads = at(kPos, 10, 0, "rg0");
  pileup::append(reads, at(kPos, 2, alt(kPos), "rg0"));
  pileup::append(reads, at(kPos, 12, 0, "rg1"));
  start(reads, "chr1:1501-1501#192");
  std::string err;
  std::unique_ptr<TNhaplotyperNovo::Engine> e;
  err = captured([&] { e = pass(1400, 1600); });
  const Pass::LocusStat& s = stat(*e, kPos);

  // T0..T6 of quality 30, e = 0.001.
  const double q = 0.001;
  const double T0 = std::log10(1 - q), T2 = std::log10(q / 3), T3 = 1 - q, T4 = (1 - q) / 3, T5 = q / 3;
  const double T6 = std::log10(2 * (1 - q) / 3);
  const double T1 = std::log10((1 - q) / 2 + q / 6);
  const double f = 2.0 / 12.0;
  const double L0 = 10 * T0 + 2 * T2;
  const double Lf = 10 * std::log10(f * T5 + (1 - f) * T3) + 2 * std::log10(f * T3 + (1 - f) * T4);
  EXPECT_EQ(s.tumorRefCnt, 10);
  EXPECT_EQ(s.tumorAltCnt, 2);
  EXPECT_NEAR(s.tumorf, f, 1e-15);
  EXPECT_NEAR(s.tumorRefLik, L0, 1e-12);
  EXPECT_NEAR(s.tumorAltLik, Lf, 1e-12);
  EXPECT_NEAR(s.tumorLOD, Lf - L0, 1e-12);
  EXPECT_EQ(s.normalRefCnt, 12);
  EXPECT_NEAR(s.normalRefLik, 12 * T0, 1e-12);
  EXPECT_NEAR(s.normalHetLik, 12 * T1, 1e-12);
  EXPECT_NEAR(s.normalLOD, 12 * T0 - 12 * T1, 1e-12);
  EXPECT_EQ(s.depth, 24);
  EXPECT_EQ(s.flags & Pass::kNormalCovered, Pass::kNormalCovered);
  EXPECT_EQ(flags(*e, kPos), 0);
  (void)T6;

  // Bit 64: the locus lines as spelled; bit 128: one line per counted base.
  char want[256];
  std::snprintf(want, sizeof want,
                "At locus chr1:1501 tumorRefCnt=10 tumorAltCnt=2 tumorf=0.166667 tumorLOD=%.6f - %.6f=%.6f\n", Lf, L0,
                Lf - L0);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  std::snprintf(want, sizeof want, "At locus chr1:1501 normalRefCnt=12 normalAltCnt=0 normalLOD=%.6f - %.6f=%.6f\n",
                12 * T0, 12 * T1, 12 * T0 - 12 * T1);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_NE(err.find("Locus chr1:1501 is active after check normal.\n"), std::string::npos) << err;
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t p = err.find(needle); p != std::string::npos; p = err.find(needle, p + 1)) ++n;
    return n;
  };
  const std::string a(1, alt(kPos)), r(1, chr[kPos]);
  EXPECT_EQ(count(" 60 " + r + " 30 R\n"), 10u) << err;
  EXPECT_EQ(count("lociCalcSingleRead1 "), 12u) << err;
  EXPECT_EQ(count("lociCalcSingleRead2 "), 2u) << err;
  EXPECT_EQ(count(" 60 " + a + " 30 N\n"), 4u) << err;  // pass 1 and 2
  EXPECT_EQ(count("lociCalcSingleRead3 "), 0u) << err;  // the normal shows no alternate
  // Only the debug locus prints.
  EXPECT_EQ(count("At locus "), 2u) << err;
  captured([&] { e->done(); });
}

TEST_F(NovoLoci, EdgeCasesOfTheTumorCount) {
  // An N in the reference; a deletion; bases next to an insertion, a
  // deletion and a soft clip; a 60-base fragment read from both ends.
  constexpr int kN = 900;
  writeReference(kN);
  std::vector<ReadSpec> reads = at(kN, 6, alt(kN), "rg0");
  ReadSpec ins;
  ins.start = 1000;
  ins.insAfter = 1019;
  ins.ins = "AC";
  ReadSpec del;
  del.start = 1100;
  del.delAt = 1120;
  del.delLen = 3;
  ReadSpec fwd, rev;  // the fragment [2000, 2060), each read 100 bases
  fwd.start = 2000;
  fwd.length = 100;
  fwd.flag = 0x1 | 0x20 | 0x40;
  fwd.mate = "=";
  fwd.mpos = 1960;
  fwd.tlen = 60;
  rev.start = 1960;
  rev.length = 100;
  rev.flag = 0x1 | 0x10 | 0x80;
  rev.mate = "=";
  rev.mpos = 2000;
  rev.tlen = -60;
  pileup::append(reads, {ins, del});
  const std::string soft = "soft\t0\tchr1\t1211\t60\t5S20M\t*\t0\t0\tGGGGG" + chr.substr(1210, 20) + "\t" +
                           std::string(25, '?') + "\tRG:Z:rg0\n";
  struct Case {
    Locus pos;
    int alt, ref, depth;
  };
  const Case cases[] = {
      {1018, 0, 1, 1}, {1019, 1, 0, 1}, {1020, 1, 0, 1}, {1021, 0, 1, 1},  // around the insertion
      {1119, 1, 0, 1}, {1120, 1, 0, 1}, {1122, 1, 0, 1}, {1123, 1, 0, 1},  // around and in the deletion
      {1124, 0, 1, 1}, {1210, 1, 0, 1}, {1211, 0, 1, 1},                     // after the soft clip
      {1959, 0, 0, 0}, {1960, 0, 0, 0}, {1999, 0, 0, 0},                     // the reverse mate before the fragment
      {2000, 0, 2, 2}, {2059, 0, 2, 2}, {2060, 0, 0, 0}, {2099, 0, 0, 0},    // the forward read past it
  };
  for (int minQual : {15, 30}) {
    SCOPED_TRACE(minQual);
    param.min_base_qual = minQual;
    // Quality 30 is no evidence either from a minimum of 30.
    const int scored = minQual < 30 ? 1 : 0;
    startSam(pileup::sam_text(chr, reads, 2) + soft + pileup::sam_line(chr, rev, 90) + pileup::sam_line(chr, fwd, 91));
    auto e = pass(800, 2200);
    EXPECT_EQ(flags(*e, kN), Pass::kRefNotAcgt);
    EXPECT_FALSE(active(e->activity_profile, kN));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pos);
      EXPECT_EQ(stat(*e, c.pos).tumorAltCnt, c.alt * scored);
      EXPECT_EQ(stat(*e, c.pos).tumorRefCnt, c.ref * scored);
      EXPECT_EQ(stat(*e, c.pos).depth, c.depth);
    }
    // The deleted base: depth always, evidence only below 30.
    EXPECT_EQ(stat(*e, 1121).depth, 1);
    EXPECT_EQ(stat(*e, 1121).tumorAltCnt, scored);
    EXPECT_EQ(flags(*e, 1121), scored ? Pass::kLowTumorLod : Pass::kNoTumorEvidence);
    captured([&] { e->done(); });
  }
}

TEST_F(NovoLoci, TheNormalRejectsByLodAndByAlternatesWithTheFisherLimit) {
  // A: 20 tumour alternates over 20 references, the normal 48 references
  // and 4 alternates (Fisher p far below 0.05). B: the tumour alike the
  // normal, 4 alternates over 48 (p = 1). C: a normal of 2 alternates over
  // 2 references, whose LOD rejects it. D: no normal read at all.
  constexpr int A = 1000, B = 1600, C = 2200, D = 2800;
  std::vector<ReadSpec> reads;
  auto add = [&](int pos, int tRef, int tAlt, int nRef, int nAlt) {
    pileup::append(reads, at(pos, tRef, 0, "rg0"));
    pileup::append(reads, at(pos, tAlt, alt(pos), "rg0"));
    pileup::append(reads, at(pos, nRef, 0, "rg1"));
    pileup::append(reads, at(pos, nAlt, alt(pos), "rg1"));
  };
  add(A, 20, 20, 48, 4);
  add(B, 48, 4, 48, 4);
  add(C, 6, 6, 2, 2);
  add(D, 6, 6, 0, 0);
  struct Case {
    const char* name;
    double fisherLimit;
    bool ignoreNormal, noNormalName;
    int32_t a, b, c;
  };
  const int32_t N = Pass::kNormalEvidence;
  const Case cases[] = {
      {"alternates alone reject", 0.0, false, false, N, N, N},
      {"Fisher limit 0.05", 0.05, false, false, 0, N, N},
      {"limit 1: only the LOD", 1.0, false, false, 0, 0, N},
      {"normal ignored", 0.0, true, false, 0, 0, 0},
      {"no normal sample", 0.0, false, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    param.max_fisher_pv_active = c.fisherLimit;
    param.filter_switches = c.ignoreNormal ? TNhaplotyperNovoBase::kIgnoreNormalLodLoc : 0;
    files.normal_sample = c.noNormalName ? "" : "s1";
    // Without a normal name the input must hold the tumour alone.
    std::vector<ReadSpec> tumour;
    for (const ReadSpec& r : reads)
      if (r.rg == "rg0") tumour.push_back(r);
    startSam(c.noNormalName ? pileup::sam_text(chr, tumour, 1) : pileup::sam_text(chr, reads, 2), "*#64");
    std::unique_ptr<TNhaplotyperNovo::Engine> e;
    const std::string err = captured([&] { e = pass(900, 2900); });
    EXPECT_EQ(flags(*e, A), c.a);
    EXPECT_EQ(flags(*e, B), c.b);
    EXPECT_EQ(flags(*e, C), c.c);
    EXPECT_EQ(flags(*e, D), 0);
    EXPECT_EQ(active(e->activity_profile, A), c.a == 0);
    EXPECT_NE(err.find("Locus chr1:2801 is active without normal.\n"), std::string::npos) << err;
    if (!c.ignoreNormal && !c.noNormalName) {
      EXPECT_EQ(stat(*e, A).normalAltCnt, 4);
    } else if (c.ignoreNormal) {
      EXPECT_EQ(stat(*e, A).flags & Pass::kNormalCovered, 0u);
    }
    captured([&] { e->done(); });
  }
}

TEST_F(NovoLoci, OnlyLociOfTheIntervalsBecomeActive) {
  std::vector<ReadSpec> reads = at(1420, 6, alt(1420), "rg0");
  pileup::append(reads, at(1520, 6, alt(1520), "rg0"));
  start(reads);
  // The run's regions [1000, 1100) and [1400, 1450): 1520 lies in the
  // shard's window margin but outside every region.
  const Contig regions[] = {{"chr1", 1000, 1100}, {"chr1", 1400, 1450}};
  auto e = engine(1400, 1450, &regions[1], 1);
  e->lociCalc(1350, 1600);
  origin = 1350;
  EXPECT_EQ(flags(*e, 1420), 0);
  EXPECT_EQ(flags(*e, 1520), 0);
  EXPECT_TRUE(active(e->activity_profile, 1420));
  EXPECT_FALSE(active(e->activity_profile, 1520));
  // Its depth still counts.
  EXPECT_EQ(stat(*e, 1520).depth, 6);
  captured([&] { e->done(); });
}

TEST_F(NovoLoci, AStepWithoutReadsIsActiveOnlyAtPassingGivenAlleles) {
  writeGiven({"1101\tA\tC\t.", "1201\tA\tC\tPASS", "1301\tA\tC\tLowQual"});
  start({});
  auto e = engine(0, kLength);
  e->lociCalc(1000, 1400);
  EXPECT_TRUE(active(e->activity_profile, 1100));
  EXPECT_TRUE(active(e->activity_profile, 1200));
  EXPECT_FALSE(active(e->activity_profile, 1300));
  EXPECT_FALSE(active(e->activity_profile, 1260));
  captured([&] { e->done(); });
}

}  // namespace
