#include "base/parse_number.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <strings.h>

int parse_bool(const char* text, bool* out) {
  if (strcasecmp(text, "true") == 0) {
    *out = true;
    return 0;
  }
  if (strcasecmp(text, "false") == 0) {
    *out = false;
    return 0;
  }
  return EINVAL;
}

namespace {

double clamp(double v, const double* min, const double* max) {
  if (min && v < *min) return *min;
  if (max && v > *max) return *max;
  return v;
}

}  // namespace

int parse_double_clamped(const char* text, const double* min, const double* max, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  const int err = errno;
  *out = v;
  if ((v == HUGE_VAL && err == ERANGE) || (err != 0 && v == 0.0)) {
    *out = clamp(v, min, max);
    return ERANGE;
  }
  if (end == text) return EINVAL;
  if ((min && v < *min) || (max && v > *max)) {
    *out = clamp(v, min, max);
    return ERANGE;
  }
  return 0;
}

int parse_double(const char* text, double* out) {
  const double min = -1.7976931348623157e308, max = 1.7976931348623157e308;
  return parse_double_clamped(text, &min, &max, out);
}

int parse_bounded_uint(const char* text, const unsigned* min, const unsigned* max, unsigned* out) {
  const unsigned long long hi = max ? *max : UINT_MAX;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno == ERANGE) {
    *out = static_cast<unsigned>(hi);
    return ERANGE;
  }
  if (end == text) return EINVAL;
  if (min && v < *min) {
    *out = *min;
    return ERANGE;
  }
  if (v > hi) {
    *out = static_cast<unsigned>(hi);
    return ERANGE;
  }
  *out = static_cast<unsigned>(v);
  return 0;
}
