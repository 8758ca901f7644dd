// The joint modeller: merging of alike neighbours, the schedule of merges
// and refits, repeatable fits, and the three result files with their
// layout, NaN columns and failures.
#include "algo/cnv/acnv_modeller.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "model_fixture.h"
#include "support/process.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PosteriorSummary around(double mode, double halfWidth) {
  PosteriorSummary s;
  s.mode = mode;
  s.lower = mode - halfWidth;
  s.upper = mode + halfWidth;
  return s;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

class AcnvModeller : public ::testing::Test, protected ModelFixture {
 protected:
  ACNVModeller make(int crSamples = 30, int crBurnIn = 10, int afSamples = 30, int afBurnIn = 10) {
    return ACNVModeller(segments, &model, crSamples, crBurnIn, afSamples, afBurnIn);
  }
  TempDir dir;
};

TEST_F(AcnvModeller, MergesAlikeNeighboursOfOneContigInOnePass) {
  build({{"c1", {0}, {}}, {"c1", {0}, {}}, {"c1", {0}, {}}, {"c1", {0}, {}}, {"c2", {0}, {}}, {"c2", {0}, {}},
         {"c2", {0}, {}}});
  ACNVModeller m = make();
  // Copy ratio: a run of three alike, a jump, the same value on c2 (never
  // joined across contigs), then a segment without sites (NaN minor
  // fraction) beside an alike ratio, and a distant finite neighbour.
  m.copyRatioSummaries = {around(0.0, 0.1), around(0.15, 0.1), around(0.45, 0.1), around(2.0, 0.1),
                          around(2.0, 0.1), around(2.05, 0.1), around(0.5, 0.1)};
  m.minorFractionSummaries = {around(0.4, 0.05), around(0.42, 0.05), around(0.45, 0.05), around(0.2, 0.05),
                              around(0.2, 0.05), around(kNaN, 0), around(0.21, 0.05)};
  m.minorFractionSummaries[5].lower = m.minorFractionSummaries[5].upper = kNaN;
  m.mergeSimilarSegments(2.0, 2.0);
  ASSERT_EQ(m.segments.size(), 4u);
  // The first three collapse although the first and third alone are not
  // alike: each is compared with the combined summary of those before it.
  EXPECT_EQ(m.segments[0].start, segments[0].start);
  EXPECT_EQ(m.segments[0].end, segments[2].end);
  EXPECT_EQ(m.segments[0].numTargets, 3);
  EXPECT_EQ(m.segments[1].contig, "c1");
  EXPECT_EQ(m.segments[2].contig, "c2");
  EXPECT_EQ(m.segments[2].end, segments[5].end);
  EXPECT_EQ(m.segments[3].start, segments[6].start);
  // The NaN fraction gives way to the finite one.
  EXPECT_DOUBLE_EQ(m.minorFractionSummaries[2].mode, 0.2);
  ASSERT_EQ(m.copyRatioSummaries.size(), 4u);
  EXPECT_NEAR(m.copyRatioSummaries[0].mode, 0.2, 1e-12);

  ACNVModeller none = make();
  none.segments.clear();
  none.mergeSimilarSegments(2.0, 2.0);
  EXPECT_TRUE(none.segments.empty());
}

