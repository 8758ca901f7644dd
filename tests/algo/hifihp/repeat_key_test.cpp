/*
 * Checks that a repeat unit and its copy count pack into one 32-bit key, that both read back
 * unchanged, and that input which does not fit gives no key.
 */
#include "algo/hifihp/repeat_key.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(RepeatKey, PacksCountLengthAndBases) {
  struct Case {
    const char* unit;
    uint32_t count;
    uint32_t key;
  };
  // The count takes bits 0-7, the length bits 8-11, then two bits per base with the first base
  // lowest. AC x10 is 0x0A, length 2, then A=0 and C=1 shifted by two, which makes 4: 0x420A.
  const Case cases[] = {
      {"AC", 10, 0x420A}, {"T", 10, 0x310A}, {"A", 4, 0x104}, {"GT", 255, 0xE2FF}, {"ACGTACGTAC", 7, 0x4E4E4A07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    std::optional<uint32_t> key = repeatKey(c.unit, c.count);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, c.key);
    EXPECT_EQ(repeat_key_unit(*key), c.unit);
    EXPECT_EQ(repeat_key_count(*key), c.count);
  }
}

TEST(RepeatKey, NoKeyForWhatItCannotHold) {
  EXPECT_FALSE(repeatKey("AN", 5));
  EXPECT_FALSE(repeatKey("", 5));
  EXPECT_FALSE(repeatKey("ACGTACGTACG", 5));  // eleven bases
  EXPECT_FALSE(repeatKey("A", 256));
}

TEST(RepeatKey, KeysOrderAsUnsignedIntegers) {
  // The keys are 0x10C, 0x1204, 0x310A and 0x420A: the last base weighs most, so CA sorts before
  // AC.
  std::map<uint32_t, std::string> order;
  for (const auto& [unit, count] : std::map<std::string, uint32_t>{{"T", 10}, {"AC", 10}, {"A", 12}, {"CA", 4}})
    order[*repeatKey(unit, count)] = unit + std::to_string(count);
  std::string seen;
  for (const auto& kv : order) seen += kv.second + " ";
  // The bases sit in the high bits, the length above the count.
  EXPECT_EQ(seen, "A12 CA4 T10 AC10 ");
}

}  // namespace
