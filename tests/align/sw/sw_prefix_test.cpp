// Prefix alignment of padded haplotypes and the alternate-path alignment.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "align/sw/sw_prefix.h"
#include "align/sw/sw_reference.h"
#include "base/exception.h"

using namespace SMITHWATERMAN;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Keeps a result together with the Cigar it writes to. The Cigar is declared first so that it
// exists when r takes its address. A copy would carry a pointer to the original's Cigar, so
// objects of this type are used in place.
struct Aligned {
  Cigar cigar;
  SWPairwiseAlignmentResult r{&cigar};
  std::string text() const { return cigarString(cigar); }
};

const std::string kPad = "NNNNNNNNNN";

TEST(SWPrefixAlignment, KeepsPrefixAndSuffixAroundAnInsertion) {
  Parameters p(200, -150, -260, -11);
  // The two strings share 14 bases at the front and 15 at the back, one more than the 28 bases of
  // the reference. The extra T could therefore stand on either side of the reference's T.
  const std::string ref = kPad + "ACGTACGT" + kPad, alt = kPad + "ACGTTACGT" + kPad;
  for (int alter : {0, 1}) {
    SCOPED_TRACE(alter);
    SWPairwiseAlignmentPrefix prefix(OVERHANG_CLIP);
    prefix.alter_path_options[0] = (uint8_t)alter;
    Aligned a;
    prefix.align(a.r, bytes(ref), (int32_t)ref.size(), bytes(alt), (int32_t)alt.size(), p);
    // The insertion is placed before the T: 13 bases, the inserted T, then 15 more. Both settings
    // of the option have to give this.
    EXPECT_EQ(a.text(), "13M1I15M");
    EXPECT_EQ(a.r.offset, 0);
    EXPECT_EQ(a.r.anchor_flag, 1);
    EXPECT_EQ(a.r.score, 0);  // an indel-only middle leaves the score alone

    // Re-alignment of a flagged result gives the plain engine alignment.
    prefix.realign_flagged = 1;
    // The same front object is used again, so the flag expected to be 0 below cannot be left over
    // from the first call: it belongs to a new result.
    Aligned again, plain;
    prefix.align(again.r, bytes(ref), (int32_t)ref.size(), bytes(alt), (int32_t)alt.size(), p);
    SWEngineOrig().alignPair(plain.r, bytes(ref), (int32_t)ref.size(), bytes(alt),
                             (int32_t)alt.size(), p, OVERHANG_CLIP);
    EXPECT_EQ(again.text(), plain.text());
    EXPECT_EQ(again.r.anchor_flag, 0);
  }
}

