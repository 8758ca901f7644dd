#pragma once
// A piece of work queued on the pool that its owner may also do itself:
// whoever claims it first does it, so that a busy pool only costs the
// overlap, never progress. The owner may also abandon it while it is still
// queued, or wait for whoever is doing it.
//
// The state word is generation << 2 | phase. A task carries the generation
// it was queued for: once the owner abandoned the work and queued new work
// on the same state, a stale task finds another generation and leaves it.
#include <atomic>
#include <cstdint>

class ClaimedWork {
 public:
  enum Phase : uint32_t { kIdle = 0, kQueued = 1, kRunning = 2, kDone = 3 };

  // Marks new work queued; the generation to hand to the task.
  uint32_t queue() {
    const uint32_t gen = (state_.load(std::memory_order_relaxed) >> 2) + 1;
    state_.store(gen << 2 | kQueued, std::memory_order_release);
    return gen;
  }
  // Marks new work as done at once (nothing for a task to do).
  void settle() {
    const uint32_t gen = (state_.load(std::memory_order_relaxed) >> 2) + 1;
    state_.store(gen << 2 | kDone, std::memory_order_relaxed);
  }
  // Takes the work of generation gen if nobody has; the taker calls finish.
  bool claim(uint32_t gen) {
    uint32_t expected = gen << 2 | kQueued;
    return state_.compare_exchange_strong(expected, gen << 2 | kRunning, std::memory_order_acquire);
  }
  void finish(uint32_t gen) {
    state_.store(gen << 2 | kDone, std::memory_order_release);
    state_.notify_all();
  }
  // Makes sure the work is done, doing it here (fn()) when still queued.
  template <class Fn>
  void complete(Fn fn) {
    uint32_t st = state_.load(std::memory_order_acquire);
    if ((st & 3) == kQueued && claim(st >> 2)) {
      fn();
      finish(st >> 2);
      return;
    }
    waitWhileRunning();
  }
  // Abandons work nobody has begun; waits out work being done. True when
  // the work was done (by a task, or before), false when abandoned or idle.
  bool abandon() {
    uint32_t st = state_.load(std::memory_order_acquire);
    if ((st & 3) == kQueued &&
        state_.compare_exchange_strong(st, (st & ~3u) | kIdle, std::memory_order_acq_rel))
      return false;
    st = waitWhileRunning();
    return (st & 3) == kDone;
  }
  // Returns once nobody does the work; the state last seen.
  uint32_t waitWhileRunning() {
    uint32_t st = state_.load(std::memory_order_acquire);
    while ((st & 3) == kRunning) {
      state_.wait(st, std::memory_order_acquire);
      st = state_.load(std::memory_order_acquire);
    }
    return st;
  }

 private:
  std::atomic<uint32_t> state_{0};
};
