#include "sam/cram/rans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sam/cram/cram_int.h"

namespace {

struct RansCase {
  std::string name;
  ByteBuffer input;
};

std::vector<RansCase> inputs() {
  std::vector<RansCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {42}});
  cases.push_back({"three bytes", {1, 2, 3}});
  cases.push_back({"four bytes", {9, 8, 9, 8}});
  cases.push_back({"five bytes", {0, 255, 0, 255, 7}});
  cases.push_back({"one repeated byte", ByteBuffer(10000, 'Q')});
  ByteBuffer all;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) all.push_back((uint8_t)i);
  cases.push_back({"all 256 symbols", all});
  std::mt19937 rng(7);
  ByteBuffer skewed(100003);
  std::geometric_distribution<int> geo(0.3);
  for (auto& b : skewed) b = (uint8_t)std::min(geo(rng), 255);
  cases.push_back({"skewed", skewed});
  ByteBuffer random(1 << 20);
  for (auto& b : random) b = (uint8_t)rng();
  cases.push_back({"1 MiB random", random});
  ByteBuffer quals;
  for (int i = 0; i < 50001; ++i) quals.push_back((uint8_t)(30 + (i * 7 % 11) + (i % 97 == 0 ? 10 : 0)));
  cases.push_back({"quality-like", quals});
  // Large inputs are counted in two halves: a pair met only where the
  // halves meet, and one met only at the odd last byte, must still be
  // counted in their contexts or they cannot be coded. (At 70003 bytes the
  // halves meet at 35001, one past the start of the third quarter, which is
  // coded in context 0.)
  ByteBuffer seams(70003, 'A');
  seams[seams.size() / 2] = 'B';
  seams.back() = 'C';
  cases.push_back({"pairs met once at the halves' seam and at the odd end", seams});
  return cases;
}

TEST(Rans, BothOrdersRoundTrip) {
  for (const RansCase& c : inputs()) {
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(c.name + " order " + std::to_string(order));
      ByteBuffer packed, back;
      ASSERT_TRUE(rans_encode_order(c.input.data(), c.input.size(), &packed, order == 1));
      ASSERT_GE(packed.size(), 9u);
      EXPECT_EQ(int32_load(packed.data() + 1) + 9, packed.size());
      EXPECT_EQ(int32_load(packed.data() + 5), c.input.size());
      ASSERT_TRUE(rans_decode_any(packed.data(), packed.size(), (int64_t)c.input.size(), &back));
      EXPECT_EQ(back, c.input);
      // Every cut of the stream is refused, never read past.
      for (size_t cut : {packed.size() - 1, packed.size() / 2, (size_t)9}) {
        if (cut >= packed.size()) continue;
        ByteBuffer truncated(packed.begin(), packed.begin() + cut);
        EXPECT_FALSE(rans_decode_any(truncated.data(), truncated.size(), (int64_t)c.input.size(), &back));
      }
    }
  }
}

// The encoder divides states by symbol frequencies through reciprocals;
// one quotient off by one would garble what follows. Two symbols in every
// proportion give every frequency from 1 to 4094 and its complement, in
// both orders.
TEST(Rans, EveryFrequencyRoundTrips) {
  const size_t n = 4095;
  std::mt19937 rng(11);
  ByteBuffer input(n), packed, back;
  for (size_t rare = 1; rare < n; ++rare) {
    for (size_t i = 0; i < n; ++i) input[i] = i < rare ? 'a' : 'b';
    std::shuffle(input.begin(), input.end(), rng);
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE("rare " + std::to_string(rare) + " order " + std::to_string(order));
      ASSERT_TRUE(rans_encode_order(input.data(), input.size(), &packed, order == 1));
      ASSERT_TRUE(rans_decode_any(packed.data(), packed.size(), (int64_t)n, &back));
      ASSERT_EQ(back, input);
    }
  }
}

TEST(Rans, EdgeCasesOfTheStreamLayout) {
  ByteBuffer out, back;
  // A 3-byte input asked for order 1 gets an order-0 stream.
  const uint8_t three[] = {1, 2, 3};
  ASSERT_TRUE(rans_encode_order(three, 3, &out, true));
  EXPECT_EQ(out[0], 0);

  // One repeated byte: that symbol has the frequency 4095 (two bytes, 0x8F 0xFF).
  ByteBuffer same(100, 'A');
  ASSERT_TRUE(rans_compress_O0(same.data(), same.size(), &out));
  EXPECT_EQ(out[9], 'A');
  EXPECT_EQ(out[10], 0x8F);
  EXPECT_EQ(out[11], 0xFF);
  EXPECT_EQ(out[12], 0);  // end of the table

  // Two symbols with equal counts: the lower byte value takes the rounding.
  ByteBuffer two = {'C', 'G', 'C', 'G'};
  ASSERT_TRUE(rans_compress_O0(two.data(), two.size(), &out));
  // 'C' 2048 - 1 = 2047 (0x87 0xFF), 'G' 2048 (0x88 0x00).
  EXPECT_EQ(out[9], 'C');
  EXPECT_EQ(out[10], 0x87);
  EXPECT_EQ(out[11], 0xFF);
  EXPECT_EQ(out[12], 'G');
  EXPECT_EQ(out[13], 0x88);
  EXPECT_EQ(out[14], 0x00);
}

