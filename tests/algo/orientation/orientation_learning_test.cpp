/*
 * Learns orientation priors from small hand-made inputs and compares them with numbers worked out
 * in the tests. Counts go into two histogram sets and a map of site records; the histograms must
 * be pooled, so that reverse-complement contexts fall together, before a model prepared by
 * initLearning() sees them. Some tests stop at one expectation step, whose sums depend on the
 * priors the model holds at that moment. Others run learn(), which starts from those priors and
 * replaces them, so a second call goes on from where the first ended.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "algo/orientation/alt_table.h"
#include "algo/orientation/depth_histogram.h"
#include "algo/orientation/orientation_contexts.h"
#include "algo/orientation/orientation_model.h"
#include "support/temp_file_test_util.h"

using namespace orientation;

namespace {

// The pooled inputs of one learning, as the algo hands them over.
struct LearningInput {
  explicit LearningInput(int maxDepth) : bins(maxDepth) {
    ref.init(all_contexts(), &bins);
    alt.init(all_alt_keys(), &bins);
    for (const std::string& c : canonical_contexts()) sites[c];
  }
  // Must follow the last add(): the counts are folded here onto canonical contexts, so that 7
  // reference sites of ACG and 3 of CGT become 10 under ACG. The records in sites are left alone,
  // so a test may still add to them afterwards.
  void pool() {
    pool_ref_histograms(ref);
    pool_alt_histograms(alt);
  }
  // Declared before ref and alt, which are initialised with its address: members are destroyed in
  // reverse order, so bins outlives both sets.
  DepthBins bins;
  DepthHistogramSet ref;
  DepthHistogramSet alt;
  AltSiteMap sites;
};

// refCount is derived without a check, so altCount 40 at depth 30 gives -10; the test of
// impossible counts needs to build such a record.
SiteCounts record(const std::string& context, char alt, int altCount, int altF1R2, int depth) {
  SiteCounts s;
  s.context = context;
  s.altBase = alt;
  s.altCount = altCount;
  s.altF1R2Count = altF1R2;
  s.refCount = depth - altCount;
  s.depth = depth;
  return s;
}

void expect_near_vectors(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

}  // namespace

TEST(OrientationLearning, NoSitesGivePseudoCountPriorsAtOnce) {
  LearningInput in(200);
  in.pool();
  OrientationModel m;
  m.maxIterations = 1;
  m.initLearning();
  m.learn(in.ref, in.alt, in.sites);
  EXPECT_TRUE(m.contexts.empty());  // every context converged at the first iteration
  ASSERT_EQ(m.priors.size(), 32u);
  for (const std::string& c : canonical_contexts()) {
    SCOPED_TRACE(c);
    // For ACG the middle C has index 1, so states 1 and 5, artifacts whose alt base would be the
    // reference base, are zero; the other ten share the prior equally, 0.1 each.
    const int r = base_index(c[1]);
    for (int s = 0; s < 12; ++s) {
      if (s == r || s == r + 4) {
        EXPECT_EQ(m.priors.at(c)[s], 0.0);
        EXPECT_EQ(m.logPriors.at(c)[s], -INFINITY);
      } else {
        EXPECT_DOUBLE_EQ(m.priors.at(c)[s], 0.1);
      }
    }
    EXPECT_EQ(m.siteCount.at(c), 0);
    EXPECT_EQ(m.altSiteCount.at(c), 0);
    EXPECT_EQ(m.refSiteCount.at(c), 0);
  }
}

// The CGT entries land on ACG: 7 + 3 give 10 reference sites, and 2 + 5 histogram sites plus one
// record give 8 alt sites, 18 in all.
TEST(OrientationLearning, SiteNumbersCountEveryKindOfSite) {
  LearningInput in(50);
  in.ref.add("ACG", 30, 7);
  in.ref.add("CGT", 30, 3);
  in.alt.add("ACG_T_F1R2", 30, 2);
  in.alt.add("CGT_T_F2R1", 30, 5);
  in.sites["ACG"].push_back(record("ACG", 'T', 3, 3, 30));
  in.pool();
  OrientationModel m;
  m.initLearning();
  m.learn(in.ref, in.alt, in.sites);
  EXPECT_EQ(m.refSiteCount.at("ACG"), 10);
  EXPECT_EQ(m.altSiteCount.at("ACG"), 8);
  EXPECT_EQ(m.siteCount.at("ACG"), 18);
}

TEST(OrientationLearning, OneAltReadFeedsItsOrientationsState) {
  LearningInput in(200);
  in.alt.add("ACG_A_F2R1", 30, 400);
  in.alt.add("CGT_T_F1R2", 30, 400);  // the same seen from the other strand
  in.pool();
  OrientationModel m;
  m.initLearning();
  const auto sums = m.expectAltHistogramSites(in.alt);
  const auto& acg = sums.at("ACG");
  // The posterior of one site sums to one, so the total over the states gives back the 400 + 400
  // sites.
  EXPECT_NEAR(std::accumulate(acg.begin(), acg.end(), 0.0), 800.0, 1e-9);
  // One F2R1 read has likelihood 100/101 under Beta(1, 100) and 1/101 under Beta(100, 1); with
  // equal priors and alt fractions the ratio is 100, clear of the factor 50.
  EXPECT_GT(acg[kF2R1A], 50 * acg[kF1R2A]);
  for (int s : {kF1R2G, kF1R2T, kF2R1G, kF2R1T, kF1R2C, kF2R1C}) EXPECT_EQ(acg[s], 0.0) << s;
  m.learn(in.ref, in.alt, in.sites);
  EXPECT_GT(m.priors.at("ACG")[kF2R1A], m.priors.at("ACG")[kF1R2A]);
  EXPECT_GT(m.priors.at("ACG")[kF2R1A], 0.1);
}

TEST(OrientationLearning, BinsAreEvaluatedAtTheirLowerDepth) {
  LearningInput in(10);
  in.ref.add("ACG", 3, 2);
  in.ref.add("ACG", 500, 5);  // the last bin: evaluated at depth 10
  in.alt.add("ACG_T_F1R2", 1000, 4);
  in.pool();
  OrientationModel m;
  m.initLearning();
  const auto ref = m.expectRefSites(in.ref).at("ACG");
  const auto alt = m.expectAltHistogramSites(in.alt).at("ACG");
  // The expected values must come from the same model before any learning, as both sides use its
  // current priors. A reference site is one whose alt base equals the middle base, with no alt
  // reads.
  auto at3 = m.stateLogLikelihoods("ACG", 'C', 0, 0, 3, false);
  auto at10 = m.stateLogLikelihoods("ACG", 'C', 0, 0, 10, false);
  std::vector<double> want(12);
  for (int s = 0; s < 12; ++s) want[s] = 2 * at3[s] + 5 * at10[s];
  expect_near_vectors(ref, want, 1e-12);
  auto alt10 = m.stateLogLikelihoods("ACG", 'T', 1, 1, 10, false);
  for (double& x : alt10) x *= 4;
  expect_near_vectors(alt, alt10, 1e-12);
}

TEST(OrientationLearning, RecordsCountEachSiteWithItsOwnCounts) {
  OrientationModel m;
  m.initLearning();
  AltSiteMap sites;
  sites["ACG"] = {record("ACG", 'T', 3, 3, 20), record("ACG", 'A', 2, 1, 9), record("ACG", 'T', 3, 3, 20),
                  record("ACG", 'T', 3, 0, 20)};
  sites["AAA"] = {record("AAA", 'C', 3, 0, 30)};
  const auto sums = m.expectAltSites(sites);
  std::vector<double> want(12, 0.0);
  for (const SiteCounts& s : sites["ACG"]) {
    auto p = m.stateLogLikelihoods("ACG", s.altBase, s.altCount, s.altF1R2Count, s.depth, false);
    for (int i = 0; i < 12; ++i) want[i] += p[i];
  }
  expect_near_vectors(sums.at("ACG"), want, 1e-12);
  EXPECT_GT(sums.at("AAA")[kF2R1C], 100 * sums.at("AAA")[kF1R2C]);
  EXPECT_EQ(sums.count("CCC"), 0u);
}

TEST(OrientationLearning, AContextStopsOnceItMovesByTheThresholdOrLess) {
  LearningInput in(100);
  in.ref.add("ACG", 40, 900);
  in.alt.add("ACG_T_F1R2", 40, 30);
  in.sites["ACG"].push_back(record("ACG", 'T', 5, 5, 40));
  in.pool();
  // The distance the first M-step moves ACG's priors by.
  OrientationModel first;
  first.maxIterations = 1;
  first.initLearning();
  const auto start = first.priors.at("ACG");
  first.learn(in.ref, in.alt, in.sites);
  // Euclidean distance over the twelve priors. The first case below uses exactly this value as its
  // threshold, so the sum has to round as the model's own does; another order or formula could tip
  // the comparison.
  double squares = 0;
  for (int s = 0; s < 12; ++s) squares += std::pow(first.priors.at("ACG")[s] - start[s], 2);
  const double moved = std::sqrt(squares);
  ASSERT_GT(moved, 0.0);
  struct Case {
    double threshold;
    bool iteratesAgain;
  } cases[] = {{moved, false}, {std::nextafter(moved, 0.0), true}};
  // Both cases allow two iterations. With the threshold equal to the distance, the context stops
  // after one M-step and keeps the priors of first; one double lower, the distance exceeds the
  // threshold and a second M-step changes them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    OrientationModel m;
    m.maxIterations = 2;
    m.convergenceThreshold = c.threshold;
    m.initLearning();
    m.learn(in.ref, in.alt, in.sites);
    if (c.iteratesAgain) {
      EXPECT_NE(m.priors.at("ACG"), first.priors.at("ACG"));
    } else {
      EXPECT_EQ(m.priors.at("ACG"), first.priors.at("ACG"));
    }
  }
}

TEST(OrientationLearning, AContextThatKeepsMovingStopsAfterTheLimitWithAWarning) {
  LearningInput in(60);
  // Seven contexts with data keep moving, more than the line names.
  std::vector<std::string> moving{"CCG"};
  for (const std::string& c : canonical_contexts())
    if (moving.size() < 7 && c != "CCG" && c[1] == 'C') moving.push_back(c);
  for (const std::string& c : moving) {
    in.ref.add(c, 40, 5000);
    in.alt.add(c + "_T_F1R2", 40, 300);
    // Alt counts run from 2 to 6 and F1R2 counts from 0 to 2, so no record has more F1R2 alt reads
    // than alt reads and none is left out as impossible.
    for (int i = 0; i < 200; ++i) in.sites[c].push_back(record(c, 'T', 2 + i % 5, i % 3, 40));
  }
  in.pool();
  OrientationModel limited;
  limited.convergenceThreshold = 0;  // never close enough
  limited.initLearning();
  testing::internal::CaptureStderr();
  limited.learn(in.ref, in.alt, in.sites);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(std::find(limited.contexts.begin(), limited.contexts.end(), "CCG"), limited.contexts.end());
  // One line for all the contexts that kept moving, however many: small
  // data leave most of them so.
  ASSERT_GT(limited.contexts.size(), 5u);
  std::string named;
  for (size_t k = 0; k < 5; ++k) named += (k ? ", " : "") + limited.contexts[k];
  EXPECT_NE(log.find(" OrientationBias WARN :" + std::to_string(limited.contexts.size()) + " of " +
                     std::to_string(canonical_contexts().size()) +
                     " reference contexts failed to converge in 20 iterations: " + named + ", ...\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("failed to converge"), log.rfind("failed to converge")) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  // Twenty single M-steps from the same start give the same priors; a
  // twenty-first moves them on.
  OrientationModel stepped;
  stepped.convergenceThreshold = 0;
  stepped.maxIterations = 1;
  stepped.initLearning();
  testing::internal::CaptureStderr();
  // initLearning() stays outside the loop, since it would reset the priors and each learn() has to
  // continue from the result of the one before.
  for (int i = 0; i < 20; ++i) stepped.learn(in.ref, in.alt, in.sites);
  EXPECT_EQ(stepped.priors.at("CCG"), limited.priors.at("CCG"));
  stepped.learn(in.ref, in.alt, in.sites);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(stepped.priors.at("CCG"), limited.priors.at("CCG"));
}

TEST(OrientationLearning, RecordsWithImpossibleCountsTakeNoPart) {
  LearningInput in(60);
  in.ref.add("ACG", 30, 100);
  in.sites["ACG"] = {record("ACG", 'T', 5, 2, 30)};
  in.pool();
  OrientationModel clean;
  clean.initLearning();
  clean.learn(in.ref, in.alt, in.sites);
  // More alt reads than the depth, or more F1R2 alt reads than alt reads,
  // as a damaged alt table could hold: no NaN spreads into the priors.
  in.sites["ACG"].push_back(record("ACG", 'T', 40, 2, 30));
  in.sites["ACG"].push_back(record("ACG", 'T', 3, 4, 30));
  OrientationModel m;
  m.initLearning();
  m.learn(in.ref, in.alt, in.sites);
  // The comparison is exact: the two bad records may add nothing to the state sums nor to the
  // number of sites these are divided by, or the priors would shift.
  EXPECT_EQ(m.priors.at("ACG"), clean.priors.at("ACG"));
}
