// The crash handlers are judged from outside: this test binary, started again
// with QM_CRASH_CHILD set, installs them and fails on purpose before main.
#include "base/crash_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <regex>
#include <string>
#include <system_error>

#include "base/exception.h"
#include "support/process.h"

namespace crash_test {

// A system error whose what() is empty, so its code's message must be used.
class QuietSystemError : public std::system_error {
 public:
  QuietSystemError() : std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)) {}
  const char* what() const noexcept override { return ""; }
};

[[noreturn]] void fail(const char* mode) {
  install_crash_handlers();
  if (std::strcmp(mode, "segv") == 0) {
    static volatile uintptr_t bad_address = 0x10;
    *reinterpret_cast<volatile int*>(bad_address) = 1;
  } else if (std::strcmp(mode, "raise") == 0) {
    std::raise(SIGSEGV);
  } else if (std::strcmp(mode, "uncaught") == 0) {
    throw RuntimeError("boom in child");
  } else if (std::strcmp(mode, "system_error") == 0) {
    throw QuietSystemError();
  } else if (std::strcmp(mode, "int") == 0) {
    throw 42;
  } else if (std::strcmp(mode, "terminate") == 0) {
    std::terminate();
  }
  std::_Exit(0);  // survived: the parent sees status 0 and fails
}

// Runs before main; an exception leaving it is uncaught, as one leaving main.
const bool kChildMode = [] {
  if (const char* mode = std::getenv("QM_CRASH_CHILD")) fail(mode);
  return false;
}();

}  // namespace crash_test

namespace {

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

ProcessResult run_child(const char* mode) {
  return run_process({self_path()}, {{"QM_CRASH_CHILD", mode}});
}

void expect_signal_report(const std::string& err, int sig) {
  const std::string head = "Signal " + std::to_string(sig) + ":\n code   ";
  ASSERT_NE(err.find(head), std::string::npos) << err;
  const std::string report = err.substr(err.find(head));
  const char* names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8",
                         "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};
  std::string pattern = "Signal [0-9]+:\n code   -?[0-9]+\n addr   [^\n]+\nRegisters:\n";
  for (const char* n : names) pattern += " " + std::string(n) + std::string(6 - std::strlen(n), ' ') + " [0-9a-f]{16}\n";
  pattern += "Backtrace:\n[^\n]+\n(.|\n)*";
  EXPECT_TRUE(std::regex_match(report, std::regex(pattern))) << report;
}

TEST(CrashHandler, SegfaultPrintsSignalRegistersBacktraceAndDiesBySignal) {
  ProcessResult r = run_child("segv");
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  EXPECT_EQ(r.err.rfind("Signal 11:\n code   1\n addr   0x10\n", 0), 0u) << r.err;  // SEGV_MAPERR
  expect_signal_report(r.err, SIGSEGV);
}

// A fatal signal sent with raise must not be swallowed by the handler.
TEST(CrashHandler, RaisedSignalStillEndsTheProcess) {
  ProcessResult r = run_child("raise");
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  expect_signal_report(r.err, SIGSEGV);
}

TEST(CrashHandler, UncaughtExceptionsAreNamedThenAbort) {
  struct Case {
    const char* mode;
    const char* line;
  };
  const Case cases[] = {
      {"uncaught", "Uncaught exception \"RuntimeError\": boom in child\n"},
      {"system_error", "Uncaught exception \"crash_test::QuietSystemError\": No such file or directory\n"},
      {"int", "Uncaught exception \"int\": \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProcessResult r = run_child(c.mode);
    EXPECT_EQ(r.signal, SIGABRT) << r.err;
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    // the abort then passes through the fatal-signal handler
    expect_signal_report(r.err, SIGABRT);
  }
}

TEST(CrashHandler, TerminateWithoutExceptionAbortsQuietly) {
  ProcessResult r = run_child("terminate");
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err.find("Uncaught exception"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("Signal 6:\n", 0), 0u) << r.err;
}

}  // namespace
