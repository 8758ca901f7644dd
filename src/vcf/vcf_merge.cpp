/*
 * Merges sorted VCF inputs in two levels of heaps: reader threads each merge a slice of the input
 * handles into blocks of records, and the calling thread merges the slices and writes lines and
 * index entries. Blocks circulate between a free and a filled queue, so a slow consumer holds its
 * reader back. Both levels take the smallest record, use it, pop its cursor, advance it and push
 * it back unless it is exhausted. Streams must be started after their source is set, and torn down
 * before the handles they read from.
 */
#include "vcf/vcf_merge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/errfmt.h"
#include "base/exception.h"
#include "index/genome_index.h"
#include "io/iohandle.h"
#include "vcf/vcf_header.h"

namespace {

// Makes rec's text a copy of `line` (len bytes and a NUL), reusing its block.
void copyLineText(VcfLineRecord* rec, const char* line, int32_t len) {
  // For a record without text yet, realloc acts as malloc. The result goes to rec->line only after
  // the check, so on failure the record still owns its old block.
  char* text = static_cast<char*>(realloc(rec->line, static_cast<size_t>(len) + 1));
  if (!text) throw std::bad_alloc();
  memcpy(text, line, static_cast<size_t>(len) + 1);
  rec->line = text;
}

// The environment is read once, on the first call; later changes have no effect. Headers and
// contig changes still reach the writer when skipping.
bool mergeSkipWrite() {
  // Set to anything, even empty: the records are read and merged but not
  // written (measures reading and merging alone).
  static const bool skip = getenv("VcfMergeSkipWrite") != nullptr;
  return skip;
}

}  // namespace

GenomeIndex::Param vcfOutputIndexParam() {
  GenomeIndex::Param p;
  p.preset = "vcf";
  return p;
}

void freeVcfStreamRecord(VcfLineRecord* rec) {
  if (!rec) return;
  free(rec->line);
  delete rec;
}

void warnSkippedVcfLines(const std::string& name, size_t unknownContig, size_t noTab) {
  if (unknownContig == 0 && noTab == 0) return;
  fprintf(stderr, QM_FMT("%s: skipped %zu lines of unknown contigs and %zu lines without a tab\n"),
          name.c_str(), unknownContig, noTab);
}

// ---------------------------------------------------------------- cursors

VcfRecordStream::FetchState::FetchState(VcfRecordStream* s) : stream(s) {
  if (!fetch()) reset();
}

VcfRecordStream::FetchState::~FetchState() { freeVcfStreamRecord(current); }

void VcfRecordStream::FetchState::reset() {
  freeVcfStreamRecord(current);
  current = nullptr;
  stream = nullptr;
}

bool VcfRecordStream::FetchState::fetch() {
  if (!stream) return false;
  // Passing the address of `current` lets the stream allocate the first record and refill the same
  // one afterwards.
  return stream->next(&current) > 0;
}

void VcfRecordStream::FetchState::advance() {
  if (!fetch()) reset();
}

// ---------------------------------------------------------------- aggregate

int AggregateVcfRecordStream::next(VcfLineRecord** p) {
  if (queue->empty()) return 0;
  VcfHandle::iterator top = queue->top();
  const VcfLineRecord& r = *top->current;
  if (!*p) *p = new VcfLineRecord();
  VcfLineRecord* out = *p;
  // The text must be copied before the cursor advances, because `r` refers to the cursor's own
  // record, which advancing replaces.
  copyLineText(out, r.line, r.len);
  out->contig = r.contig;
  out->pos = r.pos;
  out->len = r.len;
  out->refLen = r.refLen;
  // Popping comes before advancing: the heap orders cursors by their current record, and changing
  // that record while the cursor is still inside would break the heap order.
  queue->pop();
  top->advance();
  if (top->handle && top->current) queue->push(std::move(top));
  return 1;
}

// ---------------------------------------------------------------- async

AsyncAggregateVcfRecordStream::RecordBuffer::RecordBuffer() : slots(5120) {}

AsyncAggregateVcfRecordStream::RecordBuffer::~RecordBuffer() {
  for (VcfLineRecord& s : slots) free(s.line);
}

bool AsyncAggregateVcfRecordStream::BufferQueue::push(RecordBuffer* b) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (!b) {
    closed_ = true;
    notEmpty_.notify_all();
    return true;
  }
  // The default capacity is practically unlimited, so this wait hardly matters; the number of
  // buffers in circulation is what bounds memory.
  notFull_.wait(lock, [this] { return static_cast<int64_t>(q_.size()) < capacity_; });
  q_.push_back(b);
  notEmpty_.notify_one();
  return true;
}

