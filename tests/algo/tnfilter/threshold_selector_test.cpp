/*
 * Checks how ThresholdSelector turns collected probabilities into one cut, and how two selectors
 * are merged. The strategy cases fill a selector through with(), call select() over the contig
 * list and read the result from threshold. The merge test hands over the same entries once as an
 * lvalue and once as an rvalue and expects the same order both times.
 */
#include "algo/tnfilter/threshold_selector.h"

#include <gtest/gtest.h>

namespace {

const std::vector<Contig> kContigs = {{"chr1", 0, 1000}, {"chr2", 0, 1000}};

ThresholdSelector with(int32_t strategy, double beta, double rate, const std::vector<double>& probs) {
  // The fixed 0.1 is the starting threshold. The constant strategy and a selector without entries
  // must both still show it after select().
  ThresholdSelector s(strategy, beta, rate, 0.1);
  uint32_t pos = 0;
  // Spread over both contigs and out of order: the cut is over the sorted list.
  for (size_t i = 0; i < probs.size(); ++i) s.add(i % 2 ? "chr2" : "chr1", pos += 7, probs[probs.size() - 1 - i]);
  return s;
}

TEST(ThresholdSelector, StrategiesChooseTheirCut) {
  struct Case {
    const char* name;
    int32_t strategy;
    double beta, rate;
    std::vector<double> probs;
    double expected;
  };
  const Case cases[] = {
      // F = 0.6346, 0.9563, 0.8086, 0.6928 for the four cuts.
      {"f_score worked example", ThresholdSelector::kFScore, 1, 0.05, {0.01, 0.02, 0.9, 0.95}, 0.02},
      {"f_score best cut at the last value", ThresholdSelector::kFScore, 1, 0.05, {0.01, 0.02}, 1.0},
      {"f_score beta 1 keeps recall", ThresholdSelector::kFScore, 1, 0.05, {0.01, 0.02, 0.9}, 0.02},
      {"f_score beta 0 weighs precision only", ThresholdSelector::kFScore, 0, 0.05, {0.01, 0.02, 0.9}, 0.01},
      // Running means 0.01, 0.015, 0.0767.
      {"precision worked example", ThresholdSelector::kPrecision, 1, 0.05, {0.01, 0.02, 0.2, 0.9}, 0.02},
      {"precision smallest already above the rate", ThresholdSelector::kPrecision, 1, 0.05, {0.3, 0.4}, 0},
      {"precision all within the rate", ThresholdSelector::kPrecision, 1, 0.05, {0.01, 0.02}, 1.0},
      {"constant keeps the option", ThresholdSelector::kConstant, 1, 0.05, {0.01, 0.9}, 0.1},
      {"no probabilities keeps the value", ThresholdSelector::kFScore, 1, 0.05, {}, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThresholdSelector s = with(c.strategy, c.beta, c.rate, c.probs);
    s.select(kContigs);
    // Exact comparison works because each expected cut is a given probability, the starting 0.1,
    // or the plain 0 or 1.0. In the precision example the running mean is 0.015 at 0.02 and 0.0767
    // at 0.2, so a rate of 0.05 stops the cut at 0.02.
    EXPECT_EQ(s.threshold, c.expected);
  }
}

// By copy or by moving the entries, the merge keeps them in the same order.
TEST(ThresholdSelector, MergeKeepsDuplicatesInContigListOrder) {
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving" : "copying");
    ThresholdSelector a(1, 1, 0.05, 0.1), b(1, 1, 0.05, 0.1);
    a.add("chr2", 5, 0.5);
    a.add("chr2", 9, 0.7);
    b.add("chr1", 10, 0.1);
    b.add("chr1", 10, 0.2);
    b.add("chr2", 5, 0.6);
    b.add("chr2", 5, 0.4);
    // Added last but with the lowest position, so it has to come out first: entries are ordered by
    // position, not by insertion.
    b.add("chr2", 1, 0.3);
    b.add("chr3", 1, 0.9);  // not in the list
    if (moving)
      a.merge(std::move(b), kContigs);
    else
      a.merge(b, kContigs);
    using Entries = std::vector<std::pair<uint32_t, double>>;
    auto entries = [&](const char* c) {
      const auto& m = a.probabilities.at(c);
      return Entries(m.begin(), m.end());
    };
    EXPECT_EQ(entries("chr1"), (Entries{{10, 0.1}, {10, 0.2}}));
    // At position 5 the 0.5 already in a comes first, then 0.6 and 0.4 from b in the order they
    // were added, not by value.
    EXPECT_EQ(entries("chr2"), (Entries{{1, 0.3}, {5, 0.5}, {5, 0.6}, {5, 0.4}, {9, 0.7}}));
    EXPECT_EQ(a.probabilities.count("chr3"), 0u);
  }
}

}  // namespace
