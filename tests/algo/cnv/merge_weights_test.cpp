// The merge weights of a middle segment: the statistics, the three tests
// and the order in which they decide.
#include "algo/cnv/merge_weights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "joint_fixture.h"

namespace {

TEST(MergeStatistics, HodgesLehmannShiftIsTheMedianOfAllDifferences) {
  EXPECT_EQ(hodgesLehmannShift({1, 2}, {0}), 1.5);
  EXPECT_EQ(hodgesLehmannShift({5, 1, 3}, {1}), 2);  // {4, 0, 2}
  EXPECT_EQ(hodgesLehmannShift({0, 10}, {1, 2}), 3.5);  // {-1, -2, 9, 8}: (-1 + 8) / 2
}

TEST(MergeStatistics, KsStatisticIsTheLargestDistanceOfTheEmpiricalDistributions) {
  EXPECT_EQ(ksStatistic({1, 2}, {1, 2}), 0);
  EXPECT_EQ(ksStatistic({2, 1}, {1, 2}), 0);
  EXPECT_EQ(ksStatistic({1, 2, 3}, {4, 5}), 1);
  EXPECT_EQ(ksStatistic({1, 2, 3, 4}, {6, 5, 4, 3}), 0.5);
  // At a run of equal values the search lands in its middle: 1 is found at
  // index 1 of {1, 1, 1}, so it counts 2/3 there, not 1.
  EXPECT_DOUBLE_EQ(ksStatistic({1, 1, 1}, {1}), 2.0 / 3);
}

TEST(MergeStatistics, AltFractionNeedsReads) {
  EXPECT_EQ(altFraction(6, 2), std::make_pair(0.25, 8.0));
  try {
    altFraction(0, 0);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to estimate Alt allele fraction.");
  }
}

TEST(MergeStatistics, ShiftWeightsFavourTheNeighbourCloserToTheMiddle) {
  EXPECT_EQ(shiftMergeWeights({1, 2}, {1, 2}, {1, 2}), MergeWeights(0.5, 0.5));
  // Between both: shifts -1 and -3.
  EXPECT_EQ(shiftMergeWeights({0}, {1}, {4}), MergeWeights(0.75, 0.25));
  // Above both: the one with the smaller shift takes it all.
  EXPECT_EQ(shiftMergeWeights({0}, {5}, {1}), MergeWeights(0, 1));
  EXPECT_EQ(shiftMergeWeights({4}, {5}, {0}), MergeWeights(1, 0));
}

class MiddleMergeWeights : public ::testing::Test, protected JointFixture {
 protected:
  // Two targets under each of L [100, 300), M [400, 600), R [700, 900): the
  // copy ratios say M belongs with L.
  void SetUp() override {
    setTargets({{"c1", 100, 200, 0},
                {"c1", 200, 300, 0},
                {"c1", 400, 500, 0.5},
                {"c1", 500, 600, 0.5},
                {"c1", 700, 800, 3},
                {"c1", 800, 900, 3}});
  }
  // Sites in L, M and R at 150.., 450.., 750.. with the given alternate
  // reads out of 10.
  void sitesWithAltReads(const std::vector<int>& l, const std::vector<int>& m, const std::vector<int>& r) {
    std::vector<HetSite> sites;
    const std::vector<int>* parts[] = {&l, &m, &r};
    for (int k = 0; k < 3; ++k)
      for (size_t i = 0; i < parts[k]->size(); ++i)
        sites.push_back({"c1", uint32_t(150 + 300 * k + 10 * i), 10 - (*parts[k])[i], (*parts[k])[i]});
    setSites(sites);
  }
  MergeWeights weights() { return model.middleMergeWeights(L(), M(), R()); }
  Segment L() { return piece("c1", 100, 300); }
  Segment M() { return piece("c1", 400, 600); }
  Segment R() { return piece("c1", 700, 900); }
  // The shift test on the sites' reciprocal estimates.
  MergeWeights reciprocalShift() {
    std::vector<double> parts[3];
    const Segment segments[] = {L(), M(), R()};
    for (int k = 0; k < 3; ++k)
      for (int32_t i = segments[k].firstSnp; i < segments[k].endSnp; ++i)
        parts[k].push_back(1 / model.siteFractionCache[size_t(i)]);
    return shiftMergeWeights(parts[0], parts[1], parts[2]);
  }
};

TEST_F(MiddleMergeWeights, DistantAlleleFractionsDecideByTheirScaledKsDistances) {
  // D1 = 0.2 (L to M), D2 = 0.6 (M to R): s1 = 0.2 sqrt(25/10), s2 = 0.6
  // sqrt(20/9).
  sitesWithAltReads({1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}, {5, 6, 7, 8});
  const MergeWeights w = weights();
  EXPECT_NEAR(w.first, 0.7387961250362586, 1e-12);
  EXPECT_NEAR(w.second, 0.26120387496374153, 1e-12);
}

TEST_F(MiddleMergeWeights, CloseKsDistancesGoToTheShiftOfTheReciprocalEstimates) {
  // D1 = 0.2, D2 = 0.25: they differ by no more than 0.05.
  sitesWithAltReads({1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}, {2, 3, 4, 7});
  const MergeWeights w = model.snpMergeWeights(L(), M(), R());
  EXPECT_EQ(w, reciprocalShift());
  EXPECT_NE(w.first, 0.5);
}

TEST_F(MiddleMergeWeights, OneSiteInTheMiddleSkipsTheKsTest) {
  sitesWithAltReads({1, 2, 3}, {5}, {1, 2, 3});
  EXPECT_EQ(model.snpMergeWeights(L(), M(), R()), reciprocalShift());
}

TEST_F(MiddleMergeWeights, IdenticalAlleleFractionsLeaveItToTheCopyRatios) {
  sitesWithAltReads({2, 5}, {2, 5}, {2, 5});
  EXPECT_EQ(model.snpMergeWeights(L(), M(), R()), MergeWeights(0.5, 0.5));
  // Copy-ratio shifts -0.5 and -2.5: M joins L.
  EXPECT_EQ(model.copyRatioMergeWeights(L(), M(), R()), MergeWeights(2.5 / 3, 0.5 / 3));
  EXPECT_EQ(weights(), model.copyRatioMergeWeights(L(), M(), R()));
}

TEST_F(MiddleMergeWeights, AMiddleWithoutSitesLeavesItToTheCopyRatios) {
  sitesWithAltReads({1, 2}, {}, {7, 8});
  EXPECT_EQ(model.snpMergeWeights(L(), M(), R()), MergeWeights(-1, -1));
  EXPECT_EQ(weights(), MergeWeights(2.5 / 3, 0.5 / 3));
}

TEST_F(MiddleMergeWeights, WithoutSitesOrTargetsTheNearerNeighbourWins) {
  setSites({});
  // Equal gaps: a tie. M [400, 600) between L ending at 300 and R at 700.
  EXPECT_EQ(gapMergeWeights(L(), M(), R()), MergeWeights(0.5, 0.5));
  Segment nearLeft = piece("c1", 320, 600);  // gaps 21 and 101
  nearLeft.numTargets = 0;
  EXPECT_EQ(model.middleMergeWeights(L(), nearLeft, R()), MergeWeights(101.0 / 122, 21.0 / 122));
}

TEST_F(MiddleMergeWeights, ASiteWithoutReadsIsRefused) {
  setSites({{"c1", 150, 5, 5}, {"c1", 160, 5, 5}, {"c1", 450, 0, 0}, {"c1", 750, 5, 5}, {"c1", 760, 5, 5}});
  try {
    weights();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to estimate Alt allele fraction.");
  }
}

}  // namespace
