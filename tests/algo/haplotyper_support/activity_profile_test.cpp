// The activity profile against a dense model of the same rules on seeded
// random activity, and the cases where a region is cut.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algo/haplotyper_support/activity_profile.h"

namespace {

// The same profile over plain arrays indexed from the start position: no
// map, every position a slot.
class DenseProfile {
 public:
  // Slot i stands for position start + i. span must leave room past the last range added, because
  // add() does not check the upper end.
  DenseProfile(const std::vector<double>& taps, unsigned start, size_t span, bool spread)
      : taps(taps), start(start), spread(spread), prob(span, 0.0), present(span, false) {}

  // 50 for the capped extent plus the kernel's half-width: 51 taps give 100, no taps give 50.
  unsigned reach() const { return 50u + (taps.empty() ? 0u : unsigned(taps.size() - 1)); }

  // The kernel is symmetric, so one tap per distance is enough. Shares that fall below start or
  // below stable are lost, not moved to the edge: a position 10 above start keeps only the taps
  // from -10 upwards.
  void add(int64_t pos, double p) {
    int64_t k = taps.empty() ? 0 : int64_t(taps.size()) - 1;
    for (int64_t i = -k; i <= k; ++i) {
      int64_t at = pos + i;
      if (at < int64_t(start) || at < int64_t(stable)) continue;
      size_t slot = size_t(at - start);
      prob[slot] += p * (taps.empty() ? 1.0 : taps[size_t(std::llabs(i))]);
      present[slot] = true;
    }
  }
  // An extent gives the full value to every position within it, and each of those then goes
  // through the kernel. Zero, negative and NaN values all fail v > 0 and add nothing, whatever
  // their extent.
  void addRange(unsigned first, unsigned end, const double* p, const int* ext) {
    for (unsigned q = first; q < end; ++q) {
      double v = p[q - first];
      if (!(v > 0)) continue;
      int e = ext ? ext[q - first] : 0;
      if (e <= 0) {
        add(q, v);
        continue;
      }
      // The cap applies before the kernel. With 51 taps and spread on, an extent of 400 becomes
      // 100 and the tails reach 50 further, so position 1000 touches 850 to 1150.
      int64_t s = std::min<int64_t>(e, spread ? reach() : 50);
      for (int64_t r = std::max<int64_t>(0, int64_t(q) - s); r <= int64_t(q) + s; ++r) add(r, v);
    }
    last = end;
    // Moved only after the loop, so this range's shares are still checked against the previous
    // limit. Testing end first keeps the unsigned subtraction from wrapping near position 0.
    stable = end < reach() ? 0 : end - reach();
  }
  // Ends the stream at the smaller of end and the last range's end, dropping every slot from there
  // on. The highest stable value then lets pop() treat every remaining run as settled, and add()
  // can store nothing more.
  void finalize(unsigned end) {
    last = std::min(last, end);
    for (size_t i = 0; i < prob.size(); ++i)
      if (start + i >= last) drop(i);
    stable = 0xFFFFFFFFu;
  }
  // x >= start has to be tested first, or x - start would wrap.
  bool has(uint64_t x) const { return x >= start && x - start < prob.size() && present[size_t(x - start)]; }
  double at(uint64_t x) const { return has(x) ? prob[size_t(x - start)] : 0.0; }
  bool active(uint64_t x) const { return has(x) && at(x) > 0.002; }
  void dropBelow(uint64_t x) {
    for (uint64_t i = start; i < x && i - start < prob.size(); ++i) drop(size_t(i - start));
  }
  // A dropped slot starts again from nothing.
  void drop(size_t slot) {
    present[slot] = false;
    prob[slot] = 0;
  }

