/*
 * Walks the records of a region through the index and checks them on the way against the header,
 * the sort order and the index's own counts. A fetch either asks the index for chunks or reads on
 * from the region before it; next then continues through the same two readers, one for contigs and
 * one for records without coordinates. The record to take is in cur, and null there means the
 * region is over. A record read past the end is parked in last, so an adjoining region can start
 * with it instead of seeking back. Damage and mismatches are thrown as exceptions, so they are not
 * taken for the end of a region.
 */
#include "sam/bam_handle.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// BAMCACHE_DUMPSTAT, read by the first handle constructed (-1 until then).
int g_dump_stat = -1;
std::mutex g_stats_mutex;

// Text that is not a number reads as 0, which leaves the counters unreported.
void read_dump_switch() {
  if (g_dump_stat >= 0) return;
  const char* v = std::getenv("BAMCACHE_DUMPSTAT");
  g_dump_stat = v ? std::atoi(v) : 0;
}

}  // namespace

void warn_missing_eof(const std::string& path, const char* marker) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(mutex);
  // insert reports false for a path already in the set, so the lookup and the marking are one step
  // under the lock.
  if (!warned.insert(path).second) return;
  std::fprintf(stderr, QM_FMT("Warning: %s has no %s, the file is probably truncated\n"), path.c_str(), marker);
}

// --- BAMHandle ---

BAMHandle::BAMHandle(const char* path, const std::string& format) : path_(path ? path : ""), format_(format) {
  read_dump_switch();
}

BAMHandle::BAMHandle(IOHandle* stream, const char* path, const std::string& format)
    : path_(path ? path : ""), format_(format), stream_(stream) {
  read_dump_switch();
}

BAMHandle::~BAMHandle() {
  if (owns_index_) delete index_;
  if (g_dump_stat <= 0) return;
  // shared_stats_ points into the source handle's own array, so with the counters on the source
  // must outlive its duplicates. The lock keeps duplicates destroyed on different threads from
  // losing each other's additions.
  if (shared_stats_) {
    std::lock_guard<std::mutex> lock(g_stats_mutex);
    for (int i = 0; i < kNumStats; ++i) shared_stats_[i] += stats_[i];
  } else if (stats_[kFills] >= 1) {
    std::fprintf(stderr,
                 QM_FMT("stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld "
                        "records/skipped/dropped/fetched %s\n"),
                 long(stats_[kFills]), long(stats_[kSeeks]), long(stats_[kFseeks]), long(stats_[kRecords]),
                 long(stats_[kSkipped]), long(stats_[kDropped]), long(stats_[kFetched]), path_.c_str());
  }
}

bool BAMHandle::setOptions(const std::map<std::string, std::string>&) { return true; }

// The handle takes ownership: its destructor deletes the index, so the caller must not.
void BAMHandle::setIndex(BamIndexBase* index) {
  index_ = index;
  owns_index_ = 1;
}

bam_header* BAMHandle::header() {
  if (!header_ && readHeader() < 0) return nullptr;
  return header_;
}

// --- BAMHandle::FetchState ---

BAMHandle::FetchState::FetchState(BAMHandle* h) : handle(h), header_(h ? h->currentHeader() : nullptr) {}

BAMHandle::FetchState::~FetchState() {
  bam_record_free(cur);
  bam_record_free(last);
}

void BAMHandle::FetchState::fail(const char* text) const {
  throw RuntimeError(ERRFMT("Failed to read %s: %s\n", handle->path().c_str(), text));
}

void BAMHandle::FetchState::failSeek() const {
  fail(handle->error() ? handle->errorString() : "corrupted or truncated");
}

const char* BAMHandle::FetchState::contigName(int32_t t) const {
  return header_ && t >= 0 && t < header_->n_targets ? header_->target_name[t] : "*";
}

std::string BAMHandle::FetchState::where(int32_t t, int64_t pos) const {
  if (t < 0) return "*";
  return std::string(contigName(t)) + ":" + std::to_string(pos + 1);
}

// Looks the span up once per contig and keeps the answer, including that there is none. tid must
// already be the new contig.
void BAMHandle::FetchState::loadSpan() {
  if (spanTid_ == tid) return;
  spanTid_ = tid;
  hasSpan_ = tid >= 0 && handle->index() && handle->index()->contigSpan(tid, span_);
}

