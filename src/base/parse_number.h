#pragma once
// Parsers of option values, filter options and number fields of input
// files: the one place where text becomes a number, so that every value is
// read by the same rules. The whole text is the number: blanks around it,
// text after it, NaN and "-1" taken as a huge unsigned value are refused.
// Results: 0 success, EINVAL (22) the text is not such a number, output
// unchanged; ERANGE (34) a number outside the bounds, output clamped to the
// nearer bound. Callers print their own messages for non-zero results. A
// null bound means no bound.
#include <cstdint>

// "true" or "false" in any letter case; otherwise EINVAL, output unchanged.
int parse_bool(const char* text, bool* out);

// An integer: an optional '-', then digits in base 10, or with base 0 in
// the forms C knows (0x or 0X hexadecimal, a leading 0 octal). A value
// beyond 64 bits is out of range.
int parse_integer(const char* text, int base, int64_t min, int64_t max, int64_t* out);

// A finite number as strtod writes it (decimal or hexadecimal, with an
// optional exponent). NaN is not a number; an infinity, an overflow to one
// and an underflow to 0 are out of range even inside the bounds.
int parse_real(const char* text, double min, double max, double* out);

// A whole-text number as strtod reads it, infinities and NaN included: the
// values that programs print for doubles that are not finite. 0 or EINVAL.
int parse_real_text(const char* text, double* out);

// parse_real with optional bounds.
int parse_double_clamped(const char* text, const double* min, const double* max, double* out);
// Bounded by the largest finite doubles, so infinity gives ERANGE.
int parse_double(const char* text, double* out);

// parse_integer in base 0 within [min, max], by default [0, UINT_MAX]; a
// negative number is below every bound.
int parse_bounded_uint(const char* text, const unsigned* min, const unsigned* max, unsigned* out);
