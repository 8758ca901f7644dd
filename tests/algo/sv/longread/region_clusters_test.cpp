// Read clips of a region grouped into consensus clusters, the two kept as
// haplotypes, and the reads reaching one end given to the one they match.
#include "algo/sv/longread/region_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/clip_alignment.h"
#include "assembly/cigar_utils.h"
#include "support/sam_reads.h"
#include "support/sam_run_fixture.h"
#include "support/test_pool.h"

namespace {

// One read per sequence, each read's clip its whole length.
struct Clips {
  std::unique_ptr<samtext::SamReads> sam;
  std::vector<AlignedClip> clips;
  explicit Clips(const std::vector<std::string>& seqs) {
    std::string text = "@SQ\tSN:chr1\tLN:100000\n";
    for (size_t i = 0; i < seqs.size(); ++i)
      text += "c" + std::to_string(i) + "\t0\tchr1\t101\t60\t" + std::to_string(seqs[i].size()) + "M\t*\t0\t0\t" +
              seqs[i] + "\t*\n";
    sam = std::make_unique<samtext::SamReads>(text);
    for (size_t i = 0; i < seqs.size(); ++i) {
      AlignedClip c;
      c.rc.read = sam->reads[i].get();
      c.rc.endOffset = int32_t(seqs[i].size());
      clips.push_back(c);
    }
  }
};

std::string seedName(const ClipCluster& c) { return c.second.at(0).rc.read->name; }

// `x` with `count` substitutions, one every `step` bases from base 10.
std::string substituted(std::string x, int count, int step) {
  for (int i = 0; i < count; ++i) {
    char& b = x[size_t(10 + i * step)];
    b = b == 'A' ? 'C' : 'A';
  }
  return x;
}

// `x` without `count` gaps of `len` bases, one every `step` bases.
std::string gapped(const std::string& x, int count, int len, int step) {
  std::string out;
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const size_t gap = size_t(50 + i * step);
    out += x.substr(at, gap - at);
    at = gap + size_t(len);
  }
  return out + x.substr(at);
}

TEST(RegionClusters, AClipJoinsOnlyWithinTheGapAndMatchLimits) {
  const std::string x300 = samrun::clean_bases(300, 5), x1100 = samrun::clean_bases(1100, 6);
  const struct {
    const char* name;
    std::string consensus, clip;
    bool joins;
  } cases[] = {
      {"gap_of_10", x300, gapped(x300, 1, 10, 0), true},
      {"gap_of_11_whatever_matches", x300, gapped(x300, 1, 11, 0), false},
      // 0.95 x 1100 = 1045 matched bases needed.
      {"1045_matches_of_1100", x1100, substituted(x1100, 55, 19), true},
      {"1044_matches_of_1100", x1100, substituted(x1100, 56, 19), false},
      {"1000_bases_against_1100", x1100, gapped(x1100, 10, 10, 100), false},
  };
  LongReadSvParam param;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clips clips({c.clip});
    AlignedClip& clip = clips.clips[0];
    alignToConsensus(c.consensus, clip, false, true);
    EXPECT_EQ(clipMatchesConsensus(clip, c.consensus.size(), param, true), c.joins)
        << "nMatch " << clip.nMatch << " maxGap " << clip.maxGap;
    // Seeded first, the consensus takes the clip in or leaves it its own.
    Clips both({c.consensus, c.clip});
    std::vector<ClipCluster> clusters;
    clusterConsensus(both.clips, clusters, param, false);
    EXPECT_TRUE(both.clips.empty());
    EXPECT_EQ(clusters.size(), c.joins ? 1u : 2u);
  }
}

