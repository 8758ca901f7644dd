#pragma once
// The read source of every algo: a sliding window of decoded reads over all
// inputs of the run, one contig at a time. The driver builds one cache
// (which merges the input headers); each worker thread works on its own
// clone with its own input duplicates, fetch states and filters. Reads are
// merged into one coordinate order, rewritten by the raw transforms, given
// their read group, decoded and filtered while they are loaded, and dropped
// once the window has moved past them. Records without coordinates come last,
// in batches.
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reads/read.h"
#include "reads/read_filter.h"
#include "sam/bam_handle.h"
#include "sam/read_header.h"

class FAHandle;
class ReadHeaderModifier;

class ReadCache {
 public:
  // Merges the input headers (throws RuntimeError when they are invalid).
  // The inputs stay the caller's; the modifiers become the cache's.
  ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers);
  explicit ReadCache(const std::vector<BAMHandle*>& inputs);
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;
  virtual ~ReadCache();

  // A cache for one worker thread: shares the header, duplicates the inputs,
  // clones the filters. Delete every clone before the cache it came from.
  virtual std::unique_ptr<ReadCache> clone(FAHandle* reference);

  // A clone's inputs inflate the blocks ahead of their readers on pool
  // tasks (see BGZFHandle::setAsync); the reads come out as they would
  // without. A pool with fewer than two workers changes nothing.
  void readAhead(thread_coop* pool);
  // Whether readAhead also has the records read and checked on the pool
  // (the default), or only the blocks inflated there. Taking a record
  // another core read makes its first use wait for that core's cache: a
  // user that does little per read loses more that way than it gains.
  void setRecordsAhead(bool on) { recordsAhead_ = on; }
  // Takes over the filters, replacing the old ones.
  void setFilters(std::vector<std::unique_ptr<ReadFilter>> filters);
  // The run's cache, once every clone is gone: lets its filters and record
  // rewrites report what they gathered (see ReadFilter::finish).
  void finishFilters();

  // Selects a contig by name; another contig than the current one clears
  // the window first. Null (and no contig) for a null or unknown name, such
  // as the pseudo-contig of records without coordinates.
  const Contig* setContig(const char* name);
  // Moves the window to [start, end) and loads what is missing.
  void advance(uint32_t start, uint32_t end);
  // Appends the cached reads overlapping [start, end) whose flag word has no
  // bit of mask; the length of out, or 0 (out untouched) outside the window.
  int64_t getReads(uint32_t start, uint32_t end, uint32_t mask, std::list<Read*>& out);
  // The same into a vector: no node to allocate per read, for callers that
  // only walk the reads in order.
  int64_t getReads(uint32_t start, uint32_t end, uint32_t mask, std::vector<Read*>& out);
  // Appends every cached read without bits of mask; the length of out.
  int64_t getAllReads(uint32_t mask, std::list<Read*>& out);
  int64_t getAllReads(uint32_t mask, std::vector<Read*>& out);
  // Replaces the window by the next batch of at most maxCount records
  // without coordinates; the number taken, 0 when none is left.
  int fetchUnmapped(int maxCount);
  // Records the inputs' indexes count.
  int64_t countIndexedReads() const;
  // From now on a record of the current contig counts as read (see
  // recordsRead) when it starts in [start, end), or in [reachFrom, start)
  // and reaches past start; those already loaded count now. A walker gives
  // the reads its shard owns (Shard::ownedFrom), so that a read loaded by
  // two walkers counts once. Until the first call every record counts;
  // records without coordinates always do.
  void countReadsIn(uint32_t reachFrom, uint32_t start, uint32_t end);
  // Records read from the inputs and counted, each once per contig pass, by
  // this cache and the clones of it that are gone.
  int64_t recordsRead() const { return recordsRead_ + clonesRead_.load(); }

  ReadHeader* header() const { return header_; }
  // Records handed to the read filters so far (kept or dropped).
  int64_t loadedCount() const { return loadedCount_; }
  int32_t contig() const { return contig_; }
  bool isClone() const { return isClone_; }

  // Tuning read from MIN_FILL_SIZE and MIN_SKIP_DIST before main.
  static uint32_t minFillSize();
  static uint32_t minSkipDist();

 private:
  ReadCache(const ReadCache& source, FAHandle* reference);
  void makeFetchStates();
  BAMHandle* input(int i) const { return inputs_[i]; }
  void clearWindow();
  void fill(uint32_t from, uint32_t to, uint32_t minStart);
  // Takes the records of the fetch states in merged order; take(i, record)
  // returns false to stop. Inputs whose state holds no record take no part.
  template <class Take>
  void mergeInputs(const std::vector<int>& parts, Take take);
  // Adds one record of input i to the window (it may be dropped).
  void addRecord(bam1_t* record, int i);
  // Counts a record taken from the inputs (see countReadsIn).
  void countRead(const bam1_t* record);
  bool counts(uint32_t start, uint32_t end) const {
    return start >= countedTo_ && (start >= countStart_ || (start >= countReach_ && end > countStart_));
  }
  // A BAMRead of the record, recycled when one is spare. A record of the
  // fetch states (ours) may lose its data to the read rather than be copied.
  BAMRead* makeRead(bam1_t* record, bool ours, ReadGroupInfo* group, int extra);
  // Takes back a read the cache owns: kept for reuse or deleted.
  void release(Read* read);
  // Releases the reads of the window that end at or before start (none of
  // them can be served any more), keeping the others in order.
  void releaseEndedBy(uint32_t start);
  // What getReads and getAllReads do, into either kind of sequence.
  template <class Out>
  int64_t serveReads(uint32_t start, uint32_t end, uint32_t mask, Out& out);
  template <class Out>
  int64_t serveAllReads(uint32_t mask, Out& out);
  struct Releaser {
    ReadCache* cache;
    void operator()(Read* read) const { cache->release(read); }
  };
  // The read group of a record of input i, through the last one seen there.
  // ours: the record is as the input's reader left it.
  ReadGroupInfo* readGroupOf(const bam1_t* record, int i, bool ours);

  int32_t contig_ = -1;
  uint32_t windowStart_ = 0;
  uint32_t loadedEnd_ = 0;
  // Owned, in load order. A vector rather than a list: one allocation per
  // read fewer, and reads that fall out are squeezed out in one pass.
  std::vector<Read*> window_;
  // Plain BAMReads the window let go, reused for the next records: in the
  // steady walk a read then costs no allocation. Bounded in count and bytes.
  std::vector<BAMRead*> spare_;
  int64_t spareBytes_ = 0;
  std::vector<std::shared_ptr<BAMHandle::FetchState>> fetchStates_;
  std::vector<std::unique_ptr<BAMHandle>> ownInputs_;
  std::vector<BAMHandle*> inputs_;  // the header's inputs or the own inputs
  std::unique_ptr<ReadHeader> ownedHeader_;  // the cache that merged the headers
  ReadHeader* header_ = nullptr;
  bool isClone_ = false;
  bool readsAheadOnPool_ = false;
  bool recordsAhead_ = true;
  std::vector<std::unique_ptr<ReadFilter>> filters_;
  std::vector<std::unique_ptr<RawReadFilter>> rawFilters_;
  std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers_;
  int64_t loadedCount_ = 0;
  // What recordsRead counts (see countReadsIn): records starting at or
  // after countedTo_, below which every record was looked at; and the
  // (start, end) of loaded records starting at or after countEnd_, in load
  // order, which the next range may own.
  uint32_t countReach_ = 0;
  uint32_t countStart_ = 0;
  uint32_t countEnd_ = UINT32_MAX;
  uint32_t countedTo_ = 0;
  std::deque<std::pair<uint32_t, uint32_t>> readsAhead_;
  int64_t recordsRead_ = 0;
  ReadCache* origin_ = nullptr;  // a clone's source, which takes its count
  std::atomic<int64_t> clonesRead_{0};
  // Reused by every fill: the inputs taking part and the merge heap.
  std::vector<int> parts_;
  std::vector<int> heap_;
  // Per input, the RG values of recent records and their groups: reads come
  // in long runs of one group or with a few groups mixed, and byte compares
  // are cheaper than the map. Past kRecentGroups values a new one takes the
  // place of the oldest.
  struct LastGroup {
    std::string id;
    ReadGroupInfo* group = nullptr;
  };
  struct RecentGroups {
    std::vector<LastGroup> seen;
    size_t next = 0;  // the slot a new value takes once all are used
  };
  static constexpr size_t kRecentGroups = 8;
  std::vector<RecentGroups> recentGroups_;
};
