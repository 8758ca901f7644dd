#pragma once
// The streaming path of GVCFtyper, for cohorts of hundreds or thousands of
// gVCFs. The walkers only record their shards' step bounds; the merge thread
// hands them here in shard order, and the Streamer cuts each contig into
// windows along those bounds, reads every window once from the algo's own
// readers on an I/O pool (inputs split into ranges, one job per range),
// genotypes each window as one job on a compute pool, and writes the
// windows' lines to the output itself, in window order, with their index
// entries. A window is cut short where a variant record would cross its end,
// so that no deletion reaches from one window into the next.
//
// Memory stays bounded: at most kMaxInFlight shards wait between admission
// and submission, at most io_qdepth windows may still be genotyping after a
// load, and no window still genotyping lags more than io_winsize bases
// behind the one being loaded.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/gvcftyper/gvcftyper.h"
#include "base/coop/thread_coop.h"

class GVCFtyper::Streamer {
 public:
  // Shards admitted and not yet submitted, at most; the run's first shard
  // passes the gate at once and may make one more while it comes late.
  static constexpr int kMaxInFlight = 6;

  // Takes the algo's output writer and dbSNP reader until finish, and
  // starts one compute thread per worker thread of the run's pool and
  // min(io_threads, inputs) I/O threads.
  Streamer(AlgoContext* ctx, GVCFtyper& algo);
  // Stops the pools and gives back what finish has not; writes nothing.
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Walker threads: returns once the shard may be handed on, in sequence
  // order and with fewer than kMaxInFlight others waiting.
  void admit(const Shard& shard);
  // Merge thread, shards in shard order: steps is the shard start followed
  // by the end of every step. Rethrows what a job of an earlier window threw.
  void submit(const Shard& shard, const std::vector<uint32_t>& steps);
  // Writes every window still pending, closes the contig's index, stops the
  // pools and gives the writer back to the algo. Throws on a write error.
  void finish();

  // Seen from outside, for checks of the pipeline's bounds.
  struct Counters {
    int64_t loads = 0;         // windows loaded
    int64_t fetchJobs = 0;     // input-reading jobs queued
    int64_t genotyped = 0;     // windows handed to the compute pool
    int maxInFlight = 0;       // most shards admitted and not yet submitted
    std::vector<int> admitted;  // sequence numbers in admission order
  };
  Counters counters() const;
  int ioThreads() const { return io_.thread_count(); }
  int computeThreads() const { return compute_.thread_count(); }

 private:
  using TaskPtr = std::unique_ptr<StreamTask>;

  // Starts loading [load position, end) into a new loading window.
  void load(Locus end);
  // Waits for the loading window's reads, cuts it and queues its
  // genotyping; a window with nothing to genotype is dropped.
  void dispatch();
  // Loads and dispatches until the load position reaches the load target,
  // which a window cut short moves on.
  void loadToTarget();
  // Waits for the window's genotyping and writes its lines.
  void write(StreamTask& w);
  void writeQueue();
  // Where the stream must start reading to reach a region that begins at
  // start after a jump: before it, at the first variant record of any input
  // that reaches into it, so that the deletions it calls are known there.
  Locus leadIn(Locus start);
  // Sets the marks and the span of the window from input k's records.
  void markInput(StreamTask& task, size_t k);
  void closeContig();
  void stopPools();
  TaskPtr takeTask();
  void recycle(TaskPtr task);

  AlgoContext* ctx_;
  GVCFtyper& algo_;
  std::unique_ptr<VCFWriter> writer_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::unique_ptr<VCFCache> given_;
  // The merge thread reads the reference through its own handle: walkers
  // clone the run's while the stream may already be reading.
  std::unique_ptr<FAHandle> reference_;
  std::vector<std::unique_ptr<StreamHandler>> handlers_;
  GVCFIntervals intervals_;
  const char* contig_ = nullptr;
  Locus loadPos_ = 0;
  Locus loadTarget_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable gate_;
  int nextSeq_ = 1;
  int inFlight_ = 0;
  Counters counters_;  // admission fields under mutex_, the rest merge thread only

  std::vector<const VCFCache::Event*> leadInScratch_;
  TaskPtr loading_;
  std::deque<TaskPtr> queue_;
  std::vector<TaskPtr> spare_;
  thread_coop compute_;
  thread_coop io_;
  bool finished_ = false;
};
