/*
 * Checks the binning of read depths, the histograms counted in those bins, their file form, and
 * the pooling of the two strands' views. A set gets its keys and a pointer to its bins from init,
 * is filled by add, and is then written or pooled; the bins must outlive the set. Pooling works in
 * place: it adds partners together and leaves the canonical keys.
 */
#include "algo/orientation/depth_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "algo/orientation/orientation_contexts.h"
#include "base/exception.h"
#include "support/temp_file_test_util.h"

using namespace orientation;

// A depth d goes to bin d - 1 after being held between 1 and the limit: with 200 bins, 0 and 1
// give bin 0, and 201 gives bin 199.
TEST(OrientationDepthBins, DepthsAboveTheLimitShareTheLastBin) {
  const DepthBins bins(200);
  EXPECT_EQ(bins.edges.size(), 200u);
  EXPECT_EQ(bins.edges.front(), 1);
  EXPECT_EQ(bins.edges.back(), 200);
  struct Case {
    int depth;
    int bin;
  } cases[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {199, 198}, {200, 199}, {201, 199}, {100000, 199}};
  for (const Case& k : cases) EXPECT_EQ(bins.bin(k.depth), k.bin) << k.depth;
  const DepthBins one(1);
  for (int d : {0, 1, 2, 500}) EXPECT_EQ(one.bin(d), 0) << d;
  // No 16-bit limit on the depth.
  const DepthBins deep(40000);
  EXPECT_EQ(deep.bin(39999), 39998);
  EXPECT_EQ(deep.bin(50000), 39999);
}

// Depths 3 and 9 share the last of three bins, so it holds 1 + 4 = 5, and the total is 2 + 5 = 7.
// A key not given to init is ignored and gets no entry.
TEST(OrientationDepthHistogramSet, AddCountsKnownKeysOnly) {
  const DepthBins bins(3);
  DepthHistogramSet set;
  set.init({"ACG", "AAA"}, &bins);
  set.add("ACG", 1, 2);
  set.add("ACG", 3, 1);
  set.add("ACG", 9, 4);
  set.add("NAC", 2, 7);
  EXPECT_EQ(set.histograms.at("ACG").counts, (std::vector<int32_t>{2, 0, 5}));
  EXPECT_EQ(set.histograms.at("ACG").total, 7);
  EXPECT_EQ(set.histograms.at("AAA").total, 0);
  EXPECT_EQ(set.histograms.count("NAC"), 0u);
}

class OrientationHistogramFileTest : public TempFileTest {};

// Columns keep the order given to init, here CGT before ACG, not the sorted one. The count of -1
// prints as 2^32 - 1.
TEST_F(OrientationHistogramFileTest, FileLayout) {
  const DepthBins bins(3);
  DepthHistogramSet set;
  set.init({"CGT", "ACG"}, &bins);
  set.add("CGT", 2, 5);
  set.add("ACG", 7, 1);
  set.add("ACG", 1, -1);  // printed as an unsigned 32-bit count
  const std::string path = dir_.file("x.ref_histogram");
  write_histogram_file(path, "tumor1", set, "OrientationBias");
  EXPECT_EQ(read_file(path),
            "## htsjdk.samtools.metrics.StringHeader\n"
            "# tumor1\n"
            "\n"
            "## HISTOGRAM    java.lang.Integer\n"
            "depth\tCGT\tACG\n"
            "1\t0\t4294967295\n"
            "2\t5\t0\n"
            "3\t0\t1\n");
}

TEST_F(OrientationHistogramFileTest, EveryKeyAndDepthOfTheDefaults) {
  const DepthBins bins(200);
  DepthHistogramSet set;
  set.init(all_alt_keys(), &bins);
  const std::string path = dir_.file("x.alt_histogram");
  write_histogram_file(path, "s", set, "OrientationBias");
  const std::string text = read_file(path);
  size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 4u + 1u + 200u);
  const size_t columns = text.find('\n', text.find("depth\t"));
  const std::string head = text.substr(text.find("depth\t"), columns - text.find("depth\t"));
  // A tab precedes each key, so the tabs count the keys: 64 contexts x 3 alternates x 2
  // orientations.
  EXPECT_EQ(std::count(head.begin(), head.end(), '\t'), 384);
  EXPECT_NE(text.find("\n200\t0\t"), std::string::npos);
  EXPECT_EQ(text.find("\n201\t"), std::string::npos);
}

