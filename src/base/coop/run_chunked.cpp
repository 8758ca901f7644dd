#include "base/coop/run_chunked.h"

#include <algorithm>
#include <future>
#include <vector>

#include "base/coop/thread_coop.h"

void run_chunked(thread_coop* pool, size_t n, size_t step, const std::function<void(unsigned, unsigned)>& job,
                 const std::function<void(size_t)>& queued) {
  if (!pool || step == 0) {
    job(0, static_cast<unsigned>(n));
    return;
  }
  std::vector<std::future<void>> futures;
  futures.reserve((n + step - 1) / step);
  for (size_t b = 0; b < n; b += step) {
    const unsigned from = static_cast<unsigned>(b), to = static_cast<unsigned>(std::min(n, b + step));
    futures.push_back(pool->submit([&job, from, to] { job(from, to); }));
  }
  if (queued) queued(futures.size());
  // Every job reads the caller's data: none may still run when a failure
  // leaves this frame, so all are waited for before the first is rethrown.
  for (auto& f : futures) {
    thread_coop::work(pool, 0);
    f.wait();
  }
  for (auto& f : futures) f.get();
}
