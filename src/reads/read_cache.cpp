#include "reads/read_cache.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "base/errfmt.h"
#include "base/exception.h"
#include "sam/read_group_modifier.h"

namespace {

// A decimal integer from the environment; set but not a number gives 0.
uint32_t tuning(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  long n = std::strtol(v, nullptr, 10);
  return n <= 0 ? 0 : n >= long(UINT32_MAX) ? UINT32_MAX : uint32_t(n);
}

// Bounds of the spare reads: enough for the window of a deep region, and no
// read so large that keeping it would pin much memory.
constexpr size_t kMaxSpareReads = 16384;
constexpr int64_t kMaxSpareBytes = int64_t(16) << 20;
constexpr int32_t kMaxSpareReadBytes = 64 << 10;

const uint32_t g_min_fill_size = tuning("MIN_FILL_SIZE", 0);
const uint32_t g_min_skip_dist = tuning("MIN_SKIP_DIST", 8192);

// Fetch regions are signed; positions of BAM records stay below 2^31.
int fetch_bound(uint64_t x) { return x > uint64_t(INT32_MAX) ? INT32_MAX : int(x); }

uint32_t clamp_u32(uint64_t x) { return x > UINT32_MAX ? UINT32_MAX : uint32_t(x); }

// Read-group ids are a few bytes: compared in line rather than by a call.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

}  // namespace

uint32_t ReadCache::minFillSize() { return g_min_fill_size; }
uint32_t ReadCache::minSkipDist() { return g_min_skip_dist; }

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs,
                     std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers)
    : modifiers_(std::move(modifiers)) {
  std::vector<ReadHeaderModifier*> view;
  for (const auto& m : modifiers_) view.push_back(m.get());
  ownedHeader_ = check_input_headers(inputs, view, true);
  header_ = ownedHeader_.get();
  inputs_ = header_->inputs;
  for (const auto& m : modifiers_)
    if (std::unique_ptr<RawReadFilter> t = m->makeTransform()) rawFilters_.push_back(std::move(t));
  makeFetchStates();
}

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs) : ReadCache(inputs, {}) {}

ReadCache::ReadCache(const ReadCache& source, FAHandle* reference)
    : header_(source.header_), isClone_(true), origin_(const_cast<ReadCache*>(&source)) {
  for (const auto& f : source.filters_) filters_.emplace_back(f->clone(reference));
  for (const auto& f : source.rawFilters_) rawFilters_.emplace_back(f->clone());
  for (BAMHandle* h : source.inputs_) {
    BAMHandle* d = h->dup();
    if (!d) throw RuntimeError(ERRFMT("Failed to re-open %s: %s\n", h->path().c_str(), "file not open"));
    ownInputs_.emplace_back(d);
    inputs_.push_back(d);
  }
  makeFetchStates();
  for (size_t i = 0; i < inputs_.size(); ++i) fetchStates_[i]->setHeader(source.inputs_[i]->currentHeader());
}

ReadCache::~ReadCache() {
  clearWindow();
  // The fetch states hold records of the inputs' buffers: gone before the
  // duplicates they read from.
  fetchStates_.clear();
  ownInputs_.clear();
  for (BAMRead* r : spare_) delete r;
  if (origin_) origin_->clonesRead_ += recordsRead();
}

std::unique_ptr<ReadCache> ReadCache::clone(FAHandle* reference) {
  return std::unique_ptr<ReadCache>(new ReadCache(*this, reference));
}

void ReadCache::makeFetchStates() {
  for (BAMHandle* h : inputs_) fetchStates_.emplace_back(h->newFetchState());
  recentGroups_.resize(inputs_.size());
  // Reserved now, so that giving a read back never allocates.
  spare_.reserve(kMaxSpareReads);
}

void ReadCache::readAhead(thread_coop* pool) {
  for (const auto& h : ownInputs_) {
    h->setRecordsAhead(recordsAhead_);
    h->setAsync(pool, nullptr, nullptr, nullptr);
  }
  readsAheadOnPool_ = pool != nullptr;
}

void ReadCache::setFilters(std::vector<std::unique_ptr<ReadFilter>> filters) { filters_ = std::move(filters); }

void ReadCache::finishFilters() {
  assert(!isClone_);
  for (const auto& f : rawFilters_) f->finish();
  for (const auto& f : filters_) f->finish();
}

