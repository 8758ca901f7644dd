/*
 * Checks the counter whose samples decide a codec: values are added or removed one at a time, then
 * an encoding is asked for. Values from 0 to 1023 are counted in an array and others in a map,
 * while nsamp covers both, so a change to one store must keep the total right.
 */
#include "sam/cram/cram_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "sam/cram/cram_codecs.h"
#include "sam/cram/cram_io.h"

namespace {

TEST(CramStats, ChoiceTable) {
  struct Case {
    const char* name;
    int samples;
    int distinct;
    int expected;
  };
  const Case cases[] = {
      {"300 samples of two values", 300, 2, E_EXTERNAL},
      {"256 samples of 200 values", 256, 200, E_BETA},
      {"256 samples of 199 values", 256, 199, E_HUFFMAN},
      {"257 samples of 2 values", 257, 2, E_EXTERNAL},
      {"a million samples of one value", 1000000, 1, E_HUFFMAN},
      {"no samples", 0, 0, E_HUFFMAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cram_stats st;
    // Steps of 7 carry the larger cases past the array: 200 values run from 0 to 1393, and those
    // from 1029 up go to the map. With no samples the loop body never runs, so there is no
    // remainder by zero.
    for (int i = 0; i < c.samples; ++i) cram_stats_add(&st, i % c.distinct * 7);
    EXPECT_EQ(cram_stats_encoding(nullptr, &st), c.expected);
    EXPECT_EQ(st.nvals, c.distinct);
  }
}

TEST(CramStats, ValuesOutsideTheTableGoToTheMap) {
  cram_stats st;
  cram_stats_add(&st, 1023);
  cram_stats_add(&st, 1024);
  cram_stats_add(&st, -1);
  EXPECT_EQ(st.freqs[1023], 1);
  ASSERT_TRUE(st.large_values);
  EXPECT_EQ(st.large_values->size(), 2u);
  EXPECT_EQ(st.nsamp, 3);

  cram_stats five;
  for (int i = 0; i < 3; ++i) cram_stats_add(&five, 5);
  cram_stats_del(&five, 5);
  cram_stats_del(&five, 5);
  EXPECT_EQ(five.freqs[5], 1);
  EXPECT_EQ(five.nsamp, 1);
  testing::internal::CaptureStderr();
  cram_stats_del(&five, 5000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to remove val 5000 from cram_stats\n");
  // A removal that fails must leave the sample count as it was.
  EXPECT_EQ(five.nsamp, 1);

  // A map entry taken back to zero is removed.
  cram_stats_del(&st, -1);
  EXPECT_EQ(st.large_values->count(-1), 0u);
}

TEST(CramStats, VerboseRangeLine) {
  cram_descriptor fd;
  fd.verbose = 2;
  cram_stats st;
  cram_stats_add(&st, -5);
  cram_stats_add(&st, -3);
  testing::internal::CaptureStderr();
  cram_stats_encoding(&fd, &st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Range = -5..0, nvals=2, ntot=2\n");
}

}  // namespace
