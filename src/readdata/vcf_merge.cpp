#include "readdata/vcf_merge.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <exception>
#include <queue>
#include <thread>

#include "base/errfmt.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/vcf_line_record.h"
#include "readdata/vcf_writer.h"

namespace {

bool skipWrite() {
  static bool on = false;
  static std::once_flag once;
  std::call_once(once, [] { on = getenv("VcfMergeSkipWrite") != nullptr; });
  return on;
}

// A source of records in record order. next stores a record into *p
// (allocating it when null; the caller owns it and its malloc'ed text and
// hands it back on the next call): 1, or 0 at the end.
class VcfRecordStream {
 public:
  virtual ~VcfRecordStream() = default;
  virtual int next(VcfLineRecord** p) = 0;
};

void freeRecord(VcfLineRecord* r) {
  if (!r) return;
  free(r->line);
  delete r;
}

// The k-way merge of several input cursors; each record leaves with its own
// copy of the text, since a cursor's text lives only until its next fill.
class AggregateVcfRecordStream : public VcfRecordStream {
 public:
  void push(const VcfHandle::iterator& it) { queue_.push(it); }
  int next(VcfLineRecord** p) override {
    if (queue_.empty()) return 0;
    VcfHandle::iterator top = queue_.top();
    const VcfLineRecord& r = *top->current;
    if (!*p) *p = new VcfLineRecord();
    VcfLineRecord* out = *p;
    free(out->line);
    *out = r;
    out->line = static_cast<char*>(malloc(static_cast<size_t>(r.len) + 1));
    if (!out->line) throw std::bad_alloc();
    memcpy(out->line, r.line, static_cast<size_t>(r.len) + 1);
    queue_.pop();
    top->advance();
    if (top->handle && top->current) queue_.push(top);
    return 1;
  }

 private:
  std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>, VcfHandleIteratorLess> queue_;
};

// Runs an AggregateVcfRecordStream on a reader thread of its own and hands
// its records over in blocks, so that reading and parsing overlap the merge.
class AsyncAggregateVcfRecordStream : public VcfRecordStream {
 public:
  struct RecordBuffer {
    static constexpr int32_t kCapacity = 5120;
    static constexpr int64_t kBudget = 20971520;
    RecordBuffer() : slots(kCapacity) {}
    ~RecordBuffer() {
      for (VcfLineRecord& r : slots) free(r.line);
    }
    int32_t count = 0;
    int32_t read = 0;
    int64_t bytes = 0;
    std::vector<VcfLineRecord> slots;
  };

  class BufferQueue {
   public:
    // A null buffer closes the queue; false when it was closed already.
    bool push(RecordBuffer* b) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      if (!b) {
        closed_ = true;
        notEmpty_.notify_all();
        return true;
      }
      q_.push_back(b);
      notEmpty_.notify_one();
      return true;
    }
    // Null when closed and empty.
    RecordBuffer* pop() {
      std::unique_lock<std::mutex> lock(mutex_);
      notEmpty_.wait(lock, [this] { return !q_.empty() || closed_; });
      if (q_.empty()) return nullptr;
      RecordBuffer* b = q_.front();
      q_.pop_front();
      return b;
    }
    ~BufferQueue() {
      for (RecordBuffer* b : q_) delete b;
    }

   private:
    std::deque<RecordBuffer*> q_;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    bool closed_ = false;
  };

  explicit AsyncAggregateVcfRecordStream(std::unique_ptr<AggregateVcfRecordStream> source)
      : source_(std::move(source)) {}
  ~AsyncAggregateVcfRecordStream() override {
    // Closing the free queue releases a reader waiting for a buffer.
    free_.push(nullptr);
    if (reader_.joinable()) reader_.join();
    delete current_;
  }

  void start() {
    for (int i = 0; i < 3; ++i) free_.push(new RecordBuffer());
    reader_ = std::thread([this] { readLoop(); });
  }

  int next(VcfLineRecord** p) override {
    if (!current_ || current_->read >= current_->count) {
      if (current_ && !free_.push(current_)) delete current_;
      current_ = filled_.pop();
      if (!current_) {
        // An error of the reader thread is raised here, on the merging thread.
        if (error_) std::rethrow_exception(error_);
        return 0;
      }
    }
    if (!*p) *p = new VcfLineRecord();
    std::swap(**p, current_->slots[current_->read++]);
    return 1;
  }

