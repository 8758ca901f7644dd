// The diploid haplotypes of hand-built feature thread graphs: the pair the
// programme picks, the balance test, the price of jumps between unjoined
// vertices, shared vertices, threads of unknown center, states no earlier
// state reaches, and the debug trace of one region.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "algo/phasing/feature_thread_graph.h"
#include "support/feature_thread_text.h"

namespace {

using PHASER::Feature;
using PHASER::FeatureThreadGraphSplit;

// `n` copies of each text, in order.
std::vector<std::string> times(const std::vector<std::pair<int, std::string>>& groups) {
  std::vector<std::string> out;
  for (const auto& [n, t] : groups) out.insert(out.end(), static_cast<size_t>(n), t);
  return out;
}

struct Region {
  std::vector<Feature> features;
  std::vector<PHASER::FeatureThread> reads;
  FeatureThreadGraphSplit split;
  std::vector<std::vector<Feature>> haps;
  std::vector<uint8_t> same;
  std::vector<std::set<int>> sets;

  Region(const std::string& f, const std::vector<std::string>& t, bool debug = false)
      : features(fttext::parse(f)), reads(fttext::threads(t)), split(&features, &reads, 3, 0.15, debug, "T") {
    split.initFtGraph();
  }
  bool call() { return split.callDipoldyByDP(haps, same, sets); }
};

std::set<int> range(int from, int to) {
  std::set<int> s;
  for (int i = from; i < to; ++i) s.insert(i);
  return s;
}

TEST(DiploidByDP, PairsChosenAndBalanced) {
  struct Case {
    const char* name;
    std::string features;
    std::vector<std::pair<int, std::string>> threads;
    bool ok;
    std::string hap0, hap1;
    std::vector<uint8_t> same;
    std::set<int> set0, set1;
  } cases[] = {
      {"three threads on each vertex", "a0 a1", {{3, "a0"}, {3, "a1"}}, true, "a0", "a1", {0}, range(0, 3),
       range(3, 6)},
      {"ten and one: 8 / sqrt(11) = 2.41", "a0 a1", {{10, "a0"}, {1, "a1"}}, true, "a0", "a1", {0}, range(0, 10),
       range(10, 11)},
      {"twenty and one: 18 / sqrt(21) = 3.93", "a0 a1", {{20, "a0"}, {1, "a1"}}, false, "", "", {}, {}, {}},
      {"every thread on one vertex: (X, X) comes first", "a0 a1", {{4, "a0"}}, false, "", "", {}, {}, {}},
      {"no thread: no score above 0", "a0 a1", {}, false, "", "", {}, {}, {}},
      {"two windows joined by edges", "a0 a1 b0 b1", {{5, "a0 b0"}, {5, "a1 b1"}}, true, "a0 b0", "a1 b1", {0, 0},
       range(0, 5), range(5, 10)},
      {"one vertex in a window: both haplotypes on it", "a0 b0 b1", {{3, "a0 b0"}, {3, "a0 b1"}}, true, "a0 b0",
       "a0 b1", {1, 0}, range(0, 3), range(3, 6)},
      {"an unknown center seeds both haplotypes", "a0 a1", {{3, "a0"}, {3, "a1"}, {1, "ax"}}, true, "a0", "a1", {0},
       {0, 1, 2, 6}, {3, 4, 5, 6}},
      {"... where the rest of the thread follows", "a0 a1 b0 b1", {{3, "a0 b0"}, {3, "a1 b1"}, {1, "ax b0"}}, true,
       "a0 b0", "a1 b1", {0, 0}, {0, 1, 2, 6}, range(3, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(c.features, times(c.threads));
    EXPECT_EQ(r.call(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(r.haps.empty());
      EXPECT_TRUE(r.sets.empty());
      continue;
    }
    ASSERT_EQ(r.haps.size(), 2u);
    EXPECT_EQ(r.haps[0], fttext::parse(c.hap0));
    EXPECT_EQ(r.haps[1], fttext::parse(c.hap1));
    EXPECT_EQ(r.same, c.same);
    ASSERT_EQ(r.sets.size(), 2u);
    EXPECT_EQ(r.sets[0], c.set0);
    EXPECT_EQ(r.sets[1], c.set1);
  }
}

// The accepted candidate of node `node` of the last window, from the trace.
std::string acceptedLine(const std::string& trace, int node) {
  const std::string head = "Update node " + std::to_string(node) + " ";
  size_t at = trace.find(head);
  if (at == std::string::npos) return "";
  const size_t end = trace.find("Update node", at + 1) == std::string::npos ? trace.find("After update", at)
                                                                          : trace.find("Update node", at + 1);
  std::string last;
  for (size_t p = trace.find("check linked", at); p != std::string::npos && p < end;
       p = trace.find("check linked", p + 1)) {
    const std::string line = trace.substr(p, trace.find('\n', p) - p);
    if (line.size() >= 6 && line.compare(line.size() - 6, 6, "accept") == 0) last = line;
  }
  return last;
}

TEST(DiploidByDP, AJumpCostsTheSmallerOfFollowedAndStartingThreads) {
  // b1 has no way in: the second haplotype jumps a1 -> b1, the first goes
  // along the edge a0 -> b0 for nothing. The jump costs the threads that
  // start on b1, but no more than the threads the previous state followed.
  struct Case {
    int onA1, onB1;
    int penalty;
  } cases[] = {{3, 2, 2}, {1, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.onA1) + " on a1, " + std::to_string(c.onB1) + " on b1");
    Region r("a0 a1 b0 b1", times({{3, "a0 b0"}, {c.onA1, "a1"}, {c.onB1, "b1"}}), true);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(r.call());
    const std::string trace = testing::internal::GetCapturedStderr();
    // Node 1 of window b is (b0, b1); candidate 1 is the state (a0, a1) as
    // stored. The threads on b1 are seeded after the candidates are judged.
    const int matches = 3 + c.onA1;
    EXPECT_EQ(acceptedLine(trace, 1), "check linked node 1  (V0 ,V1) matches=" + std::to_string(matches) +
                                          ", penalty=0/" + std::to_string(c.penalty) +
                                          ", score=" + std::to_string(matches - c.penalty) + " accept");
  }
}

TEST(DiploidByDP, StatesNoEarlierStateReachesTakeNoPart) {
  // b2 has a way in, from b0 (added by hand), but none from window a, and
  // both vertices of window a lead elsewhere: the states on b2 are never
  // reached, and the threads that start on b2 go nowhere.
  Region r("a0 a1 b0 b1 b2", times({{3, "a0 b0"}, {3, "a1 b1"}, {3, "b2"}}), true);
  r.split.graph->addEdge(2, 4, 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(r.call());
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.haps[0], fttext::parse("a0 b0"));
  EXPECT_EQ(r.haps[1], fttext::parse("a1 b1"));
  EXPECT_EQ(r.sets[0], range(0, 3));
  EXPECT_EQ(r.sets[1], range(3, 6));
  // Nodes of window b: (b0,b0) (b0,b1) (b0,b2) (b1,b1) (b1,b2) (b2,b2).
  for (int node : {2, 4, 5}) EXPECT_NE(trace.find("Node " + std::to_string(node) + " : unreached\n"), std::string::npos);
}

TEST(DiploidByDP, DebugTraceOfTwoWindows) {
  Region r("a0 a1 b0 b1", times({{2, "a0 b0"}, {1, "a1 b1"}, {1, "b1"}}), true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(r.call());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "idx 0 loc 100 nFeature 2 nThread 3 nV 2 :  R0 R1 R2\n"
            "idx 1 loc 200 nFeature 2 nThread 1 nV 2 :  R3\n"
            "Dynamic programming for varidx 0 Loc 100 nV 2 Node 3\n"
            "After update vardix 0 Loc 100 node 3: \n"
            "Node 0 : (V0 M0 T2 P0, V0 M0 T2 P0) TotalMatch=2, Score=2 100/0/0, \n"
            "Thread_pos0: 0:R0:0 1:R1:0\nThread_pos1: 0:R0:0 1:R1:0 \n"
            "Node 1 : (V0 M0 T2 P0, V1 M0 T1 P0) TotalMatch=3, Score=3 100/0/1, \n"
            "Thread_pos0: 0:R0:0 1:R1:0\nThread_pos1: 0:R2:0 \n"
            "Node 2 : (V1 M0 T1 P0, V1 M0 T1 P0) TotalMatch=1, Score=1 100/1/1, \n"
            "Thread_pos0: 0:R2:0\nThread_pos1: 0:R2:0 \n"
            "Dynamic programming for varidx 1 Loc 200 nV 2 Node 3\n"
            "Update node 0 (V2 200/0,V2 200/0) :\n"
            " check linked node 0* (V0 ,V0) matches=2, penalty=0/0, score=2 accept\n"
            "check linked node 0  (V0 ,V0) matches=2, penalty=0/0, score=2 skip\n"
            "Update node 1 (V2 200/0,V3 200/1) :\n"
            " check linked node 1  (V0 ,V1) matches=3, penalty=0/0, score=3 accept\n"
            "Update node 2 (V3 200/1,V3 200/1) :\n"
            " check linked node 2* (V1 ,V1) matches=1, penalty=0/0, score=1 accept\n"
            "check linked node 2  (V1 ,V1) matches=1, penalty=0/0, score=1 skip\n"
            "After update vardix 1 Loc 200 node 3: \n"
            "Node 0 : (V2 M0 T2 P0, V2 M0 T2 P0) TotalMatch=2, Score=2 100/0/0,200/0/0, \n"
            "Thread_pos0: 0:R0:1 1:R1:1\nThread_pos1: 0:R0:1 1:R1:1 \n"
            "Node 1 : (V2 M0 T2 P0, V3 M0 T2 P0) TotalMatch=4, Score=4 100/0/1,200/0/1, \n"
            "Thread_pos0: 0:R0:1 1:R1:1\nThread_pos1: 0:R2:1 1:R3:0 \n"
            "Node 2 : (V3 M0 T2 P0, V3 M0 T2 P0) TotalMatch=2, Score=2 100/1/1,200/1/1, \n"
            "Thread_pos0: 0:R2:1 1:R3:0\nThread_pos1: 0:R2:1 1:R3:0 \n");
}

}  // namespace
