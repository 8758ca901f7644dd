#pragma once
// Bounded numeric option values of the algos whose messages name the range
// ("<algo>: <option> val <arg> is <text>"). The value is read by the
// whole-text rules of parse_number.h: a decimal integer and nothing else,
// so "12abc", " 12", "1.5" and "0x10" are refused rather than run as a
// number the text merely starts with.
#include <string>

// 0 success; EINVAL (22) the text is not a decimal integer, `out`
// unchanged; ERANGE (34) the number lies outside [min, max] or beyond 64
// bits, `out` clamped to the nearer bound.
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
