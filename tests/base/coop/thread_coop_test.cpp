#include "base/coop/thread_coop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/timer.h"

namespace {

using namespace std::chrono_literals;

// Queues `fn` on `pool` from the calling thread and returns its future.
std::future<void> queue(thread_coop& pool, std::function<void()> fn) {
  thread_coop::task_type t(std::move(fn));
  std::future<void> f = t.get_future();
  pool.enqueue(std::move(t));
  return f;
}

bool ready(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

// Records the order in which tasks ran.
struct Trace {
  std::mutex m;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard<std::mutex> l(m);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> l(m);
    return seen;
  }
};

// A task tree: every node queues `fan` children, helps with work(pool, 0)
// before waiting on each child, and counts itself.
void tree_node(thread_coop* pool, int depth, int fan, std::atomic<int>* count) {
  count->fetch_add(1);
  if (depth == 0) return;
  std::vector<std::future<void>> kids;
  for (int i = 0; i < fan; ++i)
    kids.push_back(queue(*pool, [=] { tree_node(pool, depth - 1, fan, count); }));
  for (auto& f : kids) {
    thread_coop::work(pool, 0);
    f.get();
  }
}

class CoopWorkers : public testing::TestWithParam<int> {};

TEST_P(CoopWorkers, NestedWaitsCompleteWithAnyNumberOfWorkers) {
  const int workers = GetParam();
  thread_coop pool(8);
  for (int i = 0; i < workers; ++i) pool.start_worker([] {});
  EXPECT_EQ(pool.thread_count(), workers);

  const int depth = 4, fan = 4;  // 1 + 4 + 16 + 64 + 256 nodes
  std::atomic<int> count{0};
  std::vector<std::future<void>> roots;
  for (int r = 0; r < 3; ++r)
    roots.push_back(queue(pool, [&] { tree_node(&pool, depth, fan, &count); }));
  for (auto& f : roots) f.get();
  EXPECT_EQ(count.load(), 3 * 341);
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pool, CoopWorkers, testing::Values(1, 2, 4));

TEST(ThreadCoop, WaitingTaskRunsItsOwnSubTasksWithOneWorker) {
  thread_coop pool(8);
  struct Seen {
    int index = -2, level = -2;
  } parent, kid[2];
  bool both_ready_after_work = false;
  auto root = queue(pool, [&] {
    parent = {thread_coop::thread_index(), thread_coop::nesting_level()};
    std::future<void> f[2];
    for (int i = 0; i < 2; ++i)
      f[i] = queue(pool, [&, i] { kid[i] = {thread_coop::thread_index(), thread_coop::nesting_level()}; });
    thread_coop::work(&pool, 0);
    both_ready_after_work = ready(f[0]) && ready(f[1]);
  });
  pool.start_worker([] {});
  root.get();
  EXPECT_TRUE(both_ready_after_work);
  EXPECT_EQ(parent.index, 0);
  EXPECT_EQ(parent.level, 1);
  for (auto& k : kid) {
    EXPECT_EQ(k.index, 0);  // the only worker, inside its own wait
    EXPECT_EQ(k.level, 2);
  }
}

TEST(ThreadCoop, DeeperQueuesFirstAndFifoWithinALevel) {
  thread_coop pool(8);
  Trace trace;
  std::vector<std::future<void>> all;
  // The main thread (level -1) queues walker-like tasks at level 0.
  for (const char* name : {"walker1", "walker2"})
    all.push_back(queue(pool, [&trace, name] { trace.add(name); }));
  // A prioritized thread (level -2) queues at level 1.
  std::thread merger([&] {
    thread_coop::prioritize();
    EXPECT_EQ(thread_coop::nesting_level(), -2);
    for (const char* name : {"deflate1", "deflate2", "deflate3"})
      all.push_back(queue(pool, [&trace, name] { trace.add(name); }));
  });
  merger.join();
  EXPECT_EQ(thread_coop::nesting_level(), -1);  // levels are per thread

  pool.start_worker([] {});
  for (auto& f : all) f.get();
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"deflate1", "deflate2", "deflate3", "walker1",
                                                   "walker2"}));
}

