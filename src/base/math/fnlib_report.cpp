#include "base/math/fnlib_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// The report in progress on this thread: its level and, while a fatal one
// is being made, its text so far. A fatal report is carried whole by the
// exception, so that it is printed once, by whoever ends the run.
thread_local int t_level = 0;
thread_local std::string t_fatal;

void put(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (t_level == 2) {
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n > 0) {
      size_t at = t_fatal.size();
      t_fatal.resize(at + static_cast<size_t>(n) + 1);
      std::vsnprintf(t_fatal.data() + at, static_cast<size_t>(n) + 1, format, args);
      t_fatal.resize(at + static_cast<size_t>(n));
    }
  } else {
    std::vfprintf(stderr, format, args);
  }
  va_end(args);
}

void put_banner() { put("%s", std::string(72, '$').c_str()); }

void finish_if(bool last) {
  if (!last) return;
  put_banner();
  if (t_level != 2) {
    put("\n \n");
    std::fflush(stderr);
    return;
  }
  // A fatal report is a failure of the run, never a success. Printed as
  // the driver prints a message (followed by a newline), the text reads as
  // the report always has.
  put("\n ");
  std::string text;
  text.swap(t_fatal);
  t_level = 0;
  throw RuntimeError(text);
}

}  // namespace

void fnlib_report_start(const char* routine, long number, int level) {
  t_level = level;
  t_fatal.clear();
  put(" \n");
  put_banner();
  put("\n SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", routine, number);
}

void fnlib_report_message(const char* text, bool last) {
  if (t_level == 2)
    put(ERRTXT("%s \n"), text);
  else
    put("%s \n", text);
  finish_if(last);
}

void fnlib_report_int(const char* label, long value, bool last) {
  if (t_level == 2)
    put(ERRTXT("%s = %5ld\n"), label, value);
  else
    put("\t%s = %5ld\n", label, value);
  finish_if(last);
}

void fnlib_report_real(const char* label, double value, bool last) {
  if (t_level == 2)
    put(ERRTXT("%s\t = %g \n"), label, value);
  else
    put("%s\t = %g \n", label, value);
  finish_if(last);
}