TEST(SWPrefixAlignment, FallsBackToThePlainAlignment) {
  Parameters p(200, -150, -260, -11);
  struct Case {
    const char* what;
    std::string ref, alt;
    bool shorten;
  };
  // In the second case the common prefix is 12 bases, the padding and AC, and the alternate is
  // longer by at least that many. In the third the first bases already differ, N against T.
  const Case cases[] = {
      {"reference without padding", "ACGTACGTAAC", "ACGTTACGTAAC", false},
      {"length difference reaches the common prefix", kPad + "AC" + kPad,
       kPad + "ACGGGGGGGGGGGGGGTT" + kPad, true},
      {"no common prefix", kPad + "ACGT", "TTTT" + kPad, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SWPairwiseAlignmentPrefix prefix(OVERHANG_CLIP);
    // Switched on for the length-difference case alone; the other two fall back without it.
    prefix.shorten_prefix = c.shorten;
    Aligned got, want;
    prefix.align(got.r, bytes(c.ref), (int32_t)c.ref.size(), bytes(c.alt), (int32_t)c.alt.size(), p);
    SWEngineOrig().alignPair(want.r, bytes(c.ref), (int32_t)c.ref.size(), bytes(c.alt),
                             (int32_t)c.alt.size(), p, OVERHANG_CLIP);
    // The fallback has to return the engine's complete result. Offset and score are compared too,
    // because the prefix path can leave the score at 0 where the engine would report one.
    EXPECT_EQ(got.text(), want.text());
    EXPECT_EQ(got.r.offset, want.r.offset);
    EXPECT_EQ(got.r.score, want.r.score);
  }
}

TEST(SWPrefixAlignment, PrefixShapes) {
  Parameters p(200, -150, -260, -11);
  struct Case {
    OVERHANG_STRATEGY s;
    std::string ref, alt;
    std::string cigar;
    int32_t score;
  };
  // Scores worked out by hand, with N against N counting as a match. The substitution has 28
  // bases, 20 of them padding: 27 * 200 - 150 = 5250. The deletion has nine matches and one opened
  // gap: 9 * 200 - 260 = 1540.
  const Case cases[] = {
      // Equal sequences: one match element, score untouched.
      {OVERHANG_CLIP, kPad + "ACGT" + kPad, kPad + "ACGT" + kPad, "24M", 0},
      // The reference is a prefix of the alternate.
      {OVERHANG_LEADING_GAP, "ACGTAC", "ACGTACGG", "6M2I", 0},
      // A substitution: the middle (one base each) aligns as a match step.
      {OVERHANG_CLIP, kPad + "ACGTACGT" + kPad, kPad + "ACGTTCGT" + kPad, "28M", 27 * 200 - 150},
      // A deletion with the leading-gap strategy (no suffix trimming).
      {OVERHANG_LEADING_GAP, "ACGTACGTTT", "ACGTCGTTT", "4M1D5M", 9 * 200 - 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref + " / " + c.alt);
    SWPairwiseAlignmentPrefix prefix(c.s);
    Aligned a;
    prefix.align(a.r, bytes(c.ref), (int32_t)c.ref.size(), bytes(c.alt), (int32_t)c.alt.size(), p);
    EXPECT_EQ(a.text(), c.cigar);
    EXPECT_EQ(a.r.score, c.score);
    EXPECT_EQ(a.r.offset, 0);
  }
}

TEST(SWPrefixAlignment, RefusesASubstitutionMatrix) {
  Parameters p(200, -150, -260, -11);
  const int32_t matrix[36] = {};
  p.w_matrix = matrix;
  // The sequences passed below are equal, a pair the prefix alignment otherwise accepts, so the
  // refusal comes from the matrix pointer being set.
  SWPairwiseAlignmentPrefix prefix(OVERHANG_CLIP);
  Aligned a;
  EXPECT_THROW(prefix.align(a.r, bytes(kPad), 10, bytes(kPad), 10, p), RuntimeError);
}

TEST(SWAlterPathAlignment, FlagsInsertionsAndTies) {
  Parameters p(25, -50, -110, -6);
  struct Case {
    std::string ref, alt;
    std::string cigar;
    bool flagged;
  };
  // In the first case the additional T fits on either side of the reference's T, so two paths
  // score the same. In the third the missing A stood between T and C, which leaves the deletion a
  // single place.
  const Case cases[] = {
      {"ACGTACGTAC", "ACGTTACGTAC", "3M1I7M", true},
      {"ACGTACGTAC", "ACGTACGTAC", "10M", false},
      {"ACGTACGTAC", "ACGTCGTAC", "4M1D5M", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt);
    Aligned a;
    SWPairwiseAlignmentWithAlterPath(OVERHANG_LEADING_GAP)
        .align(a.r, bytes(c.ref), (int32_t)c.ref.size(), bytes(c.alt), (int32_t)c.alt.size(), p);
    EXPECT_EQ(a.text(), c.cigar);
    EXPECT_EQ(a.r.alter_path_flag, c.flagged);
    // The gaps here are one base long, far below the length that sets this flag.
    EXPECT_EQ(a.r.long_code_flag, 0);
  }
}

// A gap of 1000 bases or more is flagged but keeps its length.
TEST(SWAlterPathAlignment, LongGapKeepsItsLength) {
  std::mt19937 rng(11);
  // Well above the 1000 bases at which a gap is flagged. The text is random, so the long gap has
  // little chance of an equally good place elsewhere.
  std::string middle(1200, 'A');
  for (char& c : middle) c = "ACGT"[rng() % 4];
  const std::string left = "ACGTTGCAACGTTGCAACGTTGCAACGTTG", right = "TTTTGGGGCCCCAAAATTTTGGGGCCCCAA";
  Parameters p(25, -50, -110, -6);
  // The same two strings change sides, so the long gap is tested once as a deletion and once as an
  // insertion.
  for (bool deletion : {true, false}) {
    SCOPED_TRACE(deletion ? "deletion" : "insertion");
    const std::string ref = deletion ? left + middle + right : left + right;
    const std::string alt = deletion ? left + right : left + middle + right;
    Aligned got, want;
    SWPairwiseAlignmentWithAlterPath(OVERHANG_GAP)
        .align(got.r, bytes(ref), (int32_t)ref.size(), bytes(alt), (int32_t)alt.size(), p);
    SWEngineOrig().alignPair(want.r, bytes(ref), (int32_t)ref.size(), bytes(alt),
                             (int32_t)alt.size(), p, OVERHANG_GAP);
    // Comparing with the reference engine's text shows that the length is written out in full; the
    // flag alone would not reveal a shortened one.
    EXPECT_EQ(got.text(), want.text());
    EXPECT_EQ(got.r.long_code_flag, 1);
  }
}

// Apart from the flags, the alternate-path alignment is the reference
// engine's for every strategy but the local one.
TEST(SWAlterPathAlignment, MatchesTheReferenceEngine) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> base(0, 3), len(1, 60);
  Parameters p(25, -50, -110, -6);
  auto random = [&](int n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[base(rng)];
    return s;
  };
  SWEngineOrig orig;
  for (int k = 0; k < 400; ++k) {
    std::string ref = random(len(rng)), alt = random(len(rng));
    // A remainder of 4 leaves out the local strategy, which is numbered last. Each of the other
    // four gets 100 pairs.
    const auto s = (OVERHANG_STRATEGY)(k % 4);
    Aligned got, want;
    SWPairwiseAlignmentWithAlterPath(s).align(got.r, bytes(ref), (int32_t)ref.size(), bytes(alt),
                                              (int32_t)alt.size(), p);
    orig.alignPair(want.r, bytes(ref), (int32_t)ref.size(), bytes(alt), (int32_t)alt.size(), p, s);
    // Stops at the first mismatch and prints both sequences, which are at most 60 bases long and
    // so easy to retry by hand.
    ASSERT_EQ(got.text(), want.text()) << ref << " / " << alt << " strategy " << s;
    ASSERT_EQ(got.r.offset, want.r.offset);
    ASSERT_EQ(got.r.score, want.r.score);
  }
}

}  // namespace