 private:
  void readLoop() {
    try {
      for (;;) {
        RecordBuffer* b = free_.pop();
        if (!b) break;
        b->count = 0;
        b->read = 0;
        b->bytes = 0;
        bool more = true;
        while (b->bytes < RecordBuffer::kBudget && b->count < RecordBuffer::kCapacity) {
          VcfLineRecord* slot = &b->slots[b->count];
          if (source_->next(&slot) <= 0) {
            more = false;
            break;
          }
          b->bytes += slot->len + 24;
          ++b->count;
        }
        filled_.push(b);
        if (!more) break;
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    filled_.push(nullptr);
  }

  std::unique_ptr<AggregateVcfRecordStream> source_;
  RecordBuffer* current_ = nullptr;
  BufferQueue filled_, free_;
  std::exception_ptr error_;  // written by the reader before it closes filled_
  std::thread reader_;
};

// A cursor over one stream with its current record.
struct StreamCursor {
  explicit StreamCursor(VcfRecordStream* s) : stream(s) { advance(); }
  ~StreamCursor() { freeRecord(record); }
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;
  void advance() {
    if (stream && stream->next(&record) > 0) return;
    freeRecord(record);
    record = nullptr;
    stream = nullptr;
  }
  VcfRecordStream* stream;
  VcfLineRecord* record = nullptr;
};

// True when a's record must come after b's; cursors without one sort last.
struct StreamCursorAfter {
  bool operator()(const StreamCursor* a, const StreamCursor* b) const {
    if (!a->record) return b->record != nullptr;
    if (!b->record) return false;
    return *b->record < *a->record;
  }
};

}  // namespace

void mergeSortedVcfSet(const std::string& name, const std::vector<Contig>& contigs, const VcfRunMap& inputs,
                       const char* output, VCFHeader* header, int threads, thread_coop* pool) {
  std::vector<std::unique_ptr<VcfHandle>> models, readers;
  for (const auto& [path, ranges] : inputs) {
    models.push_back(std::make_unique<VcfHandle>(name, &contigs, path.c_str()));
    for (const auto& [start, end] : ranges) {
      readers.push_back(models.back()->clone());
      readers.back()->setRange(start, end);
    }
  }
  VCFWriter w(name, GenomeIndex::Param{"vcf", false, false, false});
  w.open(output);
  if (pool) w.setAsync(pool);
  w.setContigs(contigs);
  if (header) {
    w.writeHeader(*header);
  } else if (!inputs.empty()) {
    VCFHeader first;
    readVcfHeaderFile(inputs.begin()->first.c_str(), first);
    w.writeHeader(first);
  }
  // Slices of consecutive readers, each merged on a reader thread of its own.
  int slices = threads > 3 ? threads / 2 : 1;
  int n = static_cast<int>(readers.size());
  int per = n > 0 ? (n - 1) / slices + 1 : 1;
  std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> streams;
  for (int i = 0; i < slices; ++i) {
    int from = i * per, to = std::min(n, (i + 1) * per);
    if (from >= to) continue;
    auto source = std::make_unique<AggregateVcfRecordStream>();
    for (int k = from; k < to; ++k) {
      auto it = std::make_shared<VcfHandle::FetchState>(readers[k].get());
      if (it->fill() && it->current) source->push(it);
    }
    streams.push_back(std::make_unique<AsyncAggregateVcfRecordStream>(std::move(source)));
    streams.back()->start();
  }
  std::vector<std::unique_ptr<StreamCursor>> cursors;
  std::priority_queue<StreamCursor*, std::vector<StreamCursor*>, StreamCursorAfter> queue;
  for (auto& s : streams) {
    cursors.push_back(std::make_unique<StreamCursor>(s.get()));
    if (cursors.back()->record) queue.push(cursors.back().get());
  }
  const bool skip = skipWrite();
  int32_t contig = -1;
  IOHandle* out = w.handle();
  while (!queue.empty()) {
    StreamCursor* top = queue.top();
    queue.pop();
    const VcfLineRecord& r = *top->record;
    if (r.contig != contig) {
      if (contig >= 0) w.closeContig();
      w.beginContig(contigs[r.contig].name);
      contig = r.contig;
    }
    if (!skip) {
      if (out->write(r.line, static_cast<size_t>(r.len)) != r.len)
        throw RuntimeError(ERRFMT("%s: Failed to write to file %s: %s\n", name.c_str(), output,
                                  strerror(out->errorCode() ? out->errorCode() : EIO)));
      // One extent rule for every index: INFO END when present.
      Locus start = r.pos > 0 ? static_cast<Locus>(r.pos - 1) : 0;
      w.asyncCache.add(start, start + static_cast<Locus>(r.refLen));
    }
    top->advance();
    if (top->record) queue.push(top);
  }
  cursors.clear();
  streams.clear();
  if (contig >= 0) w.closeContig();
  w.close();
  size_t unknown = 0;
  for (auto& r : readers) unknown += r->unknownContigLines();
  if (unknown)
    fprintf(stderr, QM_FMT("%s: skipped %zu lines of unknown contigs and %zu lines without a tab\n"),
            name.c_str(), unknown, static_cast<size_t>(0));
}

void mergeSortedVcf(const std::string& name, const std::vector<Contig>& contigs,
                    const std::vector<const char*>& inputs, const char* output, VCFHeader* header, int threads,
                    thread_coop* pool) {
  VcfRunMap map;
  for (const char* p : inputs) map[p].push_back({0, -1});
  mergeSortedVcfSet(name, contigs, map, output, header, threads, pool);
}
