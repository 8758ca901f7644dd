/*
 * Checks how depths are sorted into slots and summed up as coverage statistics. DepthBins turns a
 * range, a bin count and a scale into edges; a DepthHistogram bound to them counts loci per slot
 * and answers quantiles, percentages and medians; CoverageStats adds up groups of such histograms.
 * A histogram refers to its bins by address, so the bins have to outlive it. Histograms that were
 * never bound are covered too, since a gene starts with them.
 */
#include "algo/metrics/coverage_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

DepthBins make_bins(int32_t low, int32_t high, int32_t count, bool linear) {
  DepthBins b;
  b.low = low;
  b.high = high;
  b.binCount = count;
  b.linear = linear;
  // The four fields must be set first: build() derives the edges from them and may replace
  // binCount, as it does with 100 bins over 10 to 20, which become 10.
  b.build();
  return b;
}

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(DepthBins, EdgesForEachScale) {
  // Depths below `low` need a slot of their own, so a 0 is put in front when the first edge is
  // above it.
  std::vector<int32_t> linear = {0};
  for (int32_t e : range(10, 20)) linear.push_back(e);
  struct Case {
    const char* name;
    DepthBins bins;
    std::vector<int32_t> edges;
    int32_t binCount;  // after building
  };
  const Case cases[] = {
      {"log defaults: one slot per depth", make_bins(1, 500, 499, false), range(0, 500), 499},
      {"log low 0 is taken as 1", make_bins(0, 5, 4, false), range(0, 5), 4},
      {"log spreading", make_bins(1, 100, 10, false), {0, 1, 2, 3, 4, 5, 7, 10, 16, 25, 40, 100}, 10},
      {"linear with a step below 1 takes one per depth", make_bins(10, 20, 100, true), linear, 10},
      {"linear from 0 gets no extra 0", make_bins(0, 40, 4, true), {0, 10, 20, 30, 40}, 4},
      {"linear negative bin count", make_bins(2, 4, -3, true), {0, 2, 3, 4}, 2},
  };
  // With that extra 0 there are binCount + 2 edges, for instance 501 for 499 bins; the linear case
  // from 0 has binCount + 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bins.edges, c.edges);
    EXPECT_EQ(c.bins.binCount, c.binCount);
  }
}

// A depth goes to the last edge that is not above it, clamped at both ends. On the spread edges 6
// lies between 5 and 7 and gets slot 5; on the log edges 600 stays in slot 500.
TEST(DepthBins, SlotsFollowTheEdges) {
  const DepthBins log = make_bins(1, 500, 499, false);
  const DepthBins lin = make_bins(10, 20, 100, true);
  const DepthBins spread = make_bins(1, 100, 10, false);
  struct Case {
    const DepthBins* bins;
    int64_t depth;
    int slot;
  };
  const Case cases[] = {
      {&log, -3, 0}, {&log, 0, 0}, {&log, 30, 30}, {&log, 499, 499}, {&log, 500, 500}, {&log, 600, 500},
      {&lin, 0, 0},  {&lin, 9, 0}, {&lin, 10, 1},  {&lin, 19, 10},   {&lin, 20, 11},   {&lin, 1000, 11},
      {&spread, 6, 5}, {&spread, 7, 6}, {&spread, 99, 10}, {&spread, 100, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth));
    EXPECT_EQ(c.bins->slot(c.depth), c.slot);
  }
}

TEST(DepthHistogram, AddingARowIsAddingEachDepth) {
  const DepthBins log = make_bins(1, 500, 499, false);
  const DepthBins lin = make_bins(10, 20, 100, true);
  const DepthBins spread = make_bins(1, 100, 10, false);
  // Negative, zero, every edge and its neighbours, `high` and far past it.
  const std::vector<int32_t> depths = {-7, -1, 0, 1, 2, 6, 7, 9, 10, 11, 19, 20, 21, 99, 100, 101,
                                       499, 500, 501, 600, 9999, 2147483647, 5, 5, 0, 20};
  for (const DepthBins* bins : {&log, &lin, &spread}) {
    SCOPED_TRACE(bins->high);
    DepthHistogram each, row;
    each.bind(bins);
    row.bind(bins);
    for (int32_t d : depths) each.add(d);
    // The row goes in as pieces of 10, 16 and 0 depths, so addAll has to accumulate over calls and
    // accept an empty piece.
    row.addAll(depths.data(), 10);
    row.addAll(depths.data() + 10, depths.size() - 10);
    row.addAll(depths.data(), 0);
    EXPECT_EQ(row.counts, each.counts);
    EXPECT_EQ(row.loci, each.loci);
    EXPECT_EQ(row.total, each.total);
  }
}

