#include "algo/contamination/kernel_segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algo/contamination/contamination.h"
#include "algo/contamination/contamination_segmentation.h"
#include "algo/contamination/pileup_fixtures.h"
#include "base/exception.h"

namespace contamination {
namespace {

using testing::record;

// Band points of one contig with alternate fractions cycling inside the band.
std::vector<PileupRecord> band_points(const char* contig, int count, uint32_t first = 0) {
  std::vector<PileupRecord> out;
  for (int i = 0; i < count; ++i) out.push_back(record(contig, first + 10 * i, 30 - (i % 7) * 2, 30 + (i % 7) * 2));
  return out;
}

// Points of one contig in blocks of the given folded fractions, depth 60.
std::vector<PileupRecord> blocks(const char* contig, const std::vector<std::pair<double, int>>& spec, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<PileupRecord> out;
  uint32_t position = 100;
  for (const auto& [fraction, count] : spec)
    for (int i = 0; i < count;) {
      const double f = unit(rng) < 0.5 ? fraction : 1 - fraction;
      const int alt = std::binomial_distribution<int>(60, f)(rng);
      if (alt < 6 || alt > 54) continue;  // keep every point inside the band
      out.push_back(record(contig, position, 60 - alt, alt));
      position += 100;
      ++i;
    }
  return out;
}

std::vector<std::vector<uint32_t>> positions(const ContaminationSegmentation& seg) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& list : seg.segmentRecords) {
    out.emplace_back();
    for (const PileupRecord& r : list) out.back().push_back(r.position);
  }
  return out;
}

TEST(KernelSegmentation, SubsampleDrawsFollowTheBandSize) {
  struct Case {
    int points;
    bool fullMethod;
    int draws;
  };
  const Case cases[] = {{99, false, 0}, {100, true, 0}, {101, true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    ContaminationSegmentation seg;
    seg.segment(band_points("chr1", c.points));
    JavaUtil::Random expected(1216);
    for (int d = 0; d < c.draws; ++d) (void)expected.nextInt(c.points);
    EXPECT_EQ(seg.random.state(), expected.state());
    EXPECT_EQ(seg.features.size(), c.fullMethod ? size_t(c.points) * size_t(seg.m) : 0u);
    EXPECT_EQ(seg.m, std::min(c.points, 100));
    if (!c.fullMethod) {
      ASSERT_EQ(seg.segmentRecords.size(), 1u);
      EXPECT_EQ(seg.segmentRecords[0].size(), size_t(c.points));
    }
  }
}

TEST(KernelSegmentation, BandEdgesBelongToTheBand) {
  std::vector<PileupRecord> records;
  // A contig of fractions 0.05 and 0.95 only: no segment at all.
  for (uint32_t i = 0; i < 20; ++i) records.push_back(record("chr1", 10 * i, i % 2 ? 19 : 1, i % 2 ? 1 : 19));
  // Fractions exactly 0.1 and 0.9 are in the band; 0.05 around them is not.
  records.push_back(record("chr2", 5, 19, 1));
  records.push_back(record("chr2", 10, 9, 1));
  records.push_back(record("chr2", 20, 19, 1));
  records.push_back(record("chr2", 30, 1, 9));
  records.push_back(record("chr2", 40, 1, 19));
  ContaminationSegmentation seg;
  seg.segment(records);
  EXPECT_EQ(positions(seg), (std::vector<std::vector<uint32_t>>{{10, 20, 30}}));
}

TEST(KernelSegmentation, EachContigStartsFromTheSameSeed) {
  const std::vector<PileupRecord> b = blocks("chrB", {{0.5, 150}, {0.25, 150}}, 3);
  std::vector<PileupRecord> ab = blocks("chrA", {{0.5, 180}, {0.2, 120}}, 4);
  ab.insert(ab.end(), b.begin(), b.end());
  ContaminationSegmentation alone, after;
  alone.segment(b);
  after.segment(ab);
  const auto bAlone = positions(alone), all = positions(after);
  ASSERT_GE(all.size(), bAlone.size());
  const std::vector<std::vector<uint32_t>> bAfter(all.end() - long(bAlone.size()), all.end());
  EXPECT_EQ(bAfter, bAlone);
  EXPECT_EQ(after.segmentRecords.back().front().contig, std::string("chrB"));
}

TEST(KernelSegmentation, DecompositionReproducesTheKernelMatrix) {
  ContaminationSegmentation seg;
  const std::vector<PileupRecord> points = blocks("chr1", {{0.5, 60}, {0.3, 40}}, 5);
  const int m = int(points.size());
  std::vector<double> kss(size_t(m) * m);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) kss[size_t(b) * m + a] = seg.kernel(points[a], points[b]);
  std::vector<double> work = kss;
  svd dec;
  ASSERT_EQ(dec.compute(work.data(), m, m), 0);
  for (int i = 1; i < m; ++i) EXPECT_LE(dec.s[i], dec.s[i - 1]);
  double worst = 0;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      double sum = 0;
      for (int i = 0; i < m; ++i) sum += dec.u[size_t(i) * m + a] * dec.s[i] * dec.vt[size_t(b) * m + i];
      worst = std::max(worst, std::fabs(sum - kss[size_t(b) * m + a]));
    }
  EXPECT_LT(worst, 1e-9);
}

class FailingSegmentation : public ContaminationSegmentation {
 protected:
  int decompose(std::vector<double>&, svd&) override { return 3; }
};

TEST(KernelSegmentation, FailedDecompositionIsAnError) {
  FailingSegmentation seg;
  try {
    seg.segment(band_points("chr1", 120));
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Could not perfrom on reduced Kernel matrix."), std::string::npos);
  }
}

