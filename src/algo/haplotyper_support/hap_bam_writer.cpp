/*
 * Puts haplotype BAM records into coordinate order and joins the part files into one output. In a
 * clone, records wait in a heap from push until flush or close writes them. The master's merge
 * reads a part back and either drops its leading repeated regions and writes the rest straight
 * through, or sends the records through the same heap so that both sides of a seam interleave.
 * lastTid_ and lastEnd_ carry the end of one part into the merge of the next, so parts must come
 * in coordinate order, after open and before close.
 */
#include "algo/haplotyper_support/hap_bam_writer.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/invariant.h"
#include "reads/read_writer.h"
#include "sam/bam_handle.h"
#include "sam/read_header.h"

namespace {

// Region start and end from a record's "ZH" value "A<start>_<end>_H<n>".
void region_of(const bam1_t* b, int32_t& start, int32_t& end) {
  const uint8_t* tagAI = bam_aux_find(b, "ZH");
  QM_REQUIRE(tagAI);
  const char* aiStr = bam_aux_value_string(tagAI);
  QM_REQUIRE(aiStr);
  QM_REQUIRE(*aiStr == 'A');
  // For "A100_250_H3" strtol stops at each underscore and gives start 100 and end 250; a value
  // without an underscore leaves end at 0.
  start = static_cast<int32_t>(std::strtol(aiStr + 1, nullptr, 10));
  const char* sep = std::strchr(aiStr, '_');
  end = sep ? static_cast<int32_t>(std::strtol(sep + 1, nullptr, 10)) : 0;
}

// A message of the layer below, without the formatter's "Error: " that the
// caller's message puts back in front of the caller's name.
const char* without_error_prefix(const char* message) {
  static constexpr char kPrefix[] = "Error: ";
  // The size less one leaves out the terminating NUL, so seven characters are compared and
  // skipped.
  return std::strncmp(message, kPrefix, sizeof kPrefix - 1) == 0 ? message + sizeof kPrefix - 1 : message;
}

}  // namespace

bool HapBamWriter::recordLess(const bam1_t* a, const bam1_t* b) {
  const bam1_core_t &x = a->core, &y = b->core;
  if (x.tid != y.tid) return x.tid < y.tid;
  if (x.pos != y.pos) return x.pos < y.pos;
  const bool rx = x.flag & 0x10, ry = y.flag & 0x10;
  // When the strands differ, a comes first exactly when b is the reverse one.
  if (rx != ry) return ry;
  int c = std::strcmp(bam_get_qname(a), bam_get_qname(b));
  if (c != 0) return c < 0;
  if (x.flag != y.flag) return x.flag < y.flag;
  if (x.qual != y.qual) return x.qual < y.qual;
  if (x.mtid != y.mtid) return x.mtid < y.mtid;
  if (x.mpos != y.mpos) return x.mpos < y.mpos;
  return x.isize < y.isize;
}

// The heap keeps the least record on top.
bool HapBamWriter::after(const Queued& a, const Queued& b) {
  // The standard heap functions keep the greatest element on top, so the order is turned round: a
  // ranks lower when b has to be written first.
  if (recordLess(b.record, a.record)) return true;
  if (recordLess(a.record, b.record)) return false;
  return a.seq > b.seq;
}

HapBamWriter::HapBamWriter(std::string algo, const ReadHeader& merged, OutputHeader description,
                           const std::map<std::string, std::string>& options)
    : algo_(std::move(algo)), options_(options) {
  description.base = &merged;
  header_.reset(build_output_header(description), bam_header_destroy);
}

// The header is shared by reference count. dropRepeated_ is not carried over, which is why close
// tests isClone_ as well.
HapBamWriter::HapBamWriter(const HapBamWriter& master)
    : algo_(master.algo_), header_(master.header_), options_(master.options_), isClone_(true) {}

HapBamWriter::~HapBamWriter() {
  // Records still queued were never flushed: they are not written.
  for (Queued& q : queue_) bam_record_free(q.record);
}

int HapBamWriter::open(const std::string& path) {
  writer_ = std::make_unique<BamWriter>(path, options_);
  try {
    writer_->open(path.c_str(), header_.get(), 1, isClone_ ? 0 : 1);
  } catch (const RuntimeError& e) {
    throw RuntimeError(ERRFMT("%s: %s", algo_.c_str(), without_error_prefix(e.what())));
  }
  // -2 equals no contig id, not even the -1 of an unplaced record, so the first part merged loses
  // nothing.
  lastTid_ = -2;
  lastEnd_ = 0;
  return 0;
}

void HapBamWriter::push(bam1_t* record) {
  queue_.push_back({record, pushed_++});
  std::push_heap(queue_.begin(), queue_.end(), after);
}

