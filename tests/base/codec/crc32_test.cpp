/*
 * Checks the CRC-32 implementations against a slow bitwise loop, which supplies the expected value
 * for random data. The same loop then judges the stream interface, which takes its input in
 * pieces, and a separate test covers how an implementation is chosen by name. Random data comes
 * from fixed seeds, so a failure repeats.
 */
#include "base/codec/crc32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Bit-at-a-time reference, independent of both implementations.
unsigned crc32_bitwise(unsigned crc, const unsigned char* p, size_t len) {
  // Inverting on entry undoes the inversion on return, so a finished checksum can be passed back
  // in to continue over the next bytes.
  crc = ~crc;
  for (size_t i = 0; i < len; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the constant is
    // mixed in only for a set bit, without a branch.
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

struct Impl {
  const char* name;
  Crc32Fn fn;
};
const Impl kImpls[] = {{"zlib", crc32_zlib}, {"folding", crc32_folding}, {"compute", crc32_compute}};

TEST(Crc32, CheckValueWithEveryImplementation) {
  for (const Impl& impl : kImpls) {
    SCOPED_TRACE(impl.name);
    EXPECT_EQ(impl.fn(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(impl.fn(0, "", 0), 0u);
  }
}

TEST(Crc32, FoldingMatchesReferenceAtEveryLengthAndOffset) {
  auto data = random_bytes(4096 + 64, 7);
  // lengths around the 16- and 64-byte steps of the kernel, and misaligned starts
  for (size_t off : {0, 1, 3, 15}) {
    for (size_t len = 0; len <= 300; ++len) {
      SCOPED_TRACE(testing::Message() << "off " << off << " len " << len);
      unsigned want = crc32_bitwise(0, data.data() + off, len);
      ASSERT_EQ(crc32_folding(0, data.data() + off, len), want);
      ASSERT_EQ(crc32_zlib(0, data.data() + off, len), want);
    }
  }
  EXPECT_EQ(crc32_folding(0, data.data() + 1, 4096), crc32_bitwise(0, data.data() + 1, 4096));
}

TEST(Crc32, WideFoldingMatchesReferenceAroundItsSteps) {
  // The 512-bit form takes 256 bytes a round, then 64, then 16: lengths on
  // and beside each step, from every kind of start. On a processor without
  // it the narrow kernel answers, which must agree all the same.
  auto data = random_bytes(70000, 13);
  for (size_t off : {0, 1, 17, 63}) {
    // 447 is 256 + 2 * 64 + 3 * 16 + 15, so it passes through each step and leaves the longest
    // tail.
    for (size_t len : {256, 257, 271, 272, 319, 320, 447, 448, 511, 512, 513, 575, 576, 767, 768, 1023, 1024,
                       1040, 1100, 65280, 65536}) {
      SCOPED_TRACE(testing::Message() << "off " << off << " len " << len);
      ASSERT_EQ(crc32_folding(0, data.data() + off, len), crc32_bitwise(0, data.data() + off, len));
    }
  }
  // The test passes with either kernel, so the report records whether the wide one was available.
  RecordProperty("wide", crc32_wide_supported() ? "yes" : "no");
}

TEST(Crc32, ChainedChecksumsEqualOnePass) {
  auto data = random_bytes(1000, 11);
  unsigned whole = crc32_bitwise(0, data.data(), data.size());
  for (const Impl& impl : kImpls) {
    SCOPED_TRACE(impl.name);
    // 333 is no multiple of 16, so the first call ends on a partial block and the second starts
    // misaligned to it.
    unsigned crc = impl.fn(0, data.data(), 333);
    crc = impl.fn(crc, data.data() + 333, 667);
    EXPECT_EQ(crc, whole);
  }
}

TEST(Crc32, EnvironmentValueSelectsImplementation) {
  EXPECT_EQ(crc32_choose("intel"), &crc32_folding);
  // The name has to match exactly: other case, a trailing blank, an empty value or an unset
  // variable all select zlib.
  for (const char* other : {(const char*)nullptr, "", "INTEL", "intel ", "zlib"}) {
    SCOPED_TRACE(other ? other : "(unset)");
    EXPECT_EQ(crc32_choose(other), &crc32_zlib);
  }
}

TEST(Crc32Stream, OddChunksEqualOnePass) {
  auto data = random_bytes(5000, 3);
  // The pieces fall short of, meet and cross multiples of 64: {63, 1, 64} completes a block with a
  // single byte, and {0, 128} starts with an empty piece.
  const std::vector<std::vector<size_t>> plans = {
      {1, 63, 64}, {64, 64}, {63, 1, 64}, {0, 128}, {7, 200, 3, 64, 65, 1, 129}, {128}, {5, 5, 5}, {1000, 4000}};
  for (const auto& plan : plans) {
    size_t total = 0;
    Crc32Stream s;
    crc32_stream_init(&s);
    for (size_t n : plan) {
      crc32_stream_update(&s, data.data() + total, n);
      total += n;
    }
    SCOPED_TRACE(testing::Message() << "total " << total);
    // Starts at a nonzero value so that the check below shows final really stored its result.
    unsigned out = 1;
    EXPECT_EQ(crc32_stream_final(&out, &s), crc32_bitwise(0, data.data(), total));
    EXPECT_EQ(out, crc32_bitwise(0, data.data(), total));
    EXPECT_EQ(s.count, 0);
  }
}

// An empty block's data may be a null pointer; it adds nothing, at any fill
// of the stream's buffer.
TEST(Crc32Stream, EmptyPiecesWithoutStorageAddNothing) {
  auto data = random_bytes(200, 5);
  for (size_t before : {size_t{0}, size_t{10}, size_t{64}, size_t{130}}) {
    SCOPED_TRACE(before);
    Crc32Stream s;
    crc32_stream_init(&s);
    crc32_stream_update(&s, data.data(), before);
    crc32_stream_update(&s, nullptr, 0);
    // Real bytes after the empty piece would give a wrong checksum if it had disturbed the fill.
    crc32_stream_update(&s, data.data() + before, 7);
    EXPECT_EQ(crc32_stream_final(nullptr, &s), crc32_bitwise(0, data.data(), before + 7));
  }
}

TEST(Crc32Stream, EmptyStreamIsZero) {
  Crc32Stream s;
  crc32_stream_init(&s);
  EXPECT_EQ(crc32_stream_final(nullptr, &s), 0u);
}

}  // namespace
