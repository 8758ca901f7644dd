// The word-at-a-time scans under the read metrics: no-call detection and
// counting qualities at or above a threshold, against a byte-by-byte count,
// at every position of a word and in the tail past the last whole word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

TEST(ReadMetricsScan, NoCallAtAnyPositionIsFound) {
  for (int len : {0, 1, 7, 8, 9, 16, 21}) {
    const std::string plain(size_t(len), 'A');
    EXPECT_FALSE(has_no_call(reinterpret_cast<const uint8_t*>(plain.data()), len)) << len;
    // Neighbours of the no-call letters in the code table stay calls.
    const std::string near = std::string(size_t(len), 'M') + "O-/om";
    EXPECT_FALSE(has_no_call(reinterpret_cast<const uint8_t*>(near.data()), int(near.size()))) << len;
    for (int at = 0; at < len; ++at)
      for (char c : {'.', 'n', 'N'}) {
        std::string s = plain;
        s[size_t(at)] = c;
        EXPECT_TRUE(has_no_call(reinterpret_cast<const uint8_t*>(s.data()), len)) << len << " " << at << " " << c;
      }
  }
}

TEST(ReadMetricsScan, CountAtLeastMatchesByteByByte) {
  // Every byte value, shifted so that each lands at every place in a word,
  // and lengths that end inside a word.
  std::vector<uint8_t> all(256 + 7);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 37 + 11);
  for (int least : {1, 2, 20, 30, 127, 128})
    for (int from = 0; from < 8; ++from)
      for (int n : {0, 5, 8, 13, 256}) {
        int64_t expect = 0;
        for (int i = 0; i < n; ++i) expect += all[size_t(from + i)] >= least;
        EXPECT_EQ(count_at_least(all.data() + from, n, least), expect) << least << " " << from << " " << n;
      }
}
