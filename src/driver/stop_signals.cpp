#include "driver/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/errfmt.h"
#include "base/failure_cleanup.h"
#include "base/http/signal_watcher.h"

namespace {

struct StopSignal {
  int number;
  const char* name;
};
constexpr StopSignal kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

std::atomic<bool> g_run_end_claimed{false};

const char* signal_name(int sig) {
  for (const StopSignal& s : kStopSignals)
    if (s.number == sig) return s.name;
  return "a signal";
}

// A later stop signal takes its default action, which ends the process:
// the watcher thread is the only one that does not block them.
void end_at_next_signal() {
  sigset_t set;
  sigemptyset(&set);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (const StopSignal& s : kStopSignals) {
    struct sigaction old = {};
    if (sigaction(s.number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s.number, &dfl, nullptr);
    sigaddset(&set, s.number);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void stop_run(int sig) {
  // Complete, or failing on its own: the run is ending already.
  if (!claim_run_end()) return;
  end_at_next_signal();
  std::fprintf(stderr, "%s\n", ERRFMT("Stopped by %s", signal_name(sig)));
  FailureCleanup::process().run();
  std::fflush(stderr);  // quick_exit flushes no stream
  std::quick_exit(128 + sig);
}

}  // namespace

void watch_stop_signals() {
  // Never destroyed: it serves until the process ends.
  static SignalWatcher* watcher = nullptr;
  if (watcher) return;
  watcher = new SignalWatcher();
  for (const StopSignal& s : kStopSignals) {
    struct sigaction old = {};
    if (sigaction(s.number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    watcher->watch(s.number, stop_run);
  }
  watcher->start();
}

bool claim_run_end() {
  bool expected = false;
  return g_run_end_claimed.compare_exchange_strong(expected, true);
}

void wait_for_run_end() {
  for (;;) pause();
}