TEST(RegionClusters, GreedyClustersAndTheTwoLargestKept) {
  const std::string a = samrun::clean_bases(300, 11), b = samrun::clean_bases(300, 12), c = samrun::clean_bases(300, 13);
  const struct {
    const char* name;
    std::vector<std::string> seqs;
    std::vector<size_t> sizes;         // in creation order
    std::vector<std::string> kept;     // seed read of each kept cluster
    size_t unsupporting;
  } cases[] = {
      {"all_equal", {a, a, a, a, a}, {5}, {"c0"}, 0},
      {"sizes_4_4_2", {a, b, c, a, b, c, a, b, a, b}, {4, 4, 2}, {"c0", "c1"}, 2},
      {"ties_go_to_the_earlier", {c, a, b, c, a, b, a, b, a, b}, {2, 4, 4}, {"c1", "c2"}, 2},
      {"largest_first", {c, b, a, a, a, b}, {1, 2, 3}, {"c2", "c1"}, 1},
  };
  LongReadSvParam param;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Clips clips(t.seqs);
    std::vector<ClipCluster> clusters;
    clusterConsensus(clips.clips, clusters, param, false);
    std::vector<size_t> sizes;
    for (const ClipCluster& k : clusters) sizes.push_back(k.second.size());
    EXPECT_EQ(sizes, t.sizes);
    for (ClipCluster& k : clusters) {
      // Identical clips: the first vote changes nothing.
      EXPECT_EQ(polishCluster(k, false), 1);
    }
    std::vector<AlignedClip> unsupporting;
    selectClusters(clusters, unsupporting);
    std::vector<std::string> kept;
    for (const ClipCluster& k : clusters) kept.push_back(seedName(k));
    EXPECT_EQ(kept, t.kept);
    EXPECT_EQ(unsupporting.size(), t.unsupporting);
  }
}

TEST(RegionClusters, PolishingVotesTheMajorityInAndStopsWhenNothingChanges) {
  const std::string x = samrun::clean_bases(400, 21);
  // The seed lacks 30 bases the others have: one vote restores them, the
  // second round finds nothing to change.
  Clips clips({gapped(x, 1, 30, 150), x, x, x});
  ClipCluster cluster{gapped(x, 1, 30, 150), clips.clips};
  EXPECT_EQ(polishCluster(cluster, false), 2);
  EXPECT_EQ(cluster.first, x);
}

TEST(RegionClusters, AConsensusThatKeepsChangingStopsAfterFiveRounds) {
  // One clip lacks the A of "AC", the other has it. Against "AC" the tie
  // between nothing and A drops it; against "C" the tie between "AC" and
  // "C" puts it back: the vote never settles.
  std::string p = samrun::clean_bases(100, 23);
  p.back() = 'G';
  const std::string q = samrun::clean_bases(100, 24);
  const std::string with = p + "AC" + q, without = p + "C" + q;
  Clips clips({with, without});
  ClipCluster cluster{with, clips.clips};
  EXPECT_EQ(polishCluster(cluster, false), 5);
  // Five updates: back to the start's opposite.
  EXPECT_EQ(cluster.first, without);
}

TEST(RegionClusters, AReadReachingOneEndJoinsTheOneClusterItMatches) {
  const std::string a = samrun::clean_bases(300, 31), other = samrun::clean_bases(300, 32),
                    tail = samrun::clean_bases(100, 33);
  // `near` differs from `a` in its last 10 bases only: a read of `a`
  // matches both.
  const std::string near = a.substr(0, 290) + other.substr(0, 10);
  const struct {
    const char* name;
    std::string second;  // the other kept consensus
    std::string read;
    bool left;
    int joins;  // cluster index, -1 unsupporting
  } cases[] = {
      {"left_matching_one", other, a + tail, true, 0},
      {"right_matching_one", other, tail + other, false, 1},
      {"left_matching_both", near, a + tail, true, -1},
      {"matching_none", other, tail + tail + tail, true, -1},
  };
  LongReadSvParam param;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Clips reads({t.read});
    Read* read = reads.sam->reads[0].get();
    std::map<std::string, ReadBndPair> pairs;
    ReadBndPair& pair = pairs["c0"];
    pair.bnds[t.left ? 0 : 1] = {read, false, 0, t.left ? 0 : read->len};
    // A read crossing both ends is not tested here.
    pairs["both"].bnds[0] = pairs["both"].bnds[1] = {read, false, 0, 0};
    std::vector<ClipCluster> clusters{{a, {}}, {t.second, {}}};
    std::vector<AlignedClip> unsupporting;
    assignOneSidedClips(pairs, 1000, 1300, clusters, unsupporting, param);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(clusters[size_t(k)].second.size(), t.joins == k ? 1u : 0u) << k;
    ASSERT_EQ(unsupporting.size(), t.joins < 0 ? 1u : 0u);
    const AlignedClip& placed = t.joins < 0 ? unsupporting[0] : clusters[size_t(t.joins)].second[0];
    EXPECT_EQ(placed.rc.leftPos, 1000);
    EXPECT_EQ(placed.rc.rightPos, 1300);
    EXPECT_EQ(placed.rc.endOffset - placed.rc.startOffset, 300);
    EXPECT_EQ(placed.rc.startOffset, t.left ? 0 : read->len - 300);
  }
}

