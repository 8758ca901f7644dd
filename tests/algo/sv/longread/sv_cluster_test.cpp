// Signature clustering: the distance of two heads, the merging of one
// group, the cutting of the sorted list into groups, and the same clusters
// whatever the pool.
#include "algo/sv/longread/sv_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_pool.h"

namespace {

const std::vector<Contig> kContigs = {{"chr1", 0, 10000000}, {"chr2", 0, 10000000}, {"chr3", 0, 10000000},
                                      {"chr4", 0, 10000000}};

SvEdgeSignature sig(int32_t tid0, uint32_t pos0, bool fwd0, int32_t tid1, uint32_t pos1, bool fwd1, int32_t span,
                    bool link, const std::string& read) {
  SvEdgeSignature s;
  s.bnds[0] = {tid0, pos0, fwd0};
  s.bnds[1] = {tid1, pos1, fwd1};
  s.readSpan = span;
  s.isLink = link;
  s.readName = read;
  return s;
}

// A deletion of the reference between a and b (readSpan 0).
SvEdgeSignature del(uint32_t a, uint32_t b, const std::string& read) { return sig(0, a, true, 0, b, false, 0, true, read); }

std::string lines(const std::deque<SVCandidateWithReads>& cands) {
  std::string out;
  for (const SVCandidateWithReads& c : cands) out += candidate_line(c, kContigs);
  return out;
}

TEST(SvClusterDistance, TableOfHeads) {
  const LongReadSvParam param;
  const SvCluster cl(kContigs, param, nullptr, 0);
  struct Case {
    const char* name;
    SvEdgeSignature a, b;
    double expected;  // NaN: not a number (never close)
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"breakends_500_apart_at_each_end", sig(0, 1000, true, 1, 5000, true, 0, true, "a"),
       sig(0, 1500, true, 1, 5500, true, 0, true, "b"), 1.0},
      {"and_read_spans_100_apart", sig(0, 1000, true, 1, 5000, true, 0, true, "a"),
       sig(0, 1500, true, 1, 5500, true, 100, true, "b"), 3.0},
      {"pieces_like_breakends", sig(0, 1000, false, 0, 2000, true, 1000, false, "a"),
       sig(0, 1250, false, 0, 2250, true, 1000, false, "b"), 0.5},
      // Sizes 100 and 120 (20 / 2 / 120 x 10), middles 10 apart (10 / 120).
      {"deletions", del(1000, 1100, "a"), del(1000, 1120, "b"), 11.0 / 12},
      {"deletion_against_insertion_at_one_place", del(1000, 1100, "a"),
       sig(0, 1000, true, 0, 1100, false, 300, true, "b"), 1000},
      {"piece_against_link", sig(0, 1000, false, 0, 1100, true, 0, false, "a"), del(1000, 1100, "b"), 1000},
      {"other_contig_first_end", sig(0, 1000, true, 1, 5000, true, 0, true, "a"),
       sig(2, 1000, true, 1, 5000, true, 0, true, "b"), 1000},
      {"other_contig_second_end", sig(0, 1000, true, 1, 5000, true, 0, true, "a"),
       sig(0, 1000, true, 2, 5000, true, 0, true, "b"), 1000},
      {"other_orientation", sig(0, 1000, true, 1, 5000, true, 0, true, "a"),
       sig(0, 1000, false, 1, 5000, true, 0, true, "b"), 1000},
      // Deletions of size 0 with nothing between their ends: M = 0.
      {"empty_deletions_apart", del(1000, 1000, "a"), del(1001, 1001, "b"), nan},
      {"empty_deletions_same", del(1000, 1000, "a"), del(1000, 1000, "b"), nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double d = cl.distance(c.a, c.b);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(d <= param.cluster_merge_dist) << d;
    } else {
      EXPECT_DOUBLE_EQ(d, c.expected);
      EXPECT_DOUBLE_EQ(cl.distance(c.b, c.a), c.expected);
    }
  }
}

std::deque<SVCandidateWithReads> fine(const std::deque<SvEdgeSignature>& sigs, int minCluster = 1, int debug = 0) {
  LongReadSvParam param;
  param.min_sv_cluster = minCluster;
  const SvCluster cl(kContigs, param, nullptr, debug);
  std::deque<SVCandidateWithReads> out;
  cl.cluster_fine(sigs, 0, int(sigs.size()), out);
  return out;
}

