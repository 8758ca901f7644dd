#pragma once
// Messages the driver writes to standard error as they are, without the
// formatter's "Error: " prefix; the format is still registered so that
// --query_error_format lists it.
#include <cstdio>

#include "base/errfmt.h"

#define QM_EPRINTF(lit, ...)                                \
  do {                                                      \
    QM_FMT_REGISTER(lit);                                   \
    std::fprintf(stderr, lit __VA_OPT__(, ) __VA_ARGS__);   \
  } while (0)