TEST(Rans, DamagedStreamsAreRefused) {
  ByteBuffer input(5000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = (uint8_t)("ACGT"[i % 4] + (i % 13 == 0));
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    ByteBuffer packed, back;
    ASSERT_TRUE(rans_encode_order(input.data(), input.size(), &packed, order == 1));

    // A size other than the block's is refused before anything is decoded.
    EXPECT_FALSE(rans_decode_any(packed.data(), packed.size(), (int64_t)input.size() + 1, &back));
    ByteBuffer huge = packed;
    int32_store(huge.data() + 5, 0x7FFFFFFF);
    EXPECT_FALSE(rans_decode_any(huge.data(), huge.size(), (int64_t)input.size(), &back));

    // The stored length must match the stream given.
    ByteBuffer lying = packed;
    int32_store(lying.data() + 1, int32_load(lying.data() + 1) + 1);
    EXPECT_FALSE(rans_decode_any(lying.data(), lying.size(), -1, &back));

    // The wrong order byte.
    ByteBuffer wrong = packed;
    EXPECT_FALSE(order ? rans_uncompress_O0(wrong.data(), wrong.size(), -1, &back)
                       : rans_uncompress_O1(wrong.data(), wrong.size(), -1, &back));
  }
}

TEST(Rans, TablesThatOverflowTheirSlotsAreRefused) {
  // Order 0: two symbols of 4000 each add up past 4095.
  ByteBuffer s = {0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0x8F, 0xA0, 'C', 0x8F, 0xA0, 0};
  for (int i = 0; i < 16; ++i) s.push_back(0x00);
  int32_store(s.data() + 1, (uint32_t)(s.size() - 9));
  int32_store(s.data() + 5, 4);
  ByteBuffer out;
  EXPECT_FALSE(rans_uncompress_O0(s.data(), s.size(), 4, &out));

  // Order 0: one symbol of 4095; a state landing on slot 4095 owns no symbol.
  ByteBuffer t = {0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0x8F, 0xFF, 0};
  for (int k = 0; k < 4; ++k) {
    uint8_t st[4];
    int32_store(st, (1u << 23) | 0xFFF);
    t.insert(t.end(), st, st + 4);
  }
  int32_store(t.data() + 1, (uint32_t)(t.size() - 9));
  int32_store(t.data() + 5, 4);
  EXPECT_FALSE(rans_uncompress_O0(t.data(), t.size(), 4, &out));

  // Order 1: context 0 owns slots 0..99 only; states on slot 4095, with
  // coded bytes to spare so the decoder runs its unchecked rounds, and with
  // none to spare.
  for (size_t spare : {0, 32}) {
    SCOPED_TRACE(spare);
    ByteBuffer u = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 100, 0, 0};
    for (int k = 0; k < 4; ++k) {
      uint8_t st[4];
      int32_store(st, (1u << 23) | 0xFFF);
      u.insert(u.end(), st, st + 4);
    }
    u.insert(u.end(), spare, 0x55);
    int32_store(u.data() + 1, (uint32_t)(u.size() - 9));
    int32_store(u.data() + 5, 64);
    EXPECT_FALSE(rans_uncompress_O1(u.data(), u.size(), 64, &out));
  }
}

TEST(Rans, Order1ZeroFrequencyMeansTheWholeContext) {
  // Context 0 holds only 'A' with the stored frequency 0 (= 4096): every
  // state decodes 'A' in context 0, and 'A' in context 'A' (also 4096).
  ByteBuffer s = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  s.insert(s.end(), {0, 'A', 0, 0});  // context 0 (the first byte), 'A' -> 0, end of table
  s.insert(s.end(), {'A', 'A', 0, 0});  // context 'A'
  s.push_back(0);                       // end of contexts
  for (int k = 0; k < 4; ++k) {
    uint8_t st[4];
    int32_store(st, 1u << 23);
    s.insert(s.end(), st, st + 4);
  }
  int32_store(s.data() + 1, (uint32_t)(s.size() - 9));
  int32_store(s.data() + 5, 8);
  ByteBuffer out;
  ASSERT_TRUE(rans_uncompress_O1(s.data(), s.size(), 8, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "AAAAAAAA");
}

}  // namespace
