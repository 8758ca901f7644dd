#pragma once
// Opening alignment inputs by their magic (BAMHandle::open, declared with
// the handle), and the CRAM reference cache the inputs share.
#include <memory>
#include <string>

#include "sam/bam_handle.h"

class FAHandle;

// The index file an input handle was opened with, or "" when it has none.
std::string input_index_path(const BAMHandle& handle);

// Nonzero when the file begins with the CRAM magic.
int is_cram_file(const char* path);
// Releases the CRAM reference cache of a reference handle.
void release_cram_ref(FAHandle* reference);

// Deletes a reference handle after releasing its CRAM reference cache.
struct ReleaseReference {
  void operator()(FAHandle* reference) const;
};
// A reference handle that goes with its CRAM reference cache.
using ReferenceHandle = std::unique_ptr<FAHandle, ReleaseReference>;
