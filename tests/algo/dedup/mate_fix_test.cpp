// The pairs found among a step's reads, and fixes of mates.
#include "algo/dedup/mate_fix.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

#include "reads/read.h"

namespace {

TEST(PairEnds, MatchByNameAndLeaveTheRest) {
  const char* names[] = {"a", "b", "a", "c", "b", "c"};
  const uint16_t flags[] = {0x41, 0x41, 0x81, 0x0, 0x81, 0x0};
  std::vector<std::unique_ptr<Read>> owned;
  std::list<Read*> reads, pairs;
  for (int i = 0; i < 6; ++i) {
    owned.push_back(std::make_unique<Read>());
    owned.back()->name = names[i];
    owned.back()->flag = flags[i];
    reads.push_back(owned.back().get());
  }
  extract_mate_pairs(reads, pairs, 0x8);
  std::vector<Read*> p(pairs.begin(), pairs.end());
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], owned[0].get());
  EXPECT_EQ(p[1], owned[2].get());
  EXPECT_EQ(p[2], owned[1].get());
  EXPECT_EQ(p[3], owned[4].get());
  // Unpaired reads of one name stay.
  EXPECT_EQ(reads.size(), 2u);
}

}  // namespace
