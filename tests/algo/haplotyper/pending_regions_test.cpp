// The engine's queue of region tasks: consumption in creation order however
// the pool finishes the assemblies, the bound on tasks left pending, and a
// failed assembly ending the run wherever its task is consumed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/haplotyper/haplotyper_engine.h"
#include "support/test_pool.h"

namespace {

using Task = Haplotyper::AssemblyTask;

// Queues a task whose assembly runs `body` on the pool.
void queue(PendingRegions& q, thread_coop& pool, int id, std::function<void(Task&)> body) {
  auto t = std::make_unique<Task>();
  t->region = Interval{"chr1", Locus(id * 100), Locus(id * 100 + 50)};
  q.enqueue(std::move(t), pool, [body](Task& task) {
    task.state = 1;
    body(task);
  });
}

TEST(PendingRegions, TasksAreConsumedInCreationOrder) {
  TestPool pool(3);
  PendingRegions q;
  std::atomic<int> release{0}, ran{0};
  // Later tasks finish first; the first waits until they have.
  for (int i = 0; i < 4; ++i)
    queue(q, pool.pool, i, [&, i](Task&) {
      if (i == 0)
        while (release.load() == 0) std::this_thread::yield();
      ++ran;
    });
  std::vector<Locus> order;
  auto consume = [&](Task& t) {
    EXPECT_EQ(t.state, 1);
    order.push_back(t.region.start);
  };
  q.drain(consume);  // the first is not ready: nothing may be consumed
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(q.size(), 4u);
  release = 1;
  q.bound(1, &pool.pool, consume);
  EXPECT_EQ(q.size(), 1u);
  q.bound(0, &pool.pool, consume);
  EXPECT_EQ(order, (std::vector<Locus>{0, 100, 200, 300}));
  EXPECT_TRUE(q.empty());
}

TEST(PendingRegions, AFailedAssemblyEndsTheRunWhereverItIsConsumed) {
  struct Case {
    const char* name;
    bool byDraining;  // a ready task taken by draining, else by bounding
  };
  const Case cases[] = {{"draining", true}, {"bounding", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool(2);
    PendingRegions q;
    queue(q, pool.pool, 0, [](Task&) {});
    queue(q, pool.pool, 1, [](Task&) { throw std::runtime_error("assembler failed"); });
    queue(q, pool.pool, 2, [](Task&) {});
    std::vector<Locus> consumed;
    auto consume = [&](Task& t) { consumed.push_back(t.region.start); };
    try {
      if (c.byDraining) {
        // Draining takes only finished tasks: repeat until all are taken.
        while (!q.empty()) {
          q.drain(consume);
          std::this_thread::yield();
        }
      } else {
        q.bound(0, &pool.pool, consume);
      }
      ADD_FAILURE() << "the failure was swallowed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "assembler failed");
    }
    // The region before the failure was genotyped, the failed one was not.
    EXPECT_EQ(consumed, (std::vector<Locus>{0}));
    q.clear(&pool.pool);
  }
}

TEST(PendingRegions, TasksWithoutAJobAreConsumedAtOnce) {
  PendingRegions q;
  for (int i = 0; i < 3; ++i) {
    auto t = std::make_unique<Task>();
    t->region = Interval{"chr1", Locus(i), Locus(i + 1)};
    q.push(std::move(t));
  }
  int n = 0;
  q.drain([&](Task&) { ++n; });
  EXPECT_EQ(n, 3);
}

}  // namespace
