/*
 * Turns records into CRAM containers, encodes them on the calling thread or on a shared pool, and
 * writes them in the order in which they were taken from the codec. CramWriter::write passes
 * containers to encodeContainer, which queues them or encodes them at once, and flushContainer
 * writes them out. A writer with its own header feeds its index directly; one without keeps
 * containers and index records in CramData, which ParallelCramWriter::merge adds to the final
 * output. Method statistics kept from an encoded container open the way to the pool, and a
 * CramMethodSeed passes them on to other writers.
 */
#include "reads/cram_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "io/stdio_wrappers.h"

namespace {

// Every pool a writer encodes on: its writers and the containers in flight
// on it from all of them.
struct PoolEntry {
  int writers = 0;
  int inflight = 0;
};
std::mutex g_registry_mutex;
// A std::map keeps its entries in place, so the pointer to inflight that each queue holds stays
// valid while other pools come and go. All use is under g_registry_mutex.
std::map<thread_coop*, PoolEntry>& registry() {
  static std::map<thread_coop*, PoolEntry> pools;
  return pools;
}

// The writer options the handle does not take.
std::map<std::string, std::string> handle_options(std::map<std::string, std::string> options) {
  options.erase("bases_per_container");
  options.erase("output_index_file");
  return options;
}

// The index name a CRAM output asks for: output_index_file, no index on
// standard output, else (null) the default names.
const char* index_name(const std::string& path, bool hasName, const std::string& name) {
  if (hasName && !name.empty()) return name.c_str();
  if (path == "-") return "";
  return nullptr;
}

}  // namespace

// pending runs from the oldest container to the newest, and free holds the idle blocks. The number
// of blocks bounds what one writer has in encoding, while inflight counts over all writers of the
// pool.
struct CramWriter::EncodeQueue {
  thread_coop* pool = nullptr;
  int workers = 1;
  std::deque<std::unique_ptr<Block>> pending;
  std::vector<std::unique_ptr<Block>> free;
  int* inflight = nullptr;
};

CramData::~CramData() { clear(); }

void CramData::clear() {
  records.clear();
  containers.clear();
}

std::unique_ptr<CRAMImpl> open_cram_output(const std::string& path, FAHandle* reference,
                                           const std::map<std::string, std::string>& options, bam_header* header,
                                           int writeHeader) {
  std::unique_ptr<CRAMImpl> out;
  if (path == "-") {
    out = std::make_unique<CRAMImpl>(io_fdopen(1, "w"), path.c_str());
  } else {
    out = std::make_unique<CRAMImpl>(path.c_str());
  }
  (void)out->openFile("w");  // throws on failure
  out->setReference(reference);
  (void)out->setOptions(handle_options(options));  // throws on failure
  out->descriptor()->hold_completed = true;
  if (header) {
    out->setHeader(header);
    if (writeHeader && out->writeHeader() < 0)
      throw RuntimeError(ERRFMT("Failed to write to %s: %s\n", path.c_str(), out->errorString()));
    out->setHeader(nullptr);
  }
  return out;
}

// ---- CramMethodSeed ----

void CramMethodSeed::publish(const Stats* stats) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first call wins: a later one with nullptr cannot undo statistics already given out. A
    // first call with nullptr sets done_ but leaves stats_ empty, which await reports as false.
    if (done_) return;
    done_ = true;
    if (stats) {
      for (const auto& s : *stats) stats_.push_back(s ? *s : cram_method_stats());
    }
  }
  published_.notify_all();
}

bool CramMethodSeed::await(thread_coop* pool, Stats* to) {
  // Helps with what is queued, then sleeps until the statistics come: on a
  // busy machine a waiter that woke every few milliseconds to look at the
  // queue took cores from the very writer it waited for. The long bound
  // only lets a sleeper look at the queue again now and then.
  constexpr auto kRecheck = std::chrono::milliseconds(100);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    // The mutex is free while a task runs, since that task may itself call publish.
    lock.unlock();
    const bool ran = pool && thread_coop::work_one(pool);
    lock.lock();
    // done_ is looked at again because it may have been set while the mutex was free; that
    // notification is already over, and the sleep would last the full 100 ms.
    if (!ran && !done_) published_.wait_for(lock, kRecheck);
  }
  if (stats_.empty()) return false;
  to->clear();
  for (const cram_method_stats& s : stats_) to->push_back(std::make_unique<cram_method_stats>(s));
  return true;
}

