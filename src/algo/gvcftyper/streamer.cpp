#include "algo/gvcftyper/streamer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/invariant.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "genome/interval_list.h"
#include "io/iohandle.h"

namespace {

// Pools of the stream run no nested work beyond a level or two.
constexpr int kPoolLevels = 4;

// Marks of a window position.
constexpr uint8_t kVariantStart = 1;
constexpr uint8_t kInsideVariant = 2;
constexpr uint8_t kCovered = 4;

// A reference block holds nothing but <NON_REF>; anything else, a line
// without ALT included, may be a variant.
bool is_block_record(const VCFCache::Event* ev) {
  return ev->columnLength(2) == 9 && std::memcmp(ev->column(2), "<NON_REF>", 9) == 0;
}

// Marks [from, to) of the window with bit; several fetch jobs mark one
// window at once.
void mark_range(std::vector<uint8_t>& marks, Locus windowStart, Locus from, Locus to, uint8_t bit) {
  for (Locus p = from; p < to; ++p) std::atomic_ref<uint8_t>(marks[p - windowStart]).fetch_or(bit);
}

void atomic_min(Locus& target, Locus v) {
  std::atomic_ref<Locus> a(target);
  Locus cur = a.load();
  while (v < cur && !a.compare_exchange_weak(cur, v)) {
  }
}

void atomic_max(Locus& target, Locus v) {
  std::atomic_ref<Locus> a(target);
  Locus cur = a.load();
  while (v > cur && !a.compare_exchange_weak(cur, v)) {
  }
}

// Queues fn on the pool; its future, which alone receives its exception,
// goes to futures.
void enqueue(thread_coop& pool, std::vector<std::future<void>>& futures, std::function<void()> fn) {
  futures.push_back(pool.submit(std::move(fn)));
}

// Waits for every future in order, offering help to the pool meanwhile (on
// the merge and main threads this only yields); a job's exception is
// rethrown once all of them are done, so that none still runs on a window
// that is about to go.
void wait_all(thread_coop& pool, std::vector<std::future<void>>& futures) {
  std::exception_ptr error;
  for (std::future<void>& f : futures) {
    thread_coop::work(&pool, 0);
    try {
      f.get();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  futures.clear();
  if (error) std::rethrow_exception(error);
}

GVCFIntervals interval_map(const IntervalList* list) {
  GVCFIntervals out;
  if (!list) return out;
  IntervalMap all;
  list->toMap(all);
  for (auto& [contig, ivs] : all) {
    auto& dst = out[contig];
    for (const Interval& iv : ivs)
      if (iv.start < iv.end) dst.emplace_back(iv.start, iv.end);
    std::sort(dst.begin(), dst.end());
  }
  return out;
}

}  // namespace

GVCFtyper::Streamer::Streamer(AlgoContext* ctx, GVCFtyper& algo)
    : ctx_(ctx), algo_(algo), compute_(kPoolLevels), io_(kPoolLevels) {
  const int workers = ctx->pool && ctx->pool->thread_count() > 0 ? ctx->pool->thread_count() : 1;
  Param& p = algo.param;
  if (p.io_qdepth < 1) p.io_qdepth = workers;
  if (p.io_winsize < 1) p.io_winsize = 1000000;
  if (p.io_minskip < 1) p.io_minskip = 2000;
  intervals_ = interval_map(ctx->intervals);
  writer_ = std::move(algo.writer);
  dbsnp_ = std::move(algo.dbsnp);
  given_ = std::move(algo.given);
  QM_REQUIRE(writer_ != nullptr);
  QM_REQUIRE(ctx->reference != nullptr);
  reference_ = std::make_unique<FAHandle>(*ctx->reference);
  // Handler i serves compute thread i; the handlers see no writer or dbSNP
  // reader of the algo's, so they open no part files and read no dbSNP.
  for (int i = 0; i < workers; ++i) {
    handlers_.push_back(std::make_unique<StreamHandler>(ctx, algo, this, &intervals_));
    compute_.start_worker([] {});
  }
  const int ioThreads = std::max(1, std::min<int>(p.io_threads, static_cast<int>(algo.readers.size())));
  for (int i = 0; i < ioThreads; ++i) io_.start_worker([] {});
  writer_->setAsync(&io_);
}

GVCFtyper::Streamer::~Streamer() {
  if (finished_) return;
  try {
    stopPools();
  } catch (...) {
    // A run that did not finish ends with its own error already.
  }
  algo_.writer = std::move(writer_);
  algo_.dbsnp = std::move(dbsnp_);
  algo_.given = std::move(given_);
}

void GVCFtyper::Streamer::stopPools() {
  // Jobs still queued (after a failure) run to their end before the pools
  // go, since they point into windows this object owns.
  compute_.shutdown();
  handlers_.clear();
  if (writer_) writer_->setAsync(nullptr);
  io_.shutdown();
}

GVCFtyper::Streamer::Counters GVCFtyper::Streamer::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

void GVCFtyper::Streamer::admit(const Shard& shard) {
  std::unique_lock<std::mutex> lock(mutex_);
  gate_.wait(lock, [&] { return shard.seq < nextSeq_ || (shard.seq == nextSeq_ && inFlight_ < kMaxInFlight); });
  if (shard.seq == nextSeq_) {
    nextSeq_ = shard.seq + 1;
    gate_.notify_all();
  }
  ++inFlight_;
  counters_.maxInFlight = std::max(counters_.maxInFlight, inFlight_);
  counters_.admitted.push_back(shard.seq);
}

GVCFtyper::Streamer::TaskPtr GVCFtyper::Streamer::takeTask() {
  if (spare_.empty()) return std::make_unique<StreamTask>();
  TaskPtr t = std::move(spare_.back());
  spare_.pop_back();
  return t;
}

void GVCFtyper::Streamer::recycle(TaskPtr task) {
  task->contig.clear();
  task->dbsnp.clear();
  for (auto& list : task->inputs) list.clear();
  task->output.clear();
  task->futures.clear();
  // A few spare windows keep their buffers; more would only hold memory.
  if (spare_.size() < 4) spare_.push_back(std::move(task));
}

void GVCFtyper::Streamer::submit(const Shard& shard, const std::vector<uint32_t>& steps) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--inFlight_ == kMaxInFlight - 1) gate_.notify_all();
  }
  if (loading_) dispatch();
  QM_REQUIRE(!loading_);
  if (shard.contig != contig_) {
    if (contig_) {
      loadToTarget();
      writeQueue();
      closeContig();
    }
    contig_ = shard.contig;
    loadPos_ = loadTarget_ = shard.start;
    for (auto& r : algo_.readers) r->setContig(contig_);
    if (dbsnp_) dbsnp_->setContig(contig_);
    writer_->beginContig(contig_);
    loadPos_ = leadIn(shard.start);
  }
  if (steps.empty()) return;
  if (loadTarget_ < steps[0]) {
    QM_REQUIRE(shard.start == steps[0]);
    // A window cut short leaves the rest of its records' span to load:
    // all of it, before the stream jumps ahead.
    loadToTarget();
    // Those loads may have reached into this shard; the stream then goes
    // on from where they stopped rather than genotype positions twice.
    if (loadTarget_ < shard.start) {
      if (loadTarget_ + static_cast<Locus>(algo_.param.io_minskip) < shard.start) writeQueue();
      loadTarget_ = shard.start;
      loadPos_ = leadIn(shard.start);
    }
  }
  for (size_t i = 1; i < steps.size(); ++i) {
    if (loading_) dispatch();
    QM_REQUIRE(!loading_);
    if (steps[i] >= loadTarget_) load(steps[i]);
  }
}