TEST(MergeAndRefit, FitsAsTheScheduleSays) {
  struct Case {
    const char* name;
    int iterations, resampleAfter;
    std::vector<size_t> counts;  // what each merge leaves, from 10
    std::string expected;        // m: a merge, f: a fit
  };
  const Case cases[] = {
      {"no merging iterations", 0, 1, {}, ""},
      {"negative: none either", -3, 1, {}, ""},
      {"a first merge that changes nothing", 2, 1, {10}, "mf"},
      {"defaults, both merge", 2, 1, {8, 6}, "mfmf"},
      {"converges on the second", 3, 1, {8, 8}, "mfmf"},
      {"never refit between", 3, 0, {8, 6, 4}, "mmmf"},
      {"refit every second", 5, 2, {9, 8, 7, 6, 5}, "mmfmmfmf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    size_t next = 0;
    mergeAndRefit(
        c.iterations, c.resampleAfter,
        [&] {
          log += 'm';
          return c.counts.at(next++);
        },
        [&] { log += 'f'; }, 10);
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(AcnvModeller, TwoFitsOfTheSameSegmentsAgreeAndRecoverThem) {
  build({{"c1", normalRatios(12, 0.58, 0.1, 11), hetCounts(30, 60, 0.33, 12)},
         {"c1", normalRatios(12, -1.0, 0.1, 13), hetCounts(30, 60, 0.05, 14)},
         {"c2", normalRatios(12, 0.0, 0.1, 15), hetCounts(30, 60, 0.5, 16)}});
  ACNVModeller m = make(60, 20, 60, 20);
  m.fitInitialModel();
  const std::vector<PosteriorSummary> cr = m.copyRatioSummaries, af = m.minorFractionSummaries;
  m.fitModel();
  ASSERT_EQ(cr.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(m.copyRatioSummaries[s].mode, cr[s].mode);
    EXPECT_EQ(m.copyRatioSummaries[s].deciles, cr[s].deciles);
    EXPECT_EQ(m.minorFractionSummaries[s].mode, af[s].mode);
    EXPECT_EQ(m.minorFractionSummaries[s].deciles, af[s].deciles);
  }
  // A fresh modeller over the same segments draws the same chains: nothing
  // an earlier fit leaves behind (in the sites' model either) steers a fit,
  // which is what lets a fit over unchanged segments keep its chains.
  ACNVModeller fresh = make(60, 20, 60, 20);
  fresh.fitInitialModel();
  EXPECT_EQ(fresh.alleleFractionModeller.meanBiasSamples, m.alleleFractionModeller.meanBiasSamples);
  EXPECT_EQ(fresh.alleleFractionModeller.minorFractionSamples, m.alleleFractionModeller.minorFractionSamples);
  EXPECT_EQ(fresh.copyRatioModeller.varianceSamples, m.copyRatioModeller.varianceSamples);
  EXPECT_EQ(fresh.copyRatioModeller.segmentMeanSamples, m.copyRatioModeller.segmentMeanSamples);
  EXPECT_NEAR(cr[0].mode, 0.58, 0.1);
  EXPECT_NEAR(cr[1].mode, -1.0, 0.1);
  EXPECT_NEAR(af[0].mode, 0.33, 0.05);
  EXPECT_LT(af[1].mode, 0.1);
  EXPECT_GT(af[2].mode, 0.42);
  // Nothing alike: merging keeps the three.
  m.mergeSimilarSegments(2.0, 2.0);
  EXPECT_EQ(m.segments.size(), 3u);
}

TEST_F(AcnvModeller, RefitsWhenTheChainLengthsOrTheRatiosChange) {
  build({{"c1", normalRatios(12, 0.5, 0.1, 41), hetCounts(20, 60, 0.3, 42)},
         {"c2", normalRatios(12, -0.5, 0.1, 43), hetCounts(20, 60, 0.1, 44)}});
  ACNVModeller m = make(60, 20, 60, 20);
  m.fitInitialModel();
  ASSERT_EQ(m.alleleFractionModeller.meanBiasSamples.size(), 40u);
  const double mode = m.copyRatioSummaries[0].mode;
  m.numAlleleFractionSamples = 80;
  m.fitModel();
  EXPECT_EQ(m.alleleFractionModeller.meanBiasSamples.size(), 60u);
  for (double& v : copyRatio->preparedValues) v += 1;
  m.fitModel();
  EXPECT_NEAR(m.copyRatioSummaries[0].mode, mode + 1, 0.05);
  // A merge that joined nothing leaves the fit as it was.
  const std::vector<double> draws = m.copyRatioModeller.varianceSamples;
  m.mergeSimilarSegments(0.0, 0.0);
  ASSERT_EQ(m.segments.size(), 2u);
  m.fitModel();
  EXPECT_EQ(m.copyRatioModeller.varianceSamples, draws);
  EXPECT_NEAR(m.copyRatioSummaries[0].mode, mode + 1, 0.05);
}

TEST_F(AcnvModeller, WritesTheThreeFilesWithNanWhereASegmentHasNoData) {
  build({{"c1", {0.5, 0.6, 0.55}, {}}, {"c1", {}, hetCounts(10, 40, 0.2, 21)}});
  ACNVModeller m = make();
  m.fitInitialModel();
  const std::string prefix = dir.file("out");
  m.writeResults(prefix, "tumor");
  std::istringstream seg(read_file(prefix + ".seg"));
  std::string header, row0, row1, extra;
  std::getline(seg, header);
  std::getline(seg, row0);
  std::getline(seg, row1);
  EXPECT_FALSE(std::getline(seg, extra));
  std::string expectedHeader =
      "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_Post_Lo\t"
      "Segment_Mean_Post_Hi\t";
  for (int p = 10; p <= 90; p += 10) expectedHeader += "Segment_Mean_Post_" + std::to_string(p) + "\t";
  expectedHeader += "MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi";
  for (int p = 10; p <= 90; p += 10) expectedHeader += "\tMAF_Post_" + std::to_string(p);
  EXPECT_EQ(header, expectedHeader);
  // Targets only: finite copy ratio, "nan" in all twelve MAF columns.
  EXPECT_EQ(row0.rfind("tumor\tc1\t0\t10000\t3\t0\t", 0), 0u) << row0;
  std::string nanMaf;
  for (int k = 0; k < 12; ++k) nanMaf += "\tnan";
  EXPECT_EQ(row0.substr(row0.size() - nanMaf.size()), nanMaf);
  EXPECT_EQ(row0.find("nan"), row0.size() - nanMaf.size() + 1);
  // Sites only: "nan" in the twelve copy-ratio columns, then the finite
  // MAF.
  std::string nanCr = "\t0\t10\t";
  for (int k = 0; k < 12; ++k) nanCr += "nan\t";
  EXPECT_NE(row1.find(nanCr), std::string::npos) << row1;
  EXPECT_EQ(row1.find("nan", row1.find(nanCr) + nanCr.size()), std::string::npos) << row1;
  EXPECT_NE(row0.find("\t0.5"), std::string::npos);

  std::string paramHeader = "Parameter\tPost_Mode\tPost_Lo\tPost_Hi";
  for (int p = 10; p <= 90; p += 10) paramHeader += "\tPost_" + std::to_string(p);
  const std::string af = read_file(prefix + ".af.param"), cr = read_file(prefix + ".cr.param");
  EXPECT_EQ(af.rfind(paramHeader + "\nMEAN_BIAS\t", 0), 0u) << af;
  EXPECT_NE(af.find("\nBIAS_VARIANCE\t"), std::string::npos);
  EXPECT_NE(af.find("\nOUTLIER_PROBABILITY\t"), std::string::npos);
  EXPECT_EQ(cr.rfind(paramHeader + "\nVARIANCE\t", 0), 0u) << cr;
  EXPECT_NE(cr.find("\nOUTLIER_PROBABILITY\t"), std::string::npos);
  for (const std::string* text : {&af, &cr}) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      int tabs = 0;
      for (char ch : line) tabs += ch == '\t';
      EXPECT_EQ(tabs, 12) << line;
    }
  }
}

TEST_F(AcnvModeller, WithoutSegmentsWritesTheHeaderAndFullParameterFiles) {
  build({});
  ACNVModeller m = make();
  m.fitInitialModel();
  const std::string prefix = dir.file("empty");
  m.writeResults(prefix, "tumor");
  const std::string seg = read_file(prefix + ".seg");
  EXPECT_EQ(seg.find('\n'), seg.size() - 1);
  EXPECT_EQ(seg.rfind("Sample\t", 0), 0u);
  const std::string af = read_file(prefix + ".af.param"), cr = read_file(prefix + ".cr.param");
  EXPECT_NE(af.find("\nOUTLIER_PROBABILITY\t"), std::string::npos);
  EXPECT_NE(cr.find("\nOUTLIER_PROBABILITY\t"), std::string::npos);
}

TEST_F(AcnvModeller, FailuresComeBeforeAnyFileThatCannotBeWritten) {
  build({{"c1", {0.1, 0.2}, hetCounts(5, 30, 0.4, 31)}});
  // Burn-in up to the sample count: no draw kept, the fit fails.
  ACNVModeller noDraws = make(10, 10, 30, 10);
  try {
    noDraws.fitInitialModel();
    ADD_FAILURE() << "a fit without draws";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Cannot get posterior for zero-length dataset.");
  }
  // Without segments the fit passes; writing fails before opening a file.
  ModelFixture empty;
  empty.build({});
  ACNVModeller noSegments(empty.segments, &empty.model, 1, 0, 30, 10);
  noSegments.fitInitialModel();
  EXPECT_THROW(noSegments.writeResults(dir.file("nodraws"), "tumor"), InvalidArgument);
  EXPECT_FALSE(exists(dir.file("nodraws.seg")));

  ACNVModeller m = make();
  m.fitInitialModel();
  const std::string missing = dir.file("no/such/folder/out");
  try {
    m.writeResults(missing, "tumor");
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file " + missing + ".seg");
  }
  // The second file cannot be made: the first is left empty, the third
  // never made.
  ASSERT_EQ(::mkdir(dir.file("blocked.af.param").c_str(), 0755), 0);
  try {
    m.writeResults(dir.file("blocked"), "tumor");
    ADD_FAILURE() << "wrote over a folder";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file " + dir.file("blocked.af.param"));
  }
  EXPECT_EQ(read_file(dir.file("blocked.seg")), "");
  EXPECT_FALSE(exists(dir.file("blocked.cr.param")));
}

}  // namespace
