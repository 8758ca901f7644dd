/*
 * Handlers are collected by watch and unwatch before start; afterwards both do nothing, so the
 * loop thread reads the table without a lock. The signals stay blocked and loop takes them one by
 * one with sigwait. stop sets the flag before it sends the wake-up signal, so that loop finds it
 * set on waking. running is never reset, so a stopped watcher cannot be started again.
 */
#include "base/http/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include "base/invariant.h"

namespace {

void wake_up(int) {}

}  // namespace

SignalWatcher::~SignalWatcher() { stop(); }

void SignalWatcher::watch(int signal, Handler handler) {
  if (running || signal == SIGWINCH) return;
  handlers_[signal] = std::move(handler);
}

void SignalWatcher::unwatch(int signal) {
  if (running || signal == SIGWINCH) return;
  handlers_.erase(signal);
}

void SignalWatcher::start() {
  QM_REQUIRE(!running);
  running = true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  for (const auto& entry : handlers_) sigaddset(&set, entry.first);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { loop(); });
}

void SignalWatcher::loop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  for (const auto& entry : handlers_) sigaddset(&set, entry.first);
  // SIGWINCH is ignored by default, and an ignored signal may be discarded rather than kept
  // pending for sigwait; an installed handler, even an empty one, prevents that.
  struct sigaction action {};
  action.sa_handler = wake_up;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
  while (!stop_.load()) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    auto it = handlers_.find(signal);
    if (it != handlers_.end()) it->second(signal);
  }
}

void SignalWatcher::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  // Sent to the watcher itself: other threads may not block SIGWINCH.
  pthread_kill(thread_.native_handle(), SIGWINCH);
  thread_.join();
}
