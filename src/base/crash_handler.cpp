#include "base/crash_handler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

#include "base/errfmt.h"
#include "base/failure_cleanup.h"

namespace {

const int kFatalSignals[] = {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV};

void print_registers(const ucontext_t* uc) {
#if defined(__x86_64__)
  struct Reg {
    const char* name;
    int index;
  };
  static const Reg regs[] = {{"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rbx", REG_RBX},
                             {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI},
                             {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                             {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                             {"rip", REG_RIP}, {"rflags", REG_EFL}};
  std::fputs("Registers:\n", stderr);
  for (const Reg& r : regs)
    std::fprintf(stderr, " %-6s %016lx\n", r.name, static_cast<unsigned long>(uc->uc_mcontext.gregs[r.index]));
#else
  (void)uc;
#endif
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  if (info) {
    std::fprintf(stderr, "Signal %d:\n", info->si_signo);
    std::fprintf(stderr, " code   %d\n", info->si_code);
    std::fprintf(stderr, " addr   %p\n", info->si_addr);
  }
  if (context) print_registers(static_cast<const ucontext_t*>(context));
  void* frames[256];
  int n = backtrace(frames, 256);
  if (n > 0) {
    std::fputs("Backtrace:\n", stderr);
    std::fflush(stderr);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
  }
  // What the run made goes with it, as after any other failure.
  FailureCleanup::process().runAfterCrash();
  signal(sig, SIG_DFL);
  // A fault re-executes its instruction on return and so meets the default
  // action; a signal sent by kill or raise would not come again and the
  // process would run on, so send it once more (it stays blocked until the
  // handler returns).
  if (info && info->si_code <= 0) raise(sig);
}

void on_terminate() {
  std::exception_ptr ex = std::current_exception();
  if (!ex) std::abort();
  const char* name = nullptr;
  std::string message;
  try {
    std::rethrow_exception(ex);
  } catch (const std::system_error& e) {
    message = e.what();
    if (message.empty()) message = e.code().message();
    name = typeid(e).name();
  } catch (const std::exception& e) {
    message = e.what();
    name = typeid(e).name();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    name = type ? type->name() : "unknown";
  }
  if (*name == '*') ++name;
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::fprintf(stderr, QM_FMT("Uncaught exception \"%s\": %s\n"), demangled ? demangled : name,
               message.c_str());
  std::free(demangled);
  FailureCleanup::process().run();
  std::abort();
}

}  // namespace

void install_crash_handlers() {
  if constexpr (!kCrashSignalsToSanitizer) {
    // Load the unwinder now: loading it inside a crashed process may not
    // work. (A depth of 0 may return before anything is loaded, hence one
    // frame.)
    void* frame[1];
    backtrace(frame, 1);

    struct sigaction sa = {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  }
  std::set_terminate(on_terminate);
}