// ---- CramWriter ----

CramWriter::CramWriter(const std::string& p, FAHandle* ref, const std::map<std::string, std::string>& opts)
    : ReadWriter(p, opts), reference(ref) {
  if (auto it = options.find("bases_per_container"); it != options.end()) {
    baseThreshold = std::strtoll(it->second.c_str(), nullptr, 10);
    options.erase(it);
  }
  if (auto it = options.find("output_index_file"); it != options.end()) {
    outputIndexFile = it->second;
    hasIndexName = true;
    options.erase(it);
  }
  if (auto it = options.find("multi_ref_per_slice"); it != options.end())
    multiRefPerSlice = (int32_t)std::strtol(it->second.empty() ? "1" : it->second.c_str(), nullptr, 10);
}

CramWriter::~CramWriter() {
  publishSeed(nullptr);
  // A writer dropped on a failed run: pending encodings must end before the
  // descriptor they use goes.
  if (queue) {
    for (auto& b : queue->pending) {
      if (b->done.valid()) b->done.wait();
    }
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = registry().find(queue->pool);
    if (it != registry().end()) {
      it->second.inflight -= (int)queue->pending.size();
      if (--it->second.writers == 0) registry().erase(it);
    }
  }
}

void CramWriter::open(const char* p, bam_header* h, int writeHdr, int makeIdx) {
  writeHeader = writeHdr;
  makeIndex = makeIdx;
  header = h;
  currentPath = p ? p : path;
  cramData = std::make_unique<CramData>();
  indexer.reset();
  if (writeHeader && makeIndex) {
    indexer = std::make_unique<CramIndexHelper>(currentPath, h ? h->n_targets : 0,
                                                index_name(currentPath, hasIndexName, outputIndexFile));
  }
  output = open_cram_output(currentPath, reference, options, h, writeHeader);
  // Differs from the -1 of unmapped records too, so the first record counts as a change of
  // reference.
  lastTid = -2;
  // Until this is above 0, containers are encoded on this thread even when there is a pool.
  savedStats = 0;
  containerBases = 0;
  seedPending = methodSeed && !seeder;
}

// Must come before open, which decides from these two whether the first container waits for the
// seed.
void CramWriter::setMethodSeed(std::shared_ptr<CramMethodSeed> seed, bool isSeeder) {
  methodSeed = std::move(seed);
  seeder = isSeeder && methodSeed;
}

void CramWriter::publishSeed(const CramMethodSeed::Stats* stats) {
  if (!seeder) return;
  seeder = false;
  methodSeed->publish(stats);
}

// Relies on flushContainer having set errno to 0 before the call; 256 stands for a failure that
// left errno at 0.
void CramWriter::setFlushError() {
  if (errno) {
    errorCode = errno;
    errorText = strerror(errno);
  } else {
    errorCode = 256;
    errorText = "Failed to flush container";
  }
}

void CramWriter::setEncodeError() {
  errorCode = 512;
  errorText = "Failed to encode container";
}

int CramWriter::write(bam1_t* record) {
  if (!output) return -1;
  // Without multi-reference slices a container holds one reference, so a change of tid closes the
  // current one.
  if (record->core.tid != lastTid) {
    if (!multiRefPerSlice && closeContainer() < 0) return -1;
    lastTid = record->core.tid;
  }
  int r = output->writeRecord(record);
  if (r < 0) {
    errorCode = output->error();
    errorText = output->errorString();
    return r;
  }
  containerBases += record->core.l_qseq;
  // Containers the codec completed by itself (all their slices full).
  cram_descriptor* fd = output->descriptor();
  if (!fd->completed.empty()) {
    std::vector<cram_container_ptr> done;
    done.swap(fd->completed);
    for (auto& c : done)
      if (encodeContainer(std::move(c)) < 0) return -1;
  }
  if (containerBases >= baseThreshold || cram_container_full(fd)) return closeContainer();
  return 0;
}

int CramWriter::closeContainer() {
  cram_container_ptr c = cram_take_container(output->descriptor());
  if (!c) return 0;
  return encodeContainer(std::move(c));
}

