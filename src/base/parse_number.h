#pragma once
// Parsers of option values. Results: 0 success, EINVAL (22) nothing could be
// read, ERANGE (34) out of range with the output clamped. Callers print their
// own messages for non-zero results. A null bound means no bound.

// "true" or "false" in any letter case; otherwise EINVAL, output unchanged.
int parse_bool(const char* text, bool* out);

// strtod, then clamping to [min, max]; text after the number is ignored.
// Overflow to +inf and underflow to 0 give ERANGE even inside the bounds.
int parse_double_clamped(const char* text, const double* min, const double* max, double* out);
// Bounded by the largest finite doubles, so infinity gives ERANGE.
int parse_double(const char* text, double* out);

// strtoul in base 0 (decimal, 0x hexadecimal, 0 octal), then clamping; the
// comparison is on 64 bits, so "-1" is above every max.
int parse_bounded_uint(const char* text, const unsigned* min, const unsigned* max, unsigned* out);
