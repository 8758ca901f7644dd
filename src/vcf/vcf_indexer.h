#pragma once
// Builds the index of a whole coordinate-sorted VCF file in one pass, in
// place or while copying it to a new (possibly BGZF-compressed) output, and
// rejects a file that is not sorted instead of indexing it wrongly.
#include <string>

class thread_coop;

class VCFIndexer {
 public:
  // `name` starts every message; `pool` is accepted for the callers that
  // compress on a pool, the indexer itself compresses on the calling thread.
  explicit VCFIndexer(const char* name, thread_coop* pool = nullptr)
      : name_(name), pool_(pool) {}

  // `in`: a file name or "-" (standard input, needs `out`). `out`: null to
  // index `in` in place, else the copy to write and index ("-" refused; the
  // input itself refused). Throws InvalidArgument or RuntimeError; after an
  // error no index is saved and a partial copy is removed.
  void indexFile(const char* in, const char* out);

 private:
  std::string name_;
  thread_coop* pool_;
};
