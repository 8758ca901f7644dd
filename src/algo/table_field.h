#pragma once
// Numbers in the tables one algo writes and another reads back
// (contamination, segments, orientation priors, a caller's statistics): a
// field that is not a whole number within its range ends the run with one
// line naming the file, the line number and the field, so that a damaged
// table never turns into a default, a prefix of its text or a value no
// model can use.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Throws InvalidArgument "OWNER: PATH line LINE: WHAT".
[[noreturn]] void table_field_error(const std::string& owner, const std::string& path, size_t line,
                                    const std::string& what);

// A finite number within [min, max]; otherwise "FIELD 'TEXT' is not a
// number from MIN to MAX", or "... of at least MIN" when max is DBL_MAX.
double table_field_real(const std::string& owner, const std::string& path, size_t line, const char* field,
                        const std::string& text, double min, double max);

// A base-10 integer within [min, max]; otherwise "FIELD 'TEXT' is not an
// integer from MIN to MAX".
int64_t table_field_integer(const std::string& owner, const std::string& path, size_t line, const char* field,
                            const std::string& text, int64_t min, int64_t max);

// What a table written for another sample says, to end the message that
// it is: "Line LINE names sample 'FOUND', not the tumor sample 'WANT'".
std::string table_sample_mismatch(const std::string& found, const std::string& want, size_t line);

// Calls `take(number, line)` for every line of `in`, however long, numbered
// from 1, its newline removed; an exception from `take` leaves nothing
// allocated. Returns false when the stream reports a read error.
bool read_table_lines(FILE* in, const std::function<void(size_t, const std::string&)>& take);
