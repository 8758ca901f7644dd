#include "sam/bam/bam_record_ahead.h"

#include <algorithm>
#include <utility>

#include "base/coop/thread_coop.h"
#include "io/bgzf/bgzf_handle.h"

BAMImpl::RecordAhead::Batch::~Batch() {
  for (bam1_t* r : records) bam_record_free(r);
}

BAMImpl::RecordAhead::RecordAhead(BAMImpl* owner, thread_coop* pool) : owner_(owner), pool_(pool) {}

BAMImpl::RecordAhead::~RecordAhead() {
  // A task still queued finds its batch abandoned; one running reads from
  // the owner's stream, which must outlive it.
  dropNext();
}

void BAMImpl::RecordAhead::fill(BAMImpl* owner, Batch& b) {
  b.count = 0;
  b.next = 0;
  b.ended = b.atLimit = false;
  BGZFHandle* stream = owner->bgzf_;
  // A batch that starts past the limit reads on: the limit is a hint, and
  // records taken one by one past it would each cost a task.
  if (static_cast<uint64_t>(stream->tellRead()) >= b.limit) b.limit = UINT64_MAX;
  // Blocks past the limit are not inflated ahead either; the stream is set
  // here, by the thread that owns it now.
  stream->setReadLimit(b.limit == UINT64_MAX ? INT64_MAX : int64_t(b.limit >> 16));
  int64_t bytes = 0;
  while (b.count < b.want) {
    if (b.records.size() == b.count) {
      b.records.push_back(nullptr);
      b.outcomes.emplace_back();
    }
    Outcome& o = b.outcomes[b.count];
    o.at = stream->tellRead();
    owner->readRecord(b.records[b.count], o);
    o.after = stream->tellRead();
    ++b.count;
    if (o.ret <= 0) {
      b.ended = true;
      return;
    }
    if (static_cast<uint64_t>(o.after) >= b.limit) {
      b.atLimit = true;
      return;
    }
    bytes += o.ret;
    if (bytes >= kBatchBytes) return;
  }
}

std::shared_ptr<BAMImpl::RecordAhead::Batch> BAMImpl::RecordAhead::prepare(size_t want) {
  std::shared_ptr<Batch> b = std::move(spare_);
  if (!b) b = std::make_shared<Batch>();
  b->want = want;
  b->limit = limit_;
  b->count = b->next = 0;
  return b;
}

void BAMImpl::RecordAhead::queueNext() {
  next_ = prepare(want_);
  std::shared_ptr<Batch> b = next_;
  const uint32_t gen = b->work.queue();
  BAMImpl* owner = owner_;
  pool_->enqueue(thread_coop::task_type([b, gen, owner] {
    if (!b->work.claim(gen)) return;
    fill(owner, *b);
    b->work.finish(gen);
  }));
}

void BAMImpl::RecordAhead::advance() {
  if (!active_) {
    // After a jump the first records are needed now: read here.
    pos_ = owner_->bgzf_->tellRead();
    want_ = kFirstBatch;
    next_ = prepare(want_);
    fill(owner_, *next_);
    next_->work.settle();
    active_ = true;
  } else {
    if (!next_) queueNext();
    Batch& b = *next_;
    b.work.complete([&] { fill(owner_, b); });
    want_ = std::min(kMostBatch, want_ * 2);
  }
  // Past a limit the reader rarely goes far: small batches again.
  if (cur_ && cur_->atLimit) want_ = kFirstBatch;
  spare_ = std::move(cur_);
  cur_ = std::move(next_);
  // The user works on this batch while the pool reads the next one.
  if (!cur_->ended && !cur_->atLimit) queueNext();
}

int BAMImpl::RecordAhead::take(bam1_t*& b) {
  if (!cur_ || cur_->next == cur_->count) advance();
  Batch& batch = *cur_;
  const size_t k = batch.next++;
  std::swap(b, batch.records[k]);
  const Outcome& o = batch.outcomes[k];
  pos_ = o.after;
  return owner_->apply(b, o);
}

bool BAMImpl::RecordAhead::seek(int64_t voffset) {
  if (!active_) return false;
  if (voffset == pos_) return true;
  if (cur_) {
    for (size_t k = cur_->next; k < cur_->count; ++k) {
      if (cur_->outcomes[k].at == voffset) {
        cur_->next = k;
        pos_ = voffset;
        return true;
      }
    }
    // Right after the batch: where the next one starts, or the stream stands.
    if (cur_->count && !cur_->ended && cur_->outcomes[cur_->count - 1].after == voffset) {
      cur_->next = cur_->count;
      pos_ = voffset;
      return true;
    }
  }
  dropNext();
  if (cur_) spare_ = std::move(cur_);
  active_ = false;
  return false;
}

bool BAMImpl::RecordAhead::dropNext() {
  if (!next_) return false;
  const bool read = next_->work.abandon() && next_->count > 0;
  spare_ = std::move(next_);
  return read;
}

bool BAMImpl::RecordAhead::settle() {
  if (!active_) return true;
  bool moved = dropNext();
  if (cur_) {
    moved = moved || cur_->next < cur_->count;
    spare_ = std::move(cur_);
  }
  active_ = false;
  return !moved || owner_->bgzf_->seek(pos_, SEEK_SET) >= 0;
}
