#pragma once
// A thread that receives chosen signals synchronously and runs their
// handlers on itself, one at a time. SIGWINCH is its wake-up signal and
// can have no handler.
#include <atomic>
#include <functional>
#include <map>
#include <thread>

class SignalWatcher {
 public:
  using Handler = std::function<void(int)>;

  SignalWatcher() = default;
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Ignored once started and for SIGWINCH.
  void watch(int signal, Handler handler);
  void unwatch(int signal);
  // Blocks the watched signals (and SIGWINCH) in the calling thread, so
  // that threads it starts later inherit the mask, then starts the watcher.
  // A second start is a programming error.
  void start();
  // Wakes the watcher with SIGWINCH and joins it; nothing when not started.
  void stop();

  bool running = false;

 private:
  void loop();

  std::thread thread_;
  std::map<int, Handler> handlers_;
  std::atomic<bool> stop_{false};
};
