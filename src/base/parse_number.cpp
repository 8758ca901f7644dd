#include "base/parse_number.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// The value of a whole-text integer: 0, EINVAL, or ERANGE with `v` at the
// 64-bit limit of its sign when it does not fit.
int read_integer(const char* text, int base, int64_t& v) {
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (base == 0) {
    base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    } else if (p[0] == '0' && p[1] != '\0') {
      base = 8;
      ++p;
    }
  }
  const char* end = p + std::strlen(p);
  // from_chars takes no sign, blank or prefix into an unsigned value, so
  // anything but digits of the base stops it before the end.
  uint64_t magnitude = 0;
  const auto [stop, ec] = std::from_chars(p, end, magnitude, base);
  if (stop == p || stop != end) return EINVAL;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    v = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return ERANGE;
  }
  v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return 0;
}

// The value of a whole-text real number: 0, EINVAL, or ERANGE with `v` as
// strtod gave it (an infinity, or the underflowed value).
int read_real(const char* text, double& v) {
  // strtod would skip leading blanks and read "nan".
  if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return EINVAL;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(text, &end);
  if (end == text || *end != '\0' || std::isnan(v)) return EINVAL;
  if (std::isinf(v) || errno == ERANGE) return ERANGE;
  return 0;
}

template <typename T>
int bound(int rc, T v, T min, T max, T* out) {
  if (rc == EINVAL) return EINVAL;
  if (v < min) {
    *out = min;
    return ERANGE;
  }
  if (v > max) {
    *out = max;
    return ERANGE;
  }
  *out = v;
  return rc;
}

}  // namespace

int parse_integer(const char* text, int base, int64_t min, int64_t max, int64_t* out) {
  int64_t v = 0;
  const int rc = read_integer(text, base, v);
  return bound(rc, v, min, max, out);
}

int parse_real(const char* text, double min, double max, double* out) {
  double v = 0;
  const int rc = read_real(text, v);
  return bound(rc, v, min, max, out);
}

int parse_real_text(const char* text, double* out) {
  if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return EINVAL;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return EINVAL;
  *out = v;
  return 0;
}

int parse_double_clamped(const char* text, const double* min, const double* max, double* out) {
  constexpr double kMax = std::numeric_limits<double>::max();
  return parse_real(text, min ? *min : -kMax, max ? *max : kMax, out);
}

int parse_double(const char* text, double* out) { return parse_double_clamped(text, nullptr, nullptr, out); }

int parse_bounded_uint(const char* text, const unsigned* min, const unsigned* max, unsigned* out) {
  int64_t v = 0;
  const int rc = parse_integer(text, 0, min ? *min : 0, max ? *max : UINT_MAX, &v);
  if (rc != EINVAL) *out = static_cast<unsigned>(v);
  return rc;
}
