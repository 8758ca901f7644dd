#include "driver/walker.h"

#include <sys/time.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "driver/driver_args.h"
#include "driver/plain_message.h"
#include "driver/read_source.h"
#include "driver/sharder.h"
#include "driver/stop_signals.h"
#include "genome/fasta.h"
#include "reads/alignment_open.h"
#include "sam/bam_handle.h"

namespace {

// Reads without coordinates are held at most this many at a time. The algos
// take them one by one, so a batch only needs to be long enough to make
// each round through the engines cheap; a longer one is memory held by one
// walker while the others finish (tens of MB at a few hundred bytes a read).
constexpr int kUnmappedBatch = 1024;

// "%Y-%m-%d %H:%M:%S.mmm" in local time.
void format_timestamp(double t, char* buf, size_t size) {
  time_t secs = static_cast<time_t>(t);
  struct tm tmv;
  localtime_r(&secs, &tmv);
  size_t n = std::strftime(buf, size, "%Y-%m-%d %H:%M:%S", &tmv);
  std::snprintf(buf + n, size - n, ".%03d", static_cast<int>((t - static_cast<double>(secs)) * 1000) % 1000);
}

}  // namespace

void quit_from_worker(const char* what) {
  // A stop signal that came first is ending the run already.
  if (!claim_run_end()) wait_for_run_end();
  std::fprintf(stderr, "%s\n", what);
  FailureCleanup::process().run();
  std::fflush(stderr);  // quick_exit flushes no stream
  std::quick_exit(-1);
}

void Walker::operator()() const {
  try {
    walk();
  } catch (const std::exception& e) {
    quit_from_worker(e.what());
  }
}

void Walker::walk() const {
  static TimerStat* advanceTimer = get_timer("advance");
  static TimerStat* noCoorTimer = get_timer("exec_no_coor");

  // Clones: every thread reads through its own handles.
  ReferenceHandle reference;
  if (runReference) reference.reset(new FAHandle(*runReference));
  std::unique_ptr<ReadSource> source;
  if (reads) source = reads->clone(reference.get());
  // With few shards left most threads would only wait: they inflate this
  // walker's input ahead of it instead. Before that every worker walks a
  // shard of its own and nobody is free to read ahead, so the walker would
  // read its own blocks and records ahead in bulk, only for them to leave
  // its caches before it uses them (about a third more CPU time at 8
  // threads): reading ahead starts once too few shards are left to keep
  // the other workers busy.
  const int threads = std::max(args->thread_count, 1);
  bool readingAhead = false;
  // A read input whose clone failed must not turn into a run over no reads.
  if ((reads && !source) || (!reads && !reference))
    throw InvalidArgument(ERRTXT("No read input or reference file set"));

  AlgoContext ctx;
  ctx.mode = args->mode;
  ctx.reference = reference.get();
  ctx.reads = source ? source->readCache() : nullptr;
  ctx.intervals = args->intervals.get();
  ctx.commandLine = args->command_line;
  ctx.tempDir = args->temp_dir;
  ctx.pool = pool;

  std::vector<std::unique_ptr<Algo::Engine>> engines;
  engines.reserve(algos.size());
  for (size_t i = 0; i < algos.size(); ++i) engines.push_back(algos[i]->newEngine(ctx, static_cast<int>(i)));

  const uint32_t step = args->step_size;
  const double schedStart = sharder->startTime();
  int64_t lastLoaded = source ? source->loadedReads() : 0;
  Sharder::Results results;
  Shard shard;
  while (sharder->getNext(shard, index)) {
    if (source && pool && !readingAhead && sharder->fewerLeftThan((threads + 1) / 2)) {
      source->readAhead(pool);
      readingAhead = true;
    }
    ThreadTimes t0;
    get_thread_times(&t0);
    const bool verbose = g_progress_level > 1;
    double wall0 = 0;
    char stamp[64] = "";
    if (verbose) {
      wall0 = wall_time_seconds();
      format_timestamp(wall0, stamp, sizeof stamp);
    }

    const bool noCoor = is_no_coor(shard.contig);
    if (source) {
      source->setContig(shard.contig);
      if (!noCoor) source->countReadsIn(shard.ownedFrom(), shard.start, shard.end);
    }
    ctx.shard = shard;
    auto cit = tids->find(shard.contig);
    assert(cit != tids->end());
    ctx.contig = &(*contigs)[cit->second];

    results.clear();
    results.resize(algos.size());
    if (!noCoor) {
      Locus minBegin = shard.end, maxEnd = shard.end;
      for (const std::unique_ptr<Algo::Engine>& e : engines) {
        e->prepare();
        minBegin = std::min(minBegin, e->begin);
        maxEnd = std::max(maxEnd, e->end);
      }
      Locus from = std::max(minBegin, ctx.contig->start);
      maxEnd = std::min(maxEnd, ctx.contig->end);
      for (uint64_t pos = shard.start; pos < shard.end; pos += step) {
        const Locus stepEnd = static_cast<Locus>(std::min<uint64_t>(pos + step, shard.end));
        {
          TimerScope timer(advanceTimer, kStepTimerPeriod);
          // The window reaches as far past this step as the widest engine
          // reaches past the shard.
          const Locus to = maxEnd - shard.end + stepEnd;
          if (from < to && source) source->advance(from, to);
        }
        from = stepEnd;
        for (const std::unique_ptr<Algo::Engine>& e : engines) {
          e->exec(static_cast<Locus>(pos), stepEnd);
          from = std::min(from, e->begin);
        }
      }
      for (size_t i = 0; i < engines.size(); ++i) results[i] = engines[i]->done();
    } else if (!args->skip_no_coor) {
      for (size_t i = 0; i < engines.size(); ++i)
        if (!algos[i]->ignoreNoCoor()) engines[i]->prepare();
      if (source) {
        TimerScope timer(noCoorTimer);
        while (source->fetchUnmapped(kUnmappedBatch) > 0) {
          for (size_t i = 0; i < engines.size(); ++i)
            if (!algos[i]->ignoreNoCoor()) engines[i]->exec_no_coor();
        }
      }
      for (size_t i = 0; i < engines.size(); ++i)
        if (!algos[i]->ignoreNoCoor()) results[i] = engines[i]->done();
    }

    ThreadTimes t1;
    get_thread_times(&t1);
    int64_t loaded = source ? source->loadedReads() : 0;
    const long shardReads = static_cast<long>(loaded - lastLoaded);
    lastLoaded = loaded;
    if (verbose) {
      const double now = wall_time_seconds();
      const int mem = static_cast<int>(peak_rss_bytes() >> 20);
      if (args->count_reads) {
        QM_EPRINTF("%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, timestamp %s\n",
                   shard.seq, shard.contig, shard.start, shard.end, wall0 - schedStart, now - wall0, shardReads,
                   mem, stamp);
      } else {
        QM_EPRINTF("%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n", shard.seq,
                   shard.contig, shard.start, shard.end, wall0 - schedStart, now - wall0, mem, stamp);
      }
    }
    sharder->fileResults(shard, std::move(results), t1.user - t0.user, t1.sys - t0.sys);
    // Help with what engines and writers queued (compression, parallel
    // writers) without waiting for new work.
    if (pool) thread_coop::work(pool, 0);
  }
  for (size_t i = 0; i < engines.size(); ++i) algos[i]->deleteEngine(std::move(engines[i]));
}

