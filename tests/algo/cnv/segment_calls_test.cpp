// Segment calls on hand-made results (the pool, its threshold and the
// calls at its edges), the segment file written and read back with every
// refusal of the reader, and the joining of neutral neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/segments.h"
#include "algo/cnv/segments_fixture.h"
#include "base/exception.h"
#include "support/process.h"

namespace {

struct Piece {
  int count;
  double mean;  // linear scale, as segmentation leaves it
};

// Results over consecutive ranges of t's targets, with the given means.
void addResults(Segments& s, const std::vector<Piece>& pieces) {
  int at = 0;
  for (const Piece& p : pieces) {
    auto r = std::make_unique<Subsegment>(s.targets[at]->contig, at, at + p.count, &s);
    r->mean = p.mean;
    s.results.push_back(std::move(r));
    at += p.count;
  }
}

std::vector<int> calls(const Segments& s) {
  std::vector<int> out;
  for (const auto& r : s.results) out.push_back(r->call);
  return out;
}

TEST(SegmentCalls, PoolThresholdAndCallsAtItsEdges) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<Piece> pieces;
    double t, c;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      // No log2 mean below t: the pool is empty, thr is -0, and any mean
      // away from 1 is called by its sign.
      {"empty pool", {1, 1, 2, 2, 3, 3}, {{2, 1.0}, {2, 1.01}, {2, 0.99}}, -1, 2, {0, 1, -1}},
      // A lost segment below t joins the pool too (signed, not |L| < t): its
      // values widen the threshold past the third segment's log2 mean 0.5.
      {"signed pool",
       {0.1, -0.1, 0.1, -0.1, -3, -3.2, 1, 1},
       {{4, 1.0}, {2, 0.125}, {2, std::pow(2.0, 0.5)}},
       0.1, 100, {0, -1, 0}},
      // Only one value is near the pool's mean: thr is NaN, every call 0.
      {"one kept", {0, 10, -10, 5, 5, 5}, {{3, 1.0}, {3, 32.0}}, 0.1, 0.5, {0, 0}},
      // Pool 1, -1, 1, -1, 0: thr is exactly 1. Means at -thr and +thr stay
      // neutral; beyond them they are called.
      {"edges", {1, -1, 1, -1, 0, 5, 5}, {{4, 1.0}, {1, 0.5}, {1, 2.0}, {1, 2.01}}, 0.1, 2, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetRuns t;
    t.add("c1", c.values);
    Segments s(t.targets, t.values.data());
    addResults(s, c.pieces);
    s.callSegments(c.t, c.c);
    EXPECT_EQ(calls(s), c.expected);
  }
}

// The pool reads the caller's values: smoothed or otherwise prepared values
// would give another threshold.
TEST(SegmentCalls, PoolTakesTheCallersValuesNotThePreparedOnes) {
  TargetRuns t;
  t.add("c1", {0.1, -0.1, 0.1, -0.1, 1, 1});
  Segments s(t.targets, t.values.data());
  for (double& v : s.preparedValues) v *= 10;  // would give thr 1.15
  addResults(s, {{4, 1.0}, {2, std::pow(2.0, 0.5)}});
  s.callSegments(0.1, 2);
  EXPECT_EQ(calls(s), (std::vector<int>{0, 1}));
}

