/*
 * Checks a bounded integer parser and the wording of the messages that describe its bounds. Each
 * table row is parsed into a fresh output of 7, so the same comparison shows a stored value, a
 * clamped one or an untouched one. Malformed text gives EINVAL and writes nothing, while a number
 * outside the bounds gives ERANGE and stores the nearer bound. The message helper is called on its
 * own with literal bounds and needs no parse before it.
 */
#include "base/parse_range.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <string>

namespace {

TEST(ParseIntRange, ReadsTheWholeTextAsADecimalAndClampsToTheBounds) {
  struct Case {
    const char* text;
    int min, max;
    int rc;
    int value;  // 7 = left unchanged
  };
  // 2147483648 is INT_MAX + 1: it has to clamp to INT_MAX, not wrap round to INT_MIN.
  const Case cases[] = {
      {"12", 1, 100, 0, 12},
      {"-3", INT_MIN, INT_MAX, 0, -3},
      {"010", INT_MIN, INT_MAX, 0, 10},  // decimal, never octal
      // Text that only starts with a number is no number: each of these
      // once ran as the number it starts with.
      {"12abc", 1, 100, EINVAL, 7},
      {"5x", 1, 100, EINVAL, 7},
      {" 5", 1, 100, EINVAL, 7},
      {"5 ", 1, 100, EINVAL, 7},
      {"1.5", 1, 100, EINVAL, 7},
      {"0x10", INT_MIN, INT_MAX, EINVAL, 7},
      {"+5", 1, 100, EINVAL, 7},
      {"abc", 1, 100, EINVAL, 7},
      {"", 1, 100, EINVAL, 7},
      {"-5", 1, INT_MAX, ERANGE, 1},
      {"101", 1, 100, ERANGE, 100},
      {"2147483648", INT_MIN, INT_MAX, ERANGE, INT_MAX},
      {"99999999999", INT_MIN, INT_MAX, ERANGE, INT_MAX},
      {"-99999999999", INT_MIN, INT_MAX, ERANGE, INT_MIN},
      {"99999999999999999999", 1, INT_MAX, ERANGE, INT_MAX},  // beyond 64 bits
      {"-99999999999999999999", 1, INT_MAX, ERANGE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int out = 7;
    EXPECT_EQ(parse_int_range(c.text, c.min, c.max, &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
}

TEST(RangeErrorText, NamesTheOpenSideOrBothBounds) {
  EXPECT_EQ(range_error_text<int>(1, INT_MAX), "not an integer >= 1");
  EXPECT_EQ(range_error_text<int>(-INT_MAX, 10), "not an integer <= 10");
  EXPECT_EQ(range_error_text<int>(0, 100), "out of range [0, 100]");
  // Only -INT_MAX counts as an open lower bound.
  EXPECT_EQ(range_error_text<int>(INT_MIN, 10), "out of range [-2147483648, 10]");
  // With both sides open neither one-sided wording fits, so the text falls back to the full
  // interval.
  EXPECT_EQ(range_error_text<int>(-INT_MAX, INT_MAX), "out of range [-2147483647, 2147483647]");
  EXPECT_EQ(range_error_text<double>(0, 100), "out of range [0.000000, 100.000000]");
  // For doubles DBL_MAX marks the open upper side, as INT_MAX does for integers.
  EXPECT_EQ(range_error_text<double>(0, DBL_MAX), "not a double >= 0.000000");
}

}  // namespace
