#pragma once
// How the run's memory comes from the system. Fresh memory is dear on the
// machines the driver runs on: each 4 KB page costs a fault of several
// microseconds when first written, and a walker's working set (a shard's
// reads) is new memory in every thread. Large pages cut those faults by up
// to 512.

// Lets the allocator grow its heaps in steps large enough for large pages.
// Called once by the main thread, before any other thread starts.
void configure_allocator();

// Asks for large pages behind the calling thread's own allocator heap,
// past the first part that every heap uses (see allocator_setup.cpp). A
// worker calls it once as it starts; it is a hint and fails silently.
void prefer_large_pages_for_thread_heap();