  // Hands out the next region as [rs, re). A false return also sets both: to 0 when stable is not
  // above maxSize, to stable when no active position lies below it, or to the run's start when
  // that run may still grow. Quiet slots passed on the way are dropped even then.
  bool pop(unsigned& rs, unsigned& re, unsigned minSize, unsigned maxSize) {
    const uint64_t s = stable;
    if (s <= maxSize) {
      rs = re = 0;
      return false;
    }
    rs = re = unsigned(s);
    for (uint64_t x = start; x < s && x - start < prob.size(); ++x) {
      if (!has(x)) continue;
      if (active(x)) {
        rs = unsigned(x);
        break;
      }
      drop(size_t(x - start));
    }
    if (rs == s) return false;
    // Up to maxSize positions from rs may be looked at, and all must be settled. With rs 1000 and
    // maxSize 300, a stable of 1250 is too low and 1300 is enough. The sum is 64 bits wide so it
    // cannot wrap.
    if (uint64_t(rs) + maxSize > s) {
      re = rs;
      return false;
    }
    auto value = [&](uint64_t x) { return x < rs ? 0.0 : at(x); };
    uint64_t cut = 0;
    double low = DBL_MAX;
    // Makes x the cut when x - 1 is a local minimum, so the dip is the region's last position: a
    // dip at 1150 cuts at 1151. The first comparison is strict, so a flat run offers no cut; the
    // last allows equality, so of equal dips the later wins.
    auto consider = [&](uint64_t x) {
      if (x >= uint64_t(rs) + minSize && value(x - 2) > value(x - 1) && value(x - 1) <= value(x) &&
          value(x - 1) <= low) {
        cut = x;
        low = value(x - 1);
      }
    };
    uint64_t x = uint64_t(rs) + 1;
    for (; x < uint64_t(rs) + maxSize; ++x) {
      // A gap ends the region here and any cut found so far is ignored. minSize restricts cuts
      // only, so a short run still comes out whole.
      if (!active(x)) {
        re = unsigned(x);
        dropBelow(re);
        return true;
      }
      consider(x);
    }
    // The loop stops before rs + maxSize, so a dip on the last allowed position is tested here.
    // Without an earlier cut the test is needless, as the region ends at x either way.
    if (cut && has(x)) consider(x);
    re = unsigned(cut ? cut : x);
    dropBelow(re);
    return true;
  }

