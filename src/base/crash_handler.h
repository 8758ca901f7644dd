#pragma once
// Fatal-signal and terminate handlers: on SIGABRT, SIGBUS, SIGILL, SIGFPE or
// SIGSEGV the signal, the registers and a backtrace go to standard error and
// the signal then ends the process; an exception that nobody caught is named
// with its message before the process aborts. Install first thing in main.
void install_crash_handlers();
