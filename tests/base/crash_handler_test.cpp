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
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_hex16(const std::string& s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The signal block, the eighteen registers in order and a non-empty backtrace.
void expect_signal_report(const std::string& err, int sig) {
  const std::string head = "Signal " + std::to_string(sig) + ":\n code   ";
  ASSERT_NE(err.find(head), std::string::npos) << err;
  const std::vector<std::string> lines = lines_of(err.substr(err.find(head)));
  const char* names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8",
                         "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};
  ASSERT_GE(lines.size(), 24u) << err;
  EXPECT_EQ(lines[2].rfind(" addr   ", 0), 0u);
  EXPECT_EQ(lines[3], "Registers:");
  for (size_t i = 0; i < 18; ++i) {
    const std::string& line = lines[4 + i];
    std::string label = " " + std::string(names[i]);
    label.resize(8, ' ');
    EXPECT_EQ(line.substr(0, 8), label) << line;
    EXPECT_TRUE(is_hex16(line.substr(8))) << line;
  }
  EXPECT_EQ(lines[22], "Backtrace:");
  EXPECT_FALSE(lines[23].empty());
}

// In a sanitizer build a fault gets the sanitizer's report alone: none of
// ours stands in its place.
void expect_sanitizer_report(const ProcessResult& r) {
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("ERROR: AddressSanitizer: SEGV on unknown address"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Registers:"), std::string::npos) << r.err;
}

TEST(CrashHandler, SegfaultPrintsSignalRegistersBacktraceAndDiesBySignal) {
  ProcessResult r = run_child("segv");
  if (kCrashSignalsToSanitizer) return expect_sanitizer_report(r);
  EXPECT_EQ(r.signal, SIGSEGV) << r.err;
  EXPECT_EQ(r.err.rfind("Signal 11:\n code   1\n addr   0x10\n", 0), 0u) << r.err;  // SEGV_MAPERR
  expect_signal_report(r.err, SIGSEGV);
}

// A fatal signal sent with raise must not be swallowed by the handler.
TEST(CrashHandler, RaisedSignalStillEndsTheProcess) {
  ProcessResult r = run_child("raise");
  if (kCrashSignalsToSanitizer) return expect_sanitizer_report(r);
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
    if (!kCrashSignalsToSanitizer) expect_signal_report(r.err, SIGABRT);
  }
}

TEST(CrashHandler, TerminateWithoutExceptionAbortsQuietly) {
  ProcessResult r = run_child("terminate");
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err.find("Uncaught exception"), std::string::npos) << r.err;
  if (!kCrashSignalsToSanitizer) {
    EXPECT_EQ(r.err.rfind("Signal 6:\n", 0), 0u) << r.err;
  }
}

}  // namespace
