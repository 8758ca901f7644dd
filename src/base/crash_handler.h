#pragma once
// Fatal-signal and terminate handlers: on SIGABRT, SIGBUS, SIGILL, SIGFPE or
// SIGSEGV the signal, the registers and a backtrace go to standard error and
// the signal then ends the process; an exception that nobody caught is named
// with its message before the process aborts. Install first thing in main.
//
// In a build with AddressSanitizer the fatal signals stay with it: its own
// report (the bad access, its stack and the memory around it) says more
// than ours, and a handler of ours would take its place.
#if defined(QM_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#define QM_CRASH_SIGNALS_TO_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_CRASH_SIGNALS_TO_SANITIZER 1
#endif
#endif
#ifdef QM_CRASH_SIGNALS_TO_SANITIZER
inline constexpr bool kCrashSignalsToSanitizer = true;
#else
inline constexpr bool kCrashSignalsToSanitizer = false;
#endif

void install_crash_handlers();
