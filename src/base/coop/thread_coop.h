#pragma once
// The cooperative thread pool every stage of a run executes on.
//
// Nesting rule: a pool worker sits at level 0; while a thread runs a task its
// level is one deeper. A task queued from a thread at level L goes to queue L
// (a thread that is not a task runner, level -k, queues to level k-1), and a
// thread at level L only takes tasks from queue L or deeper, deepest first.
// So a task that waits for its own sub-tasks helps run them (work(pool, 0))
// instead of blocking, and never picks up an unrelated shallower task such as
// another walker: nesting can neither deadlock the pool nor recurse without
// bound.
//
// Typical use from inside a task:
//   thread_coop::task_type t([&] { ... });
//   std::future<void> f = t.get_future();
//   pool->enqueue(std::move(t));
//   ...
//   thread_coop::work(pool, 0);   // help with whatever is queued
//   f.get();                      // rethrows the sub-task's exception, if any
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TimerStat;

// The most threads a run's pools are asked for. Beyond it a count is refused,
// not capped: a larger count is a typo rather than a machine (it is far
// above the cores of any host), every worker holds its own copies of the
// reference, read source and engines, and the system's thread limit would
// otherwise end the run half-started. A cap would run with fewer threads
// than asked without the user knowing why the run behaves so.
constexpr int kMaxPoolThreads = 4096;

class thread_coop {
 public:
  // One queued task: the callable and the promise its queuer waits on. Moved,
  // never copied. Destroying an armed task during exception unwinding fulfils
  // its promise, so nobody waits forever on a task that was being run when
  // the exception passed.
  class task_type {
   public:
    task_type() = default;
    explicit task_type(std::function<void()> fn) : fn_(std::move(fn)), armed_(true) {}
    task_type(task_type&& o) noexcept;
    task_type& operator=(task_type&& o) noexcept;
    task_type(const task_type&) = delete;
    task_type& operator=(const task_type&) = delete;
    ~task_type();

    // Take the future before queuing the task.
    std::future<void> get_future() { return promise_.get_future(); }

    // Runs the callable and fulfils the promise. An exception from the
    // callable is stored in the promise and then passed on to the caller.
    void run();

   private:
    std::function<void()> fn_;
    std::promise<void> promise_;
    bool armed_ = false;  // holds a promise not yet fulfilled
  };

  // A pool with `levels` nesting levels (the driver's has 8) and an optional
  // timer under which the workers' waiting time is recorded.
  explicit thread_coop(int levels, TimerStat* idle_timer = nullptr);
  // Shuts the pool down if its owner has not (joins the workers).
  ~thread_coop();
  thread_coop(const thread_coop&) = delete;
  thread_coop& operator=(const thread_coop&) = delete;

  // Starts one worker thread running worker(this, start, index), index being
  // the number of workers started before it. The start function runs first
  // (the driver's serves the pool while its run flag is up); once it returns
  // the worker serves the pool until shutdown.
  void start_worker(std::function<void()> start);

  // The body of a worker thread.
  static void worker(thread_coop* pool, std::function<void()> start, int index);

  // The calling thread's worker index; -1 for a thread no pool started.
  static int thread_index();
  // The calling thread's nesting level (-1 for a thread no pool started).
  static int nesting_level();

  // For a thread that is not a task runner (level < 0): lowers its level by
  // one, so the tasks it queues land one queue deeper and idle workers take
  // them before level-0 tasks. The merge thread does this first thing.
  static void prioritize();

  // Queues a task at the calling thread's level and wakes the deepest waiter
  // that may take it.
  void enqueue(task_type&& task);

  // Queues a task one level shallower than enqueue would (never above level
  // 0): threads waiting inside tasks of the caller's level, the caller
  // included, do not pick it up; threads with nothing to do do. For long
  // work that its queuer does itself when nobody has begun it (see
  // ClaimedWork), which must not hold up a task that only waits for a
  // short one.
  void enqueue_for_idle(task_type&& task);

  // Queues fn like enqueue, but its exception goes to the returned future
  // only: whichever thread runs it carries on. A plain task's exception also
  // leaves work() on the running thread, which ends the process when that
  // thread is a worker at the top of its loop rather than the waiter; jobs
  // whose waiter handles their failure are queued this way.
  std::future<void> submit(std::function<void()> fn);

  // Takes the next task the calling thread may run (its level or deeper,
  // deepest first, FIFO within a level), waiting up to timeout_ms (< 0: no
  // deadline). False when none came in time, or when the pool is shutting
  // down and nothing is left. Requires level >= 0.
  bool dequeue(task_type& task, int timeout_ms);

  // Runs tasks on the calling thread, each one level deeper, until dequeue
  // gives none: timeout 0 runs only what is queued already, -1 runs until the
  // pool shuts down. A thread with a negative level only yields once.
  static void work(thread_coop* pool, int timeout_ms);
  // Runs at most one task already queued; false when there was none (or the
  // thread's level is negative).
  static bool work_one(thread_coop* pool);
  // Runs queued tasks one at a time only while done is not ready, so that a
  // thread waiting for one job stops helping as soon as that job is over.
  // A thread that runs no tasks does run them here while the pool has no
  // worker (none started yet, or all stopped): nobody else would, and the
  // job it waits for would never be done.
  static void help_until(thread_coop* pool, const std::future<void>& done);

  // Releases the owner's share of the running count (waking everybody when it
  // was the last), lets the workers drain the queues, joins them, then takes
  // the share back so the owner alone can still use the pool.
  void shutdown();
  void stop() { shutdown(); }

  // Number of worker threads started and not yet joined.
  int thread_count() const;

 private:
  // A thread waiting for work, woken through a condition variable of its
  // own. Waiters sharing one condition variable make a signal wait for the
  // waiters woken before to leave it; on a machine with more runnable
  // threads than cores those may not run for milliseconds, and the thread
  // queuing the task (often the one every worker depends on) would stall
  // with them. Shared, so that a waker may notify after releasing the pool's
  // lock whatever the woken thread does meanwhile.
  struct waiter {
    std::condition_variable cond;
    bool woken = false;  // handed a wake-up (under the pool's lock)
  };
  struct level_queue {
    std::list<task_type> tasks;
    std::vector<std::shared_ptr<waiter>> waiting;  // not yet woken, latest last
  };

  void wake_all_locked();
  void enqueue_at(int target, task_type&& task);

  mutable std::mutex mutex;
  std::vector<level_queue> taskq;
  std::vector<std::thread> workers;
  int running = 1;
  // Set while shutdown joins the workers: waiters with a deadline (the
  // driver's workers poll their run flag) return at once instead of
  // sleeping out their timeout.
  bool stopping = false;
  TimerStat* idle_timer;
};
