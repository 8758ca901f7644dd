#include "base/parse_range.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

int clamp_long(long v, int min, int max) {
  if (v < min) return min;
  if (v > max) return max;
  return static_cast<int>(v);
}

}  // namespace

int parse_int_range(const char* text, const int& min, const int& max, int* out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if ((errno == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (errno != 0 && v == 0)) {
    *out = clamp_long(v, min, max);
    return ERANGE;
  }
  if (end == text) return EINVAL;
  *out = clamp_long(v, min, max);
  return v < min || v > max ? ERANGE : 0;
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
  std::snprintf(buf, sizeof buf, "out of range [%f, %f]", min, max);
  return buf;
}