// Returns 1 when a container was retired, 0 when there is none or, without wait, the oldest is
// still encoding, and -1 on failure. Only the front is looked at, even if a later one is done:
// this keeps the containers in order.
int CramWriter::retireOldest(bool wait) {
  if (queue->pending.empty()) return 0;
  Block* b = queue->pending.front().get();
  if (!wait && b->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return 0;
  std::unique_ptr<Block> blk = std::move(queue->pending.front());
  queue->pending.pop_front();
  // Help only while this container is still being encoded: this thread is
  // the one that builds the next containers, and idle workers can take the
  // rest of the queue.
  thread_coop::help_until(queue->pool, blk->done);
  blk->done.get();  // rethrows what the encoding threw
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    --*queue->inflight;
  }
  int rc = 0;
  if (blk->result < 0) {
    setEncodeError();
    rc = -1;
  } else if (flushContainer(std::move(blk->container)) < 0) {
    rc = -1;
  }
  queue->free.push_back(std::move(blk));
  return rc < 0 ? -1 : 1;
}

int CramWriter::encodeContainer(cram_container_ptr c) {
  static TimerStat* encodeTimer = get_timer("cram::encode_container");
  cram_descriptor* fd = output->descriptor();
  const int64_t bases = containerBases;
  containerBases = 0;
  if (seedPending) {
    seedPending = false;
    // With the seeder's statistics savedStats becomes 1, and even the first container can go to
    // the pool.
    if (methodSeed->await(queue ? queue->pool : nullptr, &fd->method_stats)) ++savedStats;
  }
  if (queue && savedStats > 0) {
    int r;
    while ((r = retireOldest(false)) > 0) {
    }
    if (r < 0) return -1;
    // Waiting for the oldest puts its block back into free. With 4 blocks, a fifth container waits
    // until the first is written.
    if (queue->free.empty() && retireOldest(true) < 0) return -1;
    int inflight;
    {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      inflight = *queue->inflight;
    }
    // Counts the containers of all writers on the pool: with 4 workers, this thread turns to the
    // pool's work from 8 on before it adds another.
    if (inflight >= 2 * queue->workers) thread_coop::work(queue->pool, 0);
    std::unique_ptr<Block> blk = std::move(queue->free.back());
    queue->free.pop_back();
    {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      ++*queue->inflight;
    }
    blk->result = 0;
    blk->container = std::move(c);
    cram_container_restore_stats(fd, blk->container.get());
    Block* raw = blk.get();
    queue->pending.push_back(std::move(blk));
    raw->done = queue->pool->submit([fd, raw] {
      TimerScope t(encodeTimer);
      raw->result = cram_encode_container(fd, raw->container.get());
    });
    return 0;
  }
  // No queued container can be overtaken here: the queue is used only once savedStats is above 0,
  // and it does not fall back before the next open.
  int rc;
  {
    TimerScope t(encodeTimer);
    rc = cram_encode_container(fd, c.get());
  }
  if (rc < 0) {
    setEncodeError();
    return -1;
  }
  // The last argument is false for a container cut short, say by a change of reference. The first
  // statistics kept also release the writers that wait for the seed.
  if (cram_fd_save_stats(fd, c.get(), bases >= baseThreshold) == 0) {
    ++savedStats;
    publishSeed(&fd->method_stats);
  }
  return flushContainer(std::move(c));
}

int CramWriter::flushContainer(cram_container_ptr c) {
  cram_descriptor* fd = output->descriptor();
  if (makeIndex) output->collectIndexEntries(c.get(), cramData->records);
  // Taken before the flush, so it is where the container starts.
  const int64_t at = cram_fd_io_tell(fd);
  errno = 0;
  if (cram_flush_container_sel(fd, c.get(), writeHeader) < 0) {
    setFlushError();
    return -1;
  }
  if (writeHeader) {
    feedIndex();
  } else {
    // The container outlives the write because merge needs it, with its offset, to copy the part
    // into the final output.
    cramData->containers.push_back({std::move(c), at});
  }
  return 0;
}

void CramWriter::feedIndex() {
  if (indexer) {
    for (const CraiRecord& r : cramData->records) indexer->push(r);
  }
  cramData->records.clear();
}

