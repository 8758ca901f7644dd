// The artifact tables' helpers: rates and Q scores, number formats, context
// decoding, artifact names, and the memory a shard's result reports.
#include "algo/metrics/sequence_artifact_metrics_algo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace artifact;

TEST(SequenceArtifactHelpers, RatesAndQScores) {
  struct Case {
    const char* name;
    Counts counts;
    double pre, preQ, bait, baitQ;
  };
  const Case cases[] = {
      {"nothing counted", {}, 1e-10, 100, 1e-10, 100},
      // 10 pro against 2 con alternatives of 1000 bases: (10 - 2) / 1000.
      {"pro above con", {{490, 10, 498, 2, 0, 0, 0, 0}}, 0.008, 21, 1e-10, 100},
      {"con above pro", {{490, 2, 498, 10, 0, 0, 0, 0}}, 1e-10, 100, 1e-10, 100},
      // Forward 10 in 1000, reverse 2 in 1000.
      {"forward above reverse", {{0, 0, 0, 0, 990, 10, 998, 2}}, 1e-10, 100, 0.008, 21},
      // The reverse rate floor stays subtracted from a forward rate of 1.
      {"every base an error", {{0, 5, 0, 0, 0, 5, 0, 0}}, 1, 0, 1 - 1e-10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rates r = derive_rates(c.counts);
    EXPECT_DOUBLE_EQ(r.preRate, c.pre);
    EXPECT_EQ(r.preQ, c.preQ);
    EXPECT_DOUBLE_EQ(r.baitRate, c.bait);
    EXPECT_EQ(r.baitQ, c.baitQ);
  }
}

TEST(SequenceArtifactHelpers, NumberFormats) {
  EXPECT_EQ(format_rate(1e-10), "0.000000");
  EXPECT_EQ(format_rate(0.0081234567), "0.008123");
  EXPECT_EQ(format_rate(1), "1.000000");
  EXPECT_EQ(format_int_q(100), "100");
  EXPECT_EQ(format_int_q(20.5), "21");
  EXPECT_EQ(format_summary_q(37), "37");
  EXPECT_EQ(format_summary_q(100), "100");
  // A rate of 1 gives -0 from the logarithm; it prints as 0.
  EXPECT_EQ(format_summary_q(derive_rates(Counts{{0, 1, 0, 0, 0, 0, 0, 0}}).preQ), "0");
}

TEST(SequenceArtifactHelpers, ContextsAndNames) {
  EXPECT_EQ(enumerate_kmers(0), std::vector<std::string>{""});
  const std::vector<std::string> two = enumerate_kmers(2);
  ASSERT_EQ(two.size(), 16u);
  EXPECT_EQ(two.front(), "AA");
  EXPECT_EQ(two[1], "AC");
  EXPECT_EQ(two.back(), "TT");
  EXPECT_EQ(reverse_complement("ACGTN"), "ACGT");
  EXPECT_EQ(reverse_complement("CCA"), "TGG");
  struct Case {
    int64_t index;
    int cs;
    char ref, alt;
  };
  const Case cases[] = {{0, 1, 'A', 'C'},   {16, 1, 'A', 'G'}, {47, 1, 'A', 'T'}, {48, 1, 'C', 'A'},
                        {191, 1, 'T', 'G'}, {5, 0, 'C', 'T'},  {8, 0, 'G', 'T'},  {11, 0, 'T', 'G'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(decode_context_index(c.index, c.cs), std::make_pair(c.ref, c.alt));
  }
  EXPECT_STREQ(artifact_name('G', 'T', true), "OxoG");
  EXPECT_STREQ(artifact_name('C', 'T', true), "Deamination");
  EXPECT_STREQ(artifact_name('G', 'T', false), "Gref");
  EXPECT_STREQ(artifact_name('C', 'A', false), "Cref");
  EXPECT_STREQ(artifact_name('C', 'A', true), "NA");
  EXPECT_STREQ(artifact_name('A', 'G', false), "NA");
}

TEST(SequenceArtifactHelpers, ResultReportsWhatItHolds) {
  // Two libraries at context size 2 (3072 records each) and an unused slot.
  LibraryCounts counts(3);
  counts[0].resize(3072);
  counts[1].resize(3072);
  const ArtifactResult result(std::move(counts));
  EXPECT_GE(result.size(), long(2 * 3072 * sizeof(Counts)));
  EXPECT_LT(result.size(), long(2 * 3072 * sizeof(Counts) + 4096));
}

}  // namespace
