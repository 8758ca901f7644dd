#include "base/coop/thread_coop.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "base/invariant.h"
#include "base/timer.h"

namespace {

thread_local int t_index = -1;
thread_local int nested = -1;

// Raises the thread's level for the duration of one task; restores it also
// when the task throws, so a thread that catches a sub-task's exception keeps
// taking only the tasks of its own level.
struct level_raise {
  level_raise() { ++nested; }
  ~level_raise() { --nested; }
};

// Puts a thread that runs no tasks at the workers' level while it stands in
// for them; back at its own level also when a task throws.
struct worker_stand_in {
  int own = nested;
  worker_stand_in() { nested = 0; }
  ~worker_stand_in() { nested = own; }
};

}  // namespace

// ---- task_type ----

thread_coop::task_type::task_type(task_type&& o) noexcept
    : fn_(std::move(o.fn_)), promise_(std::move(o.promise_)), armed_(o.armed_) {
  o.armed_ = false;
}

thread_coop::task_type& thread_coop::task_type::operator=(task_type&& o) noexcept {
  if (this != &o) {
    fn_ = std::move(o.fn_);
    promise_ = std::move(o.promise_);
    armed_ = o.armed_;
    o.armed_ = false;
  }
  return *this;
}

thread_coop::task_type::~task_type() {
  if (armed_ && std::uncaught_exceptions() > 0) {
    try {
      promise_.set_value();
    } catch (...) {
    }
  }
}

void thread_coop::task_type::run() {
  try {
    fn_();
  } catch (...) {
    armed_ = false;
    promise_.set_exception(std::current_exception());
    throw;
  }
  armed_ = false;
  promise_.set_value();
}

// ---- pool ----

thread_coop::thread_coop(int levels, TimerStat* idle_timer)
    : taskq(levels > 0 ? levels : 1), idle_timer(idle_timer) {}

thread_coop::~thread_coop() {
  bool have_workers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    have_workers = !workers.empty();
  }
  if (have_workers) shutdown();
}

int thread_coop::thread_index() { return t_index; }
int thread_coop::nesting_level() { return nested; }

void thread_coop::prioritize() {
  QM_REQUIRE(nested < 0);
  --nested;
}

void thread_coop::start_worker(std::function<void()> start) {
  std::lock_guard<std::mutex> lock(mutex);
  ++running;
  int index = static_cast<int>(workers.size());
  workers.emplace_back(&thread_coop::worker, this, std::move(start), index);
}

void thread_coop::worker(thread_coop* pool, std::function<void()> start, int index) {
  t_index = index;
  nested = 0;
  start();
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (--pool->running <= 0) pool->wake_all_locked();
  }
  work(pool, -1);
}

void thread_coop::wake_all_locked() {
  for (level_queue& q : taskq) {
    for (std::shared_ptr<waiter>& w : q.waiting) {
      w->woken = true;
      w->cond.notify_one();
    }
    q.waiting.clear();
  }
}

void thread_coop::enqueue(task_type&& task) {
  QM_REQUIRE(nested < (int)taskq.size());
  enqueue_at(nested >= 0 ? nested : -nested - 1, std::move(task));
}

void thread_coop::enqueue_for_idle(task_type&& task) {
  QM_REQUIRE(nested < (int)taskq.size());
  const int target = nested >= 0 ? nested : -nested - 1;
  enqueue_at(target > 0 ? target - 1 : 0, std::move(task));
}

void thread_coop::enqueue_at(int target, task_type&& task) {
  QM_REQUIRE(target < (int)taskq.size());
  // Walkers queue a task per block they write and read; whoever holds the
  // pool's one lock holds them all up. So the list node is made before
  // taking it, and the woken waiter is told after letting it go (it
  // would only wait for the lock otherwise).
  std::list<task_type> node;
  node.push_back(std::move(task));
  std::shared_ptr<waiter> wake;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Wake the deepest waiter that may take the task (waiters at the target
    // level or shallower); the one that went to sleep last, whose caches
    // are the warmest.
    for (int k = target; k >= 0; --k) {
      std::vector<std::shared_ptr<waiter>>& waiting = taskq[k].waiting;
      if (!waiting.empty()) {
        wake = std::move(waiting.back());
        waiting.pop_back();
        wake->woken = true;
        break;
      }
    }
    taskq[target].tasks.splice(taskq[target].tasks.end(), node);
  }
  if (wake) wake->cond.notify_one();
}

bool thread_coop::dequeue(task_type& task, int timeout_ms) {
  const int level = nested;
  QM_REQUIRE(level >= 0);
  using clock = std::chrono::steady_clock;
  // Declared before the lock so that it stops, and reads the thread's times,
  // only after the lock is released: that read is a system call, and every
  // enqueue and dequeue of the pool waits on this lock.
  std::optional<TimerScope> idle;
  std::unique_lock<std::mutex> lock(mutex);
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  const int n = static_cast<int>(taskq.size());
  // A thread nested deeper than this pool has levels can take nothing here.
  if (level >= n) return false;
  for (;;) {
    for (int k = n - 1; k >= level; --k) {
      std::list<task_type>& tasks = taskq[k].tasks;
      if (!tasks.empty()) {
        task = std::move(tasks.front());
        tasks.pop_front();
        return true;
      }
    }
    if ((timeout_ms >= 0 && clock::now() >= deadline) || running < 1 || stopping) return false;

    if (!idle) {
      lock.unlock();
      idle.emplace(idle_timer);
      lock.lock();
      continue;  // a task may have come while the lock was free
    }
    // One per thread for its life; a thread waits on one pool at a time.
    thread_local const std::shared_ptr<waiter> self = std::make_shared<waiter>();
    std::vector<std::shared_ptr<waiter>>& waiting = taskq[level].waiting;
    self->woken = false;
    waiting.push_back(self);
    if (timeout_ms >= 0)
      self->cond.wait_until(lock, deadline, [&] { return self->woken; });
    else
      self->cond.wait_for(lock, std::chrono::hours(1), [&] { return self->woken; });
    // Not woken (a deadline): nobody may count on this thread any more.
    if (!self->woken) std::erase(waiting, self);
  }
}

std::future<void> thread_coop::submit(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  enqueue(task_type([fn = std::move(fn), done] {
    try {
      fn();
    } catch (...) {
      done->set_exception(std::current_exception());
      return;
    }
    done->set_value();
  }));
  return f;
}

void thread_coop::work(thread_coop* pool, int timeout_ms) {
  if (nested < 0) {
    sched_yield();
    return;
  }
  for (;;) {
    task_type task;
    if (!pool->dequeue(task, timeout_ms)) return;
    level_raise raise;
    task.run();
  }
}

bool thread_coop::work_one(thread_coop* pool) {
  if (nested < 0) return false;
  task_type task;
  if (!pool->dequeue(task, 0)) return false;
  level_raise raise;
  task.run();
  return true;
}

void thread_coop::help_until(thread_coop* pool, const std::future<void>& done) {
  std::optional<worker_stand_in> standIn;
  if (nested < 0 && pool->thread_count() == 0) standIn.emplace();
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready && work_one(pool)) {
  }
}

void thread_coop::shutdown() {
  sched_yield();
  std::vector<std::thread> joining;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    stopping = true;
    wake_all_locked();
    joining.swap(workers);
  }
  for (std::thread& t : joining) t.join();
  std::lock_guard<std::mutex> lock(mutex);
  stopping = false;
  ++running;
}

int thread_coop::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(workers.size());
}
