#pragma once
// What a walker needs of the run's read input: a per-thread clone, the contig
// it serves, the moving window of mapped reads, the batches of reads without
// coordinates, and a count of the reads it loaded. The driver adapts its
// read cache to this; engines still reach the reads through
// AlgoContext::reads, which readCache() supplies.
#include <cstdint>
#include <memory>

#include "genome/locus.h"

class FAHandle;
class ReadCache;
class thread_coop;

class ReadSource {
 public:
  virtual ~ReadSource() = default;

  // A new source over the same inputs for one thread, reading through
  // `reference` (may be null); null when it cannot be made.
  virtual std::unique_ptr<ReadSource> clone(FAHandle* reference) const = 0;
  // What engines see as AlgoContext::reads (null for sources with no cache).
  virtual ReadCache* readCache() = 0;
  // Serves the reads of this contig from now on.
  virtual void setContig(const char* contig) = 0;
  // Reads of the contig that start in [from, to), or in [reachFrom, from)
  // and reach past from, are this walker's to count as read (see
  // ReadCache::countReadsIn).
  virtual void countReadsIn(Locus /*reachFrom*/, Locus /*from*/, Locus /*to*/) {}
  // Lets this source's readers work ahead of it on the pool's idle workers.
  virtual void readAhead(thread_coop* /*pool*/) {}
  // Moves the window of mapped reads to [from, to).
  virtual void advance(Locus from, Locus to) = 0;
  // Replaces the window by up to `limit` reads without coordinates; 0 when
  // none are left.
  virtual int fetchUnmapped(int limit) = 0;
  // Reads added to the window since this source was made.
  virtual int64_t loadedReads() const = 0;
};
