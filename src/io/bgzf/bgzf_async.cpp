#include "io/bgzf/bgzf_async.h"

#include <libdeflate.h>

#include <cassert>

#include "base/coop/thread_coop.h"

BGZFHandle::AsyncState::AsyncState(thread_coop* pool, IOHandle* output, int n, int level, int64_t next,
                                   std::atomic<uint64_t>* stats)
    : pool_(pool),
      output_(output),
      n_(n),
      level_(level),
      slots_(new std::atomic<Block*>[n]),
      next_index_(next),
      stats_(stats) {
  for (int i = 0; i < n; ++i) slots_[i].store(nullptr);
  blocks_.reserve(static_cast<size_t>(n));
}

BGZFHandle::AsyncState::~AsyncState() { assert(active_.empty() && "active.empty()"); }

BGZFHandle::AsyncState::Block* BGZFHandle::AsyncState::takeIdle() {
  if (!idle_.empty()) {
    Block* b = idle_.front();
    idle_.pop_front();
    return b;
  }
  // With nothing in flight a block is needed whatever the pool does.
  const bool keptUp = submitted_ - started_.load() <= kUnstartedBeforeGrowth;
  if (made() >= n_ || (!active_.empty() && !keptUp)) return nullptr;
  auto b = std::make_unique<Block>();
  b->data.reset(new uint8_t[kMaxBlockSize]);
  b->out.reset(new uint8_t[kMaxBlockSize]);
  blocks_.push_back(std::move(b));
  return blocks_.back().get();
}

void BGZFHandle::AsyncState::submit(Block* b) {
  b->status.store(0);
  active_.push_back(b);
  ++submitted_;
  b->done = pool_->submit([this, b] { compressTask(b); });
}

void BGZFHandle::AsyncState::compressTask(Block* b) {
  started_.fetch_add(1);
  libdeflate_compressor* compressor = threadCompressor(level_);
  int size = compressor ? compressBlock(compressor, b->data.get(), b->length, b->out.get()) : -1;
  if (size < 0) {
    b->status.store(-1);
    return;
  }
  b->status.store(size);
  slots_[b->index % n_].store(b);
  while (writeNext()) {
  }
}

bool BGZFHandle::AsyncState::writeNext() {
  for (;;) {
    int64_t idx = next_index_.load();
    int slot = static_cast<int>(idx % n_);
    Block* b = slots_[slot].exchange(nullptr);
    if (!b) return false;  // not finished yet, or another thread is writing it
    if (b->index != idx) {
      assert(b->index > idx && "b->bidx > bidx");
      assert(b->index % n_ == slot && "b->bidx % size == slot");
      slots_[slot].store(b);
      // Our view of the turn was stale: look again rather than strand the block.
      if (next_index_.load() != idx) continue;
      return false;
    }
    int32_t size = b->status.load();
    if (output_->write(b->out.get(), static_cast<size_t>(size)) != size) {
      b->status.store(-2);
      announceWrite();
      return false;
    }
    stats_[0]++;
    int64_t before = next_index_.fetch_add(1);
    assert(before == idx && "oidx == bidx");
    (void)before;
    announceWrite();
    return true;
  }
}

BGZFHandle::AsyncState::Block* BGZFHandle::AsyncState::waitOldest() {
  if (active_.empty()) return nullptr;
  Block* b = active_.front();
  active_.pop_front();
  if (b->status.load() == 0) stats_[1]++;
  // Help only until this block is done: the writer's own thread is the one
  // that fills the next blocks, and draining the whole queue here would
  // keep it compressing while idle workers could.
  thread_coop::help_until(pool_, b->done);
  try {
    b->done.get();
  } catch (...) {
    if (!exception_) exception_ = std::current_exception();
    b->status.store(-1);
  }
  if (b->status.load() >= 0 && b->index == next_index_.load()) {
    // Its writer may have given up its turn in a race: take it ourselves.
    int64_t idx = next_index_.load();
    Block* s = slots_[idx % n_].exchange(nullptr);
    if (s == b) {
      if (output_->write(b->out.get(), static_cast<size_t>(b->status.load())) != b->status.load()) {
        b->status.store(-2);
      } else {
        stats_[0]++;
        next_index_.fetch_add(1);
      }
      announceWrite();
    } else if (s) {
      slots_[idx % n_].store(s);
    }
    // Another thread took b from its slot and is writing it: help with
    // what is queued, then sleep until a write is announced, instead of
    // spinning through the scheduler while that thread waits for a core.
    for (;;) {
      const uint32_t seen = writes_seen_.load();
      if (b->status.load() < 0 || b->index != next_index_.load()) break;
      if (thread_coop::work_one(pool_)) continue;
      writes_seen_.wait(seen);
    }
    stats_[2]++;
  }
  return b;
}