AsyncAggregateVcfRecordStream::RecordBuffer* AsyncAggregateVcfRecordStream::BufferQueue::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Closing is checked only when the queue is empty, so buffers pushed before the close are still
  // handed out. The loop also covers spurious wakeups.
  while (q_.empty()) {
    if (closed_) return nullptr;
    notEmpty_.wait(lock);
  }
  RecordBuffer* b = q_.front();
  q_.pop_front();
  notFull_.notify_one();
  return b;
}

std::deque<AsyncAggregateVcfRecordStream::RecordBuffer*> AsyncAggregateVcfRecordStream::BufferQueue::drain() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<RecordBuffer*> out;
  out.swap(q_);
  return out;
}

AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream() : pool_(8) {}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream() {
  // Closing the free queue first lets a reader that waits for a buffer end,
  // so the stream may be dropped before its end (a failed merge).
  free_.push(nullptr);
  // The reader must have ended before the queues are drained and the source is deleted, since
  // until then it may still hold a buffer or be reading.
  if (started_) pool_.shutdown();
  for (RecordBuffer* b : free_.drain()) delete b;
  for (RecordBuffer* b : filled_.drain()) delete b;
  delete current_;
  if (ownsSource) delete source;
}

void AsyncAggregateVcfRecordStream::start() {
  for (int i = 0; i < 3; ++i) free_.push(new RecordBuffer());
  started_ = true;
  pool_.start_worker([this] { readLoop(); });
}

void AsyncAggregateVcfRecordStream::readLoop() {
  RecordBuffer* b = nullptr;
  try {
    for (;;) {
      b = free_.pop();
      if (!b) break;
      b->count = 0;
      b->bytes = 0;
      // The limits are tested before each record, so a block can exceed its byte budget by one
      // record. With 20971520 bytes and 5120 slots, the budget ends a block first when lines
      // average more than 4072 bytes (4096 with the 24 added).
      while (b->bytes < b->byteBudget && b->count < b->capacity) {
        VcfLineRecord* slot = &b->slots[b->count];
        if (source->next(&slot) <= 0) {
          // The last block is pushed even when it holds no records; next() skips such a block.
          filled_.push(b);
          b = nullptr;
          filled_.push(nullptr);
          return;
        }
        ++b->count;
        b->bytes += slot->len + 24;
      }
      filled_.push(b);
      // Once pushed, the buffer belongs to the queue. Clearing `b` keeps the handler below from
      // deleting it a second time.
      b = nullptr;
    }
  } catch (...) {
    // A later block of an input failed (a corrupted line, a read error): the
    // consumer raises it when it reaches the end of what was read.
    error_ = std::current_exception();
    delete b;
  }
  filled_.push(nullptr);
}

int AsyncAggregateVcfRecordStream::next(VcfLineRecord** p) {
  if (!current_ || current_->readIndex >= current_->count) {
    // A used-up block goes back to the reader with its texts still allocated, so their memory is
    // reused for later lines.
    if (current_ && !free_.push(current_)) delete current_;
    current_ = filled_.pop();
    if (!current_) {
      if (error_) std::rethrow_exception(error_);
      return 0;
    }
    current_->readIndex = 0;
    if (current_->count == 0) return next(p);
  }
  if (!*p) *p = new VcfLineRecord{0, 0, 0, 1, nullptr};
  // The slot receives the caller's previous record in exchange, and its text block is reused when
  // the reader refills the slot.
  std::swap(**p, current_->slots[current_->readIndex]);
  ++current_->readIndex;
  return 1;
}

// ---------------------------------------------------------------- merge