TEST(ThreadCoop, TaskNeverTakesAShallowerTask) {
  thread_coop pool(8);
  Trace trace;
  int level_inside = -9;
  bool dequeued_inside = true;
  std::vector<std::future<void>> all;
  all.push_back(queue(pool, [&] {
    trace.add("A");
    level_inside = thread_coop::nesting_level();
    thread_coop::work(&pool, 0);  // B and C sit at level 0: not for us
    thread_coop::task_type t;
    dequeued_inside = pool.dequeue(t, 0);
    trace.add("A done");
  }));
  all.push_back(queue(pool, [&] { trace.add("B"); }));
  all.push_back(queue(pool, [&] { trace.add("C"); }));
  pool.start_worker([] {});
  for (auto& f : all) f.get();
  EXPECT_EQ(level_inside, 1);
  EXPECT_FALSE(dequeued_inside);
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"A", "A done", "B", "C"}));
}

// A writer waiting for one block helps one task at a time, so it can stop
// helping as soon as its own block is done.
TEST(ThreadCoop, WorkOneRunsASingleQueuedTaskAtADeeperLevel) {
  thread_coop pool(8);
  Trace trace;
  std::vector<bool> results;
  std::vector<int> levels;
  auto root = queue(pool, [&] {
    for (const char* name : {"a", "b"})
      queue(pool, [&trace, &levels, name] {
        trace.add(name);
        levels.push_back(thread_coop::nesting_level());
      });
    results.push_back(thread_coop::work_one(&pool));
    trace.add("after one");
    results.push_back(thread_coop::work_one(&pool));
    results.push_back(thread_coop::work_one(&pool));
    levels.push_back(thread_coop::nesting_level());
  });
  pool.start_worker([] {});  // the only worker: nobody else takes the kids
  root.get();
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"a", "after one", "b"}));
  EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(levels, (std::vector<int>{2, 2, 1}));
  // A thread that runs no tasks takes none.
  auto f = queue(pool, [] {});
  EXPECT_FALSE(thread_coop::work_one(&pool));
  f.get();
}

TEST(ThreadCoop, HelpUntilStopsOnceTheAwaitedJobIsDone) {
  thread_coop pool(8);
  Trace trace;
  auto root = queue(pool, [&] {
    auto awaited = queue(pool, [&] { trace.add("awaited"); });
    auto later = queue(pool, [&] { trace.add("later"); });
    thread_coop::help_until(&pool, awaited);
    trace.add("back");
    thread_coop::work(&pool, 0);
    later.get();
  });
  pool.start_worker([] {});  // the only worker
  root.get();
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"awaited", "back", "later"}));
}

TEST(ThreadCoop, NonWorkerOnlyYields) {
  thread_coop pool(8);
  std::atomic<bool> ran{false};
  auto f = queue(pool, [&] { ran = true; });
  thread_coop::work(&pool, 0);
  std::thread prioritized([&] {
    thread_coop::prioritize();
    thread_coop::work(&pool, 1000);  // returns at once as well
  });
  prioritized.join();
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(ready(f));
  EXPECT_EQ(thread_coop::thread_index(), -1);

  pool.start_worker([] {});
  f.get();
  EXPECT_TRUE(ran.load());
}