TEST(SvClusterFine, IdenticalHeadsOfTwoReadsAreOneCluster) {
  const auto out = fine({del(1000, 1100, "r1"), del(1000, 1100, "r2")}, 2);
  EXPECT_EQ(lines(out), "chr1\t1000\t+\tchr1\t1100\t-\t0\tS\t2\t1000\t1000\t1100\t1100\tr1,r2\n");
}

TEST(SvClusterFine, OneReadNeverCountsTwice) {
  // Close heads of one read stay apart.
  EXPECT_EQ(fine({del(1000, 1100, "r1"), del(1010, 1110, "r1")}).size(), 2u);
  // r2 joins r1's first head; the pair (r1's second head, that cluster) is
  // refused once, and the later pair with the same two roots is not tried.
  testing::internal::CaptureStderr();
  const auto out = fine({del(1000, 1100, "r1"), del(1002, 1102, "r2"), del(1050, 1150, "r1")}, 1, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(out), "chr1\t1050\t+\tchr1\t1150\t-\t0\tS\t1\t1050\t1050\t1150\t1150\tr1\n"
                        "chr1\t1000\t+\tchr1\t1100\t-\t0\tS\t2\t1000\t1002\t1100\t1102\tr1,r2\n");
  size_t merges = 0, refusals = 0;
  for (size_t at = err.find("Merge "); at != std::string::npos; at = err.find("Merge ", at + 1)) ++merges;
  for (size_t at = err.find("failed due to readname check"); at != std::string::npos;
       at = err.find("failed due to readname check", at + 1))
    ++refusals;
  EXPECT_EQ(merges, 2u) << err;
  EXPECT_EQ(refusals, 1u) << err;
}

TEST(SvClusterFine, MergeKeepsTheBetterSupportedHeadAndWidensBounds) {
  // The second head has two reads: its head wins.
  EXPECT_EQ(lines(fine({del(1000, 1100, "r1"), del(1004, 1106, "r2"), del(1004, 1106, "r3")})),
            "chr1\t1004\t+\tchr1\t1106\t-\t0\tS\t3\t1000\t1004\t1100\t1106\tr1,r2,r3\n");
  // A tie keeps the head of the first pair member's root.
  EXPECT_EQ(lines(fine({del(1000, 1100, "r1"), del(1004, 1106, "r2")})),
            "chr1\t1000\t+\tchr1\t1100\t-\t0\tS\t2\t1000\t1004\t1100\t1106\tr1,r2\n");
}

TEST(SvClusterFine, RootsComeOutInIndexOrder) {
  // The first and third merge (distance 0.1); the second is 4.0 away.
  const auto out = fine({sig(0, 1000, true, 1, 5000, true, 0, true, "a"), sig(0, 1000, true, 1, 9000, true, 0, true, "b"),
                         sig(0, 1100, true, 1, 5000, true, 0, true, "c")});
  EXPECT_EQ(lines(out), "chr1\t1000\t+\tchr2\t9000\t+\t0\tS\t1\t1000\t1000\t9000\t9000\tb\n"
                        "chr1\t1000\t+\tchr2\t5000\t+\t0\tS\t2\t1000\t1100\t5000\t5000\ta,c\n");
}

TEST(SvClusterFine, EmptyDeletionsStayApart) {
  EXPECT_EQ(fine({del(1000, 1000, "a"), del(1001, 1001, "b")}).size(), 2u);
}

TEST(SvClusterGroups, TooFewSignaturesMakeNothing) {
  const LongReadSvParam param;
  const SvCluster cl(kContigs, param, nullptr, 0);
  std::deque<SVCandidateWithReads> out;
  cl.cluster({del(1000, 1100, "a"), del(1000, 1100, "b")}, out);
  EXPECT_TRUE(out.empty());
  // A last group of two, after 1,000 signatures of one deletion.
  std::deque<SvEdgeSignature> sigs;
  for (int i = 0; i < 1000; ++i) sigs.push_back(del(1000, 1100, "r" + std::to_string(1000 + i)));
  sigs.push_back(sig(1, 1000, true, 1, 1100, false, 0, true, "x"));
  sigs.push_back(sig(1, 1000, true, 1, 1100, false, 0, true, "y"));
  cl.cluster(sigs, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].support, 1000);
}

