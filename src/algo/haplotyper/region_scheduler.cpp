// Active regions from the activity profile become assembly tasks: each one
// carries its reference, reads, clips and given alleles, so its assembly can
// run on any pool thread, while the engine consumes the tasks in creation
// order and genotypes them on its own thread.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "algo/haplotyper/haplotyper_engine.h"
#include "base/coop/thread_coop.h"
#include "base/invariant.h"
#include "base/timer.h"

namespace {

bool is_symbolic_text(const char* s, int n) { return n >= 3 && s[0] == '<' && s[n - 1] == '>'; }

// strchr also finds the terminating zero of its set, so a zero byte needs its own test. Empty text
// does not count as plain.
bool is_plain_bases(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::strchr("ACGTNacgtn", s[i]) || s[i] == 0) return false;
  return n > 0;
}

// The ALT items of a given record that can be called: bases only.
void usable_alts(const char* text, int n, std::vector<Allele>& out) {
  out.clear();
  if (n == 1 && text[0] == '.') return;
  int from = 0;
  // The loop runs one step past the text so that the last item is closed without a comma after it.
  // "A,<DEL>,*,GT" gives A and GT, both pointing into the record's text.
  for (int i = 0; i <= n; ++i) {
    if (i < n && text[i] != ',') continue;
    const char* item = text + from;
    const int len = i - from;
    from = i + 1;
    if (is_symbolic_text(item, len) || (len == 1 && item[0] == '*')) continue;
    if (is_plain_bases(item, len)) out.emplace_back(item, len);
  }
}

}  // namespace

// Cuts the bases that REF and all ALTs share, the suffix first and then the prefix, and returns
// the prefix length, which the caller adds to the position. Each loop stops while the shortest
// allele still has one base. REF ACG with ALT ATG loses G, then A, and leaves C and T with a
// return of 1.
int trim_shared_bases(Allele& ref, std::vector<Allele>& alts) {
  int shortest = ref.len;
  for (const Allele& a : alts) shortest = std::min(shortest, a.len);
  int suffix = 0;
  while (suffix + 1 < shortest) {
    const char c = ref.seq[ref.len - 1 - suffix];
    bool same = true;
    for (const Allele& a : alts) same = same && a.seq[a.len - 1 - suffix] == c;
    if (!same) break;
    ++suffix;
  }
  ref.len -= suffix;
  for (Allele& a : alts) a.len -= suffix;
  shortest -= suffix;
  int prefix = 0;
  while (prefix + 1 < shortest) {
    const char c = ref.seq[prefix];
    bool same = true;
    for (const Allele& a : alts) same = same && a.seq[prefix] == c;
    if (!same) break;
    ++prefix;
  }
  ref = Allele(ref.seq + prefix, ref.len - prefix);
  for (Allele& a : alts) a = Allele(a.seq + prefix, a.len - prefix);
  return prefix;
}

void add_given_record(const VCFCache::Event& e, Locus end, bool matchIndelTails, qm::VarMap& out,
                      bool dropRefAlts) {
  Allele ref(e.column(1), static_cast<int32_t>(e.columnLength(1)));
  if (is_symbolic_text(ref.seq, ref.len)) ref = Allele(encodeSymbolicAllele(ref.seq, ref.len), 1);
  if (ref.len == 0) return;
  std::vector<Allele> alts;
  usable_alts(e.column(2), static_cast<int>(e.columnLength(2)), alts);
  // Done before the test for an empty list, so a record whose ALTs all equal REF is kept as a
  // reference-only site.
  if (dropRefAlts) alts.erase(std::remove(alts.begin(), alts.end(), ref), alts.end());
  Locus pos = e.start;
  if (alts.empty()) {
    ref.len = 1;
    if (pos + 1 > end) return;
    out[pos].push_back(qm::VarRecord{-1, ref, Allele()});
    return;
  }
  pos += static_cast<Locus>(trim_shared_bases(ref, alts));
  if (pos + ref.len > end || variant_type(ref, alts) == 0) return;
  std::vector<qm::VarRecord>& records = out[pos];
  for (const Allele& a : alts) {
    qm::VarRecord r{-1, ref, a};
    // Joint trimming leaves a shared tail in place when another ALT is too short to have it. REF
    // AGT with ALT CT has m = 1, the T matches, and the pair becomes AG and C; an ALT whose tail
    // differs is skipped.
    if (matchIndelTails && ref.len > 1 && a.len > 1 && ref.len != a.len) {
      const int m = std::min(ref.len, a.len) - 1;
      if (std::memcmp(ref.seq + ref.len - m, a.seq + a.len - m, m) != 0) continue;
      r.ref.len -= m;
      r.alt.len -= m;
    }
    records.push_back(r);
  }
  // out[pos] created the entry even if each ALT was skipped, and scheduleRegion takes a non-empty
  // map as a sign of usable alleles.
  if (records.empty()) out.erase(pos);
}