void BGZFHandle::AsyncState::restartAt(int64_t idx) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  next_index_.store(idx);
}

std::exception_ptr BGZFHandle::AsyncState::takeException() {
  std::exception_ptr e = exception_;
  exception_ = nullptr;
  return e;
}

// ---- the handle's side ----

int BGZFHandle::asyncBlocks() const { return async_ ? async_->made() : 0; }

int BGZFHandle::setAsync(thread_coop* pool, BlockDoneFn block_done, void* user, BudgetFn budget) {
  if (!isWriter()) return setReadAhead(pool);
  if (async_ || block_done_) {
    int r = finishAsync();
    block_done_ = nullptr;
    budget_ = nullptr;
    user_ = nullptr;
    if (r < 0) return r;
  }
  if (!pool) return 1;
  int n = pool->thread_count();
  if (budget) {
    int64_t b = budget(user, 0) / kMaxBlockSize;
    if (n <= b && b <= 1024LL * n) n = static_cast<int>(b);
  }
  block_done_ = block_done;
  budget_ = budget;
  user_ = user;
  // A pool without workers could not be relied on to run the tasks: such a
  // writer compresses on its own thread but reports offsets the same way.
  if (n <= 0) return 1;
  async_ = std::make_unique<AsyncState>(pool, inner_, n, level_, block_index_, stats_);
  if (!async_->ok()) {
    async_.reset();
    errbits_ |= kZlibError;
    return -1;
  }
  return 1;
}

int BGZFHandle::flushAsync() {
  AsyncState::Block* b = async_->takeIdle();
  if (!b) {
    b = async_->waitOldest();
    assert(b && "b");
    int32_t status = b->status.load();
    blocks_written_++;
    if (status < 0) {
      if (status == -1) errbits_ |= kZlibError;
      else setInnerError(kIOError);
      async_->release(b);
      if (std::exception_ptr e = async_->takeException()) std::rethrow_exception(e);
      return -1;
    }
    if (block_done_)
      block_done_(user_, static_cast<uint64_t>(((blocks_written_ - 1) << 16) | b->length),
                  static_cast<uint64_t>((block_address_ << 16) | b->length));
    block_address_ += status;
  }
  std::swap(b->data, block_);
  b->length = block_offset_;
  b->index = block_index_;
  async_->submit(b);
  block_index_++;
  block_offset_ = 0;
  return 0;
}

int BGZFHandle::sync() {
  errbits_ &= ~kUsageError;
  int result = errbits_ ? -1 : 0;
  if (!async_ && !block_done_) return result;
  if (async_) {
    while (AsyncState::Block* b = async_->waitOldest()) {
      int32_t status = b->status.load();
      if (status < 0) {
        if (result == 0) {
          if (status == -1) errbits_ |= kZlibError;
          else setInnerError(kIOError);
        }
        result = -1;
      } else if (result == 0) {
        if (block_done_)
          block_done_(user_, static_cast<uint64_t>((blocks_written_ << 16) | b->length),
                      static_cast<uint64_t>((block_address_ << 16) | b->length));
        block_address_ += status;
      }
      blocks_written_++;
      async_->release(b);
    }
    assert(blocks_written_ == block_index_ && "block_async == block_index");
    if (std::exception_ptr e = async_->takeException()) std::rethrow_exception(e);
  }
  if (result < 0) return -1;
  if (block_done_)
    block_done_(user_, static_cast<uint64_t>((blocks_written_ << 16) | block_offset_),
                static_cast<uint64_t>((block_address_ << 16) | block_offset_));
  return 0;
}

int BGZFHandle::finishAsync() {
  int r;
  try {
    r = sync();
  } catch (...) {
    async_.reset();
    throw;
  }
  async_.reset();
  return r;
}