TEST(SvClusterGroups, CutOnlyWhereTheMinimumAndAJumpAllow) {
  const LongReadSvParam param;
  const SvCluster cl(kContigs, param, nullptr, 0);
  std::deque<SvEdgeSignature> sigs;
  int32_t tid = 0;
  uint32_t pos = 1000;
  bool link = true;
  for (int i = 0; i < 2500; ++i) {
    if (i == 500) pos += 20000;  // a jump, but only 500 since the group began
    if (i == 1200) tid = 1;      // a contig: cut
    if (i == 1700) link = false; // the link flag, 500 since the cut
    if (i == 2250) pos += 9998;  // exactly the gap: no cut
    if (i == 2300) pos += 9999;  // one more: cut
    pos += 2;
    sigs.push_back(sig(tid, pos, true, tid, pos + 300, false, 0, link, "r" + std::to_string(i)));
  }
  using Groups = std::vector<std::pair<int, int>>;
  EXPECT_EQ(cl.groups(sigs), (Groups{{0, 1200}, {1200, 2300}, {2300, 2500}}));
  // The second end's jump counts as well.
  sigs[2300].bnds[0].pos = sigs[2299].bnds[0].pos;
  EXPECT_EQ(cl.groups(sigs), (Groups{{0, 1200}, {1200, 2300}, {2300, 2500}}));
}

// Seeded SV sites on four contigs, each seen by reads with jittered heads,
// sorted as the cluster stage sorts them: about 1,200 signatures a contig.
std::deque<SvEdgeSignature> seeded_signatures() {
  std::mt19937 rng(7);
  std::deque<SvEdgeSignature> sigs;
  int read = 0;
  for (int32_t tid = 0; tid < 4; ++tid)
    for (int site = 0; site < 40; ++site) {
      const uint32_t at = 20000 + uint32_t(site) * 15000;
      const uint32_t size = 100 + rng() % 2000;
      for (int r = 0; r < 30; ++r) {
        const uint32_t jitter = rng() % 40;
        sigs.push_back(sig(tid, at + jitter, true, tid, at + size + rng() % 40, false, 0, true,
                           "read" + std::to_string(read++ % 700)));
      }
    }
  std::stable_sort(sigs.begin(), sigs.end(), svHeadLess);
  return sigs;
}

TEST(SvClusterGroups, SameClustersWithoutPoolAndWithOneOrEightWorkers) {
  const std::deque<SvEdgeSignature> sigs = seeded_signatures();
  const LongReadSvParam param;
  std::deque<SVCandidateWithReads> alone;
  SvCluster(kContigs, param, nullptr, 0).cluster(sigs, alone);
  ASSERT_GE(SvCluster(kContigs, param, nullptr, 0).groups(sigs).size(), 4u);
  EXPECT_GE(alone.size(), 160u);
  for (int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    TestPool pool(workers);
    std::deque<SVCandidateWithReads> out;
    SvCluster(kContigs, param, &pool.pool, 0).cluster(sigs, out);
    EXPECT_EQ(lines(out), lines(alone));
  }
}

// Fails in the groups starting at the given indexes.
class FailingCluster : public SvCluster {
 public:
  using SvCluster::SvCluster;
  void cluster_fine(const std::deque<SvEdgeSignature>& sigs, int first, int end,
                    std::deque<SVCandidateWithReads>& out) const override {
    ran++;
    if (first > 0 && end < int(sigs.size())) throw std::runtime_error("group at " + std::to_string(first));
    SvCluster::cluster_fine(sigs, first, end, out);
  }
  mutable std::atomic<int> ran{0};
};

TEST(SvClusterGroups, AFailingGroupEndsTheStageAfterEveryGroupRan) {
  const std::deque<SvEdgeSignature> sigs = seeded_signatures();
  const LongReadSvParam param;
  const auto groups = SvCluster(kContigs, param, nullptr, 0).groups(sigs);
  ASSERT_GE(groups.size(), 4u);
  TestPool pool(8);
  FailingCluster cl(kContigs, param, &pool.pool, 0);
  std::deque<SVCandidateWithReads> out;
  try {
    cl.cluster(sigs, out);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "group at " + std::to_string(groups[1].first));
  }
  EXPECT_EQ(cl.ran.load(), int(groups.size()));
  EXPECT_TRUE(out.empty());
}

}  // namespace
