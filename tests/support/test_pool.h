#pragma once
// A cooperative pool for one test: `workers` threads that do nothing but
// serve it, with the driver's eight nesting levels. Going out of scope shuts
// the pool down, so every queued task has run before the test looks at what
// the tasks wrote.
#include "base/coop/thread_coop.h"

struct TestPool {
  explicit TestPool(int workers) : pool(8) {
    for (int i = 0; i < workers; ++i) pool.start_worker([] {});
  }
  ~TestPool() { pool.shutdown(); }
  TestPool(const TestPool&) = delete;
  TestPool& operator=(const TestPool&) = delete;

  thread_coop pool;
};
