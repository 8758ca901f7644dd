// Haplotypes of a called region against the reference: their alignments,
// the anchor base of a leading indel, and the records of their large
// insertions and deletions with alleles, haplotype lists and counts.
#include "algo/sv/longread/region_haplotypes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "assembly/cigar_utils.h"
#include "support/sam_run_fixture.h"

namespace {

constexpr uint32_t kStart = 10000;  // s_ext of every region here

// A kept cluster: its consensus and `n` clips (only counted here).
ClipCluster cluster(const std::string& consensus, size_t n) { return {consensus, std::vector<AlignedClip>(n)}; }

class RegionHaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ref = samrun::clean_bases(2000, 41);
    ins = samrun::clean_bases(600, 42);
  }
  // The reference with [at, at + del) removed and `add` inserted there.
  std::string edit(size_t at, size_t del, const std::string& add = "") const {
    return ref.substr(0, at) + add + ref.substr(at + del);
  }
  std::deque<SVCalledCandidate> call(const std::vector<ClipCluster>& clusters) {
    buildRegionHaplotypes(region, "chr3", kStart, ref, clusters);
    alignRegionHaplotypes(region, param);
    std::deque<SVCalledCandidate> out;
    regionSiteRecords(region, 2, param, out);
    return out;
  }
  std::string cigar(size_t hap) const { return CigarUtils::toString(region.haps.at(hap)->cigar); }
  // The trace of a call with debug 2.
  std::string traced(const std::vector<ClipCluster>& clusters) {
    param.debug = 2;
    testing::internal::CaptureStderr();
    call(clusters);
    return testing::internal::GetCapturedStderr();
  }

  std::string ref, ins;
  LongReadSvParam param;
  RegionHaplotypes region;
};

TEST_F(RegionHaps, ClustersEqualToTheReferenceGiveNoHaplotypeAndNoRecord) {
  EXPECT_TRUE(call({cluster(ref, 4), cluster(ref, 3)}).empty());
  ASSERT_EQ(region.haps.size(), 1u);
  EXPECT_EQ(cigar(0), "2000M");
  // The later cluster's clips stand for the reference.
  EXPECT_EQ(region.clips[0].size(), 3u);
}

