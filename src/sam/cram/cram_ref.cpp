/*
 * Hands out stretches of reference sequence from a FASTA handle, kept in memory in two ways.
 * Ordinary requests are served from pieces that get() counts as in use until put() takes the
 * pointer back, and idle pieces are purged when the cache grows too large. Whole-contig requests
 * go to the topmost handle, where a loader thread fills each contig in chunks while callers wait
 * for the part they need. cache_mutex_ guards both kinds and fasta_mutex_ the file reads.
 */
#include "sam/cram/cram_ref.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "genome/fasta.h"

namespace {

constexpr int32_t kChunk = 8388608;

// Guards every handle's list of copies and the copies' parent links.
std::mutex& family_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<FAHandle*, CramRef*>& registry() {
  static std::map<FAHandle*, CramRef*> r;
  return r;
}

struct StatRow {
  int64_t gets = 0, get_len = 0, reads = 0, read_len = 0, purges = 0;
};
std::mutex& stats_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, StatRow>& stats_table() {
  static std::map<std::string, StatRow> t;
  return t;
}

void dump_at_exit() {
  if (CramRef::tuning().dumpstat) CramRef::dumpStats(stderr);
}

struct TuningLoader {
  TuningLoader() {
    CramRef::loadTuning();
    // The table must outlive the dump that runs at exit.
    stats_mutex();
    stats_table();
    // Exit handlers and static destructors run in reverse order, so this registration has to
    // follow the first use of the table.
    atexit(dump_at_exit);
  }
} tuning_loader;

// Throws for a missing handle or name, so callers use the entry unchecked. getLength does its own
// lookup, as an unknown name gives -1 there.
const FastaIndexEntry* contig_of(FAHandle* fa, const char* name) {
  if (!fa) throw RuntimeError(ERRTXT("CramRef: Missing reference\n"));
  const FastaIndexEntry* e = fa->index().find(name);
  if (!e) throw RuntimeError(ERRFMT("CramRef: Unknow reference %s\n", name));
  return e;
}

}  // namespace

CramRefTuning& CramRef::tuning() {
  static CramRefTuning t;
  return t;
}

void CramRef::loadTuning() {
  CramRefTuning& t = tuning();
  t = CramRefTuning();
  auto read = [](const char* name, int32_t* v) {
    if (const char* s = getenv(name)) *v = (int32_t)strtol(s, nullptr, 10);
  };
  read("cram_ref_cache_size", &t.cache_size);
  read("cram_ref_cache_len_min", &t.cache_len_min);
  read("cram_ref_cache_total_len_max", &t.cache_total_len_max);
  read("cram_dumpstat", &t.dumpstat);
  read("cram_ref_preload", &t.preload);
}

void CramRef::dumpStats(FILE* out) {
  std::lock_guard<std::mutex> g(stats_mutex());
  for (const auto& [path, r] : stats_table())
    fprintf(out, QM_FMT("CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n"), (long)r.gets,
            (long)r.get_len, (long)r.reads, (long)r.read_len, (long)r.purges, path.c_str());
}

CramRef::CramRef(FAHandle* fa, bool owns, CramRef* parent)
    : path_(fa ? fa->path() : ""), fasta_(fa), owns_fasta_(owns), parent_(parent) {}

// One shared object per handle. Calls are not counted, so a single release() destroys it for
// everyone who acquired it.
CramRef* CramRef::acquire(FAHandle* fa) {
  std::lock_guard<std::mutex> g(registry_mutex());
  CramRef*& r = registry()[fa];
  if (!r) r = new CramRef(fa, false, nullptr);
  return r;
}

void CramRef::release(FAHandle* fa) {
  std::lock_guard<std::mutex> g(registry_mutex());
  auto it = registry().find(fa);
  if (it == registry().end()) return;
  delete it->second;
  registry().erase(it);
}

CramRef* CramRef::dup() {
  // The copy owns a FASTA handle of its own, while this object lists it in children_ and deletes
  // it if it is still there at the end.
  auto* copy = new CramRef(new FAHandle(*fasta_), true, this);
  std::lock_guard<std::mutex> g(family_mutex());
  children_.insert(copy);
  return copy;
}

CramRef::~CramRef() {
  {
    std::lock_guard<std::mutex> g(stats_mutex());
    // Counters reach the table only here, so dumpStats leaves out objects still alive.
    StatRow& row = stats_table()[path_];
    row.gets += gets, row.get_len += get_len, row.reads += reads, row.read_len += read_len, row.purges += purges;
  }
  // Walkers drop their copies at the same time, each leaving the same
  // parent's list; children are deleted after the lock is let go, since a
  // child may have copies of its own.
  std::set<CramRef*> orphans;
  {
    std::lock_guard<std::mutex> g(family_mutex());
    if (parent_) parent_->children_.erase(this);
    orphans.swap(children_);
    for (CramRef* child : orphans) child->parent_ = nullptr;
  }
  for (CramRef* child : orphans) delete child;
  if (loader_.joinable()) {
    {
      std::lock_guard<std::mutex> g(cache_mutex_);
      // Set under the lock, so the loader cannot miss it between testing its condition and going
      // to sleep.
      stopping_ = true;
    }
    queued_.notify_all();
    loader_.join();
  }
  if (owns_fasta_) delete fasta_;
}