TEST_F(OrientationHistogramFileTest, NothingForAnEmptyPathAndErrorsForBadOnes) {
  const DepthBins bins(2);
  DepthHistogramSet set;
  set.init({"AAA"}, &bins);
  EXPECT_NO_THROW(write_histogram_file("", "s", set, "OrientationBias"));
  try {
    write_histogram_file(dir_.file("missing/x"), "s", set, "OrientationBias");
    FAIL() << "no exception";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()),
              "OrientationBias: cannot open file " + dir_.file("missing/x") + ", No such file or directory");
  }
  try {
    // /dev/full opens normally but refuses written data. This short text stays in the stream's
    // buffer until the close, so the failure shows there, as a RuntimeError instead of an
    // InvalidArgument.
    write_histogram_file("/dev/full", "s", set, "OrientationBias");
    FAIL() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to close file /dev/full: No space left on device\n");
  }
}

// CGT is the reverse complement of ACG: at depth 2 they add up to 1 + 2 = 3, and the 3 at depth 4
// moves over alone.
TEST(OrientationPooling, ReverseComplementsJoinTheirCanonicalContext) {
  const DepthBins bins(4);
  DepthHistogramSet set;
  set.init(all_contexts(), &bins);
  set.add("ACG", 2, 1);
  set.add("CGT", 2, 2);
  set.add("CGT", 4, 3);
  set.add("TTT", 1, 6);
  pool_ref_histograms(set);
  EXPECT_EQ(set.keys, canonical_contexts());
  EXPECT_EQ(set.histograms.size(), 32u);
  EXPECT_EQ(set.histograms.at("ACG").counts, (std::vector<int32_t>{0, 3, 0, 3}));
  EXPECT_EQ(set.histograms.at("ACG").total, 6);
  EXPECT_EQ(set.histograms.at("AAA").counts, (std::vector<int32_t>{6, 0, 0, 0}));
  EXPECT_EQ(set.histograms.count("CGT"), 0u);
}

TEST(OrientationPooling, AltKeysJoinWithComplementedAltAndOtherOrientation) {
  const DepthBins bins(3);
  DepthHistogramSet set;
  set.init(all_alt_keys(), &bins);
  set.add("ACG_T_F1R2", 1, 1);
  set.add("CGT_A_F2R1", 1, 2);  // the same artifact seen from the other strand
  set.add("CGT_A_F1R2", 3, 4);  // is ACG_T_F2R1
  pool_alt_histograms(set);
  EXPECT_EQ(set.keys, canonical_alt_keys());
  EXPECT_EQ(set.histograms.size(), 192u);
  EXPECT_EQ(set.histograms.at("ACG_T_F1R2").counts, (std::vector<int32_t>{3, 0, 0}));
  EXPECT_EQ(set.histograms.at("ACG_T_F2R1").counts, (std::vector<int32_t>{0, 0, 4}));
  EXPECT_EQ(set.histograms.at("ACG_T_F2R1").total, 4);
}

TEST(OrientationPooling, AnEmptyHistogramTakesItsPartnersWhole) {
  const DepthBins bins(3);
  DepthHistogramSet set;
  set.keys = {"ACG", "CGT"};
  set.bins = &bins;
  // operator[] makes a default histogram, so there are no bins to add the partner's counts to; its
  // counts, total and bins pointer are all taken over.
  set.histograms["ACG"];  // no counts at all
  set.histograms["CGT"] = DepthHistogram{{1, 2, 3}, 6, &bins};
  pool_ref_histograms(set);
  EXPECT_EQ(set.histograms.at("ACG").counts, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(set.histograms.at("ACG").total, 6);
  EXPECT_EQ(set.histograms.at("ACG").bins, &bins);
}
