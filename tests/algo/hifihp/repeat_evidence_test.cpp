#include "algo/hifihp/repeat_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The slots of a step as "anchor:unit x count" words.
std::string scan(const std::string& ref, Locus W, Locus d, Locus e, int maxUnit = 2, bool windowCut = false,
                 int minCount = 4) {
  RepeatModelParam p;
  p.max_repeat_unit_size = maxUnit;
  p.min_repeat_count = minCount;
  std::vector<RepeatStat::RepeatSite> slots;
  find_anchor_repeats(ref.data(), W, W + Locus(ref.size()), d, e, windowCut, p, slots);
  EXPECT_EQ(slots.size(), size_t(e - d));
  std::string out;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].unitLength)
      out += std::to_string(d + i) + ":" + ref.substr(d + i + 1 - W, slots[i].unitLength) + "x" +
             std::to_string(slots[i].count) + " ";
  return out;
}

TEST(RepeatModelScan, FindsRepeatsAtTheirAnchors) {
  struct Case {
    const char* name;
    std::string ref;
    Locus W, d, e;
    int maxUnit;
    bool windowCut;
    std::string slots;
  };
  const std::string tenA = "GCT" + std::string(10, 'A') + "CGTCAG";
  const std::string hp300 = "GT" + std::string(300, 'A') + "CGT";
  const Case cases[] = {
      {"ten A's: one entry at the anchor, none inside", tenA, 0, 0, Locus(tenA.size()), 2, false, "2:Ax10 "},
      {"AC four times", "GTACACACACGTC", 0, 0, 13, 2, false, "1:ACx4 "},
      {"AC four times is no repeat of unit 1", "GTACACACACGTC", 0, 0, 13, 1, false, ""},
      {"a repeat starting at d is the previous step's", "GTCAAAAAGTC", 0, 3, 11, 2, false, ""},
      {"one starting at e is this step's", "GTCAAAAAGTC", 0, 0, 3, 2, false, "2:Ax5 "},
      {"a step within the repeat records nothing", "GTCAAAAAAAGTC", 2, 5, 8, 2, false, ""},
      {"a repeat at the contig's first base has no anchor", "AAAAAGTCTC", 0, 0, 10, 2, false, ""},
      {"a run of 'N' is no repeat", "GTCNNNNNNGTC", 0, 0, 12, 2, false, ""},
      {"the shortest unit wins", "GTCAAAAAAAAGTC", 0, 0, 14, 2, false, "2:Ax8 "},
      {"a repeat beginning on a homopolymer's last base", "GTTTTCTCTCTCAG", 0, 0, 14, 2, false, "0:Tx4 3:TCx4 "},
      {"one beginning on the last copy of a dinucleotide repeat", "GACACACACGACGACGACGT", 0, 0, 20, 3, false,
       "0:ACx4 6:ACGx4 "},
      {"300 copies have no key", hp300, 0, 0, Locus(hp300.size()), 2, false, ""},
      {"a repeat running into a cut window has no count", "GTCAAAAAA", 0, 0, 9, 2, true, ""},
      {"one running to the contig's end has", "GTCAAAAAA", 0, 0, 9, 2, false, "2:Ax6 "},
      {"one ending before the cut has", "GTCAAAAAAG", 0, 0, 9, 2, true, "2:Ax6 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.ref, c.W, c.d, c.e, c.maxUnit, c.windowCut), c.slots);
  }
}

AnchorEvidence evidence(const std::vector<std::pair<uint32_t, int>>& counts, uint32_t rejected) {
  AnchorEvidence ev;
  for (const auto& [k, n] : counts)
    for (int i = 0; i < n; ++i) ev.add(k);
  ev.rejected = rejected;
  return ev;
}

TEST(RepeatModelDecision, TakesCleanRepeatsAtTheirReferenceCount) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> counts;
    uint32_t rejected;
    bool phased;
    double minDecay;
    bool accepted;
  };
  const Case cases[] = {
      {"3 at c, 1 at c+1", {{10, 3}, {11, 1}}, 0, false, 1.5, true},
      {"2 at c, 2 at c+1: the tie keeps c, short of the decay", {{10, 2}, {11, 2}}, 0, false, 1.5, false},
      {"2 at c, 2 at c+1 pass without decay", {{10, 2}, {11, 2}}, 0, false, 1.0, true},
      {"c and c+2 are too far apart", {{10, 3}, {12, 1}}, 0, false, 1.5, false},
      {"every read at another count", {{11, 5}}, 0, false, 1.5, false},
      {"every read at c", {{10, 5}}, 0, false, 1.5, true},
      {"most reads at c-1", {{9, 4}, {10, 2}}, 0, false, 1.5, false},
      {"10 accepted to 1 rejected", {{10, 10}}, 1, false, 1.5, true},
      {"9 accepted to 1 rejected", {{10, 9}}, 1, false, 1.5, false},
      {"phased: the tenfold rule is dropped", {{10, 9}}, 1, true, 1.5, true},
      {"phased: still twice the rejected", {{10, 3}}, 2, true, 1.5, false},
      {"no accepted read", {}, 0, false, 1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatModelParam p;
    p.phased = c.phased;
    p.min_decay = c.minDecay;
    EXPECT_EQ(accept_anchor(evidence(c.counts, c.rejected), 10, p), c.accepted);
  }
}

TEST(RepeatModelStats, CountsAddUnderTheirKeyAndMergeByKey) {
  RepeatModelStats shard;
  add_anchor_counts(shard, 0x10A, 1, 10, evidence({{10, 3}, {11, 1}, {40, 2}}, 0));
  ASSERT_EQ(shard.at(0x10A).size(), 30u);  // 3 x 1 x 10; count 40 lies beyond
  add_anchor_counts(shard, 0x10A, 1, 10, evidence({{10, 2}}, 0));
  EXPECT_EQ(shard.at(0x10A)[10], 5u);
  EXPECT_EQ(shard.at(0x10A)[11], 1u);
  RepeatModelStats run;
  add_anchor_counts(run, 0x10A, 1, 10, evidence({{9, 1}}, 0));
  RepeatModelStats other = shard;
  merge_repeat_model_stats(run, std::move(shard));
  add_anchor_counts(other, 0x420A, 2, 10, evidence({{10, 1}}, 0));
  merge_repeat_model_stats(run, std::move(other));
  EXPECT_EQ(run.at(0x10A)[9], 1u);
  EXPECT_EQ(run.at(0x10A)[10], 10u);
  EXPECT_EQ(run.at(0x420A).size(), 60u);
  EXPECT_EQ(run.at(0x420A)[10], 1u);
}

}  // namespace
