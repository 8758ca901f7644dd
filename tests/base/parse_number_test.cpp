#include "base/parse_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(ParseBool, AnyLetterCaseElseEinval) {
  struct Case {
    const char* text;
    int rc;
    bool value;
  };
  const Case cases[] = {{"true", 0, true},   {"TRUE", 0, true},       {"False", 0, false}, {"fAlSe", 0, false},
                        {"1", EINVAL, true}, {"", EINVAL, true},      {"yes", EINVAL, true},
                        {"true ", EINVAL, true}, {"truex", EINVAL, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool out = true;
    EXPECT_EQ(parse_bool(c.text, &out), c.rc);
    EXPECT_EQ(out, c.value);  // unchanged on failure
  }
}

TEST(ParseDouble, ClampingAndErrors) {
  const double lo = 0.0, hi = 1.0;
  struct Case {
    const char* text;
    int rc;
    double value;
  };
  const Case cases[] = {
      {"0.25", 0, 0.25},
      {"  0.5xyz", EINVAL, 42},    // blanks and trailing text are not a number
      {"0.5 ", EINVAL, 42},
      {"2.5abc", EINVAL, 42},
      {"2.5", ERANGE, 1.0},        // above max
      {"-3", ERANGE, 0.0},         // below min
      {"abc", EINVAL, 42},         // output unchanged
      {"", EINVAL, 42},
      {"nan", EINVAL, 42},         // NaN is no number, inside no bounds
      {"-NaN", EINVAL, 42},
      {"1e-400", ERANGE, 0.0},     // underflow reports although 0 is inside
      {"1e400", ERANGE, 1.0},      // overflow to +inf
      {"-1e400", ERANGE, 0.0},     // -inf clamps to min
      {"0x1p-2", 0, 0.25},         // hexadecimal form
      {"inf", ERANGE, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double out = 42;
    EXPECT_EQ(parse_double_clamped(c.text, &lo, &hi, &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
}

TEST(ParseDouble, UnboundedVariantClampsInfinityToLargestFinite) {
  double out = 0;
  EXPECT_EQ(parse_double("-7.5e3", &out), 0);
  EXPECT_EQ(out, -7500.0);
  EXPECT_EQ(parse_double("infinity", &out), ERANGE);
  EXPECT_EQ(out, std::numeric_limits<double>::max());
  EXPECT_EQ(parse_double("-INF", &out), ERANGE);
  EXPECT_EQ(out, -std::numeric_limits<double>::max());
  EXPECT_EQ(parse_double("x", &out), EINVAL);
}

TEST(ParseUint, BasesBoundsAndOverflow) {
  const unsigned lo = 2, hi = 100;
  struct Case {
    const char* text;
    int rc;
    unsigned value;
  };
  const Case cases[] = {
      {"0x10", 0, 16},   {"010", 0, 8},         {"42 trailing", EINVAL, 7}, {"", EINVAL, 7},
      {"zz", EINVAL, 7}, {"-1", ERANGE, 2},     // a sign is no way past the bounds
      {"1", ERANGE, 2},  {"101", ERANGE, 100},  {"99999999999999999999999", ERANGE, 100},
      {"-99999999999999999999999", ERANGE, 2},  {"4e1", EINVAL, 7},         {" 42", EINVAL, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned out = 7;
    EXPECT_EQ(parse_bounded_uint(c.text, &lo, &hi, &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
  // without a max, values past 32 bits clamp instead of wrapping
  unsigned out = 0;
  EXPECT_EQ(parse_bounded_uint("4294967296", nullptr, nullptr, &out), ERANGE);
  EXPECT_EQ(out, 4294967295u);
}

// The one integer parser behind every option value, filter option and
// interval field: the whole text or nothing.
TEST(ParseInteger, WholeTextWithinBoundsElseRefused) {
  struct Case {
    const char* text;
    int base;
    int rc;
    int64_t value;  // 7 when the output stays unchanged
  };
  const Case cases[] = {
      {"8", 10, 0, 8},
      {"-5", 10, 0, -5},
      {"0", 10, 0, 0},
      {"-0", 10, 0, 0},
      {"010", 10, 0, 10},  // base 10 has no octal form
      {"010", 0, 0, 8},
      {"0x1F", 0, 0, 31},
      {"-0x10", 0, 0, -16},
      {"0x", 0, EINVAL, 7},
      {"08", 0, EINVAL, 7},  // not an octal digit
      {"0x10", 10, EINVAL, 7},
      {"8x", 10, EINVAL, 7},
      {"20abc", 10, EINVAL, 7},
      {"1e3", 10, EINVAL, 7},
      {"1.0", 10, EINVAL, 7},
      {" 8", 10, EINVAL, 7},
      {"8 ", 10, EINVAL, 7},
      {"+8", 10, EINVAL, 7},
      {"--8", 10, EINVAL, 7},
      {"-", 10, EINVAL, 7},
      {"", 10, EINVAL, 7},
      {"abc", 10, EINVAL, 7},
      {"1001", 10, ERANGE, 1000},  // above max: clamped
      {"-21", 10, ERANGE, -20},    // below min
      {"4294967297", 10, ERANGE, 1000},
      {"99999999999999999999", 10, ERANGE, 1000},  // beyond 64 bits
      {"-99999999999999999999", 10, ERANGE, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    int64_t out = 7;
    EXPECT_EQ(parse_integer(c.text, c.base, -20, 1000, &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
  // A negative number for an unsigned field is below its bounds, never a
  // large value.
  int64_t out = 0;
  EXPECT_EQ(parse_integer("-1", 10, 0, UINT32_MAX, &out), ERANGE);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(parse_integer("-9223372036854775808", 10, INT64_MIN, INT64_MAX, &out), 0);
  EXPECT_EQ(out, INT64_MIN);
  EXPECT_EQ(parse_integer("9223372036854775808", 10, INT64_MIN, INT64_MAX, &out), ERANGE);
  EXPECT_EQ(out, INT64_MAX);
}

TEST(ParseReal, FiniteWholeTextWithinBoundsElseRefused) {
  struct Case {
    const char* text;
    int rc;
    double value;  // 7 when the output stays unchanged
  };
  const Case cases[] = {
      {"0.5", 0, 0.5},      {"1", 0, 1.0},          {"5e-1", 0, 0.5},     {"-0", 0, 0.0},
      {"nan", EINVAL, 7},   {"NAN", EINVAL, 7},     {"inf", ERANGE, 1},   {"-infinity", ERANGE, 0},
      {"1e999", ERANGE, 1}, {"0.5x", EINVAL, 7},    {" 0.5", EINVAL, 7},  {"0.5\n", EINVAL, 7},
      {"", EINVAL, 7},      {"1.5", ERANGE, 1},     {"-0.1", ERANGE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double out = 7;
    EXPECT_EQ(parse_real(c.text, 0.0, 1.0, &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
}

}  // namespace