void CramWriter::setThreadPool(thread_coop* pool) {
  if (queue) {
    int rc = 0;
    // Goes on after a failed container: each call takes one block off pending, so the loop ends
    // with no task left that uses the descriptor. The error is thrown only when the queue is gone,
    // or the destructor would take this writer off the registry twice.
    while (!queue->pending.empty()) {
      if (retireOldest(true) < 0) rc = -1;
    }
    {
      std::lock_guard<std::mutex> lock(g_registry_mutex);
      auto it = registry().find(queue->pool);
      if (it != registry().end() && --it->second.writers == 0) registry().erase(it);
    }
    queue.reset();
    if (rc < 0)
      throw RuntimeError(ERRFMT("Failed to write to %s: %s\n", currentPath.c_str(), errorText.c_str()));
  }
  if (!pool) return;
  queue = std::make_unique<EncodeQueue>();
  queue->pool = pool;
  queue->workers = std::max(1, pool->thread_count());
  // 8 workers give 8 blocks, 64 give 32.
  for (int i = 0; i < std::min(queue->workers, 32); ++i) queue->free.push_back(std::make_unique<Block>());
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  PoolEntry& e = registry()[pool];
  ++e.writers;
  queue->inflight = &e.inflight;
}

// The order matters: the last container is closed first, then setThreadPool drains the queue,
// which also collects the remaining index records, and only then may the output and the index be
// finished. The drain runs even if closing failed, as tasks may still be encoding. After a
// successful call a second one finds no output and returns 0.
int CramWriter::doneBam() {
  if (!output) return 0;
  int rc = closeContainer();
  // A seeder that never kept statistics still releases the others.
  publishSeed(nullptr);
  setThreadPool(nullptr);
  if (writeHeader) feedIndex();
  if (rc < 0) return rc;
  if (output->close() < 0) {
    errorCode = output->error();
    errorText = output->errorString();
    return -1;
  }
  output.reset();
  if (indexer) {
    indexer->finish();
    indexer.reset();
  }
  if (!writeHeader) data = std::move(cramData);
  cramData = std::make_unique<CramData>();
  return 0;
}

// ---- ParallelCramWriter ----

ParallelCramWriter::ParallelCramWriter(const std::string& p, FAHandle* ref,
                                       const std::map<std::string, std::string>& opts)
    : ParallelReadWriter(p, opts), reference(ref) {
  options.erase("bases_per_container");
  if (auto it = options.find("output_index_file"); it != options.end()) {
    outputIndexFile = it->second;
    hasIndexName = true;
    options.erase(it);
  }
}

ParallelCramWriter::~ParallelCramWriter() {
  try {
    close();
  } catch (const Exception&) {
    // Reported by the explicit close of a run that got that far.
  }
}

void ParallelCramWriter::open(bam_header* header) {
  if (!reference) throw InvalidArgument(ERRTXT("CramWriter: cram output requires reference"));
  output = open_cram_output(path, reference, options, header, 1);
  indexer = std::make_unique<CramIndexHelper>(path, header ? header->n_targets : 0,
                                              index_name(path, hasIndexName, outputIndexFile));
}

// Copies one part into the output and then deletes it. Parts must come in output order, because
// containers and index records are appended as they come. When it throws, the part file stays.
void ParallelCramWriter::merge(std::unique_ptr<Result> result) {
  errno = 0;
  IOHandle* part = io_open(result->path.c_str(), "r");
  if (!part) throw InvalidArgument(ERRFMT("Failed to open file %s, %s\n", result->path.c_str(), strerror(errno)));
  std::unique_ptr<IOHandle> owner(part);
  if (auto* data = dynamic_cast<CramData*>(result->data.get())) {
    size_t cursor = 0;
    for (CramData::Staged& s : data->containers) {
      // Cleared so that a failure without a system error can be told apart and reported as a
      // damaged file.
      errno = 0;
      if (output->writeContainer(s.container.get(), s.offset, part, data->records, &cursor) < 0) {
        throw InvalidArgument(ERRFMT("Failed to merge tmp file %s, %s\n", result->path.c_str(),
                                     errno ? strerror(errno) : "corrupted or truncated file"));
      }
    }
    if (indexer) {
      for (const CraiRecord& r : data->records) indexer->push(r);
    }
  }
  (void)owner->close();  // read to the end; nothing is lost on close
  owner.reset();
  unlink(result->path.c_str());
}

void ParallelCramWriter::close() {
  if (indexer) {
    // Moved out before finish, so that the destructor's close does not finish the index a second
    // time if this throws.
    std::unique_ptr<CramIndexHelper> i = std::move(indexer);
    i->finish();
  }
  if (output) {
    std::unique_ptr<CRAMImpl> o = std::move(output);
    errno = 0;
    if (o->close() < 0) throw RuntimeError(ERRFMT("Failed to write to %s: %s\n", path.c_str(), o->errorString()));
  }
}
