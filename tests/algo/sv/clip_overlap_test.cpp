// Breakend texts compared as text: one shift, the junction search with its
// order of shifts and its split texts, suffix overlaps, the merge of
// duplicate breakends into groups, the probe texts and the joining of two
// clip pairs across an inversion, branch by branch.
#include "algo/sv/clip_overlap.h"

#include <gtest/gtest.h>

#include <random>

#include "algo/sv/sv_seq_test_util.h"

namespace {

using svtest::breakend;

TEST(SvTextOverlap, CompareAtShift) {
  struct Case {
    const char *s1, *s2;
    int shift, minOverlap;
    bool mismatch;
    int start1, start2, overlap;
  };
  const Case cases[] = {
      {"ACGT", "CGT", 1, 0, false, 1, 0, 3},
      {"ACGT", "CGA", 1, 0, true, 1, 0, 3},
      {"CGT", "ACGT", -1, 0, false, 0, 1, 3},
      {"ACGT", "CGT", 1, 4, true, 1, 0, 3},   // too short
      {"ACGT", "GT", 4, 0, false, 4, 0, 0},   // empty overlap, minimum 0: a match
      {"ACGT", "GT", 4, 1, true, 4, 0, 0},
      {"", "", 0, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s1) + " " + c.s2 + " " + std::to_string(c.shift));
    int a = -9, b = -9, o = -9;
    EXPECT_EQ(compareAtShift(c.s1, c.s2, c.shift, a, b, o, c.minOverlap), c.mismatch);
    EXPECT_EQ(a, c.start1);
    EXPECT_EQ(b, c.start2);
    EXPECT_EQ(o, c.overlap);
  }
}

TEST(SvTextOverlap, FindSuffixOverlap) {
  struct Case {
    const char *s, *t;
    int n, want;
  };
  const Case cases[] = {
      {"CGGTT", "GTTCA", 3, 1},
      {"CGGTT", "TTGCA", 3, -1},
      {"ACGT", "GACG", 1, 2},  // t hangs one letter before s
      {"ACGT", "GACG", 4, -1},
      {"ACGT", "", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " " + c.t + " " + std::to_string(c.n));
    EXPECT_EQ(findSuffixOverlap(c.s, c.t, c.n), c.want);
  }
}