// One-dimensional points with a Gaussian kernel of variance 1/2.
class ScalarSegmentation : public KernelSegmentation<double> {
 public:
  double kernel(const double& x, const double& y) override { return std::exp(-(x - y) * (x - y)); }
  void run(const std::vector<double>& points) {
    data = points;
    n = int32_t(points.size());
    m = std::min(n, maxSubsample);
    random = JavaUtil::Random(seed);
    reduceKernel();
    findCandidates();
  }
};

TEST(KernelSegmentation, MinimaAtTheEndsAreNeverCandidates) {
  // The windows wrap round: the deepest change of the cost curve is the
  // jump from the last block back to the first, at n - 1.
  std::vector<double> points;
  for (int i = 0; i < 300; ++i) points.push_back(i < 100 ? 0.0 : i < 200 ? 0.6 : 2.0);
  ScalarSegmentation seg;
  seg.run(points);
  ASSERT_FALSE(seg.candidates.empty());
  for (int32_t c : seg.candidates) {
    EXPECT_NE(c, 0);
    EXPECT_NE(c, 299);
  }
  EXPECT_NE(std::find(seg.candidates.begin(), seg.candidates.end(), 99), seg.candidates.end());
  EXPECT_NE(std::find(seg.candidates.begin(), seg.candidates.end(), 199), seg.candidates.end());
  seg.selectChangepoints();
  EXPECT_EQ(seg.candidates, (std::vector<int32_t>{99, 199}));
}

// Feature rows set by hand (one dimension), so the costs are exact.
void set_features(KernelSegmentation<double>& seg, const std::vector<std::pair<double, int>>& runs) {
  seg.features.clear();
  seg.norms.clear();
  for (const auto& [value, count] : runs)
    for (int i = 0; i < count; ++i) {
      seg.features.push_back(value);
      seg.norms.push_back(value * value);
    }
  seg.n = int32_t(seg.features.size());
  seg.m = 1;
}

TEST(KernelSegmentation, EqualMergeIncreasesRemoveTheLeftCandidateFirst) {
  ScalarSegmentation seg;
  // Both neighbours of the middle block differ from it by 0.25: merging
  // either pair costs 3.125. The left cut goes first, and the penalty for
  // n = 300 keeps one changepoint (9.83 against 12.5 and 12.02).
  set_features(seg, {{0.0, 100}, {0.25, 100}, {0.5, 100}});
  seg.candidates = {99, 199};
  seg.selectChangepoints();
  EXPECT_EQ(seg.candidates, (std::vector<int32_t>{199}));
  ASSERT_EQ(seg.segments.size(), 2u);
  EXPECT_EQ(seg.segments[0].start, 0);
  EXPECT_EQ(seg.segments[0].end, 200);
  EXPECT_EQ(seg.segments[1].end, 300);
}

TEST(KernelSegmentation, OneChangepointAmongAThousandPointsPaysOnePlusLnN) {
  ScalarSegmentation seg;
  seg.n = 1000;
  EXPECT_NEAR(seg.penalty(1), 1 + std::log(1000.0), 1e-9);
  EXPECT_EQ(seg.penalty(0), 0.0);
  // Two halves of 500 at 0 and a: the cut saves 250 a^2.
  for (double saving : {7.8, 8.0}) {
    SCOPED_TRACE(saving);
    set_features(seg, {{0.0, 500}, {std::sqrt(saving / 250), 500}});
    seg.candidates = {499};
    seg.selectChangepoints();
    EXPECT_EQ(seg.candidates.size(), saving > 1 + std::log(1000.0) ? 1u : 0u);
    EXPECT_EQ(seg.segments.size(), seg.candidates.size() + 1);
  }
}

TEST(KernelSegmentation, SegmentRecordsSpanTheirBandPoints) {
  // Band points with out-of-band records (no alternate read) between them.
  std::vector<PileupRecord> records = blocks("chr1", {{0.5, 150}, {0.2, 150}}, 11);
  std::vector<PileupRecord> mixed;
  mixed.push_back(record("chr1", 1, 40, 0));
  for (const PileupRecord& r : records) {
    mixed.push_back(r);
    mixed.push_back(record("chr1", r.position + 50, 40, 0));
  }
  ContaminationSegmentation seg;
  seg.segment(mixed);
  ASSERT_EQ(seg.segmentRecords.size(), 2u);
  size_t listed = 0;
  for (const auto& list : seg.segmentRecords) {
    // Each list runs from a band point to a band point, with every record
    // in between.
    EXPECT_GT(list.front().alt_count, 0);
    EXPECT_GT(list.back().alt_count, 0);
    for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].position, list[i - 1].position + 50);
    listed += list.size();
  }
  // The first and the last out-of-band records and the one between the
  // segments belong to none.
  EXPECT_EQ(listed, mixed.size() - 3);
}

TEST(KernelSegmentation, FindsTheThirdsOfAThreeThousandPointContig) {
  const std::vector<PileupRecord> records = blocks("chr1", {{0.5, 1000}, {0.3, 1000}, {0.5, 1000}}, 21);
  Contamination model(records);
  model.fit();
  const auto& lists = model.segmentation.segmentRecords;
  ASSERT_EQ(lists.size(), 3u);
  // Positions are 100 + 100 * index.
  const auto index = [](const PileupRecord& r) { return (int(r.position) - 100) / 100; };
  EXPECT_NEAR(index(lists[0].back()), 999, 20);
  EXPECT_NEAR(index(lists[1].front()), 1000, 20);
  EXPECT_NEAR(index(lists[1].back()), 1999, 20);
  EXPECT_NEAR(index(lists[2].front()), 2000, 20);
  EXPECT_NEAR(model.segmentFractions[1], 0.3, 0.05);
}

}  // namespace
}  // namespace contamination