  std::vector<double> taps;
  unsigned start;
  bool spread;
  std::vector<double> prob;
  std::vector<bool> present;
  unsigned last = 0;
  // Positions below this are settled: add() leaves them alone and pop() looks for regions only
  // there.
  uint64_t stable = 0;
};

TEST(ActivityProfile, PopsTheSameRegionsAsADenseModelOnRandomActivity) {
  std::mt19937 rng(20211205);
  int regions = 0;
  unsigned lastEnd = 0;
  // The settings cycle with periods 2, 4, 3 and 5, so 240 trials cover each combination four
  // times. Extents and maxSize share the period of 3: trials without extents are those with
  // maxSize 60.
  for (int trial = 0; trial < 240; ++trial) {
    const bool kernel = trial % 2 == 0;
    const bool spread = trial % 4 < 2;
    const bool extents = trial % 3 != 0;
    const unsigned start = trial % 5 == 0 ? 0 : std::uniform_int_distribution<unsigned>(1, 5000)(rng);
    const unsigned length = std::uniform_int_distribution<unsigned>(200, 2500)(rng);
    const unsigned maxSize = std::vector<unsigned>{60, 120, 300}[trial % 3];
    SCOPED_TRACE("trial " + std::to_string(trial) + " kernel " + std::to_string(kernel) + " spread " +
                 std::to_string(spread) + " start " + std::to_string(start));

    ActivityProfile profile(kernel ? 50 : 0, 17.0, 1e-5);
    profile.spread = spread;
    profile.reset(start);
    lastEnd = 0;
    // The model borrows the profile's own taps, so this test compares how they are applied, not
    // how they are computed. The 400 spare slots exceed the farthest reach of 150.
    DenseProfile dense(profile.taps(), start, length + 400, spread);

    // Bursts of activity over quiet stretches, with zero and negative values.
    std::uniform_real_distribution<double> level(0, 1);
    std::vector<double> p(length);
    std::vector<int> ext(length, 0);
    double burst = 0;
    for (unsigned i = 0; i < length; ++i) {
      if (level(rng) < 0.03) burst = burst > 0 ? 0 : level(rng) * 0.4;
      double v = burst > 0 ? burst * (0.5 + level(rng)) : (level(rng) < 0.02 ? 0.01 : 0.0);
      if (level(rng) < 0.01) v = -0.2;
      p[i] = v;
      // The range includes extents of zero and below, which count as none, and ones above both
      // caps, 50 and 100.
      if (extents && level(rng) < 0.05) ext[i] = std::uniform_int_distribution<int>(-5, 140)(rng);
    }

    auto drain = [&](const char* when) {
      for (int guard = 0; guard < 10000; ++guard) {
        // The outputs start out different, so a pop that returned false without setting them would
        // show up as a mismatch.
        unsigned s1 = 7, e1 = 7, s2 = 9, e2 = 9;
        bool a = profile.popRegion(s1, e1, 50, maxSize);
        bool b = dense.pop(s2, e2, 50, maxSize);
        ASSERT_EQ(a, b) << when;
        ASSERT_EQ(s1, s2) << when;
        ASSERT_EQ(e1, e2) << when;
        if (!a) return;
        ++regions;
        // Regions come in order and never overlap one handed out before.
        ASSERT_GE(s1, lastEnd) << when;
        ASSERT_LT(s1, e1) << when;
        lastEnd = e1;
      }
      FAIL() << "regions never ran out";
    };
    unsigned at = start;
    while (at < start + length) {
      // Steps run from shorter than the reach to longer, so runs are often split between calls and
      // regions are drained while later activity is still to come.
      unsigned step = std::uniform_int_distribution<unsigned>(1, 130)(rng);
      unsigned end = std::min(start + length, at + step);
      const double* pp = p.data() + (at - start);
      const int* ee = extents ? ext.data() + (at - start) : nullptr;
      profile.addRangeWithExtents(at, end, pp, ee);
      dense.addRange(at, end, pp, ee);
      drain("while adding");
      at = end;
    }
    // Ending 17 short of the data checks that activity already added past the end is discarded.
    profile.finalize(start + length - 17);
    dense.finalize(start + length - 17);
    drain("after finalize");
  }
  EXPECT_GT(regions, 1000);  // the streams do cut regions, long ones among them
}

TEST(ActivityProfile, KernelOfTheCallersKeepsAllTapsAndSumsToOne) {
  ActivityProfile profile(50, 17.0, 1e-5);
  ASSERT_EQ(profile.taps().size(), 51u);
  EXPECT_EQ(profile.maxPropagationDistance(), 100u);
  double sum = profile.taps()[0];
  // Each tap but the centre is applied on both sides, so it counts twice.
  for (size_t j = 1; j < profile.taps().size(); ++j) sum += 2 * profile.taps()[j];
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // A tap floor above the tail trims the kernel, and the trimmed kernel is
  // normalised again.
  ActivityProfile narrow(50, 17.0, 0.01);
  EXPECT_LT(narrow.taps().size(), 51u);
  EXPECT_EQ(narrow.maxPropagationDistance(), 50u + narrow.taps().size() - 1);
  sum = narrow.taps()[0];
  for (size_t j = 1; j < narrow.taps().size(); ++j) sum += 2 * narrow.taps()[j];
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(ActivityProfile, StoresOnlyPositiveProbability) {
  for (int maxFilter : {0, 50}) {
    SCOPED_TRACE("maxFilterSize " + std::to_string(maxFilter));
    ActivityProfile profile(maxFilter, 17.0, 1e-5);
    profile.reset(1000);
    // No value is positive, so even the extent of 80 on the second one must leave no entry.
    const double p[] = {0.0, -0.5, 0.0, -1e-9};
    const int ext[] = {0, 80, 10, 0};
    profile.addRangeWithExtents(1100, 1104, p, ext);
    profile.addRange(1200, 1204, p);
    EXPECT_TRUE(profile.entries().empty());
  }
  ActivityProfile flat(0, 17.0, 1e-5);
  EXPECT_EQ(flat.maxPropagationDistance(), 50u);
  flat.reset(0);
  const double p[] = {0.0, 0.125, -0.3};
  flat.addRange(500, 503, p);
  ASSERT_EQ(flat.entries().size(), 1u);
  EXPECT_EQ(flat.entries().begin()->first, 501u);
  EXPECT_EQ(flat.entries().begin()->second, 0.125);
  EXPECT_EQ(flat.stableEnd(), 453u);
}

TEST(ActivityProfile, TapsBelowTheStartAreLost) {
  ActivityProfile profile(50, 17.0, 1e-5);
  const std::vector<double>& k = profile.taps();
  profile.reset(100);
  profile.add(110, 1.0);
  const auto& e = profile.entries();
  ASSERT_EQ(e.begin()->first, 100u);
  EXPECT_EQ(e.rbegin()->first, 160u);
  EXPECT_EQ(e.size(), 61u);
  // Position 100 lies 10 below the added one and so gets tap 10; the ten positions from 160 down
  // to 151 carry the outermost taps.
  EXPECT_DOUBLE_EQ(e.at(100), k[10]);
  EXPECT_DOUBLE_EQ(e.at(110), k[0]);
  EXPECT_DOUBLE_EQ(e.at(160), k[50]);
  // A position more than the kernel's reach below the start adds nothing.
  profile.reset(1000);
  profile.add(949, 1.0);
  EXPECT_TRUE(profile.entries().empty());
  profile.add(950, 1.0);
  ASSERT_EQ(profile.entries().size(), 1u);
  EXPECT_DOUBLE_EQ(profile.entries().at(1000), k[50]);
}

TEST(ActivityProfile, SettledPositionsTakeNoMoreProbability) {
  // A spread extent reaches the full distance and the kernel's tail beyond
  // it: the tail must not land where a region may already have been cut.
  ActivityProfile profile(50, 17.0, 1e-5);
  profile.reset(0);
  std::vector<double> p(1000, 0.5);
  profile.addRange(0, 1000, p.data());
  EXPECT_EQ(profile.stableEnd(), 900u);
  unsigned s = 0, e = 0, handedOut = 0;
  // With both sizes at 50 no dip can be chosen, so the settled 900 positions come out as adjoining
  // regions of 50.
  while (profile.popRegion(s, e, 50, 50)) {
    EXPECT_EQ(s, handedOut);
    handedOut = e;
  }
  EXPECT_EQ(handedOut, 900u);
  const double q[] = {0.5};
  const int ext[] = {100};
  // The extent covers 900 to 1100 and the kernel would carry it down to 850, but everything below
  // 900 was settled by the first range.
  profile.addRangeWithExtents(1000, 1001, q, ext);
  ASSERT_FALSE(profile.entries().empty());
  EXPECT_EQ(profile.entries().begin()->first, 900u);
  profile.finalize(1200);
  while (profile.popRegion(s, e, 50, 300)) {
    EXPECT_GE(s, handedOut);
    handedOut = e;
  }
  EXPECT_EQ(handedOut, 1001u);  // finalize keeps nothing past the last range added
}

TEST(ActivityProfile, ExtentsReachUpToTheirCap) {
  struct Case {
    const char* name;
    int maxFilter;
    bool spread;
    unsigned start;
    int extent;
    unsigned first, last;  // entry keys expected
    bool capped;           // the extent reaches as far as any can: maxReach
  } cases[] = {
      {"spread off caps at the limit", 0, false, 0, 80, 950, 1050, true},
      {"spread on without kernel caps at the limit too", 0, true, 0, 80, 950, 1050, true},
      {"short extent", 0, false, 0, 20, 980, 1020, false},
      {"spread on with kernel reaches the extent, then the kernel", 50, true, 0, 80, 870, 1130, false},
      {"spread on caps at the full distance", 50, true, 0, 400, 850, 1150, true},
      {"spread off with kernel caps at the limit", 50, false, 0, 80, 900, 1100, true},
      {"near the start nothing lands below it", 0, false, 990, 80, 990, 1050, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityProfile profile(c.maxFilter, 17.0, 1e-5);
    profile.spread = c.spread;
    profile.reset(c.start);
    const double p[] = {0.3};
    const int ext[] = {c.extent};
    profile.addRangeWithExtents(1000, 1001, p, ext);
    ASSERT_FALSE(profile.entries().empty());
    EXPECT_EQ(profile.entries().begin()->first, c.first);
    EXPECT_EQ(profile.entries().rbegin()->first, c.last);
    if (c.maxFilter == 0) {
      // Without a kernel every position in the extent gets the whole value, not a share of it.
      EXPECT_EQ(profile.entries().at(c.first), 0.3);
    }
    if (c.capped) {
      // The farthest reach is 50 without a kernel, 100 with a kernel and spread off, and 150 with
      // both.
      EXPECT_EQ(profile.maxReach(), 1000 - c.first);
    }
  }
}

// Feeds values at [from, from + n) without a kernel, then a quiet stretch
// up to end.
void feed(ActivityProfile& profile, unsigned from, const std::vector<double>& values, unsigned end) {
  std::vector<double> p(end - from, 0.0);
  // values must fit in end - from, as the copy is not bounded by p.
  std::copy(values.begin(), values.end(), p.begin());
  profile.addRange(from, end, p.data());
}

TEST(ActivityProfile, ShortRunComesWholeOnceSettled) {
  ActivityProfile profile(0, 17.0, 1e-5);
  profile.reset(0);
  feed(profile, 1000, std::vector<double>(40, 0.5), 1300);
  unsigned s = 1, e = 1;
  // Stable is 1250: a 300-position region from 1000 could still grow.
  EXPECT_FALSE(profile.popRegion(s, e, 50, 300));
  EXPECT_EQ(s, 1000u);
  EXPECT_EQ(e, 1000u);
  const double none[] = {0.0};
  profile.addRange(1300, 1350, none);  // the rest of the step is quiet
  ASSERT_TRUE(profile.popRegion(s, e, 50, 300));
  EXPECT_EQ(s, 1000u);
  EXPECT_EQ(e, 1040u);
  EXPECT_FALSE(profile.popRegion(s, e, 50, 300));
  // Nothing active is left below the stable end, so both outputs name that position.
  EXPECT_EQ(s, 1300u);
  EXPECT_EQ(e, 1300u);
}

TEST(ActivityProfile, LongRunsAreCutAtTheDeepestLaterMinimum) {
  auto run = [](size_t n, double v) { return std::vector<double>(n, v); };
  std::vector<double> rising(500), falling(500);
  // Neither slope has a local minimum, so both runs are cut only by the maximum size.
  for (size_t i = 0; i < 500; ++i) {
    rising[i] = 0.01 + 0.001 * double(i);
    falling[i] = 0.6 - 0.001 * double(i);
  }
  struct Dip {
    unsigned at;
    double value;
  };
  struct Case {
    const char* name;
    std::vector<double> values;  // from 1000
    std::vector<Dip> dips;
    unsigned maxSize;
    unsigned end;
  } cases[] = {
      {"rising run is cut at max size", rising, {}, 300, 1300},
      {"falling run is cut at max size", falling, {}, 300, 1300},
      {"equal dips: the later one", run(400, 0.5), {{1080, 0.1}, {1150, 0.1}}, 200, 1151},
      {"deeper earlier dip wins", run(400, 0.5), {{1080, 0.05}, {1150, 0.1}}, 200, 1081},
      {"dips before the minimum size do not count", run(400, 0.5), {{1020, 0.01}, {1150, 0.1}}, 200, 1151},
      {"the position at max size is tested too", run(400, 0.5), {{1080, 0.2}, {1199, 0.1}}, 200, 1200},
      {"a run ended by a gap is not cut", run(150, 0.5), {{1080, 0.1}}, 200, 1150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityProfile profile(0, 17.0, 1e-5);
    profile.reset(0);
    std::vector<double> v = c.values;
    // Every dip stays above the 0.002 activity limit, so it can attract a cut but does not end the
    // run as a gap would.
    for (const Dip& d : c.dips) v[d.at - 1000] = d.value;
    feed(profile, 1000, v, 2000);
    unsigned s = 0, e = 0;
    ASSERT_TRUE(profile.popRegion(s, e, 50, c.maxSize));
    EXPECT_EQ(s, 1000u);
    EXPECT_EQ(e, c.end);
    // The region's positions are gone; the rest of the run stays.
    EXPECT_TRUE(profile.entries().empty() || profile.entries().begin()->first >= e);
  }
}

TEST(ActivityProfile, FinalizeHandsOutTheRemainingRunsOneByOne) {
  ActivityProfile profile(0, 17.0, 1e-5);
  profile.reset(0);
  std::vector<double> p(300, 0.0);
  for (int i = 100; i < 130; ++i) p[i] = 0.4;
  for (int i = 200; i < 240; ++i) p[i] = 0.3;
  for (int i = 280; i < 300; ++i) p[i] = 0.3;  // beyond the final end: dropped
  profile.addRange(0, 300, p.data());
  unsigned s = 5, e = 5;
  // Stable is 250, not above the maximum size of 300, so nothing is handed out although both
  // earlier runs have already ended.
  EXPECT_FALSE(profile.popRegion(s, e, 50, 300));
  profile.finalize(270);
  EXPECT_EQ(profile.stableEnd(), 0xFFFFFFFFu);
  std::vector<std::pair<unsigned, unsigned>> got;
  while (profile.popRegion(s, e, 50, 300)) got.emplace_back(s, e);
  EXPECT_EQ(got, (std::vector<std::pair<unsigned, unsigned>>{{100, 130}, {200, 240}}));
  EXPECT_EQ(s, 0xFFFFFFFFu);
  EXPECT_EQ(e, 0xFFFFFFFFu);
}

}  // namespace
