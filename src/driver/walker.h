#pragma once
// The two sides of a sharded run: one Walker per worker thread takes shards
// from the Sharder, runs every algo's engine over them in steps and files the
// results; the single Merger hands finished shards to Algo::merge in genome
// order.
#include <map>
#include <string>
#include <vector>

#include "algo/algo.h"

class FAHandle;
class Sharder;
class ReadSource;
class thread_coop;
struct DriverArgs;

class Walker {
 public:
  // Everything is borrowed from the driver and outlives the walker. The
  // walker reads through its own clones of `reference` and `reads`; either
  // may be null (a run over the reads alone, or over the reference alone).
  Walker(Sharder* sharder, const std::vector<Contig>* contigs, const std::map<std::string, int>* tids,
         const DriverArgs* args, FAHandle* reference, ReadSource* reads, std::vector<Algo*> algos,
         thread_coop* pool, int index)
      : sharder(sharder),
        contigs(contigs),
        tids(tids),
        args(args),
        runReference(reference),
        reads(reads),
        algos(std::move(algos)),
        pool(pool),
        index(index) {}

  // The pool task: walk(), and an Exception (or any std::exception) that
  // reaches here ends the process with status 255 after printing its text.
  void operator()() const;
  // Takes shards until none is left.
  void walk() const;

 private:
  Sharder* sharder;
  const std::vector<Contig>* contigs;
  const std::map<std::string, int>* tids;
  const DriverArgs* args;
  FAHandle* runReference;
  ReadSource* reads;
  std::vector<Algo*> algos;
  thread_coop* pool;
  int index;
};

class Merger {
 public:
  Merger(Sharder* sharder, std::vector<Algo*> algos) : sharder(sharder), algos(std::move(algos)) {}

  // The merge thread's body: never runs pool tasks while it waits, then
  // run(); an exception ends the process with status 255 like a walker's.
  void operator()();
  void run();

 private:
  Sharder* sharder;
  std::vector<Algo*> algos;
};

// Prints an exception that reached a walker or the merge thread, removes
// what FailureCleanup holds and ends the process at once (status 255),
// leaving outputs as they are.
[[noreturn]] void quit_from_worker(const char* what);

// The sharded run: a Sharder over `regions`, the merge thread, and one
// Walker task per thread (args.thread_count of them) queued on `pool`, whose
// workers must be running. Returns once every shard is merged; the calling
// thread only waits meanwhile.
void run_shards(const std::vector<Shard>& regions, const std::vector<Contig>& contigs,
                const std::map<std::string, int>& tids, const DriverArgs& args, FAHandle* reference,
                ReadSource* reads, const std::vector<Algo*>& algos, thread_coop* pool);
