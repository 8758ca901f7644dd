#pragma once
// A per-algo view of the run's reads: the algo's own read filters and flag
// mask on top of the run-wide read source, without disturbing the other
// algos that share those reads. The algo's constructor builds a prototype
// with the filters; each engine clones it for its thread. A clone runs every
// read through the chain once and remembers the outcome while the read is
// in the window.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "genome/locus.h"

struct AlgoContext;
class Read;
class ReadFilter;
struct ReadHeader;

class AlgoReadCache {
 public:
  // A prototype: no filters, empty cache.
  AlgoReadCache(const std::string& algoName, const AlgoContext* ctx, int flagMask);
  AlgoReadCache(const AlgoReadCache&) = delete;
  AlgoReadCache& operator=(const AlgoReadCache&) = delete;
  // Deletes the filtered copies, then the filters.
  ~AlgoReadCache();

  // Prototype only: appends filter `name` labelled "<algo>:<name>" with
  // `args`, initialised against the run's merged input header (null when
  // there is none). False after a message when the name is unknown, the
  // options do not parse or the filter refuses the input.
  bool add(const char* name, const char* args);
  // Prototype only, once every clone is gone (from Algo::finish): lets the
  // filters report what they gathered (see ReadFilter::finish).
  void finish();
  // Prototype only: a clone for one engine, its filters cloned with the
  // thread's reference.
  std::unique_ptr<AlgoReadCache> clone(const AlgoContext& threadCtx) const;

  // Clone only: appends the filtered reads of [begin, end) of the thread's
  // read source to `reads`; returns the list's length. The first fetch of
  // another shard starts with an empty cache (see clear).
  int fetch(Locus begin, Locus end, std::list<Read*>& reads);
  // Clone only: replaces every read of `reads` by its filtered read and drops
  // the rejected ones, running the chain only for reads not seen before;
  // returns the list's length. fetch ends here.
  int filter(std::list<Read*>& reads);
  // Clone only: forgets the cached reads that end at or before pos.
  void advance(Locus pos);
  // Forgets every cached read. Engines call it from prepare: the cache is
  // keyed by (start, end, address) without the contig, and the read source
  // reuses addresses of reads freed in an earlier shard, so entries left
  // from another shard could answer for a different read.
  void clear();

  // Reads remembered (kept, copied or rejected).
  size_t cachedCount() const { return cache.size(); }
  size_t filterCount() const { return filters.size(); }
  int mask() const { return flagMask; }

 private:
  // (start, end, the unfiltered read); ordered by start, then end, then address.
  using Key = std::tuple<Locus, Locus, const Read*>;

  // Deletes a cached value that is a copy made by a filter.
  static void release(const Key& key, Read* value);

  std::string algoName;
  const AlgoContext* ctx;
  int flagMask;
  std::vector<std::unique_ptr<ReadFilter>> filters;
  // The filtered read: the read itself, a copy owned here, or null (rejected).
  std::map<Key, Read*> cache;
  bool is_clone = false;
  int32_t shardSeq = -1;  // the shard of the last fetch
};

// The merged input header of the context's read source, or null.
const ReadHeader* read_source_header(const AlgoContext& ctx);
