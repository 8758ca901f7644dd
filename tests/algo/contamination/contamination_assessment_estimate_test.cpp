// The statistics of ContaminationAssessment without reads: the population
// and genotype fields, the site index, the per-base curves, trimming and
// the 95% interval, and the report texts.
#include "algo/contamination/contamination_assessment_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace contamination {
namespace {

TEST(ContaminationAssessmentFields, PopulationEntryGivesMajorMinorAndFrequency) {
  struct Case {
    const char* info;
    bool found;
    char major, minor;
    double maf;
  };
  const Case cases[] = {
      {"AF=0.1;POP={A=0.7,G=0.3}", true, 'A', 'G', 0.3},
      {"POP={A=0.3,G=0.7}", true, 'G', 'A', 0.3},
      {"POP={A=0.5,G=0.5}", true, 'G', 'A', 0.5},  // a tie makes the first allele the minor
      {"XPOP={A=0.7,G=0.3}", true, 'A', 'G', 0.3},  // the name is matched as a substring
      // The first '{' after the first POP belongs to X: the search goes on
      // after it and finds the second POP.
      {"POP;X={A=0.7,G=0.3};POP={C=0.2,T=0.8}", true, 'T', 'C', 0.2},
      {"POP=A", false, 0, 0, 0},                // no '{'
      {"POP={A=0.7,G=0.3", false, 0, 0, 0},     // no '}'
      {"POP={A=0.7}", false, 0, 0, 0},          // no ','
      {"POP={A0.7,G=0.3}", false, 0, 0, 0},     // no '=' before the ','
      {"CEU={A=0.7,G=0.3}", false, 0, 0, 0},    // another population
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    LocusAlleles a;
    ASSERT_EQ(parsePopulationAlleles(c.info, "POP", a), c.found);
    if (!c.found) continue;
    EXPECT_EQ(a.popMajor, c.major);
    EXPECT_EQ(a.popMinor, c.minor);
    EXPECT_DOUBLE_EQ(a.maf, c.maf);
  }
}

TEST(ContaminationAssessmentFields, OnlyAnUnphasedHomozygousAlternateCounts) {
  struct Case {
    const char* format;
    const char* samples;
    int index;
    bool hom;
  };
  const Case cases[] = {
      {"GT", "1/1", 0, true},
      {"GT", "1|1", 0, false},
      {"GT", "0/1", 0, false},
      {"GT", "./.", 0, false},
      {"DP:GT", "12:1/1", 0, true},  // GT not the first key
      {"GT:DP", "0/1:3\t1/1:5", 1, true},
      {"GT:DP", "1/1:3\t0/1:5", -1, true},  // a negative column counts as the first
      {"GT", "1/1", 1, false},              // no such column
      {"DP", "1/1", 0, false},              // no GT key
      {"DP:GT", "12", 0, false},            // the column stops before GT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.samples);
    EXPECT_EQ(isHomAltGenotype(c.format, c.samples, c.index), c.hom);
  }
}

TEST(ContaminationAssessmentSites, SparseEventsCountTheLociBelowAPosition) {
  SparseEvents events;
  events.init(100, 110, {99, 101, 105, 109, 110, 120});
  EXPECT_EQ(events.loci(), (std::vector<uint32_t>{101, 105, 109}));
  const std::pair<Locus, uint64_t> counts[] = {{100, 0}, {101, 0}, {102, 1}, {105, 1}, {106, 2}, {109, 2}, {110, 3}};
  for (auto [pos, n] : counts) EXPECT_EQ(events.getEventCntBefore(pos), n) << pos;
  SparseEvents none;
  none.init(0, 10, {});
  EXPECT_EQ(none.getEventCntBefore(0), none.getEventCntBefore(10));
}

TEST(ContaminationAssessmentSitesDeathTest, LociOutOfOrderOrOutsideTheRangeAbort) {
  EXPECT_DEATH(SparseEvents().init(100, 110, {105, 101}), "i == getEventCntBefore\\(ls\\)");
  EXPECT_DEATH(SparseEvents().init(100, 110, {103, 103}), "i == getEventCntBefore\\(ls\\)");
  SparseEvents events;
  events.init(100, 110, {101});
  EXPECT_DEATH(events.getEventCntBefore(99), "ls >= l_s && ls <= l_e");
  EXPECT_DEATH(events.getEventCntBefore(111), "ls >= l_s && ls <= l_e");
}

TEST(ContaminationAssessmentModel, GridAndBaseCurvesFollowTheMixture) {
  EXPECT_EQ(ContaminationGrid(0.1).points, 1001);
  EXPECT_EQ(ContaminationGrid(0.3).points, 335);
  EXPECT_EQ(ContaminationGrid(1000).points, 2);
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 1e-12})
    EXPECT_FALSE(ContaminationGrid::validPrecision(bad)) << bad;
  // G = 11: point 1 stands for c = 10/11. A base of error 0.01 at f = 0.2.
  const ContaminationGrid grid(10);
  std::vector<double> own(11), other(11);
  baseLogLikelihoods(grid, 0.01, 0.2, true, own.data());
  baseLogLikelihoods(grid, 0.01, 0.2, false, other.data());
  const double c = 10.0 / 11;
  EXPECT_NEAR(own[1], std::log(c * (0.8 * 0.01 / 3 + 0.2 * 0.99) + (1 - c) * 0.99), 1e-12);
  EXPECT_NEAR(other[1], std::log(c * (0.8 * 0.99 + 0.2 * 0.01 / 3) + (1 - c) * 0.01 / 3), 1e-12);
  // Less contamination makes the individual's allele likelier and the other rarer.
  for (int k = 1; k < 11; ++k) {
    EXPECT_GT(own[size_t(k)], own[size_t(k - 1)]);
    EXPECT_LT(other[size_t(k)], other[size_t(k - 1)]);
  }
  EXPECT_DOUBLE_EQ(siteMismatchProbability(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(siteMismatchProbability(1, 0), 0.75);  // 1 - I_0.5(2, 1) = 1 - 0.5^2
  EXPECT_LT(siteMismatchProbability(0, 30), 1e-8);
}

// A record whose curve gives the posterior weights `weights` (relative to
// the largest) on a grid of G points; 0 elsewhere means 10^-20.
std::unique_ptr<ContaminationData> shaped(int G, const std::vector<std::pair<int, double>>& weights, double p = 0.1,
                                          uint32_t position = 0) {
  auto r = std::make_unique<ContaminationData>();
  r->contig = "chr1";
  r->position = position;
  r->p = p;
  r->logLikelihoods.assign(size_t(G), -20.0);
  for (auto [k, w] : weights) r->logLikelihoods[size_t(k)] = std::log10(w);
  return r;
}

TEST(ContaminationAssessmentEstimate, IntervalGrowsFromThePeakTowardsTheHeavierSide) {
  const ContaminationGrid grid(0.1);
  const double L = 100.0 / 1001;
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> weights;
    int m, lo, hi;
  };
  const Case cases[] = {
      {"peak holding 0.95 and its left neighbour", {{990, 1.0}}, 990, 989, 990},
      {"peak at point 0 and its right neighbour", {{0, 1.0}}, 0, 0, 1},
      // 0.43 at 500, 0.20 at 499 and 501, 0.09 at 498 and 502: a tie goes
      // left, then the smaller end grows.
      {"two-sided", {{498, 0.2}, {499, 0.45}, {500, 1.0}, {501, 0.45}, {502, 0.2}}, 500, 498, 502},
      {"peak at 0 grows right only", {{0, 1.0}, {1, 0.1}, {2, 0.09}}, 0, 0, 2},
      {"peak at the last point grows left only", {{1000, 1.0}, {999, 0.1}, {998, 0.1}}, 1000, 998, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    records.push_back(shaped(1001, c.weights));
    const ContaminationEstimate e = estimateContamination(grid, records, {});
    EXPECT_NEAR(e.contamination, (1001 - c.m) * L, 1e-9);
    EXPECT_NEAR(e.low, (1001 - c.hi) * L, 1e-9);
    EXPECT_NEAR(e.high, (1001 - c.lo) * L, 1e-9);
    EXPECT_EQ(e.sites, 1);
  }
  Records records;
  records.push_back(shaped(1001, {{990, 1.0}}));
  EXPECT_EQ(reportLine("META", "CEU", estimateContamination(grid, records, {})),
            "META\tCEU\tn/a\t1.099\t0.100\t1.099\t1.199\t1\n");
}

TEST(ContaminationAssessmentEstimate, TrimsAtMostTheAllowedShareOfTheLeastLikelySites) {
  const ContaminationGrid grid(0.1);
  struct Case {
    const char* name;
    int records;
    double poisonP;  // two records claiming full contamination carry this p
    int sites;
    double contamination;
  };
  const Case cases[] = {
      {"250 records lose the two of largest p", 250, 0.99, 248, 11 * 100.0 / 1001},
      {"trimming stops at the first p below the threshold", 250, 0.94, 249, 100.0},
      {"fewer than 100 records are never trimmed", 99, 0.99, 99, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    records.push_back(shaped(1001, {{990, 1.0}}, 0.5, 1));
    // A third doubtful record beyond the allowed two stays in.
    records.push_back(shaped(1001, {{990, 1.0}}, 0.97, 2));
    for (int i = 0; i < 2; ++i) {
      auto poison = shaped(1001, {}, c.poisonP, 10 + uint32_t(i));
      poison->logLikelihoods[0] = 40;  // 10^60 over the rest
      records.push_back(std::move(poison));
    }
    while (int(records.size()) < c.records) records.push_back(shaped(1001, {}, 0.2, 100 + uint32_t(records.size())));
    for (auto& r : records)
      if (r->p < 0.9 && r->position >= 100) std::fill(r->logLikelihoods.begin(), r->logLikelihoods.end(), 0.0);
    const ContaminationEstimate e = estimateContamination(grid, records, {});
    EXPECT_EQ(e.sites, c.sites);
    EXPECT_NEAR(e.contamination, c.contamination, 1e-9);
  }
}

TEST(ContaminationAssessmentEstimate, EveryRecordTrimmedLeavesTheUniformPosterior) {
  const ContaminationGrid grid(0.1);
  Records records;
  for (uint32_t i = 0; i < 3; ++i) records.push_back(shaped(1001, {{990, 1.0}}, 0.99, i));
  EstimateSettings all;
  all.trimFraction = 1.0;
  const ContaminationEstimate e = estimateContamination(grid, records, all);
  // Peak at point 0; 951 of 1001 equal weights first reach 0.95.
  EXPECT_EQ(e.sites, 0);
  EXPECT_EQ(reportLine("s0", "CEU", e), "s0\tCEU\tn/a\t100.000\t94.905\t5.095\t100.000\t0\n");
}

TEST(ContaminationAssessmentEstimate, DebugLevelTwoListsSitesTrimmingAndTheSum) {
  const ContaminationGrid grid(50);  // 3 points
  Records records;
  for (uint32_t i = 0; i < 100; ++i) {
    auto r = shaped(3, {{2, 1.0}}, i == 7 ? 0.999 : 0.25, i);
    r->basesMatching = 3;
    r->basesMismatching = i == 7 ? 9 : 1;
    records.push_back(std::move(r));
  }
  EstimateSettings debug;
  debug.debugLevel = 2;
  testing::internal::CaptureStderr();
  estimateContamination(grid, records, debug);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* line :
       {"site_results:\n{site=chr1:1, basesMatching=3, basesMismatching=1, p=0.2500000000000}\n",
        "{site=chr1:8, basesMatching=3, basesMismatching=9, p=0.9990000000000}\n",
        "Trimming ContaminationData{site=chr1:8, basesMatching=3, basesMismatching=9, mismatchFraction=0.8, "
        "p=0.9990000000000} with p(f>=0.5) >= 0.95 with a value of  0.9990000000000\n",
        "accumulate {site=chr1:1, basesMatching=3, basesMismatching=1, p=0.2500000000000}\n",
        "total=1.000000 maxIndex=2 normalized bins:\n0.000000\t0.000000\t1.000000\t\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err.substr(0, 2000);
  EXPECT_EQ(err.find("accumulate {site=chr1:8,"), std::string::npos);
}

TEST(ContaminationAssessmentReport, HeadersAreTheSystemsOwn) {
  EXPECT_EQ(std::strlen(kReportHeader), 135u);
  EXPECT_EQ(std::strlen(kBaseReportHeader), 154u);
  // Long names are written whole.
  const std::string longName(3000, 's');
  EXPECT_EQ(reportLine(longName, "CEU", {}), longName + "\tCEU\tn/a\t0.000\t0.000\t0.000\t0.000\t0\n");
}

}  // namespace
}  // namespace contamination
