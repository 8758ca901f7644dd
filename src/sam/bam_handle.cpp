#include "sam/bam_handle.h"

#include <strings.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// BAMCACHE_DUMPSTAT, read by the first handle constructed (-1 until then).
int g_dump_stat = -1;
std::mutex g_stats_mutex;

void read_dump_switch() {
  if (g_dump_stat >= 0) return;
  const char* v = std::getenv("BAMCACHE_DUMPSTAT");
  g_dump_stat = v ? std::atoi(v) : 0;
}

}  // namespace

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

void BAMHandle::setIndex(BamIndexBase* index) {
  index_ = index;
  owns_index_ = 1;
}

bam_header* BAMHandle::header() {
  if (!header_ && readHeader() < 0) return nullptr;
  return header_;
}

// --- BAMHandle::FetchState ---

BAMHandle::FetchState::FetchState(BAMHandle* h) : handle(h) {}

BAMHandle::FetchState::~FetchState() {
  bam_record_free(cur);
  bam_record_free(last);
}

void BAMHandle::FetchState::fail(const char* text) const {
  throw RuntimeError(ERRFMT("Failed to read %s: %s\n", handle->path().c_str(), text));
}

int BAMHandle::FetchState::seek(int64_t voffset) {
  int64_t here = handle->tell();
  if (here == voffset) return 0;
  handle->count(kSeeks);
  if (handle->seek(voffset) < 0) fail("corrupted or truncated");
  if ((here >> 16) != (voffset >> 16)) handle->count(kFseeks);
  return 0;
}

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

void BAMHandle::FetchState::clear() {
  assert(!last);
  last = cur;
  cur = nullptr;
}

bool BAMHandle::FetchState::readNoCoor() {
  int r = handle->bam_read1(cur);
  if (r > 0) {
    handle->count(kRecords);
    return true;
  }
  if (handle->error()) fail(handle->errorString());
  bam_record_free(cur);
  cur = nullptr;
  return false;
}

bool BAMHandle::FetchState::readChunk() {
  for (;;) {
    if (cur) cur->core.tid = -1;  // never mistake a stale record for a fresh one
    BamChunk& chunk = chunks[chunkIndex];
    for (;;) {
      // An open-ended chunk (reading on in file order) needs no position.
      if (chunk.second != UINT64_MAX && static_cast<uint64_t>(handle->tell()) >= chunk.second) break;
      int r = handle->bam_read1(cur);
      if (handle->error()) fail(handle->errorString());
      if (r <= 0) {
        bam_record_free(cur);
        cur = nullptr;
        return false;
      }
      // A record that starts inside the chunk belongs to it even when the
      // position after it reads as larger than the chunk end: the end of a
      // block and the start of the next one name the same place, and the
      // reader reports the latter. Every record read is classified anyway.
      handle->count(kRecords);
      int c = classify(cur);
      if (c < 0) {
        handle->count(kSkipped);
        continue;
      }
      if (c > 0) {
        handle->count(kDropped);
        return false;
      }
      if (sequential || cur->core.pos < start) return true;
      // The first record at or after the region start: everything later in
      // the file that can overlap the region follows it, so read on in order.
      chunks.resize(chunkIndex + 1);
      chunks[chunkIndex].second = UINT64_MAX;
      sequential = 1;
      return true;
    }
    if (cur && cur->core.tid == tid && cur->core.pos >= end) {
      handle->count(kDropped);
      return false;
    }
    if (++chunkIndex >= static_cast<int32_t>(chunks.size())) return false;
    if (seek(static_cast<int64_t>(chunks[chunkIndex].first)) != 0) fail("corrupted or truncated");
  }
}

void BAMHandle::FetchState::fetch(int tid_, int start_, int end_, int minStart_) {
  if (!handle) return;
  handle->count(kFills);
  if (tid_ < 0) {
    if (last) std::swap(cur, last);
    if (tid >= 0) {
      if (handle->seekUnmapped() < 0) fail("corrupted or truncated");
      if (!readNoCoor()) clear();
    }
    tid = tid_;
    start = end = minStart = 0;
    chunkIndex = -1;
    return;
  }
  if (tid_ == tid && minStart_ == end && start_ == minStart_ && sequential) {
    chunks.assign(1, BamChunk(static_cast<uint64_t>(handle->tell()), UINT64_MAX));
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
  if (last) {
    std::swap(cur, last);
    if (sequential) {
      int c = classify(cur);
      if (c == 0) {
        chunkIndex = 0;
        return;
      }
      if (c > 0) {
        clear();
        return;
      }
    }
  }
  chunkIndex = 0;
  if (!chunks.empty()) {
    if (seek(static_cast<int64_t>(chunks[0].first)) != 0) fail("corrupted or truncated");
    if (readChunk()) return;
  }
  clear();
}

void BAMHandle::FetchState::next() {
  assert(!last);
  if (!handle) return;
  bool more = tid < 0 ? readNoCoor() : readChunk();
  if (!more) clear();
}
