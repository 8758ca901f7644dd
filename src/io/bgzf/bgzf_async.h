#pragma once
// Asynchronous compression state of a BGZF writer (see BGZFHandle::setAsync).
//
// Full blocks are handed to the cooperative pool and compressed in parallel;
// each finished block waits in slot (index mod n) until it is its turn, and
// the thread that completes block k also writes every later block already
// waiting, so the output is written strictly in block order by exactly one
// thread at a time. The owner alone touches the two queues.
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <vector>

#include "io/bgzf/bgzf_handle.h"

class BGZFHandle::AsyncState {
 public:
  struct Block {
    std::future<void> done;
    std::unique_ptr<uint8_t[]> data;  // uncompressed; exchanged with the handle's block buffer
    std::unique_ptr<uint8_t[]> out;   // the compressed block
    int32_t length = 0;
    // 0 queued, > 0 compressed size, -1 compression failed, -2 writing it failed.
    std::atomic<int32_t> status{0};
    int64_t index = 0;
  };

  // At most n >= 1 blocks at the given level; the next block to write is
  // next.
  AsyncState(thread_coop* pool, IOHandle* output, int n, int level, int64_t next, std::atomic<uint64_t>* stats);
  ~AsyncState();

  // All blocks could be set up.
  bool ok() const { return ok_; }
  // An idle block, or nullptr when the caller should wait for the oldest
  // one instead. Blocks are made as they are needed, and a new one only
  // while the pool keeps up: when blocks queued earlier still wait for a
  // thread to start them, no thread is free and more blocks would only
  // hold memory, so the caller helps with the queue instead.
  Block* takeIdle();
  // Blocks made so far (never more than n).
  int made() const { return static_cast<int>(blocks_.size()); }
  void release(Block* b) { idle_.push_back(b); }
  // Queues the compression (and in-order write) of b.
  void submit(Block* b);
  // Pops the oldest block in flight and waits until it is compressed and, if
  // that worked, written; nullptr when none is in flight. An exception thrown
  // by its task is kept (status -1) for takeException.
  Block* waitOldest();
  // Raw blocks were written past the queue: the next block to write is idx.
  void restartAt(int64_t idx);
  // The first exception a task threw, handed out once.
  std::exception_ptr takeException();
  bool idleOnly() const { return active_.empty(); }

 private:
  void compressTask(Block* b);
  // Writes the block whose turn it is, if it is waiting in its slot: true
  // when one was written.
  [[nodiscard]] bool writeNext();
  void announceWrite() {
    writes_seen_.fetch_add(1);
    writes_seen_.notify_all();
  }

  // Queued blocks that no thread has begun to compress yet, beyond which
  // no new block is made: they cover the time woken workers take to come,
  // longer on a machine busy with other work.
  static constexpr int64_t kUnstartedBeforeGrowth = 2;

  thread_coop* pool_;
  IOHandle* output_;
  int n_;
  int64_t submitted_ = 0;            // owner only
  std::atomic<int64_t> started_{0};  // compressions begun
  int level_;
  bool ok_ = true;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::deque<Block*> active_;
  std::deque<Block*> idle_;
  std::unique_ptr<std::atomic<Block*>[]> slots_;
  std::atomic<int64_t> next_index_;
  // Bumped (and waiters woken) whenever a block was written or failed to
  // be: what a thread waiting for another's write sleeps on.
  std::atomic<uint32_t> writes_seen_{0};
  std::atomic<uint64_t>* stats_;  // writes, cwaits, dwaits
  std::exception_ptr exception_;
};
