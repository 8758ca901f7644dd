#pragma once
// A rewrite or filter of undecoded records, applied while a record is read
// and before a read object exists (read-group replacement, primer trimming).
#include <memory>
#include <string>

class FAHandle;
class thread_coop;
struct ReadHeader;
struct bam1_t;

// Filters on the undecoded record, before a read object exists.
class RawReadFilter {
 public:
  std::string name;
  virtual ~RawReadFilter() = default;
  // input: index of the input file the record came from.
  virtual bam1_t* apply(bam1_t* record, int input) = 0;
  virtual bool parseOptions(const char* options);
  virtual bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool);
  // A copy for one worker thread; the copy must not outlive this filter.
  virtual std::unique_ptr<RawReadFilter> clone() const = 0;
  // Called once on the filter a run made, after its clones are gone:
  // filters that gather statistics report them here. Throws when that fails.
  virtual void finish() {}
};
