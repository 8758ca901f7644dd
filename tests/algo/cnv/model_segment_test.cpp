// The model segment: which targets and het sites a piece covers, how two
// neighbours join, how its bounds fit what it covers, and the SNP results
// rebuilt from model segments.
#include "algo/cnv/model_segment.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/segments.h"
#include "base/exception.h"

namespace {

// A target list of one contig with hand-placed intervals, and a Segments
// object over it whose single result spans every entry.
class Track {
 public:
  Track(const char* contig, const std::vector<std::pair<uint32_t, uint32_t>>& spans) {
    for (const auto& [s, e] : spans) {
      NamedInterval& t = items_.emplace_back();
      t.contig = contig;
      t.start = s;
      t.end = e;
      pointers_.push_back(&t);
      values_.push_back(double(s));
    }
    segments = std::make_unique<Segments>(pointers_, values_.data());
    segments->results.push_back(std::make_unique<Subsegment>(contig, 0, int32_t(spans.size()), segments.get()));
  }
  // Sites: one unit interval [position, position + 1) each.
  static Track sites(const char* contig, const std::vector<uint32_t>& positions) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (uint32_t p : positions) spans.emplace_back(p, p + 1);
    return Track(contig, spans);
  }
  const Subsegment* whole() const { return segments->results[0].get(); }

  std::unique_ptr<Segments> segments;

 private:
  std::deque<NamedInterval> items_;
  std::vector<const NamedInterval*> pointers_;
  std::vector<double> values_;
};

struct Ranges {
  int32_t numTargets, firstTarget, endTarget, numSnps, firstSnp, endSnp;
  bool operator==(const Ranges&) const = default;
};

Ranges rangesOf(const Segment& s) {
  return {s.numTargets, s.firstTarget, s.endTarget, s.numSnps, s.firstSnp, s.endSnp};
}

std::ostream& operator<<(std::ostream& os, const Ranges& r) {
  return os << "targets " << r.numTargets << " [" << r.firstTarget << ", " << r.endTarget << ") sites "
            << r.numSnps << " [" << r.firstSnp << ", " << r.endSnp << ")";
}

class ModelSegment : public ::testing::Test {
 protected:
  Track targets{"c1", {{100, 200}, {200, 300}, {300, 400}, {500, 600}}};
  Track sites = Track::sites("c1", {150, 200, 250, 299, 300, 550});
};

