#include "driver/allocator_setup.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// glibc keeps each thread arena in heaps of this size, aligned to it, on
// 64-bit systems; a chunk's size word marks whether its arena is a thread's.
constexpr uintptr_t kThreadHeapSize = uintptr_t(64) << 20;
constexpr size_t kNonMainArenaBit = 4;
// A heap grows by what is asked plus this pad: whole large pages come only
// from a grown stretch that covers them.
constexpr int kTopPad = 32 << 20;
// The allocator's own limits when it adapts them: fixing the pad stops the
// adapting, so they are set to where it would end.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

}  // namespace

void configure_allocator() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
}

void prefer_large_pages_for_thread_heap() {
  void* probe = std::malloc(64);
  if (!probe) return;
  size_t sizeWord = 0;
  __builtin_memcpy(&sizeWord, static_cast<char*>(probe) - sizeof(size_t), sizeof sizeWord);
  if (sizeWord & kNonMainArenaBit) {
    void* heap = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(probe) & ~(kThreadHeapSize - 1));
    (void)madvise(heap, kThreadHeapSize, MADV_HUGEPAGE);
  }
  std::free(probe);
}