TEST(SvTextOverlap, AlignAtJunctionsShiftOrderAndSplits) {
  struct Case {
    const char* name;
    std::string s1, s2;
    int j1, j2;
    bool fits;
    std::string a1, b1, a2, b2;
  };
  const Case cases[] = {
      {"identical texts fit at 0", "ACGTTGCA", "ACGTTGCA", 3, 3, true, "ACG", "TTGCA", "ACG", "TTGCA"},
      // +1 and -1 both fit; +1 is tried first.
      {"+1 before -1", "ACACACACAC", "CACACACACA", 5, 5, true, "ACACA", "CACACA", "ACACAC", "ACACA"},
      // +1 does not fit, -1 and +2 do: -1 first.
      {"-1 before +2", "ACGACGACGACG", "GACGACGACGAC", 6, 6, true, "GACGACG", "ACGACG", "GACGAC", "GACGACG"},
      {"nothing fits", "AAAAAAAA", "CCCCCCCC", 4, 4, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a1, b1, a2, b2;
    EXPECT_EQ(alignAtJunctions(c.s1, c.s2, c.j1, c.j2, a1, b1, a2, b2), !c.fits);
    EXPECT_EQ(overlapsAtJunctions(c.s1, c.j1, c.s2, c.j2), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(a1, c.a1);
    EXPECT_EQ(b1, c.b1);
    EXPECT_EQ(a2, c.a2);
    EXPECT_EQ(b2, c.b2);
    EXPECT_EQ(a1 + b1, a2 + b2);  // one merged text
  }
}

TEST(SvTextOverlap, ProbeTexts) {
  WordPool pool;
  PointMtStruct r = breakend('R', 10, "AC", "GGT", pool);
  JunctionText fwd, rev;
  probeTexts(r, fwd, rev);
  EXPECT_EQ(fwd.text, "GGTAC");
  EXPECT_EQ(fwd.junction, 3);
  EXPECT_EQ(rev.text, "GTACC");
  EXPECT_EQ(rev.junction, 2);
}

struct MergeFixture {
  MergeFixture() {
    std::mt19937 rng(8);
    clip = svtest::randomText(rng, 30);
    anchor = svtest::randomText(rng, 40);
  }
  std::string clip, anchor;
  WordPool pool;
  GroupTable groups;
  const BreakendRef ref1{"chr1", 0}, ref2{"chr2", 7};
};

TEST(SvMergeDuplicates, OverlappingClipsJoinOneGroupWithTheMergedText) {
  MergeFixture f;
  // b2 saw a longer clip and a shorter anchor of the same junction.
  PointMtStruct b1 = breakend('L', 100, f.clip.substr(10), f.anchor, f.pool);
  PointMtStruct b2 = breakend('L', 100, f.clip, f.anchor.substr(0, 25), f.pool);
  ASSERT_TRUE(mergeDuplicateClips(b1, b2, f.groups, f.ref1, f.ref2, f.pool));
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].active, 1);
  ASSERT_EQ(f.groups[0].members.size(), 2u);
  EXPECT_EQ(f.groups[0].members[0].contig, "chr1");
  EXPECT_EQ(f.groups[0].members[1].index, 7);
  EXPECT_EQ(b1.group, 0);
  EXPECT_EQ(b2.group, 0);
  for (const PointMtStruct* b : {&b1, &b2}) {
    EXPECT_EQ(altSequence(*b), f.clip);
    EXPECT_EQ(refSequence(*b), f.anchor);
  }
}

TEST(SvMergeDuplicates, ReverseComplementMatchKeepsTheSecondsOrientation) {
  MergeFixture f;
  PointMtStruct b1 = breakend('L', 100, f.clip, f.anchor, f.pool);
  // The same junction read from the other strand: an 'R' text of its own.
  PointMtStruct b2 = breakend('L', 300, reverseComplement(f.anchor), reverseComplement(f.clip), f.pool);
  std::string a1, c1, a2, c2;
  ASSERT_TRUE(alignAtJunctions(fullSequence(b1).text, fullSequence(b2).text, 30, 40, a1, c1, a2, c2));
  ASSERT_TRUE(mergeDuplicateClips(b1, b2, f.groups, f.ref1, f.ref2, f.pool));
  EXPECT_EQ(altSequence(b2), reverseComplement(f.anchor));
  EXPECT_EQ(refSequence(b2), reverseComplement(f.clip));
  EXPECT_EQ(altSequence(b1), f.clip);
  EXPECT_EQ(b1.group, 0);
  EXPECT_EQ(b2.group, 0);
}

// The second breakend saw less of the junction, from the other strand: it
// gains the first's bases, still in its own orientation.
TEST(SvMergeDuplicates, ReverseComplementMatchGrowsTheSecondInItsOwnOrientation) {
  MergeFixture f;
  PointMtStruct b1 = breakend('L', 100, f.clip, f.anchor, f.pool);
  PointMtStruct b2 = breakend('L', 300, reverseComplement(f.anchor.substr(0, 25)),
                              reverseComplement(f.clip.substr(10)), f.pool);
  ASSERT_TRUE(mergeDuplicateClips(b1, b2, f.groups, f.ref1, f.ref2, f.pool));
  EXPECT_EQ(altSequence(b2), reverseComplement(f.anchor));
  EXPECT_EQ(refSequence(b2), reverseComplement(f.clip));
  EXPECT_EQ(altSequence(b1), f.clip);
  EXPECT_EQ(refSequence(b1), f.anchor);
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].members.size(), 2u);
}

