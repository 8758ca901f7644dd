#include "base/math/java_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Sequences printed by java.util.Random itself (Double.toHexString, nextInt).
TEST(JavaRandom, ReproducesThePublishedSequenceForEachSeed) {
  struct Case {
    const char* name;
    int64_t seed;
    std::vector<double> doubles;
  };
  const Case cases[] = {
      {"seed 51", 51, {0x1.759148eef75fcp-1, 0x1.91416fcfb6ba9p-1, 0x1.88f7ba6f0365cp-3, 0x1.2378093eb2d1cp-2,
                       0x1.34a4a17070acp-3}},
      {"negative seed", -7, {0x1.1394aae6c88b8p-2}},
      {"bits above 47 are dropped", 51 | (int64_t(1) << 50), {0x1.759148eef75fcp-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JavaUtil::Random rng(c.seed);
    for (double want : c.doubles) EXPECT_EQ(rng.nextDouble(), want);
  }
}

TEST(JavaRandom, SeedingAndNextFollowTheRecurrence) {
  JavaUtil::Random zero(0);
  EXPECT_EQ(zero.state(), 0x5DEECE66Du);
  // java.util.Random(0).nextInt() twice.
  EXPECT_EQ(zero.next(32), -1155484576);
  EXPECT_EQ(zero.next(32), -723955400);
  JavaUtil::Random a(12345), b(12345);
  for (int i = 0; i < 100; ++i) {
    const double x = a.nextDouble();
    ASSERT_EQ(x, b.nextDouble());
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
}

// Re-seeding restarts the sequence of a fresh generator, the stored second
// Gaussian deviate and the boolean draws included.
TEST(JavaRandom, SetSeedStartsOverAsANewGenerator) {
  JavaUtil::Random used(7);
  used.nextGaussian();  // leaves a deviate stored
  used.nextBoolean();
  used.setSeed(42);
  JavaUtil::Random fresh(42);
  EXPECT_EQ(used.state(), fresh.state());
  EXPECT_EQ(used.state(), (42u ^ 0x5DEECE66Du));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(used.nextGaussian(), fresh.nextGaussian());
    ASSERT_EQ(used.nextBoolean(), fresh.nextBoolean());
  }
  // java.util.Random(42): nextBoolean() is true, then false... as its top bit says.
  JavaUtil::Random a(42), b(42);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(a.nextBoolean(), b.next(32) < 0);
}

// Jumping ahead lands where stepping one at a time does, for step counts
// with every bit pattern that matters (none, one, powers of two, both sides
// of them, and a count past 2^32).
TEST(JavaRandom, AdvanceEqualsThatManySteps) {
  for (uint64_t steps : {0ull, 1ull, 2ull, 3ull, 4ull, 63ull, 64ull, 65ull, 1000ull, 123457ull}) {
    SCOPED_TRACE(steps);
    JavaUtil::Random stepped(51), jumped(51);
    for (uint64_t i = 0; i < steps; ++i) stepped.next(32);
    jumped.advance(steps);
    EXPECT_EQ(jumped.state(), stepped.state());
    EXPECT_EQ(jumped.nextDouble(), stepped.nextDouble());
  }
  // Composing jumps: 2^33 + 5 steps in one call or in two.
  JavaUtil::Random once(7), twice(7);
  once.advance((1ull << 33) + 5);
  twice.advance(1ull << 33);
  twice.advance(5);
  EXPECT_EQ(once.state(), twice.state());
  // The sequence has period 2^48: a full turn comes back to the start.
  JavaUtil::Random turn(7);
  turn.advance(1ull << 48);
  EXPECT_EQ(turn.state(), JavaUtil::Random(7).state());
}

// The sequences below were printed by java.util.Random of OpenJDK 17 (each
// case from a fresh generator of the seed given).
TEST(JavaRandom, NextIntMatchesTheJdkForEveryKindOfBound) {
  struct Case {
    const char* name;
    int32_t bound;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"power of two", 16, {11, 0, 10, 0, 4, 15, 4, 11}},
      {"not a power of two", 1000, {130, 763, 248, 884, 970, 525, 505, 918}},
      // Half of all draws fall into the partial block and are drawn again.
      {"rejections", 0x40000001,
       {117392763, 102948884, 662969970, 595021505, 196118093, 969067502, 791955276, 819572292}},
      {"one", 1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JavaUtil::Random rng(42);
    for (int32_t want : c.values) EXPECT_EQ(rng.nextInt(c.bound), want);
  }
  // A bound of 0 gives 0 and takes one step, as a bound of 1 does.
  JavaUtil::Random zero(42);
  EXPECT_EQ(zero.nextInt(0), 0);
  for (int32_t want : {763, 248, 884, 970}) EXPECT_EQ(zero.nextInt(1000), want);
}

// The contamination model's segmentation draws its subsample from seed 1216.
TEST(JavaRandom, NextIntFromTheSegmentationSeed) {
  struct Case {
    int32_t bound;
    std::vector<int32_t> values;
  };
  const Case cases[] = {{101, {3, 67, 55, 77, 30, 40}}, {128, {82, 13, 0, 84}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    JavaUtil::Random rng(1216);
    for (int32_t want : c.values) EXPECT_EQ(rng.nextInt(c.bound), want);
  }
}

TEST(JavaRandom, NextLongAndNextBooleanMatchTheJdk) {
  struct Case {
    int64_t seed;
    std::vector<int64_t> values;
  };
  const Case cases[] = {
      {42, {-5025562857975149833, -5843495416241995736, 5694868678511409995, 5111195811822994797}},
      {-1, {4961115982468162243, 226341162490527646, -6233441030884181172, 7681931065131779340}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    JavaUtil::Random rng(c.seed);
    for (int64_t want : c.values) EXPECT_EQ(rng.nextLong(), want);
  }
  JavaUtil::Random rng(42);
  for (bool want : {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1}) EXPECT_EQ(rng.nextBoolean(), want);
}

// Distance of two doubles of one sign in units in the last place.
int64_t ulps(double a, double b) {
  int64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x > y ? x - y : y - x;
}

// The JDK takes the polar method's logarithm from its own library and we
// from the platform's: the deviates agree to the last bit or next to it,
// and the draws after them exactly.
TEST(JavaRandom, NextGaussianMatchesTheJdkAndCachesThePartner) {
  struct Case {
    int64_t seed;
    std::vector<double> pairs;  // three pairs
    int32_t nextInt1000;        // the draw after them
  };
  const Case cases[] = {
      {42,
       {0x1.2453e82115d86p0, 0x1.d6bca38120847p-1, -0x1.e654eb7a040c2p-1, -0x1.1b63b7251328p0, 0x1.1fb89a19b83afp-2,
        0x1.5e86e10aad3bcp-1},
       276},
      {47382911,
       {-0x1.8b9c69032bfb4p0, -0x1.b145c5767d233p-2, 0x1.4c5bd908c1015p-2, -0x1.d75eb50d3411p-1,
        -0x1.3367d05f6e7cdp-1, -0x1.aa401eb83aadfp0},
       113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    JavaUtil::Random rng(c.seed);
    for (size_t i = 0; i < c.pairs.size(); i += 2) {
      EXPECT_LE(ulps(rng.nextGaussian(), c.pairs[i]), 1);
      const uint64_t state = rng.state();
      EXPECT_LE(ulps(rng.nextGaussian(), c.pairs[i + 1]), 1);
      EXPECT_EQ(rng.state(), state) << "the partner deviate takes no step";
    }
    EXPECT_EQ(rng.nextInt(1000), c.nextInt1000);
  }
}

}  // namespace