const Contig* ReadCache::setContig(const char* name) {
  int32_t number = -1;
  if (name) {
    auto it = header_->contigIndex.find(name);
    if (it != header_->contigIndex.end()) number = it->second;
  }
  if (number < 0) {
    clearWindow();
    contig_ = -1;
    return nullptr;
  }
  if (number != contig_) {
    clearWindow();
    countedTo_ = 0;
  }
  contig_ = number;
  return &header_->contigs[number];
}

void ReadCache::countReadsIn(uint32_t reachFrom, uint32_t start, uint32_t end) {
  countReach_ = std::min(reachFrom, start);
  countStart_ = start;
  countEnd_ = end;
  // The range's reader goes little past its end: what is read ahead of it
  // stops about there rather than run on into records no one takes.
  if (readsAheadOnPool_ && contig_ >= 0) {
    for (size_t i = 0; i < inputs_.size(); ++i) fetchStates_[i]->setHorizon(header_->inputContigTids[i][contig_], end);
  }
  while (!readsAhead_.empty() && readsAhead_.front().first < end) {
    recordsRead_ += counts(readsAhead_.front().first, readsAhead_.front().second);
    readsAhead_.pop_front();
  }
  countedTo_ = std::max(countedTo_, std::min(loadedEnd_, end));
}

void ReadCache::releaseEndedBy(uint32_t start) {
  size_t kept = 0;
  for (Read* r : window_) {
    // The end getReads gives a read without aligned bases.
    uint32_t rend = r->end == r->pos ? r->pos + 1 : r->end;
    if (rend <= start)
      release(r);
    else
      window_[kept++] = r;
  }
  window_.resize(kept);
}

void ReadCache::clearWindow() {
  for (Read* r : window_) {
    if (r->pos >= loadedEnd_) input(r->input_index)->count(BAMHandle::kDropped);
    release(r);
  }
  window_.clear();
  windowStart_ = 0;
  loadedEnd_ = 0;
  // Loaded again when the window comes back to them.
  readsAhead_.clear();
}

void ReadCache::advance(uint32_t start, uint32_t end) {
  if (start < windowStart_) clearWindow();
  windowStart_ = start;
  if (loadedEnd_ >= end) return;
  uint32_t newEnd = std::max(clamp_u32(uint64_t(loadedEnd_) + g_min_fill_size), end);
  // Close enough to what is loaded: read on in file order rather than jump.
  bool sequential = loadedEnd_ != 0 && uint64_t(start) < uint64_t(loadedEnd_) + g_min_skip_dist;
  // A jump leaves the old window behind: its reads go to the spare pool
  // before the new ones are loaded, so that these reuse them. Left for the
  // next getReads, they would sit beside the new window and then stay in
  // the pool, and each jump would raise the walker's memory by a window.
  if (!sequential) releaseEndedBy(start);
  uint32_t from = sequential ? loadedEnd_ : start;
  fill(from, newEnd, loadedEnd_);
  loadedEnd_ = newEnd;
  // Every record starting below here in the range is counted: a window
  // that comes back (and loads them again) must not count them twice.
  countedTo_ = std::max(countedTo_, std::min(loadedEnd_, countEnd_));
}

template <class Take>
void ReadCache::mergeInputs(const std::vector<int>& parts, Take take) {
  if (parts.size() == 1) {
    int i = parts[0];
    BAMHandle::FetchState& fs = *fetchStates_[i];
    while (fs.cur) {
      if (!take(fs.cur, i)) return;
      fs.next();
    }
    return;
  }
  // A min-heap of inputs by their current record; ties go to the lower input.
  auto later = [this](int a, int b) {
    int c = bam_record_compare(fetchStates_[a]->cur, fetchStates_[b]->cur, 1, 0);
    return c != 0 ? c > 0 : a > b;
  };
  heap_.clear();
  for (int i : parts)
    if (fetchStates_[i]->cur) heap_.push_back(i);
  std::make_heap(heap_.begin(), heap_.end(), later);
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    int i = heap_.back();
    BAMHandle::FetchState& fs = *fetchStates_[i];
    if (!take(fs.cur, i)) return;
    fs.next();
    if (fs.cur)
      std::push_heap(heap_.begin(), heap_.end(), later);
    else
      heap_.pop_back();
  }
}

