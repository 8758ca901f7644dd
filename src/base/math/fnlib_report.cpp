#include "base/math/fnlib_report.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/errfmt.h"

namespace {

std::mutex g_report_mutex;
int g_report_level = 0;

int report_level() {
  std::lock_guard<std::mutex> lock(g_report_mutex);
  return g_report_level;
}

void print_banner() {
  for (int i = 0; i < 72; ++i) std::fputc('$', stderr);
}

void finish_if(bool last) {
  if (!last) return;
  print_banner();
  std::fputs("\n \n", stderr);
  std::fflush(stderr);
  // a fatal report is a failure of the run, never a success
  if (report_level() == 2) std::exit(1);
}

}  // namespace

void fnlib_report_start(const char* routine, long number, int level) {
  {
    std::lock_guard<std::mutex> lock(g_report_mutex);
    g_report_level = level;
  }
  std::fputs(" \n", stderr);
  print_banner();
  std::fprintf(stderr, "\n SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", routine, number);
}

void fnlib_report_message(const char* text, bool last) {
  if (report_level() == 2)
    std::fprintf(stderr, ERRTXT("%s \n"), text);
  else
    std::fprintf(stderr, "%s \n", text);
  finish_if(last);
}

void fnlib_report_int(const char* label, long value, bool last) {
  if (report_level() == 2)
    std::fprintf(stderr, ERRTXT("%s = %5ld\n"), label, value);
  else
    std::fprintf(stderr, "\t%s = %5ld\n", label, value);
  finish_if(last);
}

void fnlib_report_real(const char* label, double value, bool last) {
  if (report_level() == 2)
    std::fprintf(stderr, ERRTXT("%s\t = %g \n"), label, value);
  else
    std::fprintf(stderr, "%s\t = %g \n", label, value);
  finish_if(last);
}