void Merger::operator()() {
  // The merge thread only yields when it waits on pool work, so that it is
  // never stuck inside a long walker task while the output waits.
  thread_coop::prioritize();
  try {
    run();
  } catch (const std::exception& e) {
    quit_from_worker(e.what());
  }
}

void Merger::run() {
  std::vector<Shard> shards;
  std::vector<Sharder::Results> results;
  while (sharder->takeFinished(shards, results)) {
    for (size_t k = 0; k < shards.size(); ++k) {
      int64_t sum = 0, parts = 0;
      for (size_t i = 0; i < algos.size(); ++i) {
        std::unique_ptr<Algo::Result>& r = results[k][i];
        if (!r) continue;
        sum += r->size();  // asked first: merge takes it
        parts += r->parts();
        algos[i]->merge(shards[k], std::move(r));
      }
      sharder->releaseMemory(sum, parts);
    }
  }
}

void run_shards(const std::vector<Shard>& regions, const std::vector<Contig>& contigs,
                const std::map<std::string, int>& tids, const DriverArgs& args, FAHandle* reference, ReadSource* reads,
                const std::vector<Algo*>& algos, thread_coop* pool) {
  const int threads = args.thread_count > 0 ? args.thread_count : 1;
  Sharder sharder(regions, args);
  std::thread merge{Merger(&sharder, algos)};
  std::vector<std::unique_ptr<Walker>> walkers;
  std::vector<std::future<void>> done;
  for (int i = 0; i < threads; ++i) {
    walkers.push_back(std::make_unique<Walker>(&sharder, &contigs, &tids, &args, reference, reads, algos, pool, i));
    const Walker* w = walkers.back().get();
    thread_coop::task_type task([w] { (*w)(); });
    done.push_back(task.get_future());
    pool->enqueue(std::move(task));
  }
  for (std::future<void>& f : done) f.get();
  walkers.clear();
  merge.join();
}
