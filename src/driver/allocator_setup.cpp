#include "driver/allocator_setup.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// glibc keeps each thread arena in heaps of this size, aligned to it, on
// 64-bit systems.
constexpr uintptr_t kThreadHeapSize = uintptr_t(64) << 20;
// A heap grows by what is asked plus this pad: whole large pages come only
// from a grown stretch that covers them.
constexpr int kTopPad = 32 << 20;
// The allocator's own limits when it adapts them: fixing the pad stops the
// adapting, so they are set to where it would end.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;  // the sanitizers bring theirs
#else
constexpr bool kOwnAllocator = true;
#endif

}  // namespace

void configure_allocator() {
  if (!kOwnAllocator) return;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
}

void prefer_large_pages_for_thread_heap() {
  if (!kOwnAllocator) return;
  void* probe = std::malloc(64);
  if (!probe) return;
  // The aligned stretch around a small block is its thread's heap; for a
  // thread on the main heap it is part of that heap. Either way the advice
  // only changes the page size behind memory the allocator owns, and parts
  // of the stretch that are not mapped are passed over.
  void* heap = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(probe) & ~(kThreadHeapSize - 1));
  (void)madvise(heap, kThreadHeapSize, MADV_HUGEPAGE);
  std::free(probe);
}