class SegmentFile : public testing::Test {
 protected:
  void SetUp() override {
    t_.add("c1", {0, 0, 0, 1, 1});
    t_.add("c2", {0, 0, 0});
    seg_ = std::make_unique<Segments>(t_.targets, t_.values.data());
    addResults(*seg_, {{3, 1.0}, {2, 2.0 / 3}, {1, 1.5}, {2, 0.999999}});
    seg_->results[0]->call = 0;
    seg_->results[1]->call = -1;
    seg_->results[2]->call = 1;
    seg_->results[2]->contig = "c2";
    seg_->results[3]->contig = "c2";
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::unique_ptr<Segments> load(const std::string& text, const std::string& sample = "S1") {
    write_file(path("in.seg"), text);
    return Segments::load(sample, path("in.seg").c_str(), t_.targets, t_.values.data());
  }
  // A target's start and end as the file writes them.
  std::string locus(int first, int last) const {
    return std::to_string(t_.targets[first]->start + 1) + "\t" + std::to_string(t_.targets[last]->end);
  }

  TempDir dir_;
  TargetRuns t_;
  std::unique_ptr<Segments> seg_;
};

TEST_F(SegmentFile, WrittenInContigOrderAndReadBack) {
  const std::string out = path("out.seg");
  seg_->writeSegmentFile(out.c_str(), "S1", {"c2", "c9", "c1"});
  const std::string text = read_file(out);
  EXPECT_EQ(text,
            "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
            "S1\tc2\t" + locus(5, 5) + "\t1\t1.500000\t+\n"
            "S1\tc2\t" + locus(6, 7) + "\t2\t0.999999\t0\n"
            "S1\tc1\t" + locus(0, 2) + "\t3\t1.000000\t0\n"
            "S1\tc1\t" + locus(3, 4) + "\t2\t0.666667\t-\n");
  // Contigs the caller does not list are not written.
  seg_->writeSegmentFile(out.c_str(), "S1", {"c2"});
  EXPECT_EQ(read_file(out).find("\tc1\t"), std::string::npos);

  seg_->writeSegmentFile(out.c_str(), "S1", {"c1", "c2"});
  std::unique_ptr<Segments> back = Segments::load("S1", out.c_str(), t_.targets, t_.values.data());
  ASSERT_EQ(back->results.size(), seg_->results.size());
  for (size_t k = 0; k < back->results.size(); ++k) {
    const Subsegment &a = *seg_->results[k], &b = *back->results[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(b.contig, a.contig);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.count, a.count);
    EXPECT_EQ(b.call, a.call);
    EXPECT_EQ(b.values, std::vector<double>(t_.values.begin() + a.start, t_.values.begin() + a.end));
    EXPECT_EQ(b.mean, double(float(std::stod(std::to_string(a.mean)))));
  }
}

TEST_F(SegmentFile, WriteFailureNamesTheFile) {
  const std::string bad = path("no/such/dir.seg");
  try {
    seg_->writeSegmentFile(bad.c_str(), "S1", {"c1"});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: CNV: Failed to open file " + bad + ": No such file or directory\n");
  }
}

// Each refusal names the file, the line and what is wrong there.
TEST_F(SegmentFile, ReaderRefusals) {
  const std::string head = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  const std::string first = "S1\tc1\t" + locus(0, 2) + "\t3\t1.0\t0\n";
  const std::string notThree = "does not match the targets it stands for, c1:1001-3100";
  struct Case {
    const char* name;
    std::string text;
    int line;
    std::string why;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"six fields", head + "S1\tc1\t1001\t1100\t3\t1.0\n", 2, "6 fields, 7 expected"},
      {"other sample", head + "S2\tc1\t" + locus(0, 2) + "\t3\t1.0\t0\n", 2, "sample S2, but the tumor sample is S1"},
      {"other contig", head + "S1\tc2\t" + locus(0, 2) + "\t3\t1.0\t0\n", 2, "c2:1001-3100 " + notThree},
      {"other end", head + "S1\tc1\t" + locus(0, 1) + "\t3\t1.0\t0\n", 2, "c1:1001-2100 " + notThree},
      // Whole decimal numbers only: no octal, hexadecimal or trailing text.
      {"octal start", head + "S1\tc1\t0" + locus(0, 2) + "\t3\t1.0\t0\n", 0, ""},
      {"hex start", head + "S1\tc1\t0x3e9\t" + std::to_string(t_.targets[2]->end) + "\t3\t1.0\t0\n", 2,
       "Start '0x3e9' is not a whole number from 0 to 4294967295"},
      {"trailing text", head + "S1\tc1\t" + locus(0, 2) + "x\t3\t1.0\t0\n", 2,
       "End '3100x' is not a whole number from 0 to 4294967295"},
      {"no probes", head + "S1\tc1\t" + locus(0, 2) + "\t0\t1.0\t0\n", 2,
       "Num_Probes '0' is not a whole number from 1 to 8"},
      {"negative probes", head + "S1\tc1\t" + locus(0, 2) + "\t-3\t1.0\t0\n", 2,
       "Num_Probes '-3' is not a whole number from 1 to 8"},
      {"past the targets", head + first + "S1\tc1\t" + locus(3, 4) + "\t9\t1.0\t0\n", 3,
       "Num_Probes '9' is not a whole number from 1 to 5"},
      {"after the last target", head + "S1\tc1\t1001\t8100\t8\t1.0\t0\n" + first, 3, "no target is left for it"},
      {"bad mean", "# made by hand\n" + head + "S1\tc1\t" + locus(0, 2) + "\t3\tone\t0\n", 3,
       "Segment_Mean 'one' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.why.empty()) {
      // "01001" is the decimal 1001, the target's 1-based start.
      std::unique_ptr<Segments> s = load(c.text);
      ASSERT_EQ(s->results.size(), 1u);
      EXPECT_EQ(s->results[0]->count, 3);
      continue;
    }
    try {
      load(c.text);
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), "Error: Failed to load CNV variant call input file " + path("in.seg") +
                                           ", line " + std::to_string(c.line) + ": " + c.why);
    }
  }
  const std::string missing = path("missing.seg");
  try {
    Segments::load("S1", missing.c_str(), t_.targets, t_.values.data());
    FAIL() << "no error";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Failed to open CNV variant call input file " + missing + ": No such file or directory");
  }
}

