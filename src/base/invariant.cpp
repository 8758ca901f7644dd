/*
 * Ends the process through abort(), which raises SIGABRT and runs no destructors or atexit
 * handlers.
 */
#include "base/invariant.h"

#include <cstdio>
#include <cstdlib>

#include "base/errfmt.h"

void invariant_broken(const char* cond, const char* file, int line, const char* function) {
  std::fprintf(stderr, QM_FMT("%s:%d: %s: Assertion `%s' failed.\n"), file, line, function, cond);
  std::abort();
}
