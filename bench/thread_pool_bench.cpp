// Throughput of the cooperative pool: the cost of queuing and running small
// tasks, flat from a non-worker thread and nested inside a task that helps
// with its own sub-tasks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <vector>

#include "base/coop/thread_coop.h"

namespace {

std::future<void> queue(thread_coop& pool, std::function<void()> fn) {
  thread_coop::task_type t(std::move(fn));
  std::future<void> f = t.get_future();
  pool.enqueue(std::move(t));
  return f;
}

// Spin a little so a task is not pure queue overhead.
void small_job(std::atomic<long>* sink) {
  long x = 0;
  for (int i = 0; i < 200; ++i) x += i * i;
  sink->fetch_add(x, std::memory_order_relaxed);
}

void BM_FlatTasks(benchmark::State& state) {
  const int workers = state.range(0), tasks = 1000;
  thread_coop pool(8);
  for (int i = 0; i < workers; ++i) pool.start_worker([] {});
  std::atomic<long> sink{0};
  std::vector<std::future<void>> fs;
  fs.reserve(tasks);
  for (auto _ : state) {
    fs.clear();
    for (int i = 0; i < tasks; ++i) fs.push_back(queue(pool, [&] { small_job(&sink); }));
    for (auto& f : fs) f.get();
  }
  state.SetItemsProcessed(state.iterations() * tasks);
  pool.shutdown();
}
BENCHMARK(BM_FlatTasks)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_NestedTasks(benchmark::State& state) {
  const int workers = state.range(0), parents = 16, kids = 64;
  thread_coop pool(8);
  for (int i = 0; i < workers; ++i) pool.start_worker([] {});
  std::atomic<long> sink{0};
  for (auto _ : state) {
    std::vector<std::future<void>> top;
    for (int p = 0; p < parents; ++p)
      top.push_back(queue(pool, [&] {
        std::vector<std::future<void>> fs;
        fs.reserve(kids);
        for (int k = 0; k < kids; ++k) fs.push_back(queue(pool, [&] { small_job(&sink); }));
        for (auto& f : fs) {
          thread_coop::work(&pool, 0);
          f.get();
        }
      }));
    for (auto& f : top) f.get();
  }
  state.SetItemsProcessed(state.iterations() * parents * (kids + 1));
  pool.shutdown();
}
BENCHMARK(BM_NestedTasks)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