// A thread that runs no tasks, waiting for a job on a pool without workers
// (none started yet, or all stopped, as when a failed run's writers close),
// runs the job itself instead of waiting for ever; with workers it leaves
// the job to them.
TEST(ThreadCoop, NonWorkerWaitingOnAPoolWithoutWorkersRunsTheJob) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "workers stopped" : "no worker started");
    thread_coop pool(8);
    if (stopped) {
      pool.start_worker([] {});
      pool.stop();
    }
    std::atomic<int> ranOn{-2};
    std::future<void> f = pool.submit([&] { ranOn = thread_coop::thread_index(); });
    thread_coop::help_until(&pool, f);
    ASSERT_TRUE(ready(f));
    f.get();
    EXPECT_EQ(ranOn.load(), -1);  // this thread's index: it ran here
    EXPECT_EQ(thread_coop::nesting_level(), -1);
  }
  thread_coop pool(8);
  pool.start_worker([] {});
  std::atomic<int> ranOn{-2};
  std::future<void> f = pool.submit([&] { ranOn = thread_coop::thread_index(); });
  thread_coop::help_until(&pool, f);
  f.get();
  EXPECT_EQ(ranOn.load(), 0);
}

TEST(ThreadCoop, DequeueTimesOutOnAnEmptyPool) {
  thread_coop pool(8);
  bool got = true;
  std::chrono::steady_clock::duration waited{};
  std::promise<void> done;
  pool.start_worker([&] {
    auto t0 = std::chrono::steady_clock::now();
    thread_coop::task_type t;
    got = pool.dequeue(t, 100);
    waited = std::chrono::steady_clock::now() - t0;
    done.set_value();
  });
  done.get_future().get();
  EXPECT_FALSE(got);
  EXPECT_GE(waited, 100ms);
}

// Every task queued reaches a worker however the queuers and the sleeping
// workers interleave: single tasks into an idle pool (each queue wakes one
// sleeper), and bursts from several threads at once while workers fall
// asleep and wake. A lost wake-up leaves a task queued with every worker
// asleep, which the generous bound below turns into a failure, not a hang.
TEST(ThreadCoop, NoTaskIsLeftQueuedWhileWorkersSleep) {
  constexpr auto kLost = 60s;  // far beyond any run; only a lost wake-up gets here
  thread_coop pool(8);
  for (int i = 0; i < 4; ++i) pool.start_worker([] {});
  std::atomic<int> ran{0};
  for (int i = 0; i < 2000; ++i) {
    auto f = queue(pool, [&] { ran.fetch_add(1); });
    ASSERT_EQ(f.wait_for(kLost), std::future_status::ready) << "task " << i;
  }
  std::vector<std::thread> queuers;
  std::vector<std::vector<std::future<void>>> queued(3);
  for (int q = 0; q < 3; ++q)
    queuers.emplace_back([&, q] {
      for (int i = 0; i < 3000; ++i) {
        queued[q].push_back(queue(pool, [&] { ran.fetch_add(1); }));
        if (i % 64 == 0) std::this_thread::sleep_for(50us);  // let the workers doze off
      }
    });
  for (auto& t : queuers) t.join();
  for (auto& fs : queued)
    for (auto& f : fs) ASSERT_EQ(f.wait_for(kLost), std::future_status::ready);
  EXPECT_EQ(ran.load(), 2000 + 3 * 3000);
}

// A worker whose wait ran out is no longer asleep in the pool: a task
// queued afterwards must wake a worker that still is, not the one gone.
TEST(ThreadCoop, WakeUpGoesToAWorkerStillWaiting) {
  thread_coop pool(8);
  pool.start_worker([] {});
  std::this_thread::sleep_for(20ms);  // let it go to sleep first
  std::promise<void> timedOut, release;
  std::shared_future<void> released = release.get_future().share();
  bool got = true;
  // Waits after the first one, so it would be the one woken if it still
  // counted as waiting.
  pool.start_worker([&] {
    thread_coop::task_type t;
    got = pool.dequeue(t, 20);
    timedOut.set_value();
    released.wait();  // away from the pool, not waiting in it
  });
  timedOut.get_future().get();
  auto f = queue(pool, [] {});
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(got);
  release.set_value();
}

