#pragma once
// Splitting one loop over the pool.
#include <cstddef>
#include <functional>

class thread_coop;

// Runs job(begin, end) over [0, n) in pieces of `step` items: queued on the
// pool in order, waited for in order with the calling thread helping; once
// every job has finished the first failure (in job order) is rethrown. With
// no pool or a step of 0 the job runs once over [0, n) on the calling thread.
// queued, if given, hears the number of jobs once all are queued.
void run_chunked(thread_coop* pool, size_t n, size_t step, const std::function<void(unsigned, unsigned)>& job,
                 const std::function<void(size_t)>& queued = {});
