#include "io/bgzf/bgzf_readahead.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "base/coop/thread_coop.h"

namespace {

// Inflating runs on whichever thread gets to a block first: each keeps its
// own decompressor for the life of the thread.
libdeflate_decompressor* thread_decompressor() {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
  return d.get();
}

}  // namespace

void BGZFHandle::ReadAhead::Slot::waitWhileRunning(uint32_t st) {
  while ((st & 3) == kRunning) {
    state.wait(st, std::memory_order_acquire);
    st = state.load(std::memory_order_acquire);
  }
}

void BGZFHandle::ReadAhead::Slot::inflateIfQueued(uint32_t gen) {
  uint32_t expected = gen << 2 | kQueued;
  if (!state.compare_exchange_strong(expected, gen << 2 | kRunning, std::memory_order_acquire)) return;
  crc_mismatch = false;
  if (libdeflate_decompressor* d = thread_decompressor())
    bits = inflateBlock(d, raw.get(), total, out.get(), &length, &crc_mismatch);
  else
    bits = kZlibError;
  state.store(gen << 2 | kDone, std::memory_order_release);
  state.notify_all();
}

BGZFHandle::ReadAhead::ReadAhead(thread_coop* pool, int depth) : pool_(pool), depth_(depth) {}

BGZFHandle::ReadAhead::~ReadAhead() {
  // Queued tasks keep their slots alive and find them abandoned; a task
  // that runs still owns its buffers.
  dropUntil(-1);
}

bool BGZFHandle::ReadAhead::holds(int64_t address) const {
  for (const auto& s : queue_)
    if (s->address == address) return true;
  return false;
}

int64_t BGZFHandle::ReadAhead::queuedEnd() const {
  if (queue_.empty()) return -1;
  const Slot& last = *queue_.back();
  return last.address + std::max<int32_t>(last.total, 0);
}

