#include "sam/cram/cram_slice_ahead.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/coop/claimed_work.h"
#include "base/coop/thread_coop.h"
#include "io/iohandle.h"
#include "sam/cram/cram_decode.h"
#include "sam/cram/cram_entry.h"
#include "sam/cram/cram_headers.h"
#include "sam/cram/cram_notice.h"
#include "sam/cram/cram_range.h"

// One container's slices from `first` on, read on the reader's thread and
// decoded by whoever claims the work; `good` of them, from the front,
// decoded cleanly.
struct CramSliceAhead::Job {
  ClaimedWork work;
  int64_t pos = 0;
  int32_t first = 0;
  cram_container_ptr c;
  std::vector<cram_slice_ptr> slices;
  size_t good = 0;
  std::unique_ptr<cram_descriptor> decoder;
};

std::unique_ptr<CramSliceAhead> CramSliceAhead::open(cram_descriptor* reader, thread_coop* pool, int depth) {
  cram_descriptor* io = cram_fd_dup(reader, reader->path.c_str());
  if (!io) return nullptr;
  return std::unique_ptr<CramSliceAhead>(new CramSliceAhead(reader, io, pool, depth));
}

CramSliceAhead::CramSliceAhead(cram_descriptor* reader, cram_descriptor* io, thread_coop* pool, int depth)
    : reader_(reader), pool_(pool), depth_((size_t)std::clamp(depth, 1, kMostDepth)), io_(io) {
  // The stream only reads containers and slices: no index, and its counts
  // stay out of the reader's.
  io_->own_index.reset();
  io_->index = nullptr;
  io_->parent_stats = io_stats_;
}

CramSliceAhead::~CramSliceAhead() {
  settle();
  (void)cram_fd_close(io_);  // a reader's close only counts
}

void CramSliceAhead::run(Job& job) {
  CramHush hush;
  cram_descriptor* d = job.decoder.get();
  try {
    for (cram_slice_ptr& s : job.slices) {
      d->err_bits = 0;
      d->err_text.clear();
      if (cram_decode_slice_records(d, job.c.get(), s.get(), d->header) != 0 || d->err_bits || hush.spoke()) break;
      ++job.good;
    }
  } catch (...) {
    // The reader meets the same failure when it decodes the slice itself.
  }
}

void CramSliceAhead::queue(std::shared_ptr<Job> job) {
  if (decoders_.empty()) {
    job->decoder = std::make_unique<cram_descriptor>();
    cram_fd_copy_for_decoding(job->decoder.get(), reader_);
  } else {
    job->decoder = std::move(decoders_.back());
    decoders_.pop_back();
  }
  if (!spares_.empty()) {
    job->decoder->spare_slice = std::move(spares_.back());
    spares_.pop_back();
  }
  const uint32_t gen = job->work.queue();
  jobs_.push_back(job);
  // The task only decodes into the job, which it shares: it neither throws
  // nor reaches this object, which may be gone when it runs. It goes to
  // idle threads: the reader's thread, waiting for a block it writes, would
  // take it up and keep its own reading waiting.
  pool_->enqueue_for_idle(thread_coop::task_type([job, gen] {
    if (!job->work.claim(gen)) return;
    run(*job);
    job->work.finish(gen);
  }));
}

bool CramSliceAhead::readNext() {
  io_->err_bits = 0;
  if (io_->io->seek(next_, SEEK_SET) < 0) return false;
  cram_container_ptr c = cram_container_read(io_);
  if (!c) return false;
  const int64_t after = c->file_pos + c->offset + c->length;
  const int32_t from = nextSlice_;
  if (((uint64_t)c->file_pos << 16 | (uint32_t)from) >= horizon_) {
    atHorizon_ = true;
    return false;
  }
  // The range is the reader's window of the moment, which later windows
  // follow: only another contig ends it.
  const int verdict = cram_container_verdict(reader_, c.get());
  if (verdict == CRAM_RANGE_END && c->ref_seq_id != reader_->range_refid) return false;
  next_ = after;
  nextSlice_ = 0;
  if (c->num_records == 0 || verdict == CRAM_RANGE_SKIP) return true;
  c->comp_hdr_block = cram_block_read(io_, c->length);
  if (!c->comp_hdr_block || c->comp_hdr_block->content_type != COMPRESSION_HEADER) return false;
  c->comp_hdr = cram_parse_compression_header(io_, c->comp_hdr_block.get());
  if (!c->comp_hdr) return false;
  auto job = std::make_shared<Job>();
  job->pos = c->file_pos;
  job->first = from;
  const int32_t n = std::min<int32_t>(c->num_slices, (int32_t)c->landmark.size());
  bool whole = true;
  for (int32_t i = from; i < n && whole; ++i) {
    const int32_t mark = c->landmark[(size_t)i];
    CramHush quiet;
    cram_slice_ptr s;
    if (io_->io->seek(c->file_pos + c->offset + mark, SEEK_SET) >= 0) s = cram_slice_read(io_, c->length - mark);
    // A slice read with a word to say is the reader's to read.
    whole = s && !quiet.spoke();
    if (whole) job->slices.push_back(std::move(s));
  }
  job->c = std::move(c);
  if (!job->slices.empty()) queue(std::move(job));
  return whole;
}

void CramSliceAhead::topUp() {
  if (ended_) return;
  CramHush hush;
  while (jobs_.size() < depth_) {
    if (!readNext()) {
      ended_ = true;
      return;
    }
  }
}

void CramSliceAhead::dropFront() {
  std::shared_ptr<Job> job = std::move(jobs_.front());
  jobs_.pop_front();
  (void)job->work.abandon();
  decoders_.push_back(std::move(job->decoder));
  for (cram_slice_ptr& s : job->slices)
    if (s) recycle(std::move(s));
}

cram_slice_ptr CramSliceAhead::take(const cram_container_rec* c, int slice) {
  const int64_t pos = c->file_pos;
  while (!jobs_.empty() && jobs_.front()->pos < pos) dropFront();
  if (!jobs_.empty() && jobs_.front()->pos == pos) {
    Job& job = *jobs_.front();
    const int32_t k = slice - job.first;
    if (k >= 0 && k < (int32_t)job.slices.size()) {
      // The pool reads on while this slice is finished.
      topUp();
      job.work.complete([&job] { run(job); });
      cram_slice_ptr s = (size_t)k < job.good ? std::move(job.slices[(size_t)k]) : nullptr;
      if (k + 1 == (int32_t)job.slices.size()) {
        dropFront();
        topUp();
      }
      return s;
    }
  }
  // Not read ahead: the reader does this slice, and reading ahead starts
  // after it.
  settle();
  if (slice + 1 < std::min<int32_t>(c->num_slices, (int32_t)c->landmark.size())) {
    next_ = pos;
    nextSlice_ = slice + 1;
  } else {
    next_ = pos + c->offset + c->length;
    nextSlice_ = 0;
  }
  ended_ = false;
  topUp();
  return nullptr;
}

void CramSliceAhead::recycle(cram_slice_ptr s) {
  if (spares_.size() < depth_) spares_.push_back(std::move(s));
}

void CramSliceAhead::settle() {
  while (!jobs_.empty()) dropFront();
  ended_ = true;
  atHorizon_ = false;
}

void CramSliceAhead::setHorizon(uint64_t end) {
  if (end == horizon_) return;
  horizon_ = end;
  if (atHorizon_) ended_ = atHorizon_ = false;
}

void CramSliceAhead::seek(int64_t pos) {
  if (!jobs_.empty() && pos > jobs_.back()->pos) settle();
}
