#pragma once
// K-way merge of VCF inputs that are each sorted in line-record order
// (contig index, POS, line bytes) into one sorted, indexed VCF output.
//
// An input is a whole file or a range of file positions of one (a sorted
// run). The inputs are cut into slices; each slice is merged on a reader
// thread of its own (AsyncAggregateVcfRecordStream over an
// AggregateVcfRecordStream), which hands its records over in blocks, and the
// calling thread merges the slices' streams and writes the output.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "base/coop/thread_coop.h"
#include "vcf/vcf_line_record.h"
#include "vcf/vcf_writer.h"

class VCFHeader;

// A source of line records in record order.
class VcfRecordStream {
 public:
  class FetchState;
  using iterator = FetchState*;

  VcfRecordStream() = default;
  VcfRecordStream(const VcfRecordStream&) = delete;
  VcfRecordStream& operator=(const VcfRecordStream&) = delete;
  virtual ~VcfRecordStream() = default;

  // Delivers the next record into **rec: 1, or 0 at the end of the stream.
  // A null *rec gets a new record; the caller owns the record and its
  // malloc'ed text and hands both back on the next call.
  virtual int next(VcfLineRecord** rec) = 0;
};

// Frees a record delivered by a VcfRecordStream and its text.
void freeVcfStreamRecord(VcfLineRecord* rec);

// A cursor over one stream; it fetches the first record on construction.
class VcfRecordStream::FetchState {
 public:
  explicit FetchState(VcfRecordStream* s);
  FetchState(const FetchState&) = delete;
  FetchState& operator=(const FetchState&) = delete;
  virtual ~FetchState();

  // Frees the current record and detaches from the stream.
  virtual void reset();
  // The next record into `current`; false without a stream or at its end.
  virtual bool fetch();
  // fetch, and reset when it finds nothing.
  virtual void advance();

  VcfRecordStream* stream;  // not owned; null once exhausted
  VcfLineRecord* current = nullptr;  // owned with its text
};

// Priority-queue order of stream cursors: true when a comes after b, so the
// smallest current record is on top and cursors without one sink below all.
struct vcf_record_stream_iterator_cmp {
  bool operator()(VcfRecordStream::iterator a, VcfRecordStream::iterator b) const {
    if (!a->current) return b->current != nullptr;
    if (!b->current) return false;
    return *b->current < *a->current;
  }
};

// Merges the cursors of several inputs and hands out their records one at a
// time, each with its own copy of the text (a cursor's text lives only until
// its next fill).
class AggregateVcfRecordStream : public VcfRecordStream {
 public:
  using Queue = std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>,
                                    VcfHandleIteratorLess>;

  AggregateVcfRecordStream() : queue(std::make_shared<Queue>()) {}
  int next(VcfLineRecord** rec) override;

  std::shared_ptr<Queue> queue;
};

// Runs a source stream on a reader thread of its own (the single worker of
// a private pool) and passes its records to the consumer in blocks, so that
// reading and parsing overlap with the consumer's work. Records change hands
// by swapping slot contents: no text is copied between the threads.
class AsyncAggregateVcfRecordStream : public VcfRecordStream {
 public:
  // A block of records passed between the reader and the consumer.
  class RecordBuffer {
   public:
    RecordBuffer();
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    virtual ~RecordBuffer();

    int32_t capacity = 5120;
    int32_t count = 0;
    int32_t readIndex = 0;
    int64_t byteBudget = 20971520;
    int64_t bytes = 0;  // line length + 24 per filled slot
    std::vector<VcfLineRecord> slots;  // each slot owns the malloc'ed text of its line
  };

  // A blocking queue of buffers; pushing null closes it.
  class BufferQueue {
   public:
    // False without effect when the queue is closed already.
    bool push(RecordBuffer* b);
    // Waits for a buffer; null when the queue is closed and empty.
    RecordBuffer* pop();
    // Takes whatever is left without waiting (teardown only).
    std::deque<RecordBuffer*> drain();

   private:
    std::deque<RecordBuffer*> q_;
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    int32_t capacity_ = 2147483647;
    bool closed_ = false;
  };

  AsyncAggregateVcfRecordStream();
  // Stops the reader (also when the stream was not read to its end) and
  // frees the buffers and, when owned, the source.
  ~AsyncAggregateVcfRecordStream() override;

  // Circulates three buffers and starts the reader; once, after the source
  // is set.
  void start();
  // Raises on the consumer's thread an error the reader ended with.
  int next(VcfLineRecord** rec) override;

  AggregateVcfRecordStream* source = nullptr;
  bool ownsSource = false;

 private:
  void readLoop();

  // One worker, the reader. Eight levels, like every pool of the system: a
  // pool needs more levels than the deepest thread queuing into it.
  thread_coop pool_;
  RecordBuffer* current_ = nullptr;  // the consumer's
  BufferQueue filled_;
  BufferQueue free_;
  // Set by the reader before it closes the filled queue; read by the
  // consumer after it found the queue closed (the queue's lock orders them).
  std::exception_ptr error_;
  bool started_ = false;
};

// Merges the position ranges (start, end) of each path (an end of -1 reads
// to the end of the file) into `output`, with its index. `header` may be
// null: the first path's header is then used, if there is a path. threads > 3
// runs threads / 2 reader threads; a pool (may be null) compresses a BGZF
// output. Data lines of contigs not in `contigs` are dropped and counted in
// one closing warning. Throws RuntimeError.
void mergeSortedVcfSet(const std::string& name, const std::vector<Contig>& contigs,
                       const std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>& inputs,
                       const char* output, VCFHeader* header, int threads, thread_coop* pool);

// The same over whole files; a path given twice is merged twice. With
// keepEveryLine, data lines of contigs not in `contigs` end the merge
// (RuntimeError, after the output is written: the caller removes it)
// instead of being dropped.
void mergeSortedVcf(const std::string& name, const std::vector<Contig>& contigs,
                    const std::vector<std::string>& inputs, const char* output, VCFHeader* header,
                    int threads, thread_coop* pool, bool keepEveryLine = false);

// The index settings of the merge's and the sorter's outputs (VCF preset;
// the kind, tabix or linear, follows the output's name).
GenomeIndex::Param vcfOutputIndexParam();

// The closing warning of the sorter and the merge, printed only when lines
// were dropped.
void warnSkippedVcfLines(const std::string& name, size_t unknownContig, size_t noTab);