// Repeats the tests of check in the same order to find which one failed. The last throw has no
// test of its own: it relies on being reached only when a chunk began on the wrong contig.
void BAMHandle::FetchState::refuse(const bam1_t* b) const {
  const bam1_core_t& c = b->core;
  const char* path = handle->path().c_str();
  if (header_ && c.tid >= header_->n_targets) {
    throw RuntimeError(
        ERRFMT("Corrupt bam: read %s has out of bound tid %d in bam file %s\n", bam_get_qname(b), c.tid, path));
  }
  if (header_ && c.tid >= 0 && c.pos >= int64_t(header_->target_len[c.tid])) {
    throw RuntimeError(ERRFMT(
        "Failed to read %s: corrupted or truncated, read %s has position %lld beyond the end of contig %s (%u bases)\n",
        path, bam_get_qname(b), (long long)c.pos + 1, contigName(c.tid), header_->target_len[c.tid]));
  }
  if (sortKey(c) < prevKey_) {
    // The key holds the contig in its upper half and the position plus 1 in its lower half, hence
    // the minus 1 before where adds it again.
    const int32_t prevTid = int32_t(prevKey_ >> 32);
    throw RuntimeError(ERRFMT("Failed to read %s: read %s at %s is not sorted, it follows %s\n", path, bam_get_qname(b),
                              where(c.tid, c.pos).c_str(), where(prevTid, int64_t(prevKey_ & 0xffffffff) - 1).c_str()));
  }
  throw RuntimeError(ERRFMT("BAM file %s does not match its index %s: an index chunk of %s begins with read %s at %s\n",
                            path, handle->index()->fileName(), contigName(tid), bam_get_qname(b),
                            where(c.tid, c.pos).c_str()));
}

inline void BAMHandle::FetchState::check(const bam1_t* b) {
  const bam1_core_t& c = b->core;
  const bool outside =
      header_ && (c.tid >= header_->n_targets || (c.tid >= 0 && c.pos >= int64_t(header_->target_len[c.tid])));
  const uint64_t key = sortKey(c);
  // Equal keys pass, since many records may start at one place. After contig 2, position 99 (key
  // 2<<32 | 100), another record at 99 is accepted and one at 98 is refused.
  if (outside || key < prevKey_ || (chunkStart_ && c.tid != tid)) [[unlikely]]
    refuse(b);
  prevKey_ = key;
  chunkStart_ = false;
  if (counting_) passRecords_ += c.tid == tid;
}

void BAMHandle::FetchState::enterChunk(int32_t k) {
  const uint64_t at = chunks[k].first;
  // Must be taken before the seek, after which the handle is at the chunk in either case.
  const bool jump = static_cast<uint64_t>(handle->tell()) != at;
  limitReading(chunks[k].second);
  if (seek(static_cast<int64_t>(at)) != 0) failSeek();
  chunkStart_ = true;
  // A jump may go backwards in the file, where the old key would refuse good records. Without a
  // jump the key stays, so the order is also checked across chunks.
  if (jump) prevKey_ = 0;
  // Starting at the contig's first record begins a pass that can be
  // counted; any other jump skips records.
  if (hasSpan_ && at == span_.begin) {
    counting_ = true;
    passRecords_ = 0;
  } else if (jump) {
    counting_ = false;
  }
}

void BAMHandle::FetchState::setHorizon(int32_t t, uint32_t pos) {
  horizonTid_ = -1;
  horizon_ = UINT64_MAX;
  BamChunkList there;
  // Asks for the single base at pos; the bound on pos keeps pos + 1 from wrapping to 0. If the
  // index gives no chunk, the horizon stays at UINT64_MAX and limits nothing.
  if (t >= 0 && handle && handle->index() && pos < UINT32_MAX && handle->index()->query(t, pos, pos + 1, there) >= 0 &&
      !there.empty()) {
    horizonTid_ = t;
    horizon_ = 0;
    for (const BamChunk& c : there) horizon_ = std::max(horizon_, c.second);
  }
  if (handle) handle->setReadHorizon(horizon_);
}

void BAMHandle::FetchState::limitReading(uint64_t end) {
  handle->setReadLimit(tid == horizonTid_ ? std::min(end, horizon_) : end);
}

