/*
 * Checks the timers in two ways. One group of tests fills TimerStat records with chosen figures in
 * microseconds and compares the printed report, while the other runs TimerScope objects and reads
 * back what they added to a record. The records come from a registry that get_timer searches by
 * name and that outlives a single test, so a test either clears it with report(true), sets its own
 * figures first or uses a name of its own.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string timer_line(const char* name, int64_t user, int64_t sys, int64_t real, uint32_t timed,
                       uint32_t counted) {
  char buf[1024];
  format_timer_line(buf, sizeof buf, name, user, sys, real, timed, counted);
  return buf;
}

// The fields are stored one after another, so no scope may be running on t meanwhile. With
// counted_calls at 0 the report shows the times as given, without scaling them up.
void set_stat(TimerStat* t, int64_t user, int64_t sys, int64_t real, uint32_t timed) {
  t->user = user;
  t->sys = sys;
  t->real = real;
  t->timed_calls = timed;
  t->counted_calls = 0;
}

std::string report(bool reset) {
  std::ostringstream out;
  print_timers(out, reset);
  return out.str();
}

// Reads the figures back from an "overall:" line; the line is well formed
// when formatting those figures again gives the same text.
struct Overall {
  unsigned long mem = 0, user_ms = 0, sys_ms = 0, real_ms = 0;
  bool well_formed = false;
};
Overall parse_overall(const std::string& line) {
  Overall o;
  unsigned long us, um, ss, sm, rs, rm;
  // The fraction is read as a whole number of milliseconds, which is right only for three digits:
  // 1.005 gives 1 and 5, hence 1005 ms, but 1.5 would give the same. Formatting the figures again
  // exposes that, and also a wrong ending, which the count returned by sscanf does not show.
  if (sscanf(line.c_str(), "overall: %lu mem %lu.%lu user %lu.%lu sys %lu.%lu real", &o.mem, &us,
             &um, &ss, &sm, &rs, &rm) != 7)
    return o;
  o.user_ms = us * 1000 + um;
  o.sys_ms = ss * 1000 + sm;
  o.real_ms = rs * 1000 + rm;
  char again[1024];
  format_overall_line(again, sizeof again, o.mem, o.user_ms * 1000, o.sys_ms * 1000,
                      o.real_ms * 1000);
  o.well_formed = line == again;
  return o;
}

TEST(TimerReport, LineLayout) {
  // Times are rounded to the nearest millisecond: 1234567 prints as 1.235 and 999 as 0.001. In the
  // last row 1 call of 1 + 99 was measured, so the factor is 100 and 1000000 becomes 100.000.
  struct Case {
    const char* name;
    int64_t user, sys, real;
    uint32_t timed, counted;
    const char* want;
  } cases[] = {
      {"fetch", 1500000, 250000, 3000000, 3, 0, "fetch: 3 calls 1.500 user 0.250 sys 3.000 real\n"},
      {"round", 1234567, 0, 999, 1, 0, "round: 1 calls 1.235 user 0.000 sys 0.001 real\n"},
      // Sampled timers: times of the measured scopes are scaled up to all calls.
      {"kmerpath_merge", 1000000, 10000, 2000000, 1, 99,
       "kmerpath_merge: 100 calls 100.000 user 1.000 sys 200.000 real\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timer_line(c.name, c.user, c.sys, c.real, c.timed, c.counted), c.want);
  }
}

TEST(TimerReport, OverallLineCutsDurationsToMilliseconds) {
  char buf[1024];
  format_overall_line(buf, sizeof buf, 4096, 1234567, 5999, 60000000);
  EXPECT_STREQ(buf, "overall: 4096 mem 1.234 user 0.005 sys 60.000 real\n");
  // A clock that went backwards shows 0, not a wrapped-around figure.
  format_overall_line(buf, sizeof buf, 0, -5, 0, -1000);
  EXPECT_STREQ(buf, "overall: 0 mem 0.000 user 0.000 sys 0.000 real\n");
}

TEST(TimerReport, NameOrderSkipsUnusedTimersAndEndsWithOverall) {
  report(true);  // start from a clean registry
  get_timer("looked_up_never_timed");
  // Set in reverse order of name, so that sorted output cannot come from the order of these calls.
  set_stat(get_timer("write"), 3000, 1000, 5000, 2);
  set_stat(get_timer("fetch_ref"), 2000, 0, 4000, 1);
  set_stat(get_timer("fetch"), 1000, 0, 1234567, 1);

  std::string text = report(true);
  const std::string want_timers =
      "fetch: 1 calls 0.001 user 0.000 sys 1.235 real\n"
      "fetch_ref: 1 calls 0.002 user 0.000 sys 0.004 real\n"
      "write: 2 calls 0.003 user 0.001 sys 0.005 real\n";
  ASSERT_EQ(text.substr(0, want_timers.size()), want_timers) << text;
  std::string overall = text.substr(want_timers.size());
  // parse_overall compares the whole remainder, so this also shows that nothing but one overall
  // line follows the timers.
  Overall o = parse_overall(overall);
  EXPECT_TRUE(o.well_formed) << overall;
  EXPECT_GT(o.mem, 0u);
  EXPECT_EQ(text.find("looked_up_never_timed"), std::string::npos);
}

TEST(TimerReport, ResetZeroesTimersAndRestartsTheWallClock) {
  set_stat(get_timer("reset_me"), 1, 1, 1, 1);
  // The sleep falls within the span the first report measures even if an earlier test has
  // restarted the clock, which makes the bound of 150 ms below hold in either case.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::string first = report(true);
  EXPECT_NE(first.find("reset_me: 1 calls"), std::string::npos);
  std::string second = report(false);
  EXPECT_EQ(second.rfind("overall: ", 0), 0u) << second;  // no timer lines left
  TimerStat* t = get_timer("reset_me");
  EXPECT_EQ(t->timed_calls.load(), 0u);
  EXPECT_EQ(t->real.load(), 0);

  Overall o1 = parse_overall(first.substr(first.find("overall: "))), o2 = parse_overall(second);
  ASSERT_TRUE(o1.well_formed) << first;
  ASSERT_TRUE(o2.well_formed) << second;
  // The first report counts from process start, the second from the first.
  EXPECT_GE(o1.real_ms, 150u);
  EXPECT_LT(o2.real_ms, o1.real_ms);
}

TEST(TimerScope, ScopesAddUpIncludingOnesLeftByExceptions) {
  TimerStat* t = get_timer("scope_sleep");
  set_stat(t, 0, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    TimerScope s(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    TimerScope s(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Unwinding destroys s before the handler runs, so the third scope is recorded too: three
    // sleeps of at least 20 ms give the 60000 microseconds expected below.
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(t->timed_calls.load(), 3u);
  EXPECT_GE(t->real.load(), 60000);
  EXPECT_GE(t->user.load(), 0);

  // stop() records once; the destructor then adds nothing.
  {
    TimerScope s(t);
    s.stop();
    s.stop();
  }
  EXPECT_EQ(t->timed_calls.load(), 4u);

  TimerScope none(nullptr);  // a scope without a timer does nothing
  none.stop();
}

TEST(TimerScope, CpuTimeOfTheCallingThread) {
  TimerStat* t = get_timer("scope_spin");
  set_stat(t, 0, 0, 0, 0);
  {
    TimerScope s(t);
    ThreadTimes begin, now;
    // Both readings are taken while the scope is open, so it must see at least the CPU time the
    // loop waits for. Waiting for CPU time instead of wall time keeps this true on a busy machine.
    get_thread_times(&begin);
    do get_thread_times(&now);
    while (now.user + now.sys - begin.user - begin.sys < 30000);
  }
  EXPECT_GE(t->user.load() + t->sys.load(), 30000);
}

TEST(TimerScope, SampledScopesMeasureOneCallInPeriod) {
  TimerStat* t = get_timer("scope_sampled");
  set_stat(t, 0, 0, 0, 0);
  for (int i = 0; i < 250; ++i) TimerScope s(t, 100);
  EXPECT_EQ(t->timed_calls.load(), 3u);  // calls 0, 100 and 200
  EXPECT_EQ(t->counted_calls.load(), 247u);
}

TEST(TimerScope, ManyThreadsOnOneTimer) {
  const int threads = 4, scopes = 2000;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      for (int k = 0; k < scopes; ++k) {
        // The language initialises this static once for all the threads, so they add to one record
        // and a lost update would leave fewer than 4 * 2000 = 8000 calls.
        static TimerStat* shared = get_timer("scope_shared");
        TimerScope s(shared);
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(get_timer("scope_shared")->timed_calls.load(), uint32_t(threads * scopes));
  // The second name is a copy at another address, so the lookup has to go by the characters and
  // not by the pointer.
  EXPECT_EQ(get_timer("scope_shared"), get_timer(std::string("scope_shared").c_str()));
}

}  // namespace
