/*
 * Checks the running totals behind the filter statistics, the file they are written to, and the
 * reader for input statistics. Totals are gathered per allele by add, joined by merge, and turned
 * into rates only when written, so the rates are right for merged parts too.
 */
#include "algo/tnfilter/filter_stats.h"

#include <gtest/gtest.h>

#include "algo/tnfilter/tnfilter_test_util.h"
#include "base/exception.h"
#include "support/printed_test_util.h"
#include "support/process.h"

namespace {

using tnf::Probe;

TEST(FilterStats, FlaggingAndPassingAtTheThreshold) {
  Probe f("f", kTNArtifact, true), quiet("quiet", kTNArtifact, true);
  FilterStats s;
  // A filter value equal to the threshold flags the allele; a combined value
  // equal to it passes.
  s.add({{&f, {0.3, 0.0}}, {&quiet, {0.0, 0.0}}}, {0.3, 0.8}, 0.3);
  // The allele at 0.3 passes and adds 0.3 to the false positives and 0.7 to the true ones; the
  // allele at 0.8 is filtered and adds 1 - 0.8 = 0.2 to the false negatives.
  EXPECT_EQ(s.passCount, 1);
  EXPECT_DOUBLE_EQ(s.falsePositives, 0.3);
  EXPECT_DOUBLE_EQ(s.truePositives, 0.7);
  EXPECT_DOUBLE_EQ(s.falseNegatives, 0.2);
  // Checked before the lookups below, because operator[] would insert a missing name.
  ASSERT_EQ(s.perFilter.count("f"), 1u);
  EXPECT_DOUBLE_EQ(s.perFilter["f"].first, 0.0);
  EXPECT_DOUBLE_EQ(s.perFilter["f"].second, 0.7);
  // Present, but nothing to show: left out of the table.
  EXPECT_EQ(s.perFilter.count("quiet"), 1u);

  FilterStats other;
  other.add({{&f, {0.1}}}, {0.1}, 0.3);
  s.merge(other);
  EXPECT_EQ(s.passCount, 2);
  EXPECT_DOUBLE_EQ(s.perFilter["f"].first, 0.1);
  // With 2 passes, the FDR is 0.4 / 2 and the sensitivity 1.6 / (1.6 + 0.2). For f the rates are
  // 0.1 / 2 = 0.05 and 0.7 / 1.8 = 0.39.
  EXPECT_EQ(printed([&](FILE* out) { s.write(out); }),
            "#<METADATA>fdr=0.200\n"
            "#<METADATA>sensitivity=0.889\n"
            "filter\tFP\tFDR\tFN\tFNR\n"
            "f\t0.10\t0.05\t0.70\t0.39\n");
}

TEST(FilterStats, StatisticsFileOfAnEmptyRunAndOfAFullDisk) {
  TempDir dir;
  // No allele was added, so the denominators are 0 and the rates must still print as 0.000.
  writeFilterStatistics("TNfilter", dir.file("out.stats"), "#model line\n", 0.1, FilterStats{});
  EXPECT_EQ(read_file(dir.file("out.stats")),
            "#model line\n"
            "#<METADATA>threshold=0.100\n"
            "#<METADATA>fdr=0.000\n"
            "#<METADATA>sensitivity=0.000\n"
            "filter\tFP\tFDR\tFN\tFNR\n");
  try {
    writeFilterStatistics("TNfilter", dir.file("no/such/dir"), "", 0.1, FilterStats{});
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()), "TNfilter: cannot open file " + dir.file("no/such/dir") + ", No such file or directory");
  }
  // On Linux /dev/full opens normally and refuses the data, so this reaches the write error, which
  // has a different type from the open error.
  EXPECT_THROW(writeFilterStatistics("TNfilter", "/dev/full", "", 0.1, FilterStats{}), RuntimeError);
}

TEST(FilterStats, InputStatisticsTakeTheFirstValueOfEachName) {
  TempDir dir;
  std::string longLine = "note\t" + std::string(400, 'x') + "\n";
  write_file(dir.file("in.stats"), "statistic\tvalue\ncallable\t2800000\n" + longLine + "no tab here\ncallable\t5\n");
  std::map<std::string, std::string> v = readInputStats("TNfilter", dir.file("in.stats"));
  // The size is taken before operator[] is used, which could add names. Only callable and note
  // remain: the header, the line without a tab and the second callable add nothing.
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v["callable"], "2800000");
  EXPECT_EQ(v["note"], std::string(400, 'x'));
  // The header is not a statistic.
  EXPECT_EQ(readInputStats("TNfilter", dir.file("in.stats")).count("statistic"), 0u);
  try {
    (void)readInputStats("TNfilter", dir.file("missing.stats"));
    ADD_FAILURE() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()),
              "TNfilter: cannot open file " + dir.file("missing.stats") + ", No such file or directory");
  }
}

}  // namespace