TEST(SvMergeDuplicates, GroupsDecideWhoJoins) {
  MergeFixture f;
  PointMtStruct b1 = breakend('L', 100, f.clip, f.anchor, f.pool);
  PointMtStruct b2 = breakend('L', 100, f.clip, f.anchor, f.pool);
  // Both grouped: nothing changes although the texts match.
  f.groups.resize(2);
  b1.group = 0;
  b2.group = 1;
  BASE_BIN_TYPE* seq1 = b1.seq;
  EXPECT_FALSE(mergeDuplicateClips(b1, b2, f.groups, f.ref1, f.ref2, f.pool));
  EXPECT_EQ(b1.seq, seq1);
  EXPECT_TRUE(f.groups[0].members.empty());
  EXPECT_TRUE(f.groups[1].members.empty());
  // Only b2 grouped: b1 joins b2's group and only b1's reference is added.
  b1.group = -1;
  EXPECT_TRUE(mergeDuplicateClips(b1, b2, f.groups, f.ref1, f.ref2, f.pool));
  EXPECT_EQ(b1.group, 1);
  ASSERT_EQ(f.groups[1].members.size(), 1u);
  EXPECT_EQ(f.groups[1].members[0].contig, "chr1");
  EXPECT_EQ(f.groups.size(), 2u);
  // Texts that do not fit: no group.
  PointMtStruct other = breakend('L', 100, std::string(30, 'C'), std::string(40, 'G'), f.pool);
  PointMtStruct lone = breakend('R', 100, std::string(30, 'A'), std::string(40, 'T'), f.pool);
  EXPECT_FALSE(mergeDuplicateClips(other, lone, f.groups, f.ref1, f.ref2, f.pool));
  EXPECT_EQ(other.group, -1);
  EXPECT_EQ(f.groups.size(), 2u);
}

TEST(SvJoinInvertedClips, EveryBranch) {
  struct Case {
    const char* name;
    std::string s1, s2, t1, t2;
    int c1, c2, d1, d2, flag;
    bool ok;
    std::string out1, out2;
    int pos1, pos2;
  };
  const std::string s = "AACCG", t = "GTTCA";
  const Case cases[] = {
      {"both texts, plain", s, s, t, t, 2, 2, 0, 0, 0, true, "GTT", "TGAACCG", 1, 4},
      {"both texts, flagged", s, s, t, t, 2, 2, 0, 0, 1, true, "AAC", "CGGTTCA", 2, 3},
      {"empty s, plain", "", "", t, t, 0, 0, 2, 1, 0, true, "GTTCA", "TGAAC", 2, 4},
      {"empty s, flagged", "", "", t, t, 0, 0, 2, 1, 1, true, "TGAAC", "GTTCA", 3, 1},
      {"empty t, plain", s, s, "", "", 2, 2, 0, 0, 0, true, "CGGTT", "AACCG", 3, 2},
      {"empty t, flagged", s, s, "", "", 2, 2, 0, 0, 1, true, "AACCG", "CGGTT", 2, 3},
      {"all empty", "", "", "", "", 0, 0, 0, 0, 0, true, "", "", 0, 0},
      {"first pair apart", s, s, "TTGCA", t, 2, 2, 0, 0, 0, false, "", "", 0, 0},
      {"second pair apart", s, s, t, "TTGCA", 2, 2, 0, 0, 0, false, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string o1, o2;
    int p1 = 0, p2 = 0;
    ASSERT_EQ(joinInvertedClips(c.s1, c.s2, c.t1, c.t2, c.c1, c.c2, c.d1, c.d2, o1, o2, p1, p2, c.flag), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(o1, c.out1);
    EXPECT_EQ(o2, c.out2);
    EXPECT_EQ(p1, c.pos1);
    EXPECT_EQ(p2, c.pos2);
  }
}

}  // namespace
