// Joint segments of a copy-ratio and a SNP segmentation, the removal of
// spurious middles and the folding of small segments, on hand-placed
// targets and sites with golden segment lists.
#include "algo/cnv/joint_segments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "joint_fixture.h"

namespace {

// contig start end targets [first, end) sites [first, end), one a line.
std::string listing(const std::vector<Segment>& segments) {
  std::ostringstream out;
  for (const Segment& s : segments)
    out << s.contig << " " << s.start << " " << s.end << " T" << s.numTargets << "[" << s.firstTarget << ","
        << s.endTarget << ") S" << s.numSnps << "[" << s.firstSnp << "," << s.endSnp << ")\n";
  return out.str();
}

using Target = JointFixture::Target;

TEST(SegmentKey, NamesContigStartAndEnd) {
  EXPECT_EQ(segmentKey("chr1", 0, 4294967295u), "chr1:0:4294967295");
  EXPECT_TRUE(breakpointLess({"chr10", 500}, {"chr2", 1}));
  EXPECT_TRUE(breakpointLess({"c1", 5}, {"c1", 6}));
  EXPECT_FALSE(breakpointLess({"c1", 6}, {"c1", 6}));
}

class MergeSegmentations : public ::testing::Test, protected JointFixture {
 protected:
  // Six targets of 100 bases on c1, 100 apart after the second.
  void SetUp() override {
    setTargets({{"c1", 100, 200, 0},
                {"c1", 200, 300, 0},
                {"c1", 400, 500, 0},
                {"c1", 500, 600, 0},
                {"c1", 700, 800, 3},
                {"c1", 800, 900, 3}});
  }
};

TEST_F(MergeSegmentations, ASnpSegmentInsideACopyRatioSegmentLeavesOneSegment) {
  setSites({{"c1", 450, 10, 10}, {"c1", 650, 12, 8}});
  setCopyRatioSegments({{"c1", 0, 6}});
  setSnpSegments({{"c1", 0, 2}});  // [450, 651), strictly inside [100, 900)
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)), "c1 100 900 T6[0,6) S2[0,2)\n");
}

TEST_F(MergeSegmentations, TouchingCopyRatioSegmentsWithoutSitesStayApart) {
  setSites({});
  setCopyRatioSegments({{"c1", 0, 1}, {"c1", 1, 2}, {"c1", 2, 4}});  // [100,200) [200,300) [400,600)
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)),
            "c1 100 200 T1[0,1) S0[-1,-1)\n"
            "c1 200 300 T1[1,2) S0[-1,-1)\n"
            "c1 400 600 T2[2,4) S0[-1,-1)\n");
}

TEST_F(MergeSegmentations, APieceWithNeitherTargetNorSiteIsDropped) {
  // Between the site at 320 (its SNP segment ends at 321) and the one at
  // 380 no target and no site: [321, 380) goes.
  setSites({{"c1", 150, 10, 10}, {"c1", 320, 10, 10}, {"c1", 380, 10, 10}});
  setCopyRatioSegments({{"c1", 0, 4}});                // [100, 600)
  setSnpSegments({{"c1", 0, 2}, {"c1", 2, 3}});       // [150, 321), [380, 381)
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)),
            "c1 100 321 T2[0,2) S2[0,2)\n"
            "c1 380 600 T2[2,4) S1[2,3)\n");
}

TEST_F(MergeSegmentations, SitesOutsideEveryCopyRatioSegmentMakeASegmentWithoutTargets) {
  setSites({{"c1", 620, 10, 10}, {"c1", 640, 9, 11}});
  setCopyRatioSegments({{"c1", 0, 4}});  // [100, 600)
  setSnpSegments({{"c1", 0, 2}});        // [620, 641)
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)),
            "c1 100 600 T4[0,4) S0[-1,-1)\n"
            "c1 620 641 T0[-1,-1) S2[0,2)\n");
}

TEST_F(MergeSegmentations, AWholeCopyRatioSegmentWithoutSitesIsNeverASpuriousMiddle) {
  setSites({{"c1", 150, 10, 10}, {"c1", 250, 10, 10}, {"c1", 750, 10, 10}, {"c1", 850, 10, 10}});
  setCopyRatioSegments({{"c1", 0, 2}, {"c1", 2, 4}, {"c1", 4, 6}});
  setSnpSegments({{"c1", 0, 2}, {"c1", 2, 4}});
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)),
            "c1 100 300 T2[0,2) S2[0,2)\n"
            "c1 400 600 T2[2,4) S0[-1,-1)\n"
            "c1 700 900 T2[4,6) S2[2,4)\n");
}