TEST(ThreadCoop, ShutdownDrainsEveryQueuedTaskAndJoins) {
  TimerStat* idle = get_timer("coop_test_idle");
  uint32_t idle_before = idle->timed_calls.load();
  thread_coop pool(8, idle);
  std::vector<int> index(3, -2);
  for (int i = 0; i < 3; ++i) pool.start_worker([&index, i] { index[i] = thread_coop::thread_index(); });
  // Until a worker has gone idle and been woken, its waits are not on the
  // timer. On a loaded machine the workers may not even have started after
  // a fixed pause, so single tasks are handed out until one has been.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       idle->timed_calls.load() == idle_before && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
    queue(pool, [] {}).get();
  }
  std::atomic<int> ran{0};
  std::vector<std::future<void>> all;
  for (int i = 0; i < 200; ++i) all.push_back(queue(pool, [&] {
    std::this_thread::sleep_for(100us);
    ran.fetch_add(1);
  }));
  pool.shutdown();
  EXPECT_EQ(ran.load(), 200);
  for (auto& f : all) EXPECT_TRUE(ready(f));
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2}));
  EXPECT_GT(idle->timed_calls.load(), idle_before);

  // The owner can start workers again after a shutdown.
  pool.start_worker([] {});
  queue(pool, [&] { ran.fetch_add(1); }).get();
  EXPECT_EQ(ran.load(), 201);
}

TEST(ThreadCoop, SubTaskExceptionReachesTheHelperAndItsFuture) {
  thread_coop pool(8);
  std::string caught;
  int level_after = -9;
  bool kid_ready = false;
  std::string kid_error;
  auto root = queue(pool, [&] {
    auto kid = queue(pool, [] { throw std::runtime_error("deflate failed"); });
    try {
      thread_coop::work(&pool, 0);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    level_after = thread_coop::nesting_level();
    kid_ready = ready(kid);
    try {
      kid.get();
    } catch (const std::runtime_error& e) {
      kid_error = e.what();
    }
  });
  pool.start_worker([] {});  // the only worker: it runs the kid inside the root
  root.get();
  EXPECT_EQ(caught, "deflate failed");
  EXPECT_EQ(level_after, 1);
  EXPECT_TRUE(kid_ready);
  EXPECT_EQ(kid_error, "deflate failed");
}

// A worker at the top of its loop has nobody to pass an exception to: a
// submitted job's failure must reach only its waiter, and the worker must go
// on serving the pool.
TEST(ThreadCoop, SubmittedJobFailsOnlyItsFutureWhicheverThreadRunsIt) {
  thread_coop pool(8);
  pool.start_worker([] {});
  std::future<void> bad = pool.submit([] { throw std::runtime_error("Corrupted vcf file"); });
  // This thread is no task runner, so the worker runs the job.
  try {
    bad.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Corrupted vcf file");
  }
  std::atomic<int> ran{0};
  pool.submit([&] { ran.fetch_add(1); }).get();
  EXPECT_EQ(ran.load(), 1);
  pool.shutdown();
}

TEST(ThreadCoop, TaskDestroyedDuringUnwindingFulfilsItsPromise) {
  thread_coop::task_type t([] {});
  std::future<void> f = t.get_future();
  try {
    thread_coop::task_type owner(std::move(t));
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(ready(f));
  EXPECT_NO_THROW(f.get());
}

TEST(ThreadCoopDeathTest, NestingRulesAreEnforced) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A worker is a task runner: it may not prioritize itself.
  EXPECT_DEATH(
      {
        thread_coop pool(8);
        pool.start_worker([] { thread_coop::prioritize(); });
        pool.shutdown();
      },
      "nested < 0");
  // A task at the deepest level has no deeper queue to put sub-tasks in.
  EXPECT_DEATH(
      {
        thread_coop pool(1);
        pool.start_worker([] {});
        queue(pool, [&] { queue(pool, [] {}); }).get();
      },
      "nested < \\(int\\)taskq.size\\(\\)");
}

}  // namespace
