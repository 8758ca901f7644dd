/*
 * Asynchronous calls that start no work; sync clears the usage error bit and fails on others.
 */
#include "readdata/bgzf_async.h"

void BGZFHandle::AsyncState::restartAt(int64_t) {}

int BGZFHandle::setAsync(thread_coop*, BlockDoneFn, void*, BudgetFn) { return 0; }

int BGZFHandle::flushAsync() { return -1; }

int BGZFHandle::finishAsync() { return 0; }

int BGZFHandle::sync() {
  errbits_ &= ~kUsageError;
  return errbits_ ? -1 : 0;
}
