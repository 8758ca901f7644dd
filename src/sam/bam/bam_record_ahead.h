#pragma once
// Records read ahead of a BAM reader (see BAMImpl::setAsync).
//
// While the reader's user works on one batch of records, a pool task reads
// and checks the next batch from the stream: the stream belongs to that
// task until it is done, and to the user's thread otherwise. Each record
// keeps what reading it found (the handle's result, error and text), which
// becomes the handle's only when the record is taken, so that an error
// ahead surfaces at the same record, with the same message, as reading
// without. Batches start small after a jump and double while they are taken
// in order; a batch stops at the end of the data, at a failure, and at the
// read limit the user set (the end of an index chunk).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/coop/claimed_work.h"
#include "sam/bam/bam_file.h"

class BAMImpl::RecordAhead {
 public:
  RecordAhead(BAMImpl* owner, thread_coop* pool);
  ~RecordAhead();
  RecordAhead(const RecordAhead&) = delete;
  RecordAhead& operator=(const RecordAhead&) = delete;

  // The next record in file order, as bam_read1 gives it.
  int take(bam1_t*& b);
  // Whether records were read ahead (the stream then stands past tell()).
  bool active() const { return active_; }
  // The virtual offset of the next record to take (when active).
  int64_t tell() const { return pos_; }
  // Moves to voffset when a record read ahead starts there: true. False
  // when the stream must seek (the read-ahead is then settled).
  bool seek(int64_t voffset);
  // Waits for the task and drops what was read ahead; the stream then
  // stands at tell(). False when putting it back there failed.
  [[nodiscard]] bool settle();
  void setLimit(uint64_t end) { limit_ = end; }

  // Records per batch: the first after a jump, and the most. Three batches
  // live per reader (taken, filling, spare): the most is kept to what
  // hides one task's start-up, not more.
  static constexpr size_t kFirstBatch = 32;
  static constexpr size_t kMostBatch = 512;
  // Record bytes after which a batch stops, whatever its count.
  static constexpr int64_t kBatchBytes = int64_t(1) << 20;

 private:
  struct Batch {
    ~Batch();
    ClaimedWork work;
    std::vector<bam1_t*> records;
    std::vector<Outcome> outcomes;
    size_t count = 0;  // records read
    size_t next = 0;   // the next one to take
    size_t want = 0;   // records to read
    uint64_t limit = UINT64_MAX;
    bool ended = false;    // stopped at the end of data or a failure
    bool atLimit = false;  // stopped at the limit
  };
  // Reads the batch from owner's stream (on whichever thread claimed it;
  // a task holds no pointer to the read-ahead, which may be gone).
  static void fill(BAMImpl* owner, Batch& b);
  // A spare batch made ready for the next want records.
  std::shared_ptr<Batch> prepare(size_t want);
  // Queues the fill of next_ after cur_.
  void queueNext();
  // Makes next_ the current batch, filling it first when none is queued.
  void advance();
  // Abandons or waits for next_; true when it holds records read.
  bool dropNext();

  BAMImpl* owner_;
  thread_coop* pool_;
  std::shared_ptr<Batch> cur_;
  std::shared_ptr<Batch> next_;
  std::shared_ptr<Batch> spare_;
  size_t want_ = kFirstBatch;
  uint64_t limit_ = UINT64_MAX;
  int64_t pos_ = 0;
  bool active_ = false;
};