TEST_F(RegionHaps, OneInsertion) {
  const std::deque<SVCalledCandidate> out = call({cluster(edit(1000, 0, ins.substr(0, 300)), 7), cluster(ref, 3)});
  ASSERT_EQ(out.size(), 1u);
  const SVCalledCandidate& r = out[0];
  EXPECT_EQ(cigar(1), "1000M300I1000M");
  EXPECT_EQ(r.bnds[0].tid, 2);
  EXPECT_EQ(r.bnds[1].tid, 2);
  EXPECT_EQ(r.bnds[0].pos, kStart + 999);
  EXPECT_EQ(r.bnds[1].pos, kStart + 1000);
  EXPECT_TRUE(r.bnds[0].forward);
  EXPECT_FALSE(r.bnds[1].forward);
  EXPECT_EQ(r.readSpan, 0);
  EXPECT_TRUE(r.isLink);
  EXPECT_EQ(r.consensuses, (std::vector<std::string>{ref.substr(999, 1) + ins.substr(0, 300)}));
  EXPECT_EQ(r.alleleDepths, (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(r.alleleHaplotypes, (std::vector<std::vector<int32_t>>{{0}, {1}}));
  EXPECT_EQ(r.haplotypeCount, 2);
  EXPECT_EQ(r.phaseId, "chr3_10000_12000");
  EXPECT_EQ(r.callStatus, 0);
  EXPECT_EQ(r.clusterId, -1);
  EXPECT_EQ(r.regionId, -1);
}

TEST_F(RegionHaps, TwoDeletionsAtOneAnchorShareTheLongerReference) {
  // Where neither deletion can slide along equal bases.
  size_t at = 800;
  auto slides = [&](size_t n) { return ref[at - 1] == ref[at - 1 + n] || ref[at] == ref[at + n]; };
  while (slides(100) || slides(40)) ++at;
  const std::deque<SVCalledCandidate> out = call({cluster(edit(at, 100), 5), cluster(edit(at, 40), 4)});
  ASSERT_EQ(out.size(), 1u);
  const SVCalledCandidate& r = out[0];
  EXPECT_EQ(r.bnds[0].pos, kStart + at - 1);
  EXPECT_EQ(r.bnds[1].pos, kStart + at - 1 + 101);
  EXPECT_EQ(r.consensuses, (std::vector<std::string>{ref.substr(at - 1, 1), ref.substr(at - 1, 1) + ref.substr(at + 40, 60)}));
  EXPECT_EQ(r.alleleHaplotypes, (std::vector<std::vector<int32_t>>{{0}, {1}, {2}}));
  EXPECT_EQ(r.alleleDepths, (std::vector<int32_t>{0, 5, 4}));
  EXPECT_EQ(r.haplotypeCount, 3);
}

TEST_F(RegionHaps, TheSameDeletionOnTwoHaplotypesIsOneAllele) {
  std::string snp = edit(800, 200);
  snp[1500] = snp[1500] == 'A' ? 'C' : 'A';
  const std::deque<SVCalledCandidate> out = call({cluster(edit(800, 200), 6), cluster(snp, 2)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].consensuses, (std::vector<std::string>{ref.substr(799, 1)}));
  EXPECT_EQ(out[0].alleleHaplotypes, (std::vector<std::vector<int32_t>>{{0}, {1, 2}}));
  EXPECT_EQ(out[0].alleleDepths, (std::vector<int32_t>{0, 8}));
}

TEST_F(RegionHaps, SitesNeedRealBasesAndTheMinimumSize) {
  std::string withN = ins.substr(0, 150);
  withN[70] = 'N';
  const struct {
    const char* name;
    std::string hap;
    size_t records;
  } cases[] = {
      {"insertion_with_an_N", edit(1000, 0, withN), 0},
      {"deletion_of_24", edit(1000, 24), 0},
      {"deletion_of_25", edit(1000, 25), 1},
      {"insertion_of_24", edit(1000, 0, ins.substr(0, 24)), 0},
      {"insertion_of_25", edit(1000, 0, ins.substr(0, 25)), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call({cluster(c.hap, 3), cluster(ref, 3)}).size(), c.records);
  }
}

TEST_F(RegionHaps, ALeadingDeletionGetsAnAnchorBase) {
  call({cluster(ref.substr(50), 3), cluster(ref, 3)});
  EXPECT_EQ(cigar(1), "1M50D1949M");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"30D100M", "1M30D99M"}, {"5I1M3D10M", "1M5I3D10M"}, {"5D1M5D10M", "1M10D10M"},
      {"10M", "10M"},          {"5D3I10M", "5D3I10M"},     {"5D", "5D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Cigar x = CigarUtils::fromString(c.in);
    anchorLeadingIndel(x);
    EXPECT_EQ(CigarUtils::toString(x), c.out);
  }
}

TEST_F(RegionHaps, EndToEndAlignmentsCoverBothSequences) {
  call({cluster(edit(300, 120, ins.substr(0, 50)), 3), cluster(edit(1200, 0, ins.substr(100, 400)), 3)});
  ASSERT_EQ(region.haps.size(), 3u);
  for (size_t h = 0; h < 3; ++h) {
    SCOPED_TRACE(h);
    const Haplotype& hap = *region.haps[h];
    EXPECT_EQ(cigar_ref_length(hap.cigar), int64_t(ref.size()));
    EXPECT_EQ(cigar_query_length(hap.cigar), int64_t(hap.len));
    EXPECT_EQ(hap.genomeLoc.start, int32_t(kStart));
  }
}

// With two haplotypes, the one with the smaller largest indel is written
// through the other only when that aligns better and composes cleanly;
// otherwise it keeps its own alignment.
TEST_F(RegionHaps, ThreeHaplotypesComposeOnlyWhenItHelps) {
  const std::string big = ins.substr(0, 300);
  const struct {
    const char* name;
    std::string hap1, hap2;  // cluster order: the first is haplotype 1
    bool composed;           // the composed CIGAR was made
    bool refused;            // ... and refused
  } cases[] = {
      // A part of the other's insertion: composed and kept.
      {"composed", edit(1000, 0, big.substr(0, 290)), edit(1000, 0, big), true, false},
      // Closer to the reference than to the other.
      {"better_on_the_reference", edit(500, 30), edit(1500, 0, big), false, false},
      // The other starts with a deletion: the composed start is not 0.
      {"composed_start_not_0", ref.substr(60, 940) + big.substr(0, 190) + ref.substr(1000),
       ref.substr(60, 940) + big.substr(0, 200) + ref.substr(1000), true, true},
      // The composition puts a deletion of 30 beside an insertion.
      {"linked_indel", edit(1000, 30, big.substr(0, 250)), edit(1000, 0, big), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    call({cluster(c.hap1, 5), cluster(ref, 1)});
    const std::string own = cigar(1);
    const std::string trace = traced({cluster(c.hap1, 5), cluster(c.hap2, 4)});
    param.debug = 0;
    EXPECT_EQ(trace.find("comine hap1tohap2(") != std::string::npos, c.composed) << trace.substr(0, 3000);
    EXPECT_EQ(trace.find("newStart!=0 or hasLinkedIndel in combined cigar, skip\n") != std::string::npos, c.refused);
    EXPECT_EQ(trace.find("hap 2 align to hap1"), std::string::npos);
    if (c.composed && !c.refused)
      EXPECT_EQ(cigar(1), "1000M290I1000M");
    else
      EXPECT_EQ(cigar(1), own);
  }
}

}  // namespace
