/*
 * Parses and range-checks table fields and reads whole tables line by line. The numeric readers
 * hand their text to the base parsers, and any refusal goes through table_field_error, which
 * throws, so a returned value has passed its bounds. read_table_lines supplies the line numbers
 * those messages carry and leaves opening and closing the stream to its caller.
 */
#include "algo/table_field.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "base/exception.h"
#include "base/parse_number.h"

void table_field_error(const std::string& owner, const std::string& path, size_t line, const std::string& what) {
  throw InvalidArgument(owner + ": " + path + " line " + std::to_string(line) + ": " + what);
}

double table_field_real(const std::string& owner, const std::string& path, size_t line, const char* field,
                        const std::string& text, double min, double max) {
  double v = 0;
  // A nonzero result is a refusal; since table_field_error does not return, the code after this
  // block runs only with a parsed value.
  if (parse_real(text.c_str(), min, max, &v) != 0) {
    char range[96];
    // The largest double as a bound means none: "from 0 to 1.79769e+308"
    // would say nothing a reader can use.
    if (max == DBL_MAX) std::snprintf(range, sizeof range, " is not a number of at least %g", min);
    else std::snprintf(range, sizeof range, " is not a number from %g to %g", min, max);
    table_field_error(owner, path, line, std::string(field) + " '" + text + "'" + range);
  }
  return v;
}

int64_t table_field_integer(const std::string& owner, const std::string& path, size_t line, const char* field,
                            const std::string& text, int64_t min, int64_t max) {
  int64_t v = 0;
  if (parse_integer(text.c_str(), 10, min, max, &v) != 0)
    table_field_error(owner, path, line,
                      std::string(field) + " '" + text + "' is not an integer from " + std::to_string(min) + " to " +
                          std::to_string(max));
  return v;
}

std::string table_sample_mismatch(const std::string& found, const std::string& want, size_t line) {
  return "Line " + std::to_string(line) + " names sample '" + found + "', not the tumor sample '" + want + "'";
}

bool read_table_lines(FILE* in, const std::function<void(size_t, const std::string&)>& take) {
  char* buf = nullptr;
  size_t cap = 0;
  // Holds a reference to the pointer, not a copy, because getline may move the buffer as it grows;
  // the destructor then frees the current one, also when take throws.
  struct FreeBuffer {
    char*& p;
    ~FreeBuffer() { std::free(p); }
  } freeBuffer{buf};
  size_t number = 0;
  // getline gives -1 both at the end and on an error, hence the ferror test after the loop.
  for (ssize_t len; (len = getline(&buf, &cap, in)) >= 0;) {
    std::string line(buf, static_cast<size_t>(len));
    // Only one newline goes: a carriage return before it stays in the line, and a blank line is
    // still numbered and passed on as empty text.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    take(++number, line);
  }
  return std::ferror(in) == 0;
}
