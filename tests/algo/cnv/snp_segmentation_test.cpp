// The SNP segmentation: the stopping rule of the segment-and-fit loop, the
// site ranges of a segmentation whose signal has zeros (a loss of
// heterozygosity where sites show one allele only), the debug dumps, and a
// tumor without het sites.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/allelic_fraction.h"
#include "joint_fixture.h"
#include "support/process.h"

namespace {

TEST(SegmentUntilRepeat, StopsOnAnyEarlierListAndAfterMaxIterations) {
  using Lists = std::vector<std::vector<int32_t>>;
  const std::vector<int32_t> A = {5, 9}, B = {5}, C = {3, 7};
  struct Case {
    const char* name;
    Lists script;
    int maxIterations;
    int segmentations;
  };
  const Case cases[] = {
      {"A, B, A: a cycle, not a repeat of the last", {A, B, A, C}, 10, 3},
      {"one iteration: no fit", {A, B}, 1, 1},
      {"two single segments in a row", {{}, {}, A}, 10, 2},
      {"the limit", {A, B, C, {}}, 3, 3},
      {"a repeat of the last", {A, B, B, C}, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int made = 0, fits = 0;
    const int n = segmentUntilRepeat(
        c.maxIterations, [&] { return c.script[size_t(made++)]; }, [&] { ++fits; });
    EXPECT_EQ(n, c.segmentations);
    EXPECT_EQ(made, c.segmentations);
    EXPECT_EQ(fits, c.segmentations - 1);
  }
}

// Het sites along three contigs: on c1, 40 balanced sites, a 30-site loss
// of heterozygosity and 40 balanced sites again; on c2, 20 balanced sites;
// on c3, three sites showing the reference only. Inside the loss, a third
// of the sites (its first and last among them) show one allele only, so
// their minor-fraction estimate is exactly 0.
std::vector<HetSite> lohSites() {
  std::mt19937 rng(17);
  std::binomial_distribution<int> balanced(40, 0.5);
  std::vector<HetSite> sites;
  auto add = [&](const char* contig, int ref, int alt) {
    sites.push_back({contig, uint32_t(100 * (sites.size() + 1)), ref, alt});
  };
  for (int i = 0; i < 40; ++i) {
    const int alt = balanced(rng);
    add("c1", 40 - alt, alt);
  }
  for (int i = 0; i < 30; ++i) {
    if (i % 3 == 0 || i == 29)
      i % 2 ? add("c1", 0, 40) : add("c1", 40, 0);
    else
      add("c1", 39, 1 + (i % 2));
  }
  for (int i = 0; i < 40; ++i) {
    const int alt = balanced(rng);
    add("c1", 40 - alt, alt);
  }
  for (int i = 0; i < 20; ++i) {
    const int alt = balanced(rng);
    add("c2", 40 - alt, alt);
  }
  for (int i = 0; i < 3; ++i) add("c3", 30, 0);
  return sites;
}

class SnpSegmentation : public ::testing::Test {
 protected:
  void SetUp() override {
    model.rawSites = lohSites();
    model.sortSites();
    model.initSites();
  }
  void TearDown() override { tncnvDebugLevel = 0; }

  std::string layout() const {
    std::string out;
    for (const auto& r : model.snpSegments->results)
      out += r->contig + "[" + std::to_string(r->start) + "," + std::to_string(r->end) + ") ";
    return out;
  }

  AllelicFraction model;
};

TEST_F(SnpSegmentation, RangesIndexSitesAndSitesWithoutAnEstimateJoinTheirSegment) {
  size_t zeros = 0;
  for (double f : model.siteFractionCache) zeros += f == 0;
  ASSERT_EQ(zeros, 11u + 3u);  // the fixture's point: the log has no value for these
  model.segmentSNPs(1);
  // The loss is its own segment from its first to its last site.
  EXPECT_EQ(layout(), "c1[0,40) c1[40,70) c1[70,110) c2[110,130) c3[130,133) ");
  const Segments& snp = *model.snpSegments;
  EXPECT_EQ(snp.count, 133);
  EXPECT_EQ(snp.targets.size(), 133u);
  // A segment spanning a result's first to last site position covers
  // exactly the result's sites.
  for (const auto& r : snp.results) {
    SCOPED_TRACE(r->start);
    EXPECT_EQ(r->count, r->end - r->start);
    EXPECT_EQ(r->values.size(), size_t(r->count));
    const Segment s(r->contig, model.sites[size_t(r->start)].position, model.sites[size_t(r->end - 1)].position + 1,
                    nullptr, r.get());
    EXPECT_EQ(s.firstSnp, r->start);
    EXPECT_EQ(s.endSnp, r->end);
    EXPECT_EQ(s.numSnps, r->count);
  }
  // One segmentation and no fit: the model keeps its starting values.
  EXPECT_EQ(model.meanBias, 1.0);
  EXPECT_EQ(model.biasVariance, 0.1);
  EXPECT_EQ(model.outlierProbability, 0.01);
  EXPECT_TRUE(model.minorFractions.empty());
}

TEST_F(SnpSegmentation, TheLikelihoodOfASegmentIsThatOfTheSitesItSpans) {
  model.segmentSNPs(1);
  model.minorFractions.assign(model.segmentCount(), 0.03);
  // The same sites as model segments by position, one site at a time.
  const double loss = model.segmentLogLikelihood(1, 1.0, 0.1, 0.01, 0.03);
  std::vector<Segment> single;
  std::vector<double> none;
  const Subsegment all("c1", 0, 110, model.snpSegments.get(), &none);
  for (uint32_t position = 4100; position <= 7000; position += 100)
    single.push_back(Segment("c1", position, position + 1, nullptr, &all));
  model.snpSegments->setSegments(single);
  double sum = 0;
  for (size_t k = 0; k < single.size(); ++k) sum += model.segmentLogLikelihood(int(k), 1.0, 0.1, 0.01, 0.03);
  EXPECT_NEAR(loss, sum, 1e-9 * std::fabs(sum));
}

TEST_F(SnpSegmentation, LoopsUntilTheBreakpointsRepeat) {
  model.segmentSNPs(5);
  // The fitted bias moves the signal but not the cuts: the second
  // segmentation repeats the first and the loop stops after one fit.
  EXPECT_EQ(layout(), "c1[0,40) c1[40,70) c1[70,110) c2[110,130) c3[130,133) ");
  EXPECT_NE(model.meanBias, 1.0);
  EXPECT_EQ(model.minorFractions.size(), 5u);
}

// Runs in a fresh working directory, the old one restored afterwards.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(dir.c_str()), 0); }
  ~InDirectory() {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }

 private:
  char* old_;
};

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SnpSegmentation, DebugDumpsEverySegmentationAndListsTheResult) {
  TempDir dir;
  InDirectory in(dir.path());
  tncnvDebugLevel = 1;
  // The first segmentation reads the cached estimates at bias 1.0.
  model.siteFractionCache[1] = 0.4375;
  testing::internal::CaptureStderr();
  model.segmentSNPs(1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::vector<std::string> files = filesIn(dir.file("tncnv_debug"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].rfind("segmentation_signal_", 0), 0u);
  EXPECT_EQ(files[0].size(), std::string("segmentation_signal_XXXXXX").size());
  EXPECT_EQ(files[1].rfind("segments_", 0), 0u);

  std::istringstream signal(read_file(dir.file("tncnv_debug/" + files[0])));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(signal, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 133u);
  char want[64];
  std::snprintf(want, sizeof want, "c1\t100\t%g", model.siteFractionCache[0]);
  EXPECT_EQ(lines[0], want);
  EXPECT_EQ(lines[1], "c1\t200\t0.4375");
  EXPECT_EQ(lines[40], "c1\t4100\t0");
  EXPECT_EQ(lines[132], "c3\t13300\t0");

  EXPECT_EQ(read_file(dir.file("tncnv_debug/" + files[1])),
            "c1\t100\t4000\t40\nc1\t4100\t7000\t30\nc1\t7100\t11000\t40\nc2\t11100\t13000\t20\n"
            "c3\t13100\t13300\t3\n");
  EXPECT_EQ(err,
            "SNP segmentation result:\n0: c1 100 -> 4001\n1: c1 4100 -> 7001\n2: c1 7100 -> 11001\n"
            "3: c2 11100 -> 13001\n4: c3 13100 -> 13301\n");

  // A second run writes two more files beside them.
  tncnvDebugLevel = 1;
  model.segmentSNPs(1);
  EXPECT_EQ(filesIn(dir.file("tncnv_debug")).size(), 4u);
}

TEST(SnpSegmentationWithoutSites, GivesNoSegmentsAndTheCopyRatioSegmentsStand) {
  JointFixture f;
  f.setTargets({{"c1", 100, 200, 0}, {"c1", 200, 300, 1}, {"c2", 100, 200, 0}});
  f.setCopyRatioSegments({{"c1", 0, 1}, {"c1", 1, 2}, {"c2", 2, 3}});
  f.model.snpSegments.reset();
  f.model.segmentSNPs(3);
  ASSERT_TRUE(f.model.snpSegments);
  EXPECT_TRUE(f.model.snpSegments->results.empty());
  const std::vector<Segment> joint = f.model.mergeSegmentations(*f.copyRatio);
  ASSERT_EQ(joint.size(), 3u);
  EXPECT_EQ(joint[1].start, 200u);
  EXPECT_EQ(joint[1].numTargets, 1);
  EXPECT_EQ(joint[2].contig, "c2");
}

}  // namespace
