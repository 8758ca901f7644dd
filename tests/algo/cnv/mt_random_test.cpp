// The segmentation's generator: its stream against an independent MT19937
// (Python's random.setstate over the same 69069 fill), reseeding at and
// before the end of a state, the clamp of a tempered 0, and the seed -1.
#include "algo/cnv/mt_random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The k-th draw (0-based) of seed 25, from Python's MT19937 set to the fill.
struct Draw {
  int k;
  double u;
};
constexpr Draw kSeed25[] = {{0, 0.4161184262484312},    {1, 0.6947636536788195},   {2, 0.1488006366416812},
                            {623, 0.009725214447826147}, {624, 0.5367471859790385}, {625, 0.9627690704073757},
                            {1247, 0.42016927897930145}, {1248, 0.6563577416818589}, {1999, 0.2901597497984767}};

TEST(MTRandom, StreamOfSeed25MatchesAnIndependentTwister) {
  MTRandom r(25);
  int k = 0;
  for (const Draw& d : kSeed25) {
    SCOPED_TRACE(d.k);
    for (; k < d.k; ++k) r.uniform();
    EXPECT_EQ(r.uniform(), d.u);
    ++k;
  }
  MTRandom seven(7), negative(-5);
  EXPECT_EQ(seven.uniform(), 0.9889092978555709);
  EXPECT_EQ(seven.uniform(), 0.397745453286916);
  EXPECT_EQ(negative.uniform(), 0.7345947679132223);
  EXPECT_EQ(negative.uniform(), 0.33969277143478394);
}

TEST(MTRandom, RefillAtTheEndOfAStateGivesTheFreshStream) {
  MTRandom used(25);
  for (int k = 0; k < 624; ++k) used.uniform();
  ASSERT_EQ(used.position(), 624);
  used.setSeed(-1);
  MTRandom fresh(25);
  for (int k = 0; k < 1300; ++k) ASSERT_EQ(used.uniform(), fresh.uniform()) << k;
}

TEST(MTRandom, RefillInsideAStateHandsOutTheUntwistedWordsFirst) {
  // The tempered fill words of seed 25 at these positions (Python).
  struct Case {
    int position;
    double word;
  };
  for (const Case& c : {Case{1, 0.6741464450024068}, Case{600, 0.5563739095814526}, Case{623, 0.9392644029576331}}) {
    SCOPED_TRACE(c.position);
    MTRandom r(7);
    for (int k = 0; k < c.position; ++k) r.uniform();
    r.setSeed(25);
    EXPECT_EQ(r.seed(), 25);
    EXPECT_EQ(r.position(), c.position);
    EXPECT_EQ(r.uniform(), c.word);
    for (int k = c.position + 1; k < 624; ++k) r.uniform();
    // Then the first twist: from here the stream of a fresh generator.
    MTRandom fresh(25);
    for (int k = 0; k < 700; ++k) ASSERT_EQ(r.uniform(), fresh.uniform()) << k;
  }
}

// The seed whose fill puts 0 into state word `word`: the 69069 congruence
// run backwards from 0.
int seedWithZeroWord(int word) {
  uint32_t inverse = 69069u;  // Newton's iteration for the inverse mod 2^32
  for (int k = 0; k < 5; ++k) inverse *= 2u - 69069u * inverse;
  uint32_t x = 0;
  for (int k = 0; k < 52 + word; ++k) x = (x - 1u) * inverse;
  return static_cast<int>(x);
}

TEST(MTRandom, TemperedZeroIsClampedIntoTheOpenInterval) {
  MTRandom r(25);
  r.uniform();
  r.setSeed(seedWithZeroWord(1));
  EXPECT_EQ(r.uniform(), 1.1641532185403984e-10);
  for (int k = 0; k < 5000; ++k) {
    const double u = r.uniform();
    ASSERT_GT(u, 0);
    ASSERT_LT(u, 1);
  }
}

TEST(MTRandom, SeedMinusOneReusesTheStoredSeed) {
  MTRandom r(25);
  r.setSeed(-1);
  EXPECT_EQ(r.seed(), 25);
  r.setSeed(9);
  r.setSeed(-1);
  EXPECT_EQ(r.seed(), 9);
  // The constructor stores -1 like any other seed.
  MTRandom minus(-1);
  EXPECT_EQ(minus.seed(), -1);
  minus.setSeed(-1);
  EXPECT_EQ(minus.seed(), -1);
  // The process-wide generator starts from 25.
  EXPECT_EQ(segmentationRandom().seed(), 25);
}

}  // namespace
