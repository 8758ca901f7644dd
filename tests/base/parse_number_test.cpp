#include "base/parse_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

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
      {"  0.5xyz", 0, 0.5},        // blanks skipped, trailing text ignored
      {"2.5abc", ERANGE, 1.0},     // above max
      {"-3", ERANGE, 0.0},         // below min
      {"abc", EINVAL, 0.0},        // nothing converted, output holds 0
      {"", EINVAL, 0.0},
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
  double out = 0;
  EXPECT_EQ(parse_double_clamped("nan", &lo, &hi, &out), 0);  // NaN is neither below nor above
  EXPECT_TRUE(std::isnan(out));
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
      {"0x10", 0, 16},   {"010", 0, 8},        {"42 trailing", 0, 42}, {"", EINVAL, 7},
      {"zz", EINVAL, 7}, {"-1", ERANGE, 100},  // -1 is 2^64-1: above every max
      {"1", ERANGE, 2},  {"101", ERANGE, 100}, {"99999999999999999999999", ERANGE, 100},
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

}  // namespace