// What the later steps of region calling read of the clusters: each kept
// cluster's consensus and its members with their alignments, and which
// clips are left unsupporting, cut where.
std::string keptClusters(const std::vector<ClipCluster>& clusters, const std::vector<AlignedClip>& unsupporting) {
  std::string out;
  for (const ClipCluster& k : clusters) {
    out += "cluster " + k.first + "\n";
    for (const AlignedClip& c : k.second)
      out += std::string(c.rc.read->name) + " " + std::to_string(c.rc.startOffset) + "-" +
             std::to_string(c.rc.endOffset) + " " + CigarUtils::toString(c.cigar) + " " + std::to_string(c.nMatch) +
             "\n";
  }
  for (const AlignedClip& c : unsupporting)
    out += "unsupporting " + std::string(c.rc.read->name) + " " + std::to_string(c.rc.startOffset) + "-" +
           std::to_string(c.rc.endOffset) + "\n";
  return out;
}

TEST(RegionClusters, SkippedAlignmentsAndThePoolLeaveTheClustersAsTheyWere) {
  // Two haplotypes (one with a 200-base deletion) with read errors, an
  // inverted copy and a short piece that open clusters of their own, and
  // reads reaching one end of either haplotype. Traced, every clip is
  // aligned to every consensus and every cluster polished; untraced, the
  // clips that cannot join are not aligned and the clusters left out not
  // polished, serially or on a pool: the kept clusters must not differ.
  const std::string a = samrun::clean_bases(1500, 61), tail = samrun::clean_bases(300, 62);
  const std::string b = a.substr(0, 600) + a.substr(800);
  std::string middle = a.substr(400, 600);
  std::reverse(middle.begin(), middle.end());
  for (char& c : middle) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  const std::string inverted = a.substr(0, 400) + middle + a.substr(1000);
  // Read errors at places no other read of the haplotype shares.
  auto misread = [](std::string x, std::initializer_list<size_t> at) {
    for (size_t i : at) x[i] = x[i] == 'A' ? 'C' : 'A';
    return x;
  };
  std::vector<std::string> seqs;
  for (size_t i = 0; i < 6; ++i) seqs.push_back(misread(a, {100 + 50 * i, 700 + 37 * i, 1200 + 11 * i}));
  for (size_t i = 0; i < 5; ++i) seqs.push_back(misread(b, {90 + 41 * i, 900 + 13 * i}));
  seqs.push_back(inverted);
  seqs.push_back(a.substr(0, 1200));
  const size_t twoSided = seqs.size();
  seqs.push_back(misread(a, {555, 1111}) + tail);  // reaches the left end
  seqs.push_back(tail + misread(b, {444, 999}));   // reaches the right end
  seqs.push_back(tail + a.substr(0, 700));         // right end of neither
  LongReadSvParam param;
  auto run = [&](bool verbose, thread_coop* pool) {
    Clips clips(seqs);
    std::vector<AlignedClip> two(clips.clips.begin(), clips.clips.begin() + long(twoSided));
    std::map<std::string, ReadBndPair> pairs;
    for (size_t i = twoSided; i < seqs.size(); ++i) {
      Read* read = clips.sam->reads[i].get();
      const bool left = i == twoSided;
      pairs[read->name].bnds[left ? 0 : 1] = {read, false, 0, left ? 0 : read->len};
    }
    param.debug = verbose ? 2 : 0;
    if (verbose) testing::internal::CaptureStderr();
    std::vector<ClipCluster> clusters;
    clusterConsensus(two, clusters, param, verbose, pool);
    polishClusters(clusters, verbose, pool);
    std::vector<AlignedClip> unsupporting;
    selectClusters(clusters, unsupporting);
    assignOneSidedClips(pairs, 1000, 2500, clusters, unsupporting, param, pool);
    if (verbose) testing::internal::GetCapturedStderr();
    return keptClusters(clusters, unsupporting);
  };
  const std::string traced = run(true, nullptr);
  EXPECT_NE(traced.find("cluster " + a + "\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("cluster " + b + "\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("unsupporting c11 "), std::string::npos) << traced;
  EXPECT_NE(traced.find("unsupporting c15 "), std::string::npos) << traced;
  EXPECT_EQ(run(false, nullptr), traced);
  TestPool pool(4);
  EXPECT_EQ(run(false, &pool.pool), traced);
}

}  // namespace