TEST(DepthHistogram, QuantilesPercentagesAndMedians) {
  const DepthBins bins = make_bins(1, 500, 499, false);
  auto filled = [&](std::vector<std::pair<int64_t, int>> depths) {
    DepthHistogram h;
    h.bind(&bins);
    for (auto [depth, times] : depths)
      for (int i = 0; i < times; ++i) h.add(depth);
    return h;
  };
  // Quantiles are labelled with the edge above the slot where the running count reaches the share,
  // medianEdge with the edge below. In the mixed case the counts run 1, 3, 4: a quarter of 4 loci
  // is reached in slot 0 (\"1\"), half and three quarters in slot 10 (\"11\"), and the median edge
  // is 10. The last slot has no upper edge and prints as >500.
  struct Case {
    const char* name;
    DepthHistogram h;
    const char* q1;
    const char* median;
    const char* q3;
    double above15;
    int32_t medianEdge;
  };
  const Case cases[] = {
      {"depth 30 everywhere", filled({{30, 8}}), "31", "31", "31", 100 + 1e-12, 30},
      {"depth 600 everywhere", filled({{600, 3}}), ">500", ">500", ">500", 100 + 1e-12, 500},
      {"mixed", filled({{0, 1}, {10, 2}, {20, 1}}), "1", "11", "11", 25 + 1e-12, 10},
      {"nothing counted", filled({}), "1", "1", "1", 1e-12, 0},
      {"never fed", DepthHistogram(), "1", "1", "1", 1e-12, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.h.granular(0.25), c.q1);
    EXPECT_EQ(c.h.granular(0.5), c.median);
    EXPECT_EQ(c.h.granular(0.75), c.q3);
    // The 1e-12 is part of the result: it is far more than the few units in the last place that
    // EXPECT_DOUBLE_EQ forgives.
    EXPECT_DOUBLE_EQ(c.h.percentAbove(15), c.above15);
    // An edge of -1 marks the histogram without bins, for which medianEdge() is not called.
    if (c.medianEdge >= 0) {
      EXPECT_EQ(c.h.medianEdge(), c.medianEdge);
    }
  }
}

TEST(CoverageStats, AddingTakesCopiesAndSumsSlotBySlot) {
  const DepthBins bins = make_bins(1, 10, 9, false);
  CoverageStats a, b;
  // These totals are set by hand and have no link to the histograms, so each level must be added
  // on its own.
  b.loci = 3;
  b.total = 12;
  b.groups[1].resize(2);
  for (auto& h : b.groups[1]) h.bind(&bins);
  b.groups[1][0].add(4);
  b.groups[1][0].add(4);
  b.groups[1][1].add(4);
  a.groups[1].resize(2);  // as a gene starts: histograms never fed
  a.add(b);
  // The first add meets histograms without bins and has to take over the source's; the second sums
  // into them. Two depths of 4 added twice give 4 loci in slot 4.
  a.add(b);
  EXPECT_EQ(a.loci, 6);
  EXPECT_EQ(a.total, 24);
  ASSERT_EQ(a.groups[1].size(), 2u);
  EXPECT_EQ(a.groups[1][0].bins, &bins);
  EXPECT_EQ(a.groups[1][0].counts[4], 4);
  EXPECT_EQ(a.groups[1][0].loci, 4);
  EXPECT_EQ(a.groups[1][1].total, 8);
  // An empty source leaves a never-fed histogram as it is.
  CoverageStats gene;
  // The source has no histograms in this group, so the add must neither shrink the group nor bind
  // its histogram.
  gene.groups[1].resize(1);
  gene.add(CoverageStats());
  EXPECT_EQ(gene.groups[1][0].bins, nullptr);
  EXPECT_EQ(gene.groups[1][0].granular(0.5), "1");
}

}  // namespace
