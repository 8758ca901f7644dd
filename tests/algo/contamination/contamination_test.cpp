#include "algo/contamination/contamination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/contamination/pileup_fixtures.h"
#include "base/math/log_math.h"

namespace contamination {
namespace {

using testing::ModelSettings;
using testing::record;
using testing::simulate;

TEST(Contamination, ErrorRateIsOneAndAHalfTimesTheOtherBases) {
  std::vector<PileupRecord> records;
  for (int i = 0; i < 100; ++i) records.push_back(record("chr1", i, 30, 20 - (i < 10 ? 1 : 0), i < 10 ? 1 : 0));
  EXPECT_DOUBLE_EQ(Contamination(records).errorRate, 0.003);
  EXPECT_TRUE(std::isnan(Contamination(std::vector<PileupRecord>{}).errorRate));
}

TEST(Contamination, SiteLikelihoodSumsTheFourGenotypes) {
  // The fits sum ln(L_0 + ... + L_3) per site; the terms come from the
  // binomial in log10 space.
  std::vector<PileupRecord> records = {record("chr1", 1, 20, 20, 1, 0.3), record("chr1", 2, 38, 2, 0, 0.05),
                                       record("chr1", 3, 0, 40, 0, 0.15), record("chr1", 4, 7, 1, 0, 0.01)};
  const Contamination model(records);
  for (double c : {0.0, 0.03, 0.2})
    for (double f : {0.1, 0.35, 0.5}) {
      double expected = 0;
      for (const PileupRecord& r : records) {
        const std::vector<double> l = model.genotypeLikelihoods(r, c, f);
        expected += std::log(l[0] + l[1] + l[2] + l[3]);
      }
      EXPECT_NEAR(model.pileupsLogLikelihood(records, c, f), expected, 1e-9 * std::fabs(expected)) << c << " " << f;
    }
  // One genotype by hand: heterozygous with the ALT minor, p = 0.3, c = 0.1.
  const double q = 0.9 * 0.35 + 0.1 * 0.3;
  const double want = 0.3 * 0.7 * std::pow(10.0, log10_binomial_prob(40, 20, std::log10(q)));
  EXPECT_NEAR(model.genotypeLikelihoods(records[0], 0.1, 0.35)[1], want, 1e-12 * want);
}

TEST(Contamination, ThresholdIsRelaxedUntilAQuarterOfTheSegmentsPass) {
  struct Case {
    const char* name;
    std::vector<double> fractions;
    double threshold;
    std::vector<int> chosen;
  };
  const Case cases[] = {
      // 0.45 counts, 0.38 stops the scan; at 0.36 the scan resumes at 0.37.
      {"example", {0.30, 0.45, 0.37, 0.38}, 0.36, {1, 2, 3}},
      {"first pass suffices", {0.45, 0.42, 0.30}, 0.4, {0, 1}},
      {"no segment", {}, 0.4 - 11 * 0.04, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contamination model(std::vector<PileupRecord>{});
    model.segmentFractions = c.fractions;
    const double t = model.fractionThreshold();
    if (c.fractions.empty()) {
      EXPECT_LT(t, 0);
    } else {
      EXPECT_DOUBLE_EQ(t, c.threshold);
    }
    std::vector<int> chosen;
    for (size_t s = 0; s < c.fractions.size(); ++s)
      if (c.fractions[s] > t) chosen.push_back(int(s));
    EXPECT_EQ(chosen, c.chosen);
  }
}

TEST(Contamination, WithoutSegmentsEveryStartKeepsItselfAndTheFitEndsAtTheLast) {
  // No record inside the heterozygous band: no segment, a flat likelihood.
  std::vector<PileupRecord> records;
  for (uint32_t i = 0; i < 200; ++i) records.push_back(record("chr1", i, 40, 0, i % 10 == 0 ? 1 : 0));
  Contamination model(records);
  model.fit();
  EXPECT_TRUE(model.segmentation.segmentRecords.empty());
  EXPECT_EQ(model.contamination, 0.2);
  // The homozygous selections go through the segments and find nothing;
  // every record has fraction 0 < 0.15 and no alternate read: 0.
  model.estimate(model);
  EXPECT_EQ(model.contamination, 0.0);
}

TEST(Contamination, PassesFitFractionsWithTheContaminationOfThePassBefore) {
  ModelSettings s;
  s.sites = 4000;
  s.contamination = 0.05;
  const std::vector<PileupRecord> records = simulate(s, 7);
  Contamination one(records), two(records);
  one.passes = 1;
  two.passes = 2;
  one.fit();
  two.fit();
  ASSERT_EQ(one.segmentFractions.size(), two.segmentFractions.size());
  // Pass 1 at contamination 0: a fresh object (contamination 0) agrees.
  const Contamination fresh(records);
  Contamination afterOne(records);
  afterOne.contamination = one.contamination;
  for (size_t s2 = 0; s2 < one.segmentFractions.size(); ++s2) {
    const auto& list = one.segmentation.segmentRecords[s2];
    EXPECT_EQ(one.segmentFractions[s2], fresh.fitMinorAlleleFraction(list));
    EXPECT_EQ(two.segmentFractions[s2], afterOne.fitMinorAlleleFraction(list));
  }
  EXPECT_GT(one.contamination, 0.0);
}

// Hand-made segment lists, with the model's state set as a fit would leave it.
Contamination fitted(const std::vector<PileupRecord>& records, const std::vector<std::vector<PileupRecord>>& lists,
                     std::vector<double> fractions, double c) {
  Contamination model(records);
  model.segmentation.segmentRecords = lists;
  model.segmentFractions = std::move(fractions);
  model.contamination = c;
  return model;
}

TEST(Contamination, AnEstimateOfTwoPercentIsAcceptedBelowAnErrorOfHalfAPercent) {
  // Homozygous-ALT sites of depth 100, one REF read each, p = 0.5 and no
  // other base (error rate floored): g = K / 50 K = 0.02 and
  // error = sqrt(1.98 K) / 50 K, below 0.005 from K = 32 on.
  for (int sites : {31, 32}) {
    SCOPED_TRACE(sites);
    std::vector<PileupRecord> records;
    for (int i = 0; i < sites; ++i) records.push_back(record("chr1", 10 * i, 1, 99, 0, 0.5));
    Contamination model = fitted(records, {records}, {0.45}, 0.02);
    model.estimate(model);
    if (sites == 32) {
      EXPECT_DOUBLE_EQ(model.contamination, 0.02);
      EXPECT_LT(model.error, 0.005);
    } else {
      // Never accepted: nothing homozygous-REF nor of low fraction follows.
      EXPECT_EQ(model.contamination, 0.0);
      EXPECT_EQ(model.error, 1.0);
    }
  }
}

TEST(Contamination, EstimateCascadesFromHomAltToHomRefToLowFractionSites) {
  // Homozygous-ALT sites give 0.02 (precise with 40 of them, not with 10),
  // homozygous-REF sites with 4 ALT reads of 100 give 0.08, and sites
  // outside every segment with 10 ALT reads of 100 join only the last,
  // low-fraction step.
  auto homAlt = [](int count, uint32_t from) {
    std::vector<PileupRecord> v;
    for (int i = 0; i < count; ++i) v.push_back(record("chr1", from + 10 * i, 1, 99, 0, 0.5));
    return v;
  };
  auto homRef = [](int count, uint32_t from, int alt) {
    std::vector<PileupRecord> v;
    for (int i = 0; i < count; ++i) v.push_back(record("chr1", from + 10 * i, 100 - alt, alt, 0, 0.5));
    return v;
  };
  auto join = [](std::vector<std::vector<PileupRecord>> parts) {
    std::vector<PileupRecord> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<PileupRecord> inSegment, outside;
    double expected;
  };
  const std::vector<PileupRecord> outside = homRef(50, 100000, 10);
  // Low-fraction step: 100 sites at 4/100 and 50 at 10/100, all at most
  // the 0.1 threshold: (400 + 500) / (150 * 50).
  const Case cases[] = {
      {"hom-alt first", join({homAlt(40, 0), homRef(100, 10000, 4)}), outside, 0.02},
      {"then hom-ref", join({homAlt(10, 0), homRef(100, 10000, 4)}), outside, 0.08},
      {"then low fraction", homAlt(10, 0), join({homRef(100, 10000, 4), outside}), 900.0 / 7500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PileupRecord> records = join({c.inSegment, c.outside});
    Contamination model = fitted(records, {c.inSegment}, {0.45}, 0.05);
    model.estimate(model);
    EXPECT_DOUBLE_EQ(model.contamination, c.expected);
  }
}

TEST(Contamination, MatchSitesWalksTheTargetOnceAndStopsAtItsEnd) {
  const std::vector<PileupRecord> target = {record("chr1", 100, 10, 10), record("chr1", 200, 10, 10),
                                            record("chr2", 50, 10, 10), record("chr2", 150, 10, 10)};
  struct Case {
    const char* name;
    std::vector<std::vector<PileupRecord>> lists;
    std::vector<std::vector<int>> selected;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"in order", {{target[0], target[1]}, {target[3]}}, {{0, 1}, {0}}, {0, 1, 3}},
      {"unselected segments skipped", {{target[0]}, {target[2], target[3]}}, {{}, {1}}, {3}},
      {"positions missing in the target", {{record("chr1", 150, 5, 5), target[1]}}, {{0, 1}}, {1}},
      // After chr2 the cursor cannot go back to chr1: matching stops.
      {"never moves back", {{target[2]}, {target[1]}}, {{0}, {0}}, {2}},
      // A position past every chr1 record walks on into chr2 and off the
      // end; the next segment then finds nothing.
      {"end of the target", {{target[0], record("chr1", 300, 5, 5)}, {target[3]}}, {{0, 1}, {0}}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contamination model = fitted({target[0]}, c.lists, std::vector<double>(c.lists.size(), 0.5), 0);
    const Contamination to(target);
    EXPECT_EQ(model.matchSites(c.selected, to), c.expected);
  }
}

TEST(Contamination, SampleWithoutOtherBasesGetsAFiniteContamination) {
  ModelSettings s;
  s.sites = 3000;
  s.errorRate = 0;
  s.contamination = 0.05;
  const std::vector<PileupRecord> records = simulate(s, 9);
  Contamination model(records);
  EXPECT_GT(model.errorRate, 0.0);
  EXPECT_TRUE(std::isfinite(model.pileupsLogLikelihood(records, 0, 0.4)));
  model.fit();
  EXPECT_TRUE(std::isfinite(model.contamination));
  for (double f : model.segmentFractions) EXPECT_TRUE(std::isfinite(f));
  model.estimate(model);
  EXPECT_TRUE(std::isfinite(model.contamination));
  EXPECT_NEAR(model.contamination, 0.05, 0.02);
}

}  // namespace
}  // namespace contamination