// A null next also comes from readChunk once the handle has reached the end of the span, not just
// at the end of the file.
void BAMHandle::FetchState::contigEnded(const bam1_t* next) {
  if (!hasSpan_) return;
  const uint64_t here = static_cast<uint64_t>(handle->tell());
  const char* bam = handle->path().c_str();
  const char* index = handle->index()->fileName();
  if (!next && here < span_.end) {
    throw RuntimeError(
        ERRFMT("Failed to read %s: corrupted or truncated, the file ends before byte %llu where "
               "its index %s places records of %s\n",
               bam, (unsigned long long)(span_.end >> 16), index, contigName(tid)));
  }
  // here is the offset after next was read, so it must lie beyond the span. With a span ending at
  // 5000, a next record that leaves the handle at 5200 passes, and one that leaves it at 5000
  // still belonged to the span.
  if (next && here <= span_.end) {
    throw RuntimeError(
        ERRFMT("Failed to read %s: read %s at %s is not sorted, it lies among the records of %s "
               "(index %s)\n",
               bam, bam_get_qname(next), where(next->core.tid, next->core.pos).c_str(), contigName(tid), index));
  }
  // The record after them begins the next contig's records, which the
  // index must place there too.
  BamContigSpan following;
  if (next && next->core.tid >= 0 &&
      !(handle->index()->contigSpan(next->core.tid, following) && following.begin < here && here <= following.end)) {
    throw RuntimeError(ERRFMT(
        "BAM file %s does not match its index %s: read %s at %s lies outside the records "
        "the index gives %s\n",
        bam, index, bam_get_qname(next), where(next->core.tid, next->core.pos).c_str(), contigName(next->core.tid)));
  }
  if (counting_) {
    // Cleared before comparing, so one pass is compared once.
    counting_ = false;
    if (passRecords_ != span_.records) {
      throw RuntimeError(
          ERRFMT("BAM file %s does not match its index %s: %lld records on %s where the index "
                 "counts %lld\n",
                 bam, index, (long long)passRecords_, contigName(tid), (long long)span_.records));
    }
  }
}

int BAMHandle::FetchState::seek(int64_t voffset) {
  int64_t here = handle->tell();
  if (here == voffset) return 0;
  handle->count(kSeeks);
  if (handle->seek(voffset) < 0) failSeek();
  // The bits above the low 16 are the block's place in the file. Going from 0x50010 to 0x50200
  // stays in block 5 and counts as a seek but not as an fseek.
  if ((here >> 16) != (voffset >> 16)) handle->count(kFseeks);
  return 0;
}

// The contig is compared first, as positions mean nothing across contigs. For a region 100 to 200
// with minStart 100, a record at 90 reaching to 150 overlaps but gives -1; the region before it
// returns that record, so neighbours do not both give it out. A record at 200 gives 1.
int BAMHandle::FetchState::classify(const bam1_t* b) const {
  if (b->core.tid < 0) return tid < 0 ? 0 : 1;
  if (tid < 0) return -1;
  if (b->core.tid != tid) return b->core.tid - tid;
  int32_t rend = b->cached_end ? b->cached_end
                 : b->core.n_cigar ? static_cast<int32_t>(bam_record_end_pos(b, bam_get_cigar(b)))
                                   : b->core.pos + 1;
  if (b->core.pos >= end) return 1;
  if (start > rend) return -1;
  if (b->core.pos < minStart) return -1;
  return 0;
}

// Parks cur in last and leaves cur null, which tells the caller the region is over. last must be
// empty, or its record would be lost.
void BAMHandle::FetchState::clear() {
  assert(!last);
  last = cur;
  cur = nullptr;
}

bool BAMHandle::FetchState::readNoCoor() {
  int r = handle->bam_read1(cur);
  if (r > 0) {
    handle->count(kRecords);
    check(cur);
    // Later records of this kind are already refused by check through their lower key. This
    // catches the first one, read while prevKey_ is still 0.
    if (cur->core.tid >= 0) {
      throw RuntimeError(
          ERRFMT("Failed to read %s: read %s at %s is not sorted, it follows the records without "
                 "coordinates\n",
                 handle->path().c_str(), bam_get_qname(cur), where(cur->core.tid, cur->core.pos).c_str()));
    }
    passRecords_ += countingNoCoor_;
    return true;
  }
  if (handle->error()) fail(handle->errorString());
  bam_record_free(cur);
  cur = nullptr;
  if (countingNoCoor_) {
    countingNoCoor_ = false;
    int64_t want = handle->index() ? handle->index()->noCoorCount() : -1;
    if (want >= 0 && passRecords_ != want) {
      throw RuntimeError(
          ERRFMT("BAM file %s does not match its index %s: %lld records without coordinates where "
                 "the index counts %lld\n",
                 handle->path().c_str(), handle->index()->fileName(), (long long)passRecords_, (long long)want));
    }
  }
  return false;
}