size_t CramRef::heldPieces() {
  std::lock_guard<std::mutex> g(cache_mutex_);
  return held_.size();
}

void CramRef::purge() {
  // Goes in key order, not by age, and passes over pieces in use. The total is tested after each
  // removal, so one idle piece goes even when only the count was too high.
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second->refcount != 0) {
      ++it;
      continue;
    }
    total_len -= it->second->end - it->second->start;
    ++purges;
    it = cache_.erase(it);
    if (total_len <= tuning().cache_total_len_max) break;
  }
}

char* CramRef::get(const char* name, int start, int end, int whole, int* loaded) {
  const FastaIndexEntry* contig = contig_of(fasta_, name);
  if (whole || async_ || tuning().preload) return getWhole(name, start, end, loaded);
  static TimerStat* timer = get_timer("CramRef::get");
  TimerScope scope(timer);
  int32_t tid = contig->index, clen = (int32_t)contig->length;
  if (start < 0 || start >= clen || end <= start) return nullptr;
  std::lock_guard<std::mutex> g(cache_mutex_);
  ++gets;
  get_len += end - start;
  CacheEntry* hit = nullptr;
  CacheEntry* partial = nullptr;
  // Entries of a contig come in order of start, so none past the wanted start can cover it.
  // Failing a full match, the piece reaching furthest is kept for its overlap: with pieces 0-100
  // and 50-180, a request for 90-200 copies 90-180 and fetches from 180 on.
  for (auto it = cache_.lower_bound({tid, 0, 1}); it != cache_.end(); ++it) {
    CacheEntry* e = it->second.get();
    if (e->tid != tid || e->start > start) break;
    if (e->end >= end) {
      hit = e;
      break;
    }
    if (start < e->end && (!partial || e->end > partial->end)) partial = e;
  }
  if (!hit) {
    // Held so that the purge below cannot free the bases about to be copied.
    if (partial) ++partial->refcount;
    if ((int32_t)cache_.size() > tuning().cache_size || total_len > tuning().cache_total_len_max) purge();
    // Short requests are widened to cache_len_min but never past the contig: 100 bases wanted with
    // a minimum of 1000 and 400 left give 400.
    int32_t t = std::min(std::max(end - start, tuning().cache_len_min), std::max(clen - start, 0));
    auto e = std::make_unique<CacheEntry>();
    e->bases.reset(new char[(size_t)t]);
    int32_t from = start;
    if (partial) {
      memcpy(e->bases.get(), partial->bases.get() + (start - partial->start), (size_t)(partial->end - start));
      from = partial->end;
      --partial->refcount;
    }
    if (from < start + t) {
      std::lock_guard<std::mutex> f(fasta_mutex_);
      if (fasta_->fetch(name, (uint32_t)from, (uint32_t)(start + t), e->bases.get() + (from - start)) < 1)
        return nullptr;
    }
    ++reads;
    read_len += start + t - from;
    e->tid = tid;
    e->start = start;
    e->end = start + t;
    e->spans_contig = start == 0 && t == clen;
    total_len += t;
    hit = e.get();
    cache_[{tid, start, start + t}] = std::move(e);
  }
  ++hit->refcount;
  char* p = hit->bases.get() + (start - hit->start);
  held_.emplace(p, hit);
  return p;
}

void CramRef::put(char* p) {
  if (!p) return;
  std::lock_guard<std::mutex> g(cache_mutex_);
  // Pointers from getWhole are not in held_, so giving them back does nothing and their contigs
  // stay loaded.
  auto it = held_.find(p);
  if (it == held_.end()) return;
  CacheEntry* e = it->second;
  held_.erase(it);
  // A piece holding a whole contig is freed with its last user instead of waiting for a purge.
  if (--e->refcount == 0 && e->spans_contig) {
    total_len -= e->end - e->start;
    cache_.erase({e->tid, e->start, e->end});
  }
  if ((int32_t)cache_.size() > tuning().cache_size) purge();
}

int CramRef::getLength(const char* name) {
  if (!fasta_) throw RuntimeError(ERRTXT("CramRef: Missing reference\n"));
  const FastaIndexEntry* e = fasta_->index().find(name);
  return e ? (int)e->length : -1;
}

void CramRef::setup_read_async(std::vector<Contig>* contigs) {
  std::vector<Contig> local;
  std::map<std::string, int> ids;
  if (!contigs) contigs = &local;
  fasta_->getContigs(*contigs, ids);
  whole_.resize(contigs->size());
  loader_ = std::thread([this] { loaderMain(); });
  async_ = true;
}

