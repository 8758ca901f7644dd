#pragma once
// Bounded numeric option values of the algos that keep the classic option
// rules: an integer is read by strtol in base 0 and text after it is
// ignored ("12abc" is 12), unlike the whole-text parsers of parse_number.h.
// The range texts end the message "<algo>: <option> val <arg> is <text>".
#include <string>

// 0 success; EINVAL (22) no number could be read, `out` unchanged; ERANGE
// (34) the number lies outside [min, max] or beyond a long, `out` clamped to
// the nearer bound.
int parse_int_range(const char* text, const int& min, const int& max, int* out);

template <typename T>
std::string range_error_text(const T& min, T max);

// "not an integer >= min" when only max is open (INT_MAX), "not an integer
// <= max" when only min is open (-INT_MAX), else "out of range [min, max]".
template <>
std::string range_error_text<int>(const int& min, int max);

// "not a double >= 0.000000" when max is open (DBL_MAX; every such range
// starts at 0), else "out of range [min, max]" with both printed by %f.
template <>
std::string range_error_text<double>(const double& min, double max);
