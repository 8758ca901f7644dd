#include "base/math/java_random.h"

#include <gtest/gtest.h>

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

}  // namespace