// Needs cache_mutex_ held by the caller: entries are queued before whole_ owns them, and the lock
// keeps the loader away until then.
void CramRef::queueLoad(CacheEntry* e) {
  queue_.push_back(e);
  queued_.notify_one();
}

void CramRef::preloadAll() {
  if (!whole_.empty()) return;
  fputs(QM_FMT("CramRef preloads all references\n"), stderr);
  std::vector<Contig> contigs;
  setup_read_async(&contigs);
  for (size_t i = 0; i < contigs.size(); ++i) {
    auto e = std::make_unique<CacheEntry>();
    e->name = contigs[i].name;
    e->tid = (int32_t)i;
    e->length = (int32_t)contigs[i].end;
    e->bases.reset(new char[std::max<size_t>(1, (size_t)e->length)]);
    queueLoad(e.get());
    whole_[i] = std::move(e);
  }
}

void CramRef::loaderMain() {
  while (true) {
    CacheEntry* e;
    {
      std::unique_lock<std::mutex> g(cache_mutex_);
      queued_.wait(g, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      e = queue_.front();
      queue_.pop_front();
    }
    readEntry(e);
  }
}

void CramRef::readEntry(CacheEntry* e) {
  static TimerStat* timer = get_timer("CramRef::get");
  TimerScope scope(timer);
  // A contig of 20000000 bases takes 3 chunks, ending at 8388608, 16777216 and 20000000. An empty
  // one still makes one pass without a fetch, which counts as success.
  int32_t chunks = std::max<int32_t>(1, (int32_t)(((int64_t)e->length + kChunk - 1) / kChunk));
  for (int32_t k = 1; k <= chunks; ++k) {
    int32_t from = (k - 1) * kChunk, to = (int32_t)std::min<int64_t>((int64_t)k * kChunk, e->length);
    int n;
    {
      // The file lock is let go before the cache lock is taken. get() asks for the file lock while
      // holding the cache lock, so holding both here could deadlock.
      std::lock_guard<std::mutex> f(fasta_mutex_);
      n = to > from ? fasta_->fetch(e->name.c_str(), (uint32_t)from, (uint32_t)to, e->bases.get() + from) : 1;
    }
    std::lock_guard<std::mutex> g(cache_mutex_);
    if (n < 1) {
      // Waiters learn of it and fail their request; the process goes on.
      fprintf(stderr, QM_FMT("Failed to fetch reference %s:%d-%d\n"), e->name.c_str(), 1, e->length);
      e->failed = true;
      loaded_.notify_all();
      return;
    }
    ++reads;
    // Raised only after the bases are in, so waiters may read up to end while the next chunk is
    // written behind it.
    e->end = to;
    loaded_.notify_all();
  }
}

char* CramRef::getWhole(const char* name, int start, int end, int* loaded) {
  // Copies pass the request up, so a contig is in memory once for the whole family.
  if (parent_) return parent_->getWhole(name, start, end, loaded);
  const FastaIndexEntry* contig = contig_of(fasta_, name);
  std::unique_lock<std::mutex> g(cache_mutex_);
  ++gets;
  get_len += end - start;
  if (tuning().preload)
    preloadAll();
  else if (whole_.empty())
    setup_read_async(nullptr);
  int32_t tid = contig->index, clen = (int32_t)contig->length;
  if ((size_t)tid >= whole_.size() || start < 0 || start >= clen) return nullptr;
  if (!whole_[(size_t)tid]) {
    auto e = std::make_unique<CacheEntry>();
    e->name = name;
    e->tid = tid;
    e->length = clen;
    e->bases.reset(new char[(size_t)clen]);
    queueLoad(e.get());
    whole_[(size_t)tid] = std::move(e);
  }
  CacheEntry* e = whole_[(size_t)tid].get();
  // The request is clipped to the contig: a range reaching past its end is
  // served once the whole contig is in.
  int32_t need = std::min(end, clen);
  loaded_.wait(g, [&] { return e->end >= need || e->failed; });
  if (e->failed) throw RuntimeError(ERRFMT("Failed to fetch reference %s:%d-%d\n", name, 1, clen));
  if (loaded) *loaded = e->end;
  ++e->refcount;
  return e->bases.get() + start;
}

char* get_ref(RefHandle* h, const char* name, int start, int end, int whole, int* loaded) {
  assert(h && "get_ref");
  // Callers count from 1 with the end included, the cache from 0 with the end excluded: 101 to 200
  // becomes 100 to 200.
  return h->get(name, start - 1, end, whole, loaded);
}

void free_ref(RefHandle* h, char* p) {
  assert(h && "free_ref");
  h->put(p);
}

int get_ref_length(RefHandle* h, const char* name) {
  assert(h && "get_ref_length");
  return h->getLength(name);
}

RefHandle* dup_ref_handle(RefHandle* h) { return h ? h->dup() : nullptr; }

// Also deletes the copies made from h that still exist.
void free_ref_handle(RefHandle* h) { delete h; }