TEST_F(MergeSegmentations, APieceWithoutSitesInsideACopyRatioSegmentJoinsTheCloserNeighbour) {
  // One copy-ratio segment over all six targets, sites only near both ends:
  // the middle [251, 750) is spurious. Its ratios (0 0 0 3) sit with the
  // left's (0 0) more than with the right's (3 3): it goes left.
  setSites({{"c1", 150, 10, 10}, {"c1", 250, 10, 10}, {"c1", 750, 10, 10}, {"c1", 850, 10, 10}});
  setCopyRatioSegments({{"c1", 0, 6}});
  setSnpSegments({{"c1", 0, 2}, {"c1", 2, 4}});
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)),
            "c1 100 750 T5[0,5) S2[0,2)\n"
            "c1 750 900 T2[4,6) S2[2,4)\n");
}

TEST_F(MergeSegmentations, WithoutSnpSegmentsTheCopyRatioSegmentsStand) {
  setSites({});
  setCopyRatioSegments({{"c1", 0, 2}, {"c1", 2, 6}});
  EXPECT_EQ(listing(model.mergeSegmentations(*copyRatio)),
            "c1 100 300 T2[0,2) S0[-1,-1)\n"
            "c1 400 900 T4[2,6) S0[-1,-1)\n");
}

// Eleven targets of equal ratio on c1 in five groups (3, 1, 3, 1, 3
// targets) with gaps of 100 between groups, and one target on c2.
class MergeSmallSegments : public ::testing::Test, protected JointFixture {
 protected:
  void SetUp() override {
    std::vector<Target> list;
    for (uint32_t s : {100, 200, 300, 500, 700, 800, 900, 1100, 1300, 1400, 1500}) list.push_back({"c1", s, s + 100, 1});
    list.push_back({"c2", 100, 200, 1});
    setTargets(list);
    setSites({});
  }
};

TEST_F(MergeSmallSegments, LeadingSmallSegmentsFoldForwardAndALoneSmallSegmentStays) {
  const std::vector<Segment> segments = {piece("c1", 100, 200), piece("c1", 200, 300), piece("c1", 300, 800),
                                         piece("c2", 100, 200)};
  EXPECT_EQ(listing(model.mergeSmallSegments(segments, 3)),
            "c1 100 800 T5[0,5) S0[-1,-1)\n"
            "c2 100 200 T1[11,12) S0[-1,-1)\n");
}

TEST_F(MergeSmallSegments, ATrailingSmallSegmentJoinsTheOneBefore) {
  const std::vector<Segment> segments = {piece("c1", 100, 400), piece("c1", 500, 600), piece("c2", 100, 200)};
  EXPECT_EQ(listing(model.mergeSmallSegments(segments, 3)),
            "c1 100 600 T4[0,4) S0[-1,-1)\n"
            "c2 100 200 T1[11,12) S0[-1,-1)\n");
}

TEST_F(MergeSmallSegments, TiesAreTossedWithTheGeneratorSeededWith42) {
  JavaUtil::Random coins(42);
  std::string drawn;
  for (int k = 0; k < 5; ++k) drawn += coins.nextBoolean() ? 'T' : 'F';
  EXPECT_EQ(drawn, "TFTFF");
  // Both one-target groups lie 101 from either neighbour and have ratios
  // equal to theirs: every test ties, so the coins decide: the first goes
  // left, the second right.
  const std::vector<Segment> segments = {piece("c1", 100, 400), piece("c1", 500, 600), piece("c1", 700, 1000),
                                         piece("c1", 1100, 1200), piece("c1", 1300, 1600)};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    model.initSites();  // seeds the coins again: the same segments every run
    EXPECT_EQ(listing(model.mergeSmallSegments(segments, 3)),
              "c1 100 600 T4[0,4) S0[-1,-1)\n"
              "c1 700 1000 T3[4,7) S0[-1,-1)\n"
              "c1 1100 1600 T4[7,11) S0[-1,-1)\n");
  }
}

}  // namespace
