#include "base/timer.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

int64_t time_of_day_us() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t timeval_us(const struct timeval& tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

struct TimerRegistry {
  std::mutex mutex;
  std::map<std::string, TimerStat> timers;  // node-based: entries never move
};

// Never destroyed: worker threads and other statics' destructors may still
// time scopes through cached TimerStat pointers while the process exits.
TimerRegistry& registry() {
  static TimerRegistry* r = new TimerRegistry;
  return *r;
}

// The overall clock of the "overall:" line. User and system are reported
// from process start; the wall clock starts when this file's initialiser
// runs, before main.
struct OverallClock {
  int64_t user_start = 0;
  int64_t sys_start = 0;
  int64_t real_start = time_of_day_us();
};
OverallClock g_clock;

// Builds the registry before main, so the first get_timer from a worker
// thread does not race with its construction.
const bool g_registry_ready = (registry(), true);

}  // namespace

TimerStat* get_timer(const char* name) {
  TimerRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.timers.find(name);
  if (it == r.timers.end())
    it = r.timers.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>())
             .first;
  return &it->second;
}

void get_thread_times(ThreadTimes* out) {
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) == 0) {
    out->user = timeval_us(ru.ru_utime);
    out->sys = timeval_us(ru.ru_stime);
  } else {
    out->user = out->sys = 0;
  }
  out->real = time_of_day_us();
}

void TimerScope::stop() {
  if (!active_ || !stat_) return;
  if (count_only_) {
    stat_->counted_calls.fetch_add(1, std::memory_order_relaxed);
  } else {
    get_thread_times(&end_);
    stat_->user.fetch_add(end_.user - start_.user, std::memory_order_relaxed);
    stat_->sys.fetch_add(end_.sys - start_.sys, std::memory_order_relaxed);
    stat_->real.fetch_add(end_.real - start_.real, std::memory_order_relaxed);
    stat_->timed_calls.fetch_add(1, std::memory_order_relaxed);
  }
  active_ = 0;
}

int format_timer_line(char* buf, size_t size, const char* name, int64_t user, int64_t sys,
                      int64_t real, uint32_t timed_calls, uint32_t counted_calls) {
  unsigned calls = timed_calls + counted_calls;
  double factor = calls * 0.000001 / timed_calls;
  return snprintf(buf, size, "%s: %u calls %.3f user %.3f sys %.3f real\n", name, calls,
                  user * factor, sys * factor, real * factor);
}

int format_overall_line(char* buf, size_t size, unsigned long mem_bytes, int64_t user,
                        int64_t sys, int64_t real) {
  // A clock that stepped backwards must not print as a huge unsigned figure.
  unsigned long u = user > 0 ? user : 0, s = sys > 0 ? sys : 0, r = real > 0 ? real : 0;
  return snprintf(buf, size, "overall: %lu mem %lu.%03lu user %lu.%03lu sys %lu.%03lu real\n",
                  mem_bytes, u / 1000000, u % 1000000 / 1000, s / 1000000, s % 1000000 / 1000,
                  r / 1000000, r % 1000000 / 1000);
}

void print_timers(std::ostream& out, bool reset) {
  TimerRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  char buf[1024];
  for (auto& [name, t] : r.timers) {
    uint32_t timed = t.timed_calls.load(std::memory_order_relaxed);
    if (timed != 0) {
      format_timer_line(buf, sizeof buf, name.c_str(), t.user.load(std::memory_order_relaxed),
                        t.sys.load(std::memory_order_relaxed),
                        t.real.load(std::memory_order_relaxed), timed,
                        t.counted_calls.load(std::memory_order_relaxed));
      out << buf;
    }
    if (reset) {
      t.user = 0;
      t.sys = 0;
      t.real = 0;
      t.timed_calls = 0;
      t.counted_calls = 0;
    }
  }

  unsigned long mem = 0;
  int64_t user = 0, sys = 0;
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    mem = (unsigned long)ru.ru_maxrss * 1024;
    user = timeval_us(ru.ru_utime) - g_clock.user_start;
    sys = timeval_us(ru.ru_stime) - g_clock.sys_start;
  }
  int64_t now = time_of_day_us();
  int64_t real = now ? now - g_clock.real_start : 0;
  format_overall_line(buf, sizeof buf, mem, user, sys, real);
  out << buf;

  if (reset) {
    g_clock.user_start = 0;
    g_clock.sys_start = 0;
    g_clock.real_start = time_of_day_us();
  }
}
