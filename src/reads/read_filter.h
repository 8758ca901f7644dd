#pragma once
// The interface of a read filter: the read cache hands every decoded read to
// the filters of its run in order. Filters that rewrite reads (clips,
// qualities, tags) share this interface; the named filters and their
// registry live in reads/filters.
#include <memory>
#include <string>

#include "reads/read.h"
#include "sam/raw_read_filter.h"
#include "sam/read_group.h"

class FAHandle;
class thread_coop;

class ReadFilter;
using ReadTransform = ReadFilter;

class ReadFilter {
 public:
  // The label every message of the filter begins with.
  std::string name;

  virtual ~ReadFilter() = default;
  // The same pointer keeps the read (possibly edited in place), another
  // pointer replaces it with a read this filter allocated, null drops it.
  // The given read is never deleted here.
  virtual Read* apply(Read* read) = 0;
  // A null string changes nothing.
  virtual bool parseOptions(const char* options);
  // reference may be null when the run has none.
  virtual bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool);
  // Bytes apply may append to this record's data.
  virtual int extraSize(const ReadGroupInfo* group, const bam1_t* record);
  // A copy for one worker thread; the copy must not outlive this filter.
  virtual std::unique_ptr<ReadTransform> clone(FAHandle* reference) const = 0;
  // Called once on the filter a run made, after its clones are gone:
  // filters that gather statistics report them here. Throws when that fails.
  virtual void finish() {}
};
