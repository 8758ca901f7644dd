#pragma once
// Named timers: a TimerScope adds the calling thread's user and system CPU
// time and the wall-clock time of one scope to a process-wide TimerStat, with
// atomic additions so that many threads can time against one name at once.
// print_timers writes one line per name plus the "overall:" line.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

// One sample of the calling thread's clocks, in microseconds.
struct ThreadTimes {
  int64_t user;  // user CPU time of the thread
  int64_t sys;   // system CPU time of the thread
  int64_t real;  // wall-clock time since the epoch
};

// Accumulated totals of one timer name. Entries live until exit, so the
// pointer from get_timer may be kept for the whole run.
struct TimerStat {
  std::atomic<int64_t> user{0};
  std::atomic<int64_t> sys{0};
  std::atomic<int64_t> real{0};
  std::atomic<uint32_t> timed_calls{0};    // scopes whose times were added
  std::atomic<uint32_t> counted_calls{0};  // scopes counted without timing (sampled scopes)
};

// The process-wide timer of `name`, created zeroed on first use. Takes the
// registry mutex: look a name up once per call site and keep the pointer.
TimerStat* get_timer(const char* name);

// Fills `out` with the calling thread's CPU times (0 when unavailable) and
// the time of day (0 when unavailable).
void get_thread_times(ThreadTimes* out);

// The period of the timers opened once per traversal step (1,000 bases by
// default) on the hot path of read writing: a timed scope costs two
// getrusage system calls, which at that rate took up to a tenth of a CRAM
// output run's CPU time. Sampling one step in this many keeps the report's
// estimates (scaled by the call counts) while making the cost negligible.
inline constexpr uint32_t kStepTimerPeriod = 16;

// Times one scope against a TimerStat; a null timer makes it a no-op. The
// destructor stops a still-active scope, so a scope left by an exception is
// recorded too.
class TimerScope {
 public:
  explicit TimerScope(TimerStat* stat) : stat_(stat), active_(0), count_only_(0) {
    if (stat_) {
      get_thread_times(&start_);
      active_ = 1;
    }
  }
  // A sampled scope: it measures only when the timer's timed plus counted
  // calls are a multiple of `period` as it starts; otherwise it only adds one
  // counted call when it ends. The report scales the measured times up by
  // (timed + counted) / timed.
  TimerScope(TimerStat* stat, uint32_t period) : stat_(stat), active_(0), count_only_(0) {
    if (!stat_) return;
    uint32_t seen = stat_->timed_calls.load(std::memory_order_relaxed) +
                    stat_->counted_calls.load(std::memory_order_relaxed);
    if (period > 1 && seen % period != 0) {
      count_only_ = 1;
    } else {
      get_thread_times(&start_);
    }
    active_ = 1;
  }
  TimerScope(const TimerScope&) = delete;
  TimerScope& operator=(const TimerScope&) = delete;
  ~TimerScope() {
    if (active_) stop();
  }

  void stop();

 private:
  TimerStat* stat_;
  ThreadTimes start_{};
  int32_t active_;
  int32_t count_only_;
  ThreadTimes end_{};
};

// Writes the timer report to `out`: for every timer with timed calls, in
// byte order of the names,
//   "%s: %u calls %.3f user %.3f sys %.3f real\n"
// then the process line
//   "overall: %lu mem %lu.%03lu user %lu.%03lu sys %lu.%03lu real\n".
// With `reset`, every timer is zeroed and the overall wall clock restarts.
void print_timers(std::ostream& out, bool reset);

// The report lines, formatted into `buf` (exposed so the layout can be
// checked with known figures). Times in microseconds.
int format_timer_line(char* buf, size_t size, const char* name, int64_t user, int64_t sys,
                      int64_t real, uint32_t timed_calls, uint32_t counted_calls);
int format_overall_line(char* buf, size_t size, unsigned long mem_bytes, int64_t user,
                        int64_t sys, int64_t real);
