#include "reads/read_writer.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "reads/cram_writer.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/file_handle.h"
#include "sam/bam/bam_file.h"
#include "sam/bam/bam_index.h"
#include "sam/bam/bam_index_builder.h"

namespace {

// Entries are folded into the index builder in batches of this many, which
// bounds the memory a long shard holds in entries.
constexpr size_t kFlushBatch = 1024;

[[noreturn]] void throw_index_add_failure() { throw RuntimeError(ERRTXT("Failed to add read to bam index\n")); }

}  // namespace

// ---- part index data ----

BamIndexData::BamIndexData() = default;
BamIndexData::~BamIndexData() = default;

BamIndexHelper* BamIndexData::helper() const { return helpers.empty() ? nullptr : helpers.back().second.get(); }

void add_index_data(BamIndexHelper* helper, const BamIndexData* data, uint64_t base) {
  if (!data) return;
  for (const auto& [tid, part] : data->helpers) helper->merge_one(part.get(), tid, base, true);
  for (const BamIndexEntry& e : data->entries)
    if (helper->bi_add(e.tid, e.beg, e.end, int(e.flag), e.offset + base, nullptr) == -2)
      throw_index_add_failure();
}

// ---- opening a BAM output ----

BamOutput::BamOutput() = default;
BamOutput::BamOutput(BamOutput&&) noexcept = default;
BamOutput::~BamOutput() = default;

BamOutput open_bam_output(const std::string& path, int compression, bam_header* header,
                          const std::string* indexPath) {
  BamOutput o;
  if (path == "-") {
    // A duplicate of standard output, so that finishing the BAM does not
    // close the process's own descriptor 1.
    int fd = ::dup(1);
    if (fd < 0) throw RuntimeError(ERRFMT("Failed to open %s: %s\n", path.c_str(), strerror(errno)));
    o.bam = std::make_unique<BAMImpl>(new POSIXIOHandle(fd, true), path.c_str());
  } else {
    o.bam = std::make_unique<BAMImpl>(path.c_str());
  }
  std::string mode = compression < 0 ? "w" : "w" + std::to_string(compression);
  if (o.bam->openFile(mode.c_str()) != 0)
    throw RuntimeError(ERRFMT("Failed to open %s: %s\n", o.bam->path().c_str(), o.bam->errorString()));
  if (!header) return o;
  o.bam->setHeader(header);
  int r = o.bam->writeHeader();
  o.bam->setHeader(nullptr);
  if (r < 0) throw RuntimeError(ERRFMT("Failed to write to %s: %s\n", o.bam->path().c_str(), o.bam->errorString()));
  if (!indexPath) return o;
  if (!BamIndex::checkContigLength(header))
    throw RuntimeError(ERRTXT("Failed to create bam index, contig length out of range\n"));
  o.index = std::make_unique<BamIndex>(*indexPath, 0);
  o.index->reset(header->n_targets);
  o.index->setBuilt(*indexPath);
  o.helper = std::make_unique<BamIndexHelper>(o.index.get(), uint64_t(o.bam->tell()), true);
  return o;
}

std::string bam_output_index_path(const std::string& path, const std::map<std::string, std::string>& options) {
  auto it = options.find("output_index_file");
  return it != options.end() ? it->second : path + ".bai";
}

// ---- ReadWriter ----

ReadWriter::ReadWriter(const std::string& p, const std::map<std::string, std::string>& opts)
    : path(p), options(opts) {
  auto it = options.find("bam_compression");
  if (it != options.end()) compression = int(std::strtol(it->second.c_str(), nullptr, 10));
}

ReadWriter::~ReadWriter() = default;

std::unique_ptr<ReadWriter> ReadWriter::create(const std::string& path, FAHandle* reference,
                                               const std::map<std::string, std::string>& options,
                                               const std::string& format) {
  if (strcasecmp(format.c_str(), "bam") == 0) return std::make_unique<BamWriter>(path, options);
  return std::make_unique<CramWriter>(path, reference, options);
}

void ReadWriter::open(const char* /*path*/, bam_header* /*header*/, int /*writeHeader*/, int makeIdx) {
  makeIndex = makeIdx;
}

// ---- BamWriter ----

BamWriter::BamWriter(const std::string& p, const std::map<std::string, std::string>& opts) : ReadWriter(p, opts) {}

BamWriter::~BamWriter() {
  // A writer dropped before doneBam (a run that failed part way) still has
  // blocks in flight, and closing the stream reports them to blockDone:
  // the stream goes first, while the index state it reports into is alive.
  bam.reset();
}

void BamWriter::open(const char* p, bam_header* h, int writeHdr, int makeIdx) {
  writeHeader = writeHdr;
  makeIndex = makeIdx;
  header = h;
  currentPath = p ? p : path;
  const std::string indexPath =
      writeHeader && makeIndex ? bam_output_index_path(currentPath, options) : currentPath + ".bai";
  // The previous output's index state goes whatever happens next.
  wroteAny = false;
  ready.entries.clear();
  ready.helpers.clear();
  asyncBIData.clear();
  index.reset();
  helper.reset();

  BamOutput o = open_bam_output(currentPath, compression, writeHeader ? header : nullptr,
                                makeIndex ? &indexPath : nullptr);
  bam = std::move(o.bam);
  index = std::move(o.index);
  helper = std::move(o.helper);
  // A writer reused for the next shard keeps compressing on its pool.
  if (pool) bam->setAsync(pool, &BamWriter::blockDone, this, &BamWriter::budget);
}