TEST_F(ModelSegment, CoversTargetsThatOverlapItAndSitesFromItsStartToBeforeItsEnd) {
  struct Case {
    const char* name;
    uint32_t start, end;
    Ranges want;
  };
  const Case cases[] = {
      // [100,200) ends at the start, [300,400) starts at the end: neither.
      {"exactly one target's span", 200, 300, {1, 1, 2, 3, 1, 4}},
      {"overlapping two targets by one base", 199, 301, {3, 0, 3, 4, 1, 5}},
      {"a gap between targets with no site", 400, 500, {0, -1, -1, 0, -1, -1}},
      {"the last target and its site", 450, 700, {1, 3, 4, 1, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segment s("c1", c.start, c.end, targets.whole(), sites.whole());
    EXPECT_EQ(rangesOf(s), c.want);
    EXPECT_EQ(s.length, int32_t(c.end - c.start));
    EXPECT_EQ(s.targets, targets.segments.get());
    EXPECT_EQ(s.snps, sites.segments.get());
  }
}

TEST_F(ModelSegment, WithoutAPieceNothingIsCoveredAndNothingIsPointedAt) {
  const Segment s("c1", 0, 1000, nullptr, nullptr);
  EXPECT_EQ(rangesOf(s), (Ranges{0, -1, -1, 0, -1, -1}));
  EXPECT_EQ(s.targets, nullptr);
  EXPECT_EQ(s.snps, nullptr);
  const Segment sitesOnly("c1", 0, 1000, nullptr, sites.whole());
  EXPECT_EQ(rangesOf(sitesOnly), (Ranges{0, -1, -1, 6, 0, 6}));
}

TEST_F(ModelSegment, OnlyThePieceRangeOfItsOwnerIsVisited) {
  // A piece over entries [1, 3) of the targets does not see entries 0 or 3.
  const Subsegment piece("c1", 1, 3, targets.segments.get());
  const Segment s("c1", 0, 1000, &piece, nullptr);
  EXPECT_EQ(rangesOf(s), (Ranges{2, 1, 3, 0, -1, -1}));
}

TEST_F(ModelSegment, MergingJoinsTheRangesOfBothNeighbours) {
  const Segment left("c1", 100, 200, targets.whole(), sites.whole());    // target 0, site 0
  const Segment right("c1", 200, 400, targets.whole(), sites.whole());   // targets 1-2, sites 1-4
  const Segment bare("c1", 400, 500, targets.whole(), nullptr);          // nothing
  const Segment noSites("c1", 300, 400, targets.whole(), nullptr);       // target 2, no site
  const Segment lastSite("c1", 540, 560, nullptr, sites.whole());        // site 5, no target

  const Segment both(left, right);
  EXPECT_EQ(rangesOf(both), (Ranges{3, 0, 3, 5, 0, 5}));
  EXPECT_EQ(both.start, 100u);
  EXPECT_EQ(both.end, 400u);
  EXPECT_EQ(both.length, 300);

  // Only one side has sites: its range is kept, whichever side it is on.
  EXPECT_EQ(rangesOf(Segment(noSites, lastSite)), (Ranges{1, 2, 3, 1, 5, 6}));
  EXPECT_EQ(rangesOf(Segment(right, bare)), (Ranges{2, 1, 3, 4, 1, 5}));
  const Segment joined(bare, lastSite);
  EXPECT_EQ(rangesOf(joined), (Ranges{0, -1, -1, 1, 5, 6}));
  EXPECT_EQ(joined.targets, targets.segments.get());  // left's, even without targets
  EXPECT_EQ(joined.snps, sites.segments.get());       // right's, left has none
}

TEST_F(ModelSegment, MergingTwoContigsIsRefused) {
  Track other = Track::sites("c2", {10});
  const Segment a("c1", 100, 200, targets.whole(), nullptr);
  const Segment b("c2", 0, 20, nullptr, other.whole());
  try {
    Segment merged(a, b);
    FAIL() << "merged across contigs";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Cannot merge two segements on two contigs.");
  }
}

TEST_F(ModelSegment, UpdateBoundsFitsTheIntervalToWhatItCovers) {
  struct Case {
    const char* name;
    uint32_t start, end;
    bool withTargets, withSites;
    uint32_t wantStart, wantEnd;
  };
  const Case cases[] = {
      // Sites 1-4 only: exactly first to last site.
      {"sites only", 160, 320, false, true, 200, 301},
      // Targets 0-2 span [100, 400): the interval's own ends stay.
      {"targets cut by the interval", 120, 380, true, false, 120, 380},
      {"targets wider than the interval, sites inside", 120, 380, true, true, 120, 380},
      // Target 3 [500, 600) clipped to [520, 560); its site at 550 is inside.
      {"a site widens nothing inside", 520, 560, true, true, 520, 560},
      {"nothing covered", 400, 500, true, true, 400, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segment s("c1", c.start, c.end, c.withTargets ? targets.whole() : nullptr, c.withSites ? sites.whole() : nullptr);
    const int32_t length = s.length;
    s.updateBounds();
    EXPECT_EQ(s.start, c.wantStart);
    EXPECT_EQ(s.end, c.wantEnd);
    EXPECT_EQ(s.length, length);
  }
  // A merged segment whose sites lie beyond its targets on both sides.
  Segment merged(Segment("c1", 140, 160, nullptr, sites.whole()), Segment("c1", 200, 300, targets.whole(), nullptr));
  merged.updateBounds();
  EXPECT_EQ(merged.start, 150u);  // the site at 150 before target [200, 300)
  EXPECT_EQ(merged.end, 300u);
  Segment wide(Segment("c1", 200, 300, targets.whole(), nullptr), Segment("c1", 540, 560, nullptr, sites.whole()));
  wide.updateBounds();
  EXPECT_EQ(wide.start, 200u);
  EXPECT_EQ(wide.end, 551u);  // out to the site at 550
}

TEST_F(ModelSegment, SetSegmentsMakesOneResultPerModelSegmentInOrder) {
  Segments& snp = *sites.segments;
  snp.results.push_back(std::make_unique<Subsegment>("c1", 0, 2, &snp));  // replaced, not kept
  const std::vector<Segment> model = {
      Segment("c1", 100, 260, targets.whole(), sites.whole()),  // sites 0-2
      Segment("c1", 400, 500, targets.whole(), sites.whole()),  // none
      Segment("c1", 260, 700, targets.whole(), sites.whole()),  // sites 3-5
  };
  snp.setSegments(model);
  ASSERT_EQ(snp.results.size(), 3u);
  const int32_t want[][2] = {{0, 3}, {-1, -1}, {3, 6}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Subsegment& r = *snp.results[k];
    EXPECT_EQ(r.contig, "c1");
    EXPECT_EQ(r.start, want[k][0]);
    EXPECT_EQ(r.end, want[k][1]);
    EXPECT_EQ(r.owner, &snp);
    EXPECT_EQ(r.statistic, -1);
    std::vector<double> values;
    for (int32_t i = std::max(r.start, 0); i < r.end; ++i) values.push_back(snp.preparedValues[size_t(i)]);
    EXPECT_EQ(r.values, values);
  }
  snp.setSegments({});
  EXPECT_TRUE(snp.results.empty());
}

}  // namespace
