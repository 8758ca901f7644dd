// Grouping the call stage's candidates: which candidates are called
// together, where a large group is cut, and how groups batch into shards.
#include "algo/sv/longread/call_grouping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A deletion of the reference [lo, hi) seen at exactly those ends.
SVCalledCandidate indel(int32_t tid, uint32_t lo, uint32_t hi) {
  SVCalledCandidate c;
  c.bnds[0] = {tid, lo, true};
  c.bnds[1] = {tid, hi, false};
  c.isLink = true;
  c.pos1Min = c.pos1Max = int32_t(lo);
  c.pos2Min = c.pos2Max = int32_t(hi);
  c.support = 3;
  return c;
}

SVCalledCandidate breakend(uint32_t pos) {
  SVCalledCandidate c = indel(0, pos, 5000);
  c.bnds[1].tid = 1;
  return c;
}

// Shards as text: shards split by " | ", groups by " ", members as their
// indexes in the vector joined by ",".
std::string layout(const std::vector<SVCalledCandidate>& cands, const std::deque<CallShard>& shards) {
  std::string out;
  for (const CallShard& shard : shards) {
    if (!out.empty()) out += " | ";
    bool firstGroup = true;
    for (const CallGroup& g : shard) {
      if (!firstGroup) out += ' ';
      firstGroup = false;
      for (size_t i = 0; i < g.size(); ++i) out += (i ? "," : "") + std::to_string(g[i] - cands.data());
    }
  }
  return out;
}

std::string grouped(std::vector<SVCalledCandidate> cands, bool ignoreBnd = true) {
  LongReadSvParam param;
  param.ignore_bnd = ignoreBnd;
  std::deque<CallShard> shards;
  groupCallCandidates(param, cands, shards);
  return layout(cands, shards);
}

TEST(CallGrouping, TableOfCases) {
  struct Case {
    const char* name;
    std::vector<SVCalledCandidate> cands;
    bool ignoreBnd;
    std::string expected;
  };
  SVCalledCandidate piece = indel(0, 1050, 1080);
  piece.isLink = false;
  const Case cases[] = {
      {"starts_999_after_the_group_end_joins", {indel(0, 1000, 1100), indel(0, 2099, 2199)}, true, "0,1"},
      {"starts_1000_after_opens_a_group", {indel(0, 1000, 1100), indel(0, 2100, 2200)}, true, "0 1"},
      {"breakend_dropped_by_default", {indel(0, 1000, 1100), breakend(1500), indel(0, 1200, 1300)}, true, "0,2"},
      {"breakend_own_group_before_the_open_one",
       {indel(0, 1000, 1100), breakend(1500), indel(0, 1200, 1300)}, false, "1 0,2"},
      {"pieces_never_grouped", {indel(0, 1000, 1100), piece}, false, "0"},
      {"wider_than_the_span_stays_whole", {indel(0, 1000, 20000)}, true, "0"},
      // Shards: the second group starts exactly group_shard_size after the
      // shard's start and joins; the third, near the second but beyond that,
      // opens a shard (the start does not move); another contig opens one.
      {"shards", {indel(0, 1000, 1100), indel(0, 101000, 101100), indel(0, 101001 + 2000, 103200),
                  indel(1, 1000, 1100)},
       true, "0 1 | 2 | 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grouped(c.cands, c.ignoreBnd), c.expected);
  }
}

// `count` overlapping deletions 5 apart; from member `weak` on they sit 900
// further along, so the overlap before it is the weakest of the group.
std::vector<SVCalledCandidate> crowd(int count, int weak) {
  std::vector<SVCalledCandidate> cands;
  for (int i = 0; i < count; ++i) {
    const uint32_t lo = 1000 + uint32_t(i) * 5 + (i >= weak ? 900u : 0u);
    cands.push_back(indel(0, lo, lo + 100));
  }
  return cands;
}

std::vector<size_t> group_sizes(std::vector<SVCalledCandidate> cands) {
  const LongReadSvParam param;
  std::deque<CallShard> shards;
  groupCallCandidates(param, cands, shards);
  std::vector<size_t> sizes;
  for (const CallShard& shard : shards)
    for (const CallGroup& g : shard) sizes.push_back(g.size());
  return sizes;
}

TEST(CallGrouping, LargeGroupsSplitAtTheWeakestOverlap) {
  EXPECT_EQ(group_sizes(crowd(1001, 500)), (std::vector<size_t>{500, 501}));
  EXPECT_EQ(group_sizes(crowd(1000, 500)), (std::vector<size_t>{1000}));
  // Too long rather than too many: 30 deletions 500 apart.
  std::vector<SVCalledCandidate> spread;
  for (uint32_t i = 0; i < 30; ++i) spread.push_back(indel(0, 10000 + i * 500, 10100 + i * 500));
  size_t total = 0;
  for (size_t n : group_sizes(spread)) {
    EXPECT_LT(n, 30u);
    total += n;
  }
  EXPECT_EQ(total, 30u);
}

TEST(CallGrouping, SplitKeepsMemberOrder) {
  std::vector<SVCalledCandidate> cands = crowd(1001, 500);
  CallGroup group;
  for (SVCalledCandidate& c : cands) group.push_back(&c);
  std::deque<CallGroup> out;
  splitCallGroup(LongReadSvParam(), group, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].front(), &cands[0]);
  EXPECT_EQ(out[0].back(), &cands[499]);
  EXPECT_EQ(out[1].front(), &cands[500]);
  EXPECT_EQ(out[1].back(), &cands[1000]);
}

}  // namespace