void BamWriter::setThreadPool(thread_coop* p) {
  // The pool counts only once the stream took it: a refused budget leaves
  // the writer compressing on its own thread, its offsets still real.
  if (bam) bam->setAsync(p, &BamWriter::blockDone, this, &BamWriter::budget);
  pool = p;
}

int BamWriter::write(bam1_t* record) {
  bam->reserve(int64_t(record->data_len) + 36);
  if (makeIndex) {
    checkOrder(record);
    BamIndexEntry e;
    e.tid = record->core.tid;
    e.beg = record->core.pos;
    e.flag = record->core.flag;
    if (record->cached_end != 0)
      e.end = record->cached_end;
    else if (record->core.n_cigar)
      e.end = int32_t(bam_record_end_pos(record, bam_get_cigar(record)));
    else
      e.end = e.beg + 1;
    if (pool) {
      e.offset = uint64_t(bam->stream()->virtualOffset());
      asyncBIData.push_back(e);
    } else {
      e.offset = uint64_t(bam->tell());
      ready.entries.push_back(e);
      if (ready.entries.size() >= kFlushBatch) flushReady(0);
    }
  }
  if (bam->writeRecord(record) < 0) {
    failFromBam();
    return -1;
  }
  return 0;
}

void BamWriter::checkOrder(const bam1_t* record) {
  // The index builder sees the entries later, without their reads; the
  // order is checked here, where the read can be named.
  const int32_t tid = record->core.tid, pos = record->core.pos;
  if (wroteAny && uint32_t(tid) < uint32_t(lastTid))
    throw RuntimeError(ERRFMT("Read %s is not sorted: refID %d > refID %d\n", bam_get_qname(record), lastTid, tid));
  if (wroteAny && tid == lastTid && tid >= 0 && pos < lastPos)
    throw RuntimeError(ERRFMT("Read %s is not sorted: %u > %u on refID %d\n", bam_get_qname(record), uint32_t(lastPos),
                              uint32_t(pos), tid));
  wroteAny = true;
  lastTid = tid;
  lastPos = pos;
}

void BamWriter::blockDone(void* user, uint64_t pseudo, uint64_t real) {
  BamWriter* w = static_cast<BamWriter*>(user);
  if (!w->makeIndex) return;
  while (!w->asyncBIData.empty() && int64_t(w->asyncBIData.front().offset) <= int64_t(pseudo)) {
    BamIndexEntry e = w->asyncBIData.front();
    w->asyncBIData.pop_front();
    e.offset = e.offset - pseudo + real;
    w->ready.entries.push_back(e);
  }
  if (w->ready.entries.size() >= kFlushBatch) w->flushReady(0);
}

int64_t BamWriter::budget(void* user, int flag) {
  if (flag) return 0;
  const auto& opts = static_cast<BamWriter*>(user)->options;
  auto it = opts.find("async_pool_mem");
  return it == opts.end() ? 0 : std::stol(it->second);
}

void BamWriter::flushReady(uint64_t endOffset) {
  if (!makeIndex) return;
  if (helper) {
    for (const BamIndexEntry& e : ready.entries)
      if (helper->bi_add(e.tid, e.beg, e.end, int(e.flag), e.offset, nullptr) == -2) throw_index_add_failure();
    ready.entries.clear();
    return;
  }
  for (const BamIndexEntry& e : ready.entries) {
    if (ready.helpers.empty() || ready.helpers.back().first != e.tid) {
      // A part normally holds one contig; a new contig run gets its own
      // builder, after closing the previous run where this record begins.
      if (!ready.helpers.empty()) {
        int32_t last = ready.helpers.back().first;
        if (uint32_t(last) > uint32_t(e.tid))
          throw RuntimeError(ERRFMT("Reads are not sorted: refID %d > refID %d\n", last, e.tid));
        ready.helpers.back().second->finishChunk(e.offset, true);
      }
      ready.helpers.emplace_back(e.tid, BamIndexHelper::forPart(e.tid, e.beg, e.offset));
    }
    if (ready.helpers.back().second->bi_add(e.tid, e.beg, e.end, int(e.flag), e.offset, nullptr) == -2)
      throw_index_add_failure();
  }
  ready.entries.clear();
  if (endOffset > 0 && !ready.helpers.empty()) ready.helpers.back().second->finishChunk(endOffset, true);
}

void BamWriter::failFromBam() {
  errorCode = bam ? bam->error() : 0;
  errorText = bam ? bam->errorString() : "";
}

int BamWriter::doneBam() {
  if (!bam) return 0;
  auto fail = [this]() {
    failFromBam();
    bam.reset();
    index.reset();
    helper.reset();
    asyncBIData.clear();
    return -1;
  };
  if (bam->flush() < 0) return fail();
  uint64_t d = uint64_t(bam->tell());
  if (bam->close() < 0) return fail();
  bam.reset();
  // Closing waits for every block, and so has run every callback; entries
  // left over would silently be missing from the index, in release builds too.
  if (!asyncBIData.empty()) {
    asyncBIData.clear();
    errorCode = EPROTO;
    errorText = "asyncBIData.empty() does not hold: index entries without file offsets";
    return -1;
  }
  flushReady(d);
  if (!makeIndex) return 0;
  if (!writeHeader) {
    auto part = std::make_unique<BamIndexData>();
    part->entries.swap(ready.entries);
    part->helpers.swap(ready.helpers);
    data = std::move(part);
    return 0;
  }
  if (!helper) return 0;
  add_index_data(helper.get(), &ready, 0);
  // The whole file's last chunk runs to just past the end-of-file block.
  helper->finishChunk(((d >> 16) + 28) << 16, false);
  helper->finish();
  helper.reset();
  index->save();
  index.reset();
  return 0;
}
