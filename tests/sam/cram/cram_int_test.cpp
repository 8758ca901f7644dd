/*
 * Checks the ITF8, LTF8 and fixed 32-bit integer codings of CRAM. One table of boundary values
 * drives both round-trip tests, which encode into a buffer, parse it, and then read the same bytes
 * again through an in-memory handle. Input that ends too early has to give -1 on either path.
 */
#include "sam/cram/cram_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/memory_handle.h"

namespace {

// 0x7F fills the 7 bits of the one-byte form, so 0x80 needs two bytes in both codings. Negative
// values differ: -1 takes 5 bytes in ITF8 but 9 in LTF8, where the sign reaches up to bit 63.
struct IntCase {
  int64_t value;
  int itf8_len;  // 0: not a 32-bit value
  int ltf8_len;
};

// Every length boundary of both forms, and negative values.
const IntCase kCases[] = {
    {0, 1, 1},
    {0x7F, 1, 1},
    {0x80, 2, 2},
    {0x3FFF, 2, 2},
    {0x4000, 3, 3},
    {0x1FFFFF, 3, 3},
    {0x200000, 4, 4},
    {0xFFFFFFF, 4, 4},
    {0x10000000, 5, 5},
    {0x7FFFFFFF, 5, 5},
    {-1, 5, 9},
    {INT32_MIN, 5, 9},
    {(int64_t)1 << 35, 0, 6},
    {((int64_t)1 << 35) - 1, 0, 5},
    {((int64_t)1 << 42) - 1, 0, 6},
    {((int64_t)1 << 49) - 1, 0, 7},
    {((int64_t)1 << 49), 0, 8},
    {((int64_t)1 << 56) - 1, 0, 8},
    {((int64_t)1 << 56), 0, 9},
    {INT64_MAX, 0, 9},
    {INT64_MIN, 0, 9},
};

TEST(CramInt, Itf8RoundTripsAtEveryLengthBoundary) {
  for (const IntCase& c : kCases) {
    if (!c.itf8_len) continue;
    SCOPED_TRACE(c.value);
    uint8_t buf[5];
    int32_t v = (int32_t)c.value;
    ASSERT_EQ(itf8_size(v), c.itf8_len);
    ASSERT_EQ(itf8_encode(buf, v), c.itf8_len);
    int32_t back = 0;
    EXPECT_EQ(itf8_parse(buf, buf + c.itf8_len, &back), c.itf8_len);
    EXPECT_EQ(back, v);
    // One byte short is reported, never read past.
    for (int cut = 0; cut < c.itf8_len; ++cut) EXPECT_EQ(itf8_parse(buf, buf + cut, &back), -1);

    MemoryIOHandle io(buf, c.itf8_len);
    EXPECT_EQ(itf8_read(&io, &back), c.itf8_len);
    EXPECT_EQ(back, v);
    // For a one-byte value this handle is empty, so having no input at all must fail too.
    MemoryIOHandle short_io(buf, c.itf8_len - 1);
    EXPECT_EQ(itf8_read(&short_io, &back), -1);
  }
}

TEST(CramInt, Ltf8RoundTripsAtEveryLengthBoundary) {
  for (const IntCase& c : kCases) {
    SCOPED_TRACE(c.value);
    uint8_t buf[9];
    ASSERT_EQ(ltf8_size(c.value), c.ltf8_len);
    ASSERT_EQ(ltf8_encode(buf, c.value), c.ltf8_len);
    int64_t back = 0;
    EXPECT_EQ(ltf8_parse(buf, buf + c.ltf8_len, &back), c.ltf8_len);
    EXPECT_EQ(back, c.value);
    for (int cut = 0; cut < c.ltf8_len; ++cut) EXPECT_EQ(ltf8_parse(buf, buf + cut, &back), -1);

    MemoryIOHandle io(buf, c.ltf8_len);
    EXPECT_EQ(ltf8_read(&io, &back), c.ltf8_len);
    EXPECT_EQ(back, c.value);
    MemoryIOHandle short_io(buf, c.ltf8_len - 1);
    EXPECT_EQ(ltf8_read(&short_io, &back), -1);
  }
}

TEST(CramInt, KnownItf8Bytes) {
  // The 5-byte form keeps only the low 4 bits of its last byte.
  const uint8_t five[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  int32_t v;
  // The value is put together from 4 + 8 + 8 + 8 + 4 bits, 32 in total.
  ASSERT_EQ(itf8_parse(five, five + 5, &v), 5);
  EXPECT_EQ(v, -1);
  // The leading bits 10 announce two bytes; the remaining six bits, 0x12, go above 0x34 and give
  // 0x1234.
  const uint8_t two[] = {0x80 | 0x12, 0x34};
  ASSERT_EQ(itf8_parse(two, two + 2, &v), 2);
  EXPECT_EQ(v, 0x1234);
}

TEST(CramInt, Int32ReadsLittleEndianAndReportsShortValues) {
  const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
  MemoryIOHandle io(bytes, 4);
  int32_t v;
  ASSERT_EQ(int32_read(&io, &v), 4);
  EXPECT_EQ(v, 0x12345678);
  MemoryIOHandle short_io(bytes, 3);
  EXPECT_EQ(int32_read(&short_io, &v), -1);
}

}  // namespace
