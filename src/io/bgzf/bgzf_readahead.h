#pragma once
// Read-ahead of a BGZF reader (see BGZFHandle::setAsync on a reader).
//
// The reader's own thread reads the compressed blocks after the one it needs,
// in file order, into at most `depth` slots and queues their inflation on the
// pool. Whoever comes first inflates a block: a pool worker, or the reader
// itself once it needs the block, so that a busy pool only costs the overlap,
// never progress. Each slot keeps what reading and inflating its block found
// (the data, or the error a reader without read-ahead would have met there);
// only the block the reader takes makes that result the reader's, so damage
// ahead that the reader never reaches fails nothing. Tasks share ownership of
// their slot: a reader may go away while tasks for it are still queued.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "io/bgzf/bgzf_handle.h"

class BGZFHandle::ReadAhead {
 public:
  struct Slot {
    // generation << 2 | phase. A task carries the generation it was queued
    // for: once the slot is dropped and reused, a stale task finds another
    // generation and leaves it alone.
    std::atomic<uint32_t> state{0};
    std::unique_ptr<uint8_t[]> raw;  // the compressed block
    std::unique_ptr<uint8_t[]> out;  // its data, once inflated
    int64_t address = 0;
    int32_t total = 0;  // block size; 0 end of data; -1 reading failed (fault)
    Fault fault;
    uint32_t bits = 0;  // what inflating found
    bool crc_mismatch = false;
    int32_t length = 0;

    // Inflates the block if it is still queued under generation gen.
    void inflateIfQueued(uint32_t gen);
    // Returns once no worker inflates the block; st is the state last seen.
    void waitWhileRunning(uint32_t st);
  };
  enum Phase : uint32_t { kIdle = 0, kQueued = 1, kRunning = 2, kDone = 3 };

  ReadAhead(thread_coop* pool, int depth);
  ~ReadAhead();

  int depth() const { return depth_; }
  int peak() const { return peak_; }
  size_t queued() const { return queue_.size(); }
  // Blocks to keep queued: a few after a jump, doubling while the reader
  // takes them in order, so that a short read between two seeks inflates
  // little it will not use.
  size_t want() const { return static_cast<size_t>(reach_); }
  bool stopped() const { return stopped_; }
  // Where the next block to queue lies, when the inner handle stands there
  // (-1: unknown, the next one queued must seek).
  int64_t innerAt() const { return inner_at_; }
  void setInnerAt(int64_t a) { inner_at_ = a; }
  bool holds(int64_t address) const;
  // The address after the last block queued (-1 when none is).
  int64_t queuedEnd() const;

  // A free slot for the next block; it must be queued or given back.
  std::shared_ptr<Slot> take();
  // Appends a slot whose block was read: inflation goes to the pool, an end
  // of data or a fault stops the queue.
  void push(std::shared_ptr<Slot> s);
  // The oldest slot, inflated (by the reader when no worker has begun).
  Slot& front();
  // Hands the oldest slot back once the reader took its result.
  void popFront(bool in_order);
  // Drops the queued slots before address, or all of them when address is
  // not queued (a queued task is abandoned, a running one waited for); the
  // number of blocks dropped.
  int dropUntil(int64_t address);

 private:
  void recycle(std::shared_ptr<Slot> s);

  thread_coop* pool_;
  int depth_;
  int reach_ = 2;
  int peak_ = 0;
  bool stopped_ = false;
  int64_t inner_at_ = -1;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::vector<std::shared_ptr<Slot>> free_;
  int made_ = 0;
};
