// The depth track of the assembling callers: where it starts, how stored
// depths grow and shrink it, the least read-length mean over a region
// against a direct count, and the dropping of what lies behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "algo/haplotyper_support/depth_track.h"

namespace {

// The least mean over width-wide windows centred on [start, end) that lie
// inside [origin, origin + depths.size()), rounded up; 0 when none does or
// when no more than width values are held.
int direct_min_mean(const std::vector<int32_t>& depths, Locus origin, int width, Locus start, Locus end) {
  if (depths.size() <= size_t(width)) return 0;
  int64_t best = -1;
  for (int64_t c = start; c < int64_t(end); ++c) {
    const int64_t from = c - width / 2;
    if (from < int64_t(origin) || from + width > int64_t(origin) + int64_t(depths.size())) continue;
    int64_t sum = 0;
    for (int64_t p = from; p < from + width; ++p) sum += depths[p - origin];
    if (best < 0 || sum < best) best = sum;
  }
  return best < 0 ? 0 : static_cast<int>((best + width - 1) / width);
}

TEST(DepthTrack, ResetStartsHalfAWindowBeforeTheOriginAndNotBelowZero) {
  struct Case {
    Locus origin;
    int width;
    Locus start;
  };
  const Case cases[] = {{1000, 100, 950}, {30, 100, 0}, {50, 100, 0}, {51, 101, 1}, {7, 1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.origin << "/" << c.width);
    DepthTrack t;
    const int32_t some[] = {5};
    t.set(0, 1, some);
    t.reset(c.origin, c.width);
    EXPECT_EQ(t.origin(), c.start);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.width(), c.width);
  }
}

TEST(DepthTrack, SetGrowsWithZerosAndDropsWhatLiesAfterItsEnd) {
  DepthTrack t;
  t.reset(20, 10);  // origin 15
  const std::vector<int32_t> sevens(30, 7);
  t.set(25, 40, sevens.data());  // 15..24 zeros, 25..39 sevens
  ASSERT_EQ(t.size(), 25u);
  // A shorter set ends the track at its end: 30..39 go.
  const int32_t twos[] = {2, 2};
  t.set(28, 30, twos);
  EXPECT_EQ(t.size(), 15u);
  // Whole windows of 10 only: centres 20..24 hold zeros, so the least mean is 0;
  // centred on 25 (20..29) five zeros, three sevens, two twos: 25/10 up is 3.
  EXPECT_EQ(t.minWindowMean(20, 21), 0);
  EXPECT_EQ(t.minWindowMean(25, 26), 3);
  // Values before the origin are not kept.
  const std::vector<int32_t> nines(20, 9);
  t.set(5, 25, nines.data());
  EXPECT_EQ(t.origin(), 15u);
  EXPECT_EQ(t.size(), 10u);
  EXPECT_EQ(t.minWindowMean(0, 100), 0);  // no more values than the width
}

TEST(DepthTrack, MinWindowMeanIsTheCeilingOverWholeWindowsOfTheRange) {
  DepthTrack t;
  t.reset(20, 10);  // origin 15
  std::vector<int32_t> depth(40);
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = i < 20 ? 10 : 3;
  t.set(15, 55, depth.data());
  // Windows centred on 20..50 are whole; those centred from 40 on hold only 3s.
  EXPECT_EQ(t.minWindowMean(20, 60), 3);
  // Half-open: centres 20..34; the one on 34 (29..38) holds six 10s and
  // four 3s, 7.2, which rounds up.
  EXPECT_EQ(t.minWindowMean(20, 35), 8);
  EXPECT_EQ(t.minWindowMean(20, 25), 10);
  EXPECT_EQ(t.minWindowMean(30, 30), 0);  // empty range
  EXPECT_EQ(t.minWindowMean(0, 20), 0);   // no window centred there is whole
  EXPECT_EQ(t.minWindowMean(0, 21), 10);  // clipped to the one on 20
  EXPECT_EQ(t.minWindowMean(51, 60), 0);  // past the last whole window
  // Against a direct count on seeded random depths and ranges.
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    const int width = 1 + int(rng() % 40);
    const Locus origin = Locus(rng() % 300);
    DepthTrack r;
    r.reset(origin + width / 2, width);
    ASSERT_EQ(r.origin(), origin);
    std::vector<int32_t> d(rng() % 120);
    for (int32_t& v : d) v = int32_t(rng() % 60);
    r.set(origin, origin + Locus(d.size()), d.data());
    const Locus a = Locus(rng() % 450), b = a + Locus(rng() % 80);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_EQ(r.minWindowMean(a, b), direct_min_mean(d, origin, width, a, b));
  }
}

TEST(DepthTrack, DropBeforeKeepsHalfAWindowBehindThePosition) {
  DepthTrack t;
  t.reset(20, 10);  // origin 15
  const std::vector<int32_t> ones(40, 1);
  t.set(15, 55, ones.data());
  t.dropBefore(40);  // drops what lies before 35
  EXPECT_EQ(t.origin(), 35u);
  EXPECT_EQ(t.size(), 20u);
  t.dropBefore(30);  // behind the origin: nothing moves
  EXPECT_EQ(t.origin(), 35u);
  EXPECT_EQ(t.size(), 20u);
  t.dropBefore(3);  // before half a window from 0
  EXPECT_EQ(t.origin(), 35u);
  t.dropBefore(100);  // past everything held
  EXPECT_EQ(t.origin(), 95u);
  EXPECT_EQ(t.size(), 0u);
  // The track goes on from there.
  t.set(95, 120, ones.data());
  EXPECT_EQ(t.minWindowMean(100, 110), 1);
}

// The somatic caller's form: centres of [a, b] both included, and nothing
// from a range that holds a single whole-window centre.
TEST(DepthTrack, MinWindowDepthTakesTheClosedCentreRange) {
  DepthTrack t;
  t.reset(20, 10);  // origin 15; whole windows centred on 20..40
  std::vector<int32_t> depths(30, 1);
  depths[35 - 15] = 5;  // windows centred on 31..40 sum 14
  t.set(15, 45, depths.data());
  DepthTrack few;
  few.reset(20, 10);
  few.set(15, 25, depths.data());  // exactly W positions
  struct Case {
    const char* name;
    const DepthTrack& track;
    Locus a, b;
    int want;
  };
  const Case cases[] = {
      {"W positions only", few, 15, 25, 0},
      {"every window holds the five", t, 31, 40, 2},  // 14 / 10 rounded up
      {"some windows miss it", t, 20, 40, 1},
      {"b itself is a centre", t, 39, 40, 2},
      {"a single centre", t, 25, 25, 0},
      {"clipped to the last centre", t, 40, 45, 0},
      {"clipped to the first centre", t, 10, 20, 0},
      {"two centres after clipping", t, 10, 21, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.track.minWindowDepth(c.a, c.b), c.want);
  }
}

}  // namespace