void HapBamWriter::writeOrThrow(bam1_t* record) {
  if (writer_->write(record) < 0)
    throw RuntimeError(
        ERRFMT("%s: Failed to write to %s: %s\n", algo_.c_str(), writer_->outputPath().c_str(),
               writer_->errorString()));
}

void HapBamWriter::flush(int32_t bound) {
  // The bound is exclusive and compared with the position alone: at bound 500 a record at 499 is
  // written and one at 500 waits.
  while (!queue_.empty() && queue_.front().record->core.pos < bound) {
    std::pop_heap(queue_.begin(), queue_.end(), after);
    // Ownership passes to top before the write, so a throwing write still frees the record, and
    // the destructor no longer finds it in the queue.
    std::unique_ptr<bam1_t, Free> top(queue_.back().record);
    queue_.pop_back();
    writeOrThrow(top.get());
  }
}

void HapBamWriter::merge(const std::string& partPath) {
  QM_REQUIRE(writer_ != nullptr);
  std::unique_ptr<BAMHandle> part = BAMHandle::open(partPath.c_str(), nullptr, false);
  if (part->skipHeader() < 0)
    throw RuntimeError(ERRFMT("%s: Failed to read %s: %s\n", algo_.c_str(), partPath.c_str(), part->errorString()));
  bam1_t* raw = nullptr;
  bool skipping = true, any = false;
  int32_t tid = 0, end = 0;
  // Refers to raw itself rather than to its present value, so the record raw holds on leaving, by
  // return or by exception, is the one released.
  struct Holder {
    bam1_t*& b;
    ~Holder() { bam_record_free(b); }
  } holder{raw};
  while (part->bam_read1(raw) >= 1) {
    int32_t start;
    region_of(raw, start, end);
    tid = raw->core.tid;
    if (!dropRepeated_) {
      // Each region is written once, but the regions on the two sides of a
      // shard seam both reach across it: the previous part's tail waits in
      // the queue for the records of this part that sort before it.
      if (!any) flushBefore(tid, raw->core.pos);
      push(raw);
      // The queue owns the record now; a null raw keeps the next read from reusing it.
      raw = nullptr;
      any = true;
      continue;
    }
    any = true;
    // If the last region ended at 1200, records of a region starting at 1100 are dropped, and the
    // first one starting at 1200 ends the skipping for the rest of the part. end is read before
    // this test, so a part dropped whole still moves lastEnd_.
    if (skipping && tid == lastTid_) {
      // The previous part already holds this region's records.
      if (start < lastEnd_) continue;
      skipping = false;
    }
    writeOrThrow(raw);
  }
  if (part->error())
    throw RuntimeError(ERRFMT("%s: Failed to read %s: %s\n", algo_.c_str(), partPath.c_str(), part->errorString()));
  // Only the last stretch of the part can meet the next part's records.
  if (!dropRepeated_ && !queue_.empty()) {
    // The heap knows only its least record, so finding the greatest coordinate takes a scan. If
    // that is 250000, everything before 240000 on that contig is written.
    int32_t lastTid = -1, lastPos = 0;
    for (const Queued& q : queue_) {
      const bam1_core_t& c = q.record->core;
      if (c.tid > lastTid || (c.tid == lastTid && c.pos > lastPos)) {
        lastTid = c.tid;
        lastPos = c.pos;
      }
    }
    flushBefore(lastTid, lastPos > kSeamHold ? lastPos - kSeamHold : 0);
  }
  // A part without records leaves the previous part's end in force.
  if (any) {
    lastTid_ = tid;
    lastEnd_ = end;
  }
  part.reset();
  ::unlink(partPath.c_str());
  FailureCleanup::process().drop(partPath);
}

void HapBamWriter::flushBefore(int32_t tid, int32_t pos) {
  while (!queue_.empty()) {
    const bam1_core_t& c = queue_.front().record->core;
    // The top is the least record, so once it reaches the limit the rest have too.
    if (c.tid > tid || (c.tid == tid && c.pos >= pos)) break;
    std::pop_heap(queue_.begin(), queue_.end(), after);
    std::unique_ptr<bam1_t, Free> top(queue_.back().record);
    queue_.pop_back();
    writeOrThrow(top.get());
  }
}

int HapBamWriter::close() {
  if (!writer_) return 0;
  // With dropRepeated_ set, the master's merge writes straight through and queues nothing.
  if (isClone_ || !dropRepeated_) flush(INT32_MAX);
  int r = writer_->doneBam();
  if (r < 0)
    throw RuntimeError(
        ERRFMT("%s: Failed to write to %s: %s\n", algo_.c_str(), writer_->outputPath().c_str(),
               writer_->errorString()));
  // Released only after its error text could be read; a second close then returns 0 at once.
  writer_.reset();
  return r;
}
