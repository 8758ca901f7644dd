// Settings of the multi-k-mer assembler: calibration, per-region estimation,
// the k-mer size bounds and the selection of candidates.
#include "assembly/local/multi_kmer_assembler.h"

#include <gtest/gtest.h>

#include <string>

#include "assembly/hap_test_util.h"
#include "base/exception.h"

namespace {

// Checks how MultiKmerAssembler arrives at its settings and how it applies them at the limits. The
// calibration tests fill a Param or expect InvalidArgument, and the estimation test calls
// estimateParameter on its own with chosen depths and lengths. Later tests build a SmallRegion and
// either run the whole assembly, then read the settings it left in the assembler, or call
// assembleKmerPathGraph to see its failure status. The last one gives selectHaplotypes synthetic
// candidates, so that only counts and order decide the result.
TEST(MultiKmerCalibrate, DepthAndQuantileForTheCallersDefaults) {
  MultiKmerAssembler::Param p;
  MultiKmerAssembler::Param::calibrate(10, 2, p, 0.25, 1e-9, 80);
  EXPECT_EQ(p.minDepth, 100);
  // The threshold is reached by adding 0.2 fifteen times, and EXPECT_EQ compares exactly. Writing
  // 6.0 or 3.0 + 15 * 0.2 could differ in the last bit.
  double z = 3.0;
  for (int i = 0; i < 15; i++) z += 0.2;
  EXPECT_EQ(p.zThreshold, z);
  EXPECT_DOUBLE_EQ(p.log10MissProb, -9.0);
  EXPECT_EQ(p.af, 0.25);
}

TEST(MultiKmerCalibrate, ValuesThatWouldNeverEndTheSearchAreRefused) {
  struct Case {
    int minKmerSize;
    double af, missProb;
    const char* named;
  };
  // The bad values include the borders: a k-mer size equal to the last argument, 80, is refused
  // like the larger 95. 1e-17 is positive, but 1 - 1e-17 rounds to 1 in a double.
  const std::vector<Case> cases = {
      {10, 0.25, 0, "probability 0"},      {10, 0.25, -0.5, "probability -0.5"},
      {10, 0.25, 1e-17, "probability 1e-17"}, {80, 0.25, 1e-9, "k-mer size 80"},
      {95, 0.25, 1e-9, "k-mer size 95"},   {10, 0, 1e-9, "fraction 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    MultiKmerAssembler::Param p;
    try {
      MultiKmerAssembler::Param::calibrate(c.minKmerSize, 2, p, c.af, c.missProb, 80);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      std::string text = e.what();
      // Takes the word after the last space, so "k-mer size 80" gives "80". The message must quote
      // the refused value as written here.
      std::string value = std::string(c.named).substr(std::string(c.named).rfind(' ') + 1);
      EXPECT_NE(text.find(value), std::string::npos) << text;
    }
  }
}

TEST(MultiKmerEstimate, PruneFactorStaysWithinItsBounds) {
  struct Case {
    const char* name;
    int minDp, avgLen, pruneFactor;
    int expectedMinK, expectedPrune;
  };
  const std::vector<Case> cases = {
      {"no stretches", 1000, 0, 2, 10, 2},
      {"deep region raises to the cap", 1000, 150, 2, 90, 15},
      {"shallow region never lowers", 12, 150, 10, 10, 10},
  };
  // With length 0 both settings stay as given. At depth 1000 and length 150 the smallest size
  // rises from 10 to 90 and the prune factor from 2 to 15; at depth 12 a factor of 10 stays 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiKmerAssembler a;
    a.minKmerSize = 10;
    a.minDp = c.minDp;
    a.pruneFactor = c.pruneFactor;
    a.estimateParameter(c.avgLen);
    EXPECT_EQ(a.minKmerSize, c.expectedMinK);
    EXPECT_EQ(a.pruneFactor, c.expectedPrune);
    // The cap limits only how far the estimate may raise the factor, so a caller's larger value
    // remains a valid upper bound.
    EXPECT_LE(a.pruneFactor, std::max(c.pruneFactor, a.maxPruneFactor));
  }
}

// A random reference window and error-free reads tiling it.
struct SmallRegion {
  std::string ref;
  std::vector<std::string> reads;
  std::vector<std::string> quals;
  GRAPH::ReadSequenceList list;

  SmallRegion(size_t refLen, size_t readLen, unsigned seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < refLen; i++) {
      // A linear congruential generator that relies on unsigned 32-bit wrap-around. Bits 16 and 17
      // choose the base because the lowest bits of such a generator repeat after very few steps.
      x = x * 1664525u + 1013904223u;
      ref += "ACGT"[(x >> 16) & 3];
    }
    // Doubling the window lets reads run past its end and continue at its start. With 50 bases and
    // 50-base reads, the last read starts at 39 * 7 % 50 = 23 and still has full length. readLen
    // must not exceed refLen for this to hold.
    std::string padded = ref + ref;
    list.minLength = 10;
    list.minBaseQuality = 10;
    list.push("ref", "s", ref.c_str(), 0, int(ref.size()), 1, true);
    reads.reserve(40);
    quals.reserve(40);
    for (size_t i = 0; i < 40; i++) {
      reads.push_back(padded.substr((i * 7) % refLen, readLen));
      quals.push_back(std::string(readLen, 30));
    }
    // Reads are added only after both vectors are complete, because the list is given raw pointers
    // into their strings and growth could move them.
    for (size_t i = 0; i < reads.size(); i++)
      list.addBases("r", "s", reads[i].c_str(), quals[i].c_str(), int(reads[i].size()));
  }
};

