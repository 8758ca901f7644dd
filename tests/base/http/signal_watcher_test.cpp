/*
 * Runs a SignalWatcher in child processes and judges it by how each child ended. In the first
 * test, handlers bump atomic counters while the child's main thread signals its own process and
 * polls them; a numbered return code names the first check that fails. The second covers stop()
 * without start() and the abort on a repeated start().
 */
#include "base/http/signal_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/run_in_child.h"

namespace {

// Signals are process-wide: each case runs in a child of its own.
bool wait_for(const std::atomic<int>& count, int want) {
  // Gives up after 500 sleeps of 10 ms, about five seconds. A count past the target ends the wait
  // but fails the equality.
  for (int i = 0; i < 500 && count.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count.load() == want;
}

TEST(SignalWatcher, HandlersRunOnTheWatcherThread) {
  ProcessResult r = run_in_child([] {
    std::atomic<int> usr1{0}, usr2{0}, winch{0};
    std::thread::id main_id = std::this_thread::get_id(), seen_id;
    SignalWatcher w;
    w.watch(SIGUSR1, [&](int s) {
      // seen_id is not atomic: it is written before the increment, so the main thread may read it
      // once it has seen the count.
      seen_id = std::this_thread::get_id();
      if (s == SIGUSR1) ++usr1;
    });
    w.watch(SIGUSR2, [&](int) { usr1 += 100; });
    w.watch(SIGUSR2, [&](int) { ++usr2; });  // replaces the first handler
    w.watch(SIGWINCH, [&](int) { ++winch; });  // the wake-up signal takes none
    w.start();
    w.unwatch(SIGUSR1);  // ignored once running
    kill(getpid(), SIGUSR1);
    if (!wait_for(usr1, 1)) return 1;
    kill(getpid(), SIGUSR2);
    if (!wait_for(usr2, 1)) return 2;
    kill(getpid(), SIGUSR1);
    if (!wait_for(usr1, 2)) return 3;
    w.stop();
    if (winch.load() != 0) return 4;
    if (seen_id == main_id) return 5;
    w.stop();  // a second stop does nothing
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SignalWatcher, StopWithoutStartAndSecondStart) {
  ProcessResult quiet = run_in_child([] {
    SignalWatcher w;
    w.stop();
    return 0;
  });
  EXPECT_EQ(quiet.status, 0);
  ProcessResult twice = run_in_child([] {
    SignalWatcher w;
    w.start();
    w.start();
    return 0;
  });
  EXPECT_EQ(twice.signal, SIGABRT);
  EXPECT_NE(twice.err.find("!running"), std::string::npos) << twice.err;
}

}  // namespace