namespace {

using RangeMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

void mergeSortedVcfImpl(const std::string& name, const std::vector<Contig>& contigs,
                        const RangeMap& inputs, const char* output, VCFHeader* header, int threads,
                        thread_coop* pool, bool keepEveryLine = false) {
  std::vector<std::unique_ptr<VcfHandle>> opened;
  std::vector<std::unique_ptr<VcfHandle>> readers;
  for (const auto& in : inputs) {
    opened.emplace_back(new VcfHandle(name, &contigs, in.first.c_str()));
    for (const auto& range : in.second) {
      // Every range gets a clone with its own position, so ranges of one file can be read at the
      // same time by different slices.
      readers.push_back(opened.back()->clone());
      readers.back()->setRange(range.first, range.second);
    }
  }

  VCFWriter writer(name, vcfOutputIndexParam());
  writer.open(output);
  if (pool) writer.asyncCache.enable(pool);
  writer.setContigs(contigs);
  if (header) {
    writer.writeHeader(*header);
  } else if (!inputs.empty()) {
    VCFHeader first;
    // The map is sorted by path, so this is the path that sorts first, whatever order the caller
    // listed them in.
    readVcfHeaderFile(inputs.begin()->first.c_str(), first);
    writer.writeHeader(first);
  }

  // Each slice of the readers is merged on a reader thread of its own; the
  // cursors must go before their streams, which must go before the readers.
  std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> streams;
  std::vector<std::unique_ptr<VcfRecordStream::FetchState>> cursors;
  const size_t n = readers.size();
  const size_t slices = threads > 3 ? static_cast<size_t>(threads / 2) : 1;
  // Rounds up so that the slices cover all readers. With 8 threads and 5 readers, there are 4
  // slices of up to 2: 0-1, 2-3 and 4; the fourth would start at 6 and is skipped.
  const size_t per = n == 0 ? 1 : (n - 1) / slices + 1;
  for (size_t s = 0; s < slices; ++s) {
    size_t lo = s * per, hi = std::min(n, (s + 1) * per);
    if (lo >= hi) continue;
    auto* source = new AggregateVcfRecordStream();
    streams.emplace_back(new AsyncAggregateVcfRecordStream());
    streams.back()->source = source;
    streams.back()->ownsSource = true;
    for (size_t i = lo; i < hi; ++i) {
      auto cur = std::make_shared<VcfHandle::FetchState>(readers[i].get());
      if (cur->fill()) source->queue->push(std::move(cur));
    }
    streams.back()->start();
    // Building the cursor fetches a record, so it waits here for the slice's first block, or
    // raises the reader's error.
    cursors.emplace_back(new VcfRecordStream::FetchState(streams.back().get()));
  }

  std::priority_queue<VcfRecordStream::iterator, std::deque<VcfRecordStream::iterator>,
                      vcf_record_stream_iterator_cmp>
      queue;
  for (const auto& c : cursors)
    if (c->current) queue.push(c.get());

  const bool skipWrite = mergeSkipWrite();
  IOHandle* out = writer.handle();
  int32_t contig = -1;
  while (!queue.empty()) {
    VcfRecordStream::iterator top = queue.top();
    const VcfLineRecord* r = top->current;
    // Starting from -1, the first record always opens a contig. Sorted inputs deliver contig
    // indexes in rising order, so each contig is opened once.
    if (r->contig != contig) {
      writer.closeContig();
      writer.beginContig(contigs[r->contig].name);
      contig = r->contig;
    }
    if (!skipWrite) {
      if (out->write(r->line, static_cast<size_t>(r->len)) != r->len)
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), output,
                                  out->error() ? out->errorString() : strerror(errno)));
      // One end rule for every index of the system: INFO END when present,
      // else POS - 1 + length of REF (the reader's refLen holds it).
      Locus start = static_cast<Locus>(r->pos - 1);
      // The index takes a 0-based, half-open range: POS 100 with a refLen of 3 gives 99 to 102.
      writer.asyncCache.add(start, start + static_cast<Locus>(r->refLen));
    }
    queue.pop();
    top->advance();
    if (top->current) queue.push(top);
  }
  cursors.clear();
  // Destroying the streams ends the reader threads, so the handles' counters read below no longer
  // change.
  streams.clear();
  writer.closeContig();
  writer.close();

  size_t unknown = 0;
  for (const auto& r : readers) unknown += r->unknownContigLines();
  // Lines of unknown contigs are skipped while reading, so their number is known only now.
  if (keepEveryLine && unknown > 0)
    throw RuntimeError(ERRFMT("%s: %zu records of the files merged into %s lie on contigs that the first file's "
                              "header does not list, by which the merge orders them: merged, they would be lost\n",
                              name.c_str(), unknown, output));
  warnSkippedVcfLines(name, unknown, 0);
}

}  // namespace

void mergeSortedVcfSet(const std::string& name, const std::vector<Contig>& contigs,
                       const std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>& inputs,
                       const char* output, VCFHeader* header, int threads, thread_coop* pool) {
  mergeSortedVcfImpl(name, contigs, inputs, output, header, threads, pool);
}

void mergeSortedVcf(const std::string& name, const std::vector<Contig>& contigs,
                    const std::vector<std::string>& inputs, const char* output, VCFHeader* header,
                    int threads, thread_coop* pool, bool keepEveryLine) {
  RangeMap map;
  // The range 0 to -1 is the whole file. For the inputs b, a, b the map holds one range for a and
  // two for b, which makes three readers.
  for (const std::string& path : inputs) map[path].emplace_back(0, -1);
  mergeSortedVcfImpl(name, contigs, map, output, header, threads, pool, keepEveryLine);
}
