#pragma once
// Readers of user files report each finding on standard error as they meet
// it; these register the message literal like every other message and keep
// the compiler's format checking.
#include <cstdio>

#include "base/errfmt.h"

// Prints the message as it stands.
#define QM_REPORT(lit, ...)                                 \
  do {                                                      \
    QM_FMT_REGISTER(lit);                                   \
    fprintf(stderr, lit __VA_OPT__(, ) __VA_ARGS__);        \
  } while (0)

// Prints "Error: " followed by the message (or its registered override).
#define QM_REPORT_ERROR(lit, ...) fputs(ERRFMT(lit __VA_OPT__(, ) __VA_ARGS__), stderr)