void GVCFtyper::Streamer::finish() {
  if (finished_) return;
  if (contig_) {
    if (loading_) dispatch();
    QM_REQUIRE(!loading_);
    loadToTarget();
    writeQueue();
    closeContig();
    contig_ = nullptr;
  }
  finished_ = true;
  stopPools();
  algo_.writer = std::move(writer_);
  algo_.dbsnp = std::move(dbsnp_);
  algo_.given = std::move(given_);
}

void GVCFtyper::Streamer::closeContig() { writer_->closeContig(); }

Locus GVCFtyper::Streamer::leadIn(Locus start) {
  // Only where the interval list hides what lies before the start: without
  // one the stream never jumps, and the positions read would be written.
  if (start == 0 || intervals_.empty()) return start;
  const Locus oldest = queue_.empty() ? start : queue_.front()->windowStart;
  Locus from = start;
  std::vector<const VCFCache::Event*>& held = leadInScratch_;
  for (auto& r : algo_.readers) {
    r->advance(oldest, start + 1);
    held.clear();
    r->fetch(start, start + 1, held);
    for (const VCFCache::Event* ev : held)
      if (ev->start < start && !is_block_record(ev)) from = std::min(from, static_cast<Locus>(ev->start));
  }
  return from;
}

void GVCFtyper::Streamer::loadToTarget() {
  while (loadPos_ < loadTarget_) {
    load(loadTarget_);
    if (!loading_) {
      // Nothing left of the contig to read there.
      loadPos_ = loadTarget_;
      break;
    }
    dispatch();
  }
}