// True leaves a record of the region in cur. False ends the region, with cur holding either the
// record past it, which clear then parks, or null at the end of the file.
bool BAMHandle::FetchState::readChunk() {
  for (;;) {
    if (cur) cur->core.tid = -1;  // never mistake a stale record for a fresh one
    BamChunk& chunk = chunks[chunkIndex];
    for (;;) {
      // An open-ended chunk (reading on in file order) needs no position.
      if (chunk.second != UINT64_MAX && static_cast<uint64_t>(handle->tell()) >= chunk.second) break;
      int r = handle->bam_read1(cur);
      // Tested before r, because a failed read would otherwise pass for the end of the file.
      if (handle->error()) fail(handle->errorString());
      if (r <= 0) {
        bam_record_free(cur);
        cur = nullptr;
        // The index promised records up to the chunk end.
        if (chunk.second != UINT64_MAX && static_cast<uint64_t>(handle->tell()) < chunk.second) {
          throw RuntimeError(
              ERRFMT("Failed to read %s: corrupted or truncated, the file ends before byte %llu "
                     "where its index %s places records of %s\n",
                     handle->path().c_str(), (unsigned long long)(chunk.second >> 16), handle->index()->fileName(),
                     contigName(tid)));
        }
        contigEnded(nullptr);
        return false;
      }
      // A record that starts inside the chunk belongs to it even when the
      // position after it reads as larger than the chunk end: the end of a
      // block and the start of the next one name the same place, and the
      // reader reports the latter. Every record read is classified anyway.
      handle->count(kRecords);
      check(cur);
      int c = classify(cur);
      if (c < 0) {
        handle->count(kSkipped);
        continue;
      }
      if (c > 0) {
        // Only a change of contig ends the contig; a record merely past end leaves more of it to
        // come.
        if (cur->core.tid != tid) contigEnded(cur);
        handle->count(kDropped);
        return false;
      }
      if (sequential || cur->core.pos < start) return true;
      // The first record at or after the region start: everything later in
      // the file that can overlap the region follows it, so read on in order.
      chunks.resize(chunkIndex + 1);
      chunks[chunkIndex].second = UINT64_MAX;
      limitReading(UINT64_MAX);
      sequential = 1;
      return true;
    }
    // Every record of the contig read in order from its first one.
    if (counting_ && static_cast<uint64_t>(handle->tell()) >= span_.end) contigEnded(nullptr);
    if (cur && cur->core.tid == tid && cur->core.pos >= end) {
      handle->count(kDropped);
      return false;
    }
    if (++chunkIndex >= static_cast<int32_t>(chunks.size())) return false;
    enterChunk(chunkIndex);
  }
}

void BAMHandle::FetchState::fetch(int tid_, int start_, int end_, int minStart_) {
  if (!handle) return;
  handle->count(kFills);
  if (tid_ < 0) {
    if (last) std::swap(cur, last);
    // Seeks only when coming from a contig. Asking again for the records without coordinates goes
    // on from the place reached.
    if (tid >= 0) {
      handle->setReadLimit(UINT64_MAX);
      if (handle->seekUnmapped() < 0) fail("corrupted or truncated");
      // From the first record without coordinates to the end of the file.
      prevKey_ = 0;
      chunkStart_ = counting_ = false;
      countingNoCoor_ = true;
      passRecords_ = 0;
      if (!readNoCoor()) clear();
    }
    tid = tid_;
    start = end = minStart = 0;
    chunkIndex = -1;
    return;
  }
  // Compares with the previous region, so it must come before tid and end are overwritten. After 0
  // to 1000 of a contig, a fetch of 1000 to 2000 with minStart 1000 reads on, provided the first
  // had already turned sequential.
  const bool continuing = tid_ == tid && minStart_ == end && start_ == minStart_ && sequential;
  if (continuing) {
    chunks.assign(1, BamChunk(static_cast<uint64_t>(handle->tell()), UINT64_MAX));
    limitReading(UINT64_MAX);
  } else {
    chunks.clear();
    if (!handle->index())
      throw RuntimeError(ERRFMT("Index not loaded for BAM file %s\n", handle->path().c_str()));
    handle->index()->query(tid_, static_cast<uint32_t>(start_), static_cast<uint32_t>(end_), chunks);
    sequential = 0;
  }
  tid = tid_;
  start = start_;
  end = end_;
  minStart = minStart_;
  chunkIndex = -1;
  countingNoCoor_ = false;
  loadSpan();
  if (last) {
    std::swap(cur, last);
    // Still set only when reading on. After a jump the parked record has no bearing on the new
    // region, and just its buffer is reused.
    if (sequential) {
      int c = classify(cur);
      if (c == 0) {
        chunkIndex = 0;
        return;
      }
      // The parked record lies past this region too and is parked again. With one at 1500, a fetch
      // of 1000 to 1200 gives nothing, and the following 1200 to 2000 starts with it without
      // reading.
      if (c > 0) {
        clear();
        return;
      }
    }
  }
  chunkIndex = 0;
  if (!chunks.empty()) {
    // Reading on from where the last region stopped is no index chunk.
    if (continuing) {
      // Skipping enterChunk leaves chunkStart_ unset, so the next record may be on another contig
      // without being refused.
      if (seek(static_cast<int64_t>(chunks[0].first)) != 0) failSeek();
    } else {
      enterChunk(0);
    }
    if (readChunk()) return;
  }
  clear();
}

// Not to be called again once a region has ended with a record parked in last; fetch has to take
// that record up first.
void BAMHandle::FetchState::next() {
  assert(!last);
  if (!handle) return;
  bool more = tid < 0 ? readNoCoor() : readChunk();
  if (!more) clear();
}