TEST_F(SegmentFile, CommentsBlanksAndShortFiles) {
  // Comment lines and header lines are skipped; blanks around a line go.
  std::unique_ptr<Segments> s =
      load("# made by hand\nSample\tanything\n  S1\tc1\t" + locus(0, 2) + "\t3\t1.5\t+ \r\n");
  ASSERT_EQ(s->results.size(), 1u);
  EXPECT_EQ(s->results[0]->call, 1);
  EXPECT_EQ(s->results[0]->mean, 1.5);
  EXPECT_TRUE(load("")->results.empty());
}

TEST(SegmentMerge, NeutralRunsJoinWithinAContig) {
  TargetRuns t;
  t.add("c1", {1, 2, 3, 4, 5, 6});
  t.add("c2", {7, 8, 9});
  Segments s(t.targets, t.values.data());
  addResults(s, {{1, 1.1}, {2, 1.2}, {1, 1.3}, {1, 2.0}, {1, 1.4}, {2, 1.5}, {1, 1.6}});
  const std::vector<int> given = {0, 0, 0, 1, 0, 0, 0};
  for (size_t k = 0; k < given.size(); ++k) s.results[k]->call = given[k];
  // The sixth result starts c2: the last c1 result and it stay apart.
  for (size_t k = 5; k < 7; ++k) s.results[k]->contig = "c2";
  s.mergeNeutral();
  ASSERT_EQ(s.results.size(), 4u);
  EXPECT_EQ(segmentLayout(s), "c1:4 c1:1 c1:1 c2:3");
  EXPECT_EQ(s.results[0]->mean, 1.1);  // the first result's, not recomputed
  EXPECT_EQ(s.results[0]->end, 4);
  EXPECT_EQ(s.results[0]->values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(s.results[3]->values, (std::vector<double>{7, 8, 9}));

  Segments none(t.targets, t.values.data());
  none.mergeNeutral();
  EXPECT_TRUE(none.results.empty());
  addResults(none, {{2, 1.0}});
  none.mergeNeutral();
  EXPECT_EQ(none.results.size(), 1u);
}

}  // namespace