void GVCFtyper::Streamer::writeQueue() {
  while (!queue_.empty()) {
    write(*queue_.front());
    recycle(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void GVCFtyper::Streamer::load(Locus end) {
  static TimerStat* fetchTimer = get_timer("fetch_vc");
  static TimerStat* dbTimer = get_timer("fetch_db");
  const Locus start = loadPos_;
  if (end <= start) return;
  TaskPtr task = takeTask();
  Locus refStart = 0, refEnd = 0;
  fetch_ref(*reference_, contig_, start, end, task->refBases, refStart, refEnd);
  if (task->refBases.empty() || end <= start) {
    recycle(std::move(task));
    return;
  }
  task->contig = contig_;
  task->windowStart = start;
  task->windowEnd = end;
  task->spanStart = end;
  task->spanEnd = start;
  task->refStart = refStart;
  task->refEnd = refEnd;
  ++counters_.loads;

  // Finished windows go out first; a busy one is waited for only when it
  // lags too far behind this one.
  while (!queue_.empty()) {
    StreamTask& w = *queue_.front();
    if (w.busy.load() && w.windowStart + static_cast<Locus>(algo_.param.io_winsize) >= end) break;
    write(w);
    recycle(std::move(queue_.front()));
    queue_.pop_front();
  }
  // The readers keep everything from the oldest window still queued, whose
  // genotyping may still read those records.
  const Locus oldest = queue_.empty() ? start : queue_.front()->windowStart;
  task->marks.assign(end - start, 0);
  StreamTask* t = task.get();
  if (dbsnp_) {
    VCFCache* db = dbsnp_.get();
    enqueue(io_, t->futures, [db, t, oldest, start, end] {
      TimerScope scope(dbTimer);
      db->advance(oldest, end);
      db->fetch(start, end, t->dbsnp);
    });
  }
  const size_t n = algo_.readers.size();
  t->inputs.resize(n);
  const size_t threads = static_cast<size_t>(std::max(1, io_.thread_count()));
  const size_t chunk = (n + threads - 1) / threads;
  for (size_t first = 0; first < n; first += chunk) {
    const size_t last = std::min(first + chunk, n);
    ++counters_.fetchJobs;
    enqueue(io_, t->futures, [this, t, first, last, oldest, start, end] {
      TimerScope scope(fetchTimer);
      for (size_t k = first; k < last; ++k) {
        VCFCache& reader = *algo_.readers[k];
        reader.advance(oldest, end);
        reader.fetch(start, end, t->inputs[k]);
        markInput(*t, k);
      }
    });
  }
  loading_ = std::move(task);

  // Enough windows still genotyping: wait for the oldest.
  while (!queue_.empty()) {
    StreamTask& w = *queue_.front();
    if (w.busy.load() && static_cast<size_t>(algo_.param.io_qdepth) >= queue_.size()) break;
    write(w);
    recycle(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void GVCFtyper::Streamer::markInput(StreamTask& task, size_t k) {
  const Locus start = task.windowStart, end = task.windowEnd;
  Locus f = end, g = start;
  const bool variantOnly = algo_.emitMode == kEmitVariant;
  for (const VCFCache::Event* r : task.inputs[k]) {
    if (r->end <= start) continue;
    if (r->start >= end) break;
    if (r->start >= start && !is_block_record(r)) {
      std::atomic_ref<uint8_t>(task.marks[r->start - start]).fetch_or(kVariantStart);
      mark_range(task.marks, start, r->start + 1, std::min(r->end, end), kInsideVariant);
    } else if (!variantOnly) {
      mark_range(task.marks, start, std::max(r->start, start), std::min(r->end, end), kCovered);
    } else {
      continue;
    }
    f = std::min(f, static_cast<Locus>(r->start));
    g = std::max(g, static_cast<Locus>(r->end));
  }
  atomic_min(task.spanStart, f);
  atomic_max(task.spanEnd, g);
}

void GVCFtyper::Streamer::dispatch() {
  TaskPtr task = std::move(loading_);
  wait_all(io_, task->futures);
  StreamTask& t = *task;
  const Locus start = t.windowStart, end = t.windowEnd;
  loadPos_ = loadTarget_ = end;
  t.spanStart = std::max(t.spanStart, start);
  // Records beyond the contig's end are not waited for.
  if (end == t.refEnd) t.spanEnd = std::min(t.spanEnd, end);
  if (end < t.spanEnd) {
    // A record reaches past the window: cut it at the last position no
    // variant record of the window crosses, and load on at least to the
    // record's end before the stream may jump.
    loadTarget_ = t.spanEnd;
    Locus p = end;
    while (p > start && (t.marks[p - 1 - start] & kInsideVariant)) --p;
    if (p > start) {
      loadPos_ = t.spanEnd = p - 1;
    } else {
      t.spanEnd = end;
    }
  }
  if (t.spanStart >= t.spanEnd) {
    recycle(std::move(task));
    return;
  }
  t.busy.store(true);
  StreamTask* w = task.get();
  ++counters_.genotyped;
  enqueue(compute_, t.futures, [this, w] {
    struct Done {
      StreamTask* w;
      ~Done() { w->busy.store(false); }
    } done{w};
    handlers_[static_cast<size_t>(thread_coop::thread_index())]->processWindow(*w);
  });
  queue_.push_back(std::move(task));
}

void GVCFtyper::Streamer::write(StreamTask& w) {
  wait_all(compute_, w.futures);
  IOHandle* out = writer_->handle();
  for (const GVCFOutputRecord& rec : w.output) {
    ssize_t n = out->write(rec.text.data(), rec.text.size());
    if (n < 0 || out->error())
      throw RuntimeError(ERRFMT("%s: failed to write to output file %s, %s\n", algo_.name.c_str(),
                                writer_->path().c_str(), out->errorString()));
    writer_->asyncCache.add(rec.start, rec.end);
  }
}
