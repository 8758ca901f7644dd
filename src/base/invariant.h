#pragma once
// Internal invariants. A broken one is a programming error, not bad input:
// the condition and where it broke go to standard error and the process
// aborts, in every build type (assert() is gone where NDEBUG is defined, and
// a broken invariant there would write a wrong file instead of stopping).
[[noreturn]] void invariant_broken(const char* cond, const char* file, int line, const char* function);

#define QM_REQUIRE(cond) ((cond) ? (void)0 : invariant_broken(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))