// The task leaves the queue before anything can throw and is freed on return, so consume must not
// keep a reference to it.
void PendingRegions::consumeFront(const Consume& consume) {
  std::unique_ptr<Task> task = std::move(tasks_.front());
  tasks_.pop_front();
  // A failed assembly ends the run here.
  if (task->future.valid()) task->future.get();
  if (task->error) std::rethrow_exception(task->error);
  consume(*task);
}

// The queue owns the task while the job works on a raw pointer to it, so a queued task must not be
// destroyed before its future is ready.
void PendingRegions::enqueue(std::unique_ptr<Task> task, thread_coop& pool, const Consume& run) {
  Task* raw = task.get();
  // The job keeps its failure to itself: the pool thread that runs it may
  // be another engine's, helping while it waits.
  thread_coop::task_type job([raw, run] {
    try {
      run(*raw);
    } catch (...) {
      raw->error = std::current_exception();
    }
  });
  // The future is stored and the task queued before the job is handed over, since a pool thread
  // may start it at once.
  raw->future = job.get_future();
  tasks_.push_back(std::move(task));
  pool.enqueue(std::move(job));
}

// Consumes finished tasks from the front without waiting and stops at the first one still running:
// with A done, B running and C done, A alone is consumed. A task without a future counts as ready.
void PendingRegions::drain(const Consume& consume) {
  while (!tasks_.empty()) {
    std::future<void>& f = tasks_.front()->future;
    if (f.valid() && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    consumeFront(consume);
  }
}

// Unlike drain, this waits until no more than limit tasks are left, lending the calling thread to
// the pool before it blocks. A limit of 0 empties the queue.
void PendingRegions::bound(size_t limit, thread_coop* pool, const Consume& consume) {
  while (tasks_.size() > limit) {
    std::future<void>& f = tasks_.front()->future;
    if (f.valid()) {
      if (pool) thread_coop::work(pool, 0);
      f.wait();
    }
    consumeFront(consume);
  }
}

// Jobs write through raw pointers into these tasks, so each one has to finish before the queue is
// emptied. Results and stored errors are dropped without being consumed.
void PendingRegions::clear(thread_coop* pool) {
  for (std::unique_ptr<Task>& t : tasks_) {
    if (!t->future.valid()) continue;
    while (t->future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      if (pool) thread_coop::work(pool, 0);
  }
  tasks_.clear();
}

void Haplotyper::Engine::processRegions(bool final) {
  static TimerStat* timer = get_timer("region");
  TimerScope scope(timer);
  unsigned s = 0, t = 0;
  const unsigned maxSize = static_cast<unsigned>(param_.max_region_size);
  while (profile_.popRegion(s, t, 50, maxSize)) {
    pieces_.clear();
    splitByIntervals(ctx->shard.region, currentRegion(), Interval{ctx->shard.contig, s, t}, maxSize, pieces_);
    for (const Interval& piece : pieces_) scheduleRegion(piece);
  }
  if (emitMode == kEmitGvcf) queueGvcfTail(t);
  const Locus d = static_cast<Locus>(std::max(param_.region_extension, 0));
  auto consume = [this, d](AssemblyTask& task) {
    consumeTask(task);
    const Locus next = task.region.end > d ? task.region.end - d : 0;
    // The next piece's padding can reach d bases back, so begin stops that far before the consumed
    // end: an end of 1000 with d = 100 gives 900. The max keeps begin from moving back.
    begin = std::max(begin, next);
  };
  pending_.drain(consume);
  pending_.bound(final ? 0 : maxPending_, ctx->pool, consume);
}

void Haplotyper::Engine::queueGvcfTail(Locus p) {
  // The stable stretch after the last piece goes out now rather than with
  // the next piece, which may be far away or never come.
  const Locus E = ctx->shard.end;
  if (!(lastRegionEnd_ < p && lastRegionEnd_ < E)) return;
  auto task = std::make_unique<AssemblyTask>();
  const Locus gapEnd = std::min(p, E);
  task->gap = Interval{ctx->shard.contig, lastRegionEnd_, gapEnd};
  // The empty region makes calcRegion return once the gap is written.
  task->region = Interval{ctx->shard.contig, gapEnd, gapEnd};
  task->extended = task->region;
  task->gvcf = true;
  task->param = &param_;
  task->histograms = &histograms_;
  task->state = 1;  // nothing to assemble
  // Equal marks make the last region look empty, so scheduleRegion will not accept a piece beyond
  // the shard end as its neighbour.
  lastRegionStart_ = lastRegionEnd_ = gapEnd;
  pending_.push(std::move(task));
}

void Haplotyper::Engine::scheduleRegion(const Interval& piece) {
  const Locus S = ctx->shard.start, E = ctx->shard.end;
  if (piece.end <= S) return;
  // A piece at or past the shard end is still taken if it touches a region that began inside the
  // shard. With E = 1000, [1000,1100) is taken after [900,1000); the start mark then becomes 1000,
  // so the piece after it is not.
  if (piece.start >= E &&
      !(lastRegionStart_ < E && lastRegionStart_ < lastRegionEnd_ && piece.start <= lastRegionEnd_))
    return;
  auto task = std::make_unique<AssemblyTask>();
  const Locus contigEnd = ctx->contig ? ctx->contig->end : piece.end;
  const Locus d = static_cast<Locus>(std::max(param_.region_extension, 0));
  task->gap = Interval{piece.contig, lastRegionEnd_, std::max(lastRegionEnd_, piece.start)};
  task->region = piece;
  task->extended = Interval{piece.contig, piece.start > d ? piece.start - d : 0, std::min(piece.end + d, contigEnd)};
  if (param_.region_extension < 0 && param_.narrow_by_negative_extension) {
    // Narrowed past its middle, the padded interval is empty: no reads, as
    // an inactive stretch narrowed that far has none.
    const auto [s, t] = pad_stretch(piece.start, piece.end, param_.region_extension, contigEnd);
    task->extended = Interval{piece.contig, s, std::max(s, t)};
  }
  task->gvcf = emitMode == kEmitGvcf;
  task->variant_types = varTypes;
  // The task points at the engine's own parameters and histograms, so the engine has to stay alive
  // until its pending jobs are done.
  task->param = &param_;
  task->histograms = &histograms_;
  lastRegionStart_ = piece.start;
  lastRegionEnd_ = piece.end;

  task->region_depth = depthWindow_.minMean(piece.start, piece.end);
  depthWindow_.trim(piece.end);
  activityWindow_.copy(task->extended.start, task->extended.end, task->activity);
  activityWindow_.trim(task->extended.start);

  windowBases.clear();
  fetchRegion(task->extended, task->reads);
  // The fetched bases travel with the task; a short fetch shortens its window.
  task->ref_bases.swap(windowBases);
  task->extended.end = task->extended.start + static_cast<Locus>(task->ref_bases.size());
  {
    static TimerStat* timer = get_timer("clip_region");
    TimerScope scope(timer);
    make_read_clips(task->extended.start, task->extended.end, static_cast<uint8_t>(param_.min_base_qual),
                    task->reads, task->clips, static_cast<unsigned>(param_.clip_flags));
    // Before the mates are linked: the links point into the clip vector.
    if (adjustClips) adjustClips(*task);
    pair_clip_mates(task->clips, 20, 0, 255);
  }
  if (given) {
    addGivenAlleles(*task);
    // With given alleles, only pieces holding a usable one are called.
    if (task->given_alleles.empty()) return;
  }
  thread_coop* pool = ctx->pool;
  // Without a pool of two threads or more the task is queued unassembled and without a future, and
  // calcRegion assembles it on the engine's thread.
  if (param_.assemble_qlen != 0 && pool && pool->thread_count() >= 2) {
    pending_.enqueue(std::move(task), *pool, assemble);
  } else {
    pending_.push(std::move(task));
  }
}

void Haplotyper::Engine::refConfidenceOfRegion(AssemblyTask& task) {
  static TimerStat* timer = get_timer("calc_inactive");
  TimerScope scope(timer);
  const Interval& r = task.region;
  resetActivityBuffers(static_cast<int>(r.end - r.start));
  calcRefModel(r.start, r.end, r.start, task.extended.end, task.clips, 6, 10);
  addRefBlocks(r.start, r.end, r.start);
}

void Haplotyper::Engine::addGivenAlleles(AssemblyTask& task) {
  givenEvents_.clear();
  given->fetch(task.region.start, task.region.end, givenEvents_);
  for (const VCFCache::Event* e : givenEvents_) {
    // A record belongs to the piece it starts in, so one that spans two pieces is not called
    // twice. Its REF may still run on into the padding, up to extended.end.
    if (e->start < task.region.start || e->start >= task.region.end || !usable_given_record(*e)) continue;
    add_given_record(*e, task.extended.end, false, task.given_alleles);
  }
}

// Last step of a task, on the engine's thread: state goes from 0 (unassembled) to 1 (assembled) to
// 2 (consumed).
void Haplotyper::Engine::calcRegion(AssemblyTask* task) {
  if (!param_.genotype_regions) {
    if (task->state == 0) assemble(*task);
    QM_REQUIRE(task->state == 1);
    task->state = 2;
    return;
  }
  // The gap lies before the region, so it is handled first to keep the output in position order.
  if (emitMode == kEmitGvcf && task->gap.start < task->gap.end) {
    gapPieces_.clear();
    splitByIntervals(ctx->shard.region, currentRegion(), task->gap, static_cast<unsigned>(param_.max_region_size),
                     gapPieces_);
    for (const Interval& piece : gapPieces_) calcInactive(piece.start, piece.end);
  }
  if (task->state == 0) assemble(*task);
  QM_REQUIRE(task->state == 1);
  task->state = 2;
  if (task->region.end <= task->region.start) return;
  windowStart = task->extended.start;
  windowEnd = task->extended.end;
  windowBases.swap(task->ref_bases);
  if (task->haplotypes.empty()) {
    if (emitMode == kEmitGvcf) refConfidenceOfRegion(*task);
    return;
  }
  dbsnpRecords.clear();
  if (dbsnp) {
    static TimerStat* timer = get_timer("fetch_db");
    TimerScope scope(timer);
    dbsnp->advance(task->trimmed_region.start, task->trimmed_region.end);
    dbsnp->fetch(task->trimmed_region.start, task->trimmed_region.end, dbsnpRecords);
  }
  static TimerStat* timer = get_timer("calc_region");
  TimerScope scope(timer);
  calcRegion(task->region, task->trimmed_region, task->trimmed_extended, task->haplotypes, task->clips, task->reads,
             task->given_alleles);
}