TEST(MultiKmerAssembler, LargestSizeNeverExceedsTheReference) {
  SmallRegion r(50, 50, 3);
  auto ref = make_reference(r.ref, 0);
  MultiKmerAssembler a;
  a.minKmerSize = a.maxKmerSize = 10;
  r.list.maxLength = 150;  // as if reads ran past the window
  AssemblyResultSet set;
  a.runLocalAssembly(r.list, *ref, set);
  // The longest read would allow sizes up to 150, but no k-mer can be longer than the 50-base
  // reference, so the bound stops there.
  EXPECT_EQ(a.maxKmerSize, 50);
  ASSERT_FALSE(set.haplotypes.empty());
  EXPECT_TRUE(set.haplotypes[0]->isRef);
}

TEST(MultiKmerAssembler, ShallowRegionKeepsTheCallersSettings) {
  SmallRegion r(120, 60, 4);
  auto ref = make_reference(r.ref, 0);
  MultiKmerAssembler a;
  a.minKmerSize = a.maxKmerSize = 10;
  a.pruneFactor = 2;
  MultiKmerAssembler::Param p;
  p.minDepth = 100;
  // 99 is one below minDepth, the nearest value at which the run must leave the size and the prune
  // factor alone.
  a.setParam(p, 99);
  AssemblyResultSet set;
  a.runLocalAssembly(r.list, *ref, set);
  EXPECT_EQ(a.minKmerSize, 10);
  EXPECT_EQ(a.pruneFactor, 2);
}

TEST(MultiKmerAssembler, WindowBeyondSixteenBitOffsetsFails) {
  // 32768 is one more than the largest signed 16-bit value. The failure is reported through the
  // status, with no path graph, and not by an exception.
  SmallRegion r(32768, 100, 5);
  auto ref = make_reference(r.ref, 0);
  MultiKmerAssembler a;
  a.minKmerSize = a.maxKmerSize = 25;
  auto result = a.assembleKmerPathGraph(r.list, *ref);
  EXPECT_EQ(result->status, AssemblyResult::FAILED);
  EXPECT_EQ(result->pathGraph, nullptr);
}

TEST(MultiKmerAssembler, ReferenceShorterThanTheLargestSizeFailsAtOnce) {
  SmallRegion r(40, 40, 6);
  auto ref = make_reference(r.ref, 0);
  MultiKmerAssembler a;
  a.minKmerSize = 10;
  // One more than the 40 reference bases. The smallest size would fit, yet the call fails as a
  // whole and creates neither path graph nor fragments.
  a.maxKmerSize = 41;
  auto result = a.assembleKmerPathGraph(r.list, *ref);
  EXPECT_EQ(result->status, AssemblyResult::FAILED);
  EXPECT_EQ(result->pathGraph, nullptr);
  EXPECT_EQ(result->fragments, nullptr);
}

// c candidates "A<i>" against r one-base sequences "C" that none holds.
struct Selection {
  std::vector<HaplotypeInfo> candidates;
  GRAPH::ReadSequenceList list;
  Selection(size_t c, size_t r) {
    // The index is part of the bases, so the test can tell which candidates were kept and in what
    // order.
    for (size_t i = 0; i < c; i++) candidates.push_back(HaplotypeInfo{0, "A" + std::to_string(i), false, true, true});
    list.sequences.assign(r, GRAPH::ReadSequence{"s", "r", "C", 0, 1, 1, false});
  }
};

TEST(MultiKmerAssembler, SelectionRunsOnlyAboveTheLimitAndBelowItsCost) {
  struct Case {
    const char* name;
    size_t candidates, sequences;
    int maxHaplotypes;
    std::vector<std::string> firstKept;
    size_t kept;
  };
  // The cost is candidates times sequences, and selection needs it below 100000000: 1111 * 90009 =
  // 99999999 selects, 1000 * 100000 does not and keeps all 1000 despite a limit of 1. With equal
  // support the later candidates win, so A0 is the one dropped from four.
  const std::vector<Case> cases = {
      {"exactly the limit: no selection", 3, 10, 3, {"A0", "A1", "A2"}, 3},
      {"one more: least useful dropped", 4, 10, 3, {"A3", "A2", "A1"}, 3},
      {"cost 99999999 still selects", 1111, 90009, 1, {"A1110"}, 1},
      {"cost 100000000 keeps all", 1000, 100000, 1, {"A0"}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection s(c.candidates, c.sequences);
    auto ref = make_reference(std::string(40, 'A'), 0);
    MultiKmerAssembler a;
    a.maxHaplotypes = c.maxHaplotypes;
    a.selectHaplotypes(s.candidates, *ref, s.list);
    ASSERT_EQ(s.candidates.size(), c.kept);
    for (size_t i = 0; i < c.firstKept.size(); i++) EXPECT_EQ(s.candidates[i].bases, c.firstKept[i]);
  }
}

}  // namespace
