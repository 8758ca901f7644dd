/*
 * Reads an option value as a bounded decimal int and words the message for a value outside its
 * range.
 */
#include "base/parse_range.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "base/parse_number.h"

int parse_int_range(const char* text, const int& min, const int& max, int* out) {
  int64_t v = 0;
  const int rc = parse_integer(text, 10, min, max, &v);
  // The cast cannot lose bits, since v is already clamped to int bounds: with max 100,
  // "99999999999" stores 100 and returns ERANGE.
  if (rc != EINVAL) *out = static_cast<int>(v);
  return rc;
}

template <>
std::string range_error_text<int>(const int& min, int max) {
  char buf[96];
  if (max == INT_MAX && min != -INT_MAX)
    std::snprintf(buf, sizeof buf, "not an integer >= %d", min);
  else if (max != INT_MAX && min == -INT_MAX)
    std::snprintf(buf, sizeof buf, "not an integer <= %d", max);
  else
    std::snprintf(buf, sizeof buf, "out of range [%d, %d]", min, max);
  return buf;
}

template <>
std::string range_error_text<double>(const double& min, double max) {
  if (max == DBL_MAX) return "not a double >= 0.000000";
  // %f of DBL_MAX-sized bounds runs to 300 digits.
  char buf[800];
  // Two bounds of at most 317 characters each and the 17 around them fit the buffer.
  std::snprintf(buf, sizeof buf, "out of range [%f, %f]", min, max);
  return buf;
}