std::shared_ptr<BGZFHandle::ReadAhead::Slot> BGZFHandle::ReadAhead::take() {
  if (!free_.empty()) {
    std::shared_ptr<Slot> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  auto s = std::make_shared<Slot>();
  s->raw.reset(new uint8_t[kMaxBlockSize]);
  s->out.reset(new uint8_t[kMaxBlockSize]);
  ++made_;
  return s;
}

void BGZFHandle::ReadAhead::push(std::shared_ptr<Slot> s) {
  s->bits = 0;
  s->crc_mismatch = false;
  s->length = 0;
  const uint32_t gen = (s->state.load(std::memory_order_relaxed) >> 2) + 1;
  queue_.push_back(s);
  peak_ = std::max(peak_, static_cast<int>(queue_.size()));
  if (s->total <= 0) {
    // Nothing can be read after the end of data or a damaged block.
    s->state.store(gen << 2 | kDone, std::memory_order_relaxed);
    stopped_ = true;
    return;
  }
  s->state.store(gen << 2 | kQueued, std::memory_order_release);
  pool_->enqueue(thread_coop::task_type([s, gen] { s->inflateIfQueued(gen); }));
}

BGZFHandle::ReadAhead::Slot& BGZFHandle::ReadAhead::front() {
  Slot& s = *queue_.front();
  uint32_t st = s.state.load(std::memory_order_acquire);
  if ((st & 3) == kQueued) {
    s.inflateIfQueued(st >> 2);
    st = s.state.load(std::memory_order_acquire);
  }
  s.waitWhileRunning(st);
  return s;
}

void BGZFHandle::ReadAhead::recycle(std::shared_ptr<Slot> s) {
  uint32_t st = s->state.load(std::memory_order_acquire);
  // Abandon a block no worker has begun; wait out one being inflated, whose
  // buffers the next use of the slot would otherwise share.
  if ((st & 3) == kQueued &&
      !s->state.compare_exchange_strong(st, (st & ~3u) | kIdle, std::memory_order_acq_rel))
    st = s->state.load(std::memory_order_acquire);
  s->waitWhileRunning(st);
  free_.push_back(std::move(s));
}

void BGZFHandle::ReadAhead::popFront(bool in_order) {
  recycle(std::move(queue_.front()));
  queue_.pop_front();
  if (in_order) reach_ = std::min(depth_, reach_ * 2);
  if (queue_.empty()) stopped_ = false;
}

int BGZFHandle::ReadAhead::dropUntil(int64_t address) {
  const bool keep = holds(address);
  int dropped = 0;
  while (!queue_.empty() && !(keep && queue_.front()->address == address)) {
    dropped += queue_.front()->total > 0;
    recycle(std::move(queue_.front()));
    queue_.pop_front();
  }
  if (!keep) {
    reach_ = 2;
    stopped_ = false;
  }
  return dropped;
}

// ---- the handle's side ----

int BGZFHandle::setReadAhead(thread_coop* pool) {
  if (ahead_) {
    // The read-ahead left the inner handle past the blocks it queued.
    ahead_.reset();
    if (inner_ && inner_->seek(next_address_, SEEK_SET) < 0) setInnerError(kIOError);
  }
  // A lone worker is the reader itself: nobody could inflate ahead of it.
  if (!pool || !inner_ || pool->thread_count() < 2) return 0;
  ahead_ = std::make_unique<ReadAhead>(pool, std::clamp(2 * pool->thread_count(), 4, kMaxAheadBlocks));
  return 1;
}

int BGZFHandle::aheadPeak() const { return ahead_ ? ahead_->peak() : 0; }

bool BGZFHandle::aheadHolds(int64_t address) const { return ahead_ && ahead_->holds(address); }

void BGZFHandle::dropAhead() {
  ahead_wasted_ += ahead_->dropUntil(-1);
  ahead_->setInnerAt(-1);
}

void BGZFHandle::fillAhead(bool need) {
  ReadAhead& a = *ahead_;
  while (a.queued() < a.want() && !a.stopped()) {
    const int64_t at = a.queued() ? a.queuedEnd() : next_address_;
    if (at > ahead_limit_ && (a.queued() || !need)) break;
    std::shared_ptr<ReadAhead::Slot> s = a.take();
    s->address = at;
    s->fault = {};
    s->total = -1;
    if (a.innerAt() != at && inner_->seek(at, SEEK_SET) < 0) {
      s->fault = {kIOError, inner_->error()};
    } else {
      const uint8_t* p = nullptr;
      s->total = readRawBlock(s->raw.get(), &p, &s->fault);
      if (s->total > 0 && p != s->raw.get()) std::memcpy(s->raw.get(), p, static_cast<size_t>(s->total));
    }
    // After a fault the inner handle stands nowhere known.
    a.setInnerAt(s->total < 0 ? -1 : at + s->total);
    a.push(std::move(s));
  }
}

int BGZFHandle::readAheadBlock(uint8_t* target) {
  ReadAhead& a = *ahead_;
  block_address_ = next_address_;
  ahead_wasted_ += a.dropUntil(next_address_);
  fillAhead(true);
  ReadAhead::Slot& s = a.front();
  const int total = s.total;
  if (total <= 0) {
    if (total < 0) takeFault(s.fault);
    block_length_ = 0;
    a.popFront(false);
    return total;
  }
  next_address_ += total;
  stats_[1]++;
  if (s.bits) {
    crc_mismatch_ = crc_mismatch_ || s.crc_mismatch;
    errbits_ |= s.bits;
    block_length_ = 0;
    a.popFront(false);
    return -1;
  }
  if (target == block_.get())
    std::swap(block_, s.out);
  else
    std::memcpy(target, s.out.get(), static_cast<size_t>(s.length));
  block_length_ = s.length;
  a.popFront(true);
  // Tops the queue up while the caller works on this block.
  fillAhead(false);
  return 1;
}