void ReadCache::fill(uint32_t from, uint32_t to, uint32_t minStart) {
  if (contig_ < 0 || inputs_.empty()) return;
  parts_.clear();
  for (size_t i = 0; i < inputs_.size(); ++i) {
    int32_t tid = header_->inputContigTids[i][contig_];
    if (tid < 0) continue;
    fetchStates_[i]->fetch(tid, fetch_bound(from), fetch_bound(to), fetch_bound(minStart));
    parts_.push_back(static_cast<int>(i));
  }
  if (parts_.empty()) return;
  mergeInputs(parts_, [&](bam1_t* record, int i) {
    countRead(record);
    uint32_t pos = static_cast<uint32_t>(record->core.pos);
    // Until the reading reaches the window, records that end before it are
    // of no use.
    if (from < windowStart_ && bam_record_end(record) <= windowStart_) {
      input(i)->count(BAMHandle::kSkipped);
      return true;
    }
    addRecord(record, i);
    from = std::max(from, pos);
    return true;
  });
}

int ReadCache::fetchUnmapped(int maxCount) {
  for (Read* r : window_) release(r);
  window_.clear();
  parts_.clear();
  for (size_t i = 0; i < inputs_.size(); ++i) {
    fetchStates_[i]->fetch(-1, 0, 0, 0);
    parts_.push_back(static_cast<int>(i));
  }
  int taken = 0;
  if (parts_.empty()) return 0;
  mergeInputs(parts_, [&](bam1_t* record, int i) {
    if (taken >= maxCount) return false;
    ++taken;
    countRead(record);
    addRecord(record, i);
    return true;
  });
  return taken;
}

inline void ReadCache::countRead(const bam1_t* record) {
  if (contig_ < 0) {
    ++recordsRead_;
    return;
  }
  const uint32_t pos = record->core.pos < 0 ? 0 : uint32_t(record->core.pos);
  // The end only matters for the few records outside the range.
  if (pos >= countStart_ && pos < countEnd_)
    recordsRead_ += pos >= countedTo_;
  else if (pos >= countEnd_)
    readsAhead_.emplace_back(pos, bam_record_end(record));
  else if (pos >= countReach_)
    recordsRead_ += counts(pos, bam_record_end(record));
}

void ReadCache::addRecord(bam1_t* record, int i) {
  // The fetch state reads its next record over this one once it is added.
  bam1_t* const own = record;
  for (const auto& f : rawFilters_) {
    record = f->apply(record, i);
    if (!record) return;
  }
  ReadGroupInfo* group = readGroupOf(record, i, record == own);
  if (contig_ >= 0) {
    // The record leaves the input's numbering before it is decoded, so the
    // read, its checks against the contig and its output agree.
    bam1_core_t& c = record->core;
    int32_t mate;
    if (c.mtid == c.tid) {
      mate = contig_;
    } else if (c.mtid < 0) {
      mate = -1;
    } else {
      mate = merged_contig_of(*header_, i, c.mtid);
      if (mate < 0)
        throw RuntimeError(ERRFMT("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                  bam_get_qname(record), header_->contigs[contig_].name, c.pos + 1, c.mtid,
                                  input(i)->path().c_str()));
    }
    // Written only where the numbers change (often they do not): the read
    // copies the fields at once right after, and a load over fresh narrow
    // stores waits for them.
    if (c.mtid != mate) c.mtid = mate;
    if (c.tid != contig_) c.tid = contig_;
  }
  int extra = 0;
  for (const auto& f : filters_) extra += f->extraSize(group, record);
  std::unique_ptr<Read, Releaser> read(makeRead(record, record == own, group, extra), Releaser{this});
  read->input_index = i;
  for (const auto& f : filters_) {
    Read* out = f->apply(read.get());
    if (out == read.get()) continue;
    if (out) out->input_index = read->input_index;
    read.reset(out);
    if (!read) break;
  }
  ++loadedCount_;
  if (read) {
    window_.push_back(read.get());
    read.release();
  }
}

BAMRead* ReadCache::makeRead(bam1_t* record, bool ours, ReadGroupInfo* group, int extra) {
  if (spare_.empty()) return new BAMRead(record, group, extra);
  BAMRead* r = spare_.back();
  spare_.pop_back();
  spareBytes_ -= r->capacity();
  try {
    if (!ours || !r->adopt(record, group, extra)) r->assign(record, group, extra);
  } catch (...) {
    delete r;
    throw;
  }
  return r;
}

