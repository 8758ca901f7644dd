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
// The first part of a thread heap stays on small pages. A large page is
// resident whole as soon as one byte of it is touched, so a heap that
// stays small (a walker streaming reads through, as ReadWriter's do) would
// hold up to a large page of slack at its top and in every hole, for few
// faults saved; a heap that grows far past this part (a walker holding a
// large working set) still gets nearly all of its memory in large pages.
// The heap grows upward from its start, so the part past this offset is
// only ever used by a heap that has grown past it.
constexpr uintptr_t kSmallPageHeapPart = uintptr_t(8) << 20;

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
  const uintptr_t heap = reinterpret_cast<uintptr_t>(probe) & ~(kThreadHeapSize - 1);
  (void)madvise(reinterpret_cast<void*>(heap + kSmallPageHeapPart), kThreadHeapSize - kSmallPageHeapPart,
                MADV_HUGEPAGE);
  std::free(probe);
}