inline void ReadCache::release(Read* read) {
  // Only a plain BAMRead can be remade by assign; filters may hand back
  // reads of other classes.
  if (read && typeid(*read) == typeid(BAMRead) && spare_.size() < kMaxSpareReads) {
    BAMRead* r = static_cast<BAMRead*>(read);
    int32_t bytes = r->capacity();
    if (bytes <= kMaxSpareReadBytes && spareBytes_ + bytes <= kMaxSpareBytes) {
      spare_.push_back(r);
      spareBytes_ += bytes;
      return;
    }
  }
  delete read;
}

ReadGroupInfo* ReadCache::readGroupOf(const bam1_t* record, int i, bool ours) {
  // The reader found the field while checking the record; a raw filter may
  // have changed it since.
  const uint8_t* rg = nullptr;
  if (!(ours && rawFilters_.empty() && input(i)->knownReadGroup(record, rg))) rg = bam_aux_find(record, "RG");
  if (!rg || (rg[0] != 'Z' && rg[0] != 'H')) return lookup_read_group(*header_, record, i);
  const char* id = reinterpret_cast<const char*>(rg + 1);
  size_t room = static_cast<size_t>(record->data + record->data_len - (rg + 1));
  RecentGroups& recent = recentGroups_[i];
  for (const LastGroup& last : recent.seen) {
    const size_t n = last.id.size();
    if (room > n && id[n] == 0 && same_bytes(id, last.id.data(), n)) return last.group;
  }
  // The full lookup also reports a group missing from the header.
  ReadGroupInfo* group = lookup_read_group(*header_, record, i);
  LastGroup& last = recent.seen.size() < kRecentGroups ? recent.seen.emplace_back()
                                                        : recent.seen[recent.next++ % kRecentGroups];
  last.id.assign(id, strnlen(id, room));
  last.group = group;
  return group;
}

template <class Out>
int64_t ReadCache::serveReads(uint32_t start, uint32_t end, uint32_t mask, Out& out) {
  if (windowStart_ >= end || start >= loadedEnd_) return 0;
  // Reads up to the first one starting at or after end: those ending before
  // the window are deleted, the others keep their order (kept is where the
  // next survivor goes). [kept, k) then holds only deleted or moved reads;
  // it leaves the window however the loop ends, even by an exception of out.
  size_t kept = 0;
  size_t k = 0;
  struct Squeeze {
    std::vector<Read*>& window;
    const size_t& kept;
    const size_t& k;
    ~Squeeze() {
      if (kept != k) window.erase(window.begin() + std::ptrdiff_t(kept), window.begin() + std::ptrdiff_t(k));
    }
  } squeeze{window_, kept, k};
  // Served reads are counted per run of one input, not one by one.
  int32_t countInput = -1;
  int64_t counted = 0;
  Read** const w = window_.data();
  const size_t n = window_.size();
  for (; k < n; ++k) {
    Read* r = w[k];
    uint32_t rend = r->end == r->pos ? r->pos + 1 : r->end;
    if (rend <= windowStart_) {
      release(r);
      continue;
    }
    if (r->pos >= end) break;
    if (start < rend && !(r->flagWord() & mask)) {
      out.push_back(r);
      if (r->input_index != countInput) {
        if (counted) input(countInput)->count(BAMHandle::kFetched, counted);
        countInput = r->input_index;
        counted = 0;
      }
      ++counted;
    }
    w[kept++] = r;
  }
  if (counted) input(countInput)->count(BAMHandle::kFetched, counted);
  return static_cast<int64_t>(out.size());
}

template <class Out>
int64_t ReadCache::serveAllReads(uint32_t mask, Out& out) {
  for (Read* r : window_) {
    if (r->flagWord() & mask) continue;
    out.push_back(r);
    input(r->input_index)->count(BAMHandle::kFetched);
  }
  return static_cast<int64_t>(out.size());
}

int64_t ReadCache::getReads(uint32_t start, uint32_t end, uint32_t mask, std::list<Read*>& out) {
  return serveReads(start, end, mask, out);
}

int64_t ReadCache::getReads(uint32_t start, uint32_t end, uint32_t mask, std::vector<Read*>& out) {
  return serveReads(start, end, mask, out);
}

int64_t ReadCache::getAllReads(uint32_t mask, std::list<Read*>& out) { return serveAllReads(mask, out); }

int64_t ReadCache::getAllReads(uint32_t mask, std::vector<Read*>& out) { return serveAllReads(mask, out); }

int64_t ReadCache::countIndexedReads() const {
  int64_t n = 0;
  for (BAMHandle* h : header_->inputs) n += h->indexedReadCount();
  return n;
}
