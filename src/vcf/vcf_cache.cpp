/*
 * Serves the records of an indexed VCF file that overlap a window moving along one contig. A
 * caller picks the contig with setContig, moves the window with advance and collects the
 * overlapping records with fetch; advance calls fill, which reads lines into a linked list of text
 * blocks and keeps one Event per record pointing into that text. Reading goes on from where the
 * last fill stopped when the windows follow closely, and otherwise starts again from the index.
 * The opening constructor checks the format, the header and the fit of the index; copies then
 * share the index, the rules and the skip log, but have their own handle, blocks and window.
 * Faulty lines end in a RuntimeError, save for known sites that no call can match, which are
 * skipped and reported once.
 */
#include "vcf/vcf_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <set>

#include "base/errfmt.h"
#include "base/exception.h"
#include "genome/fasta.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_header.h"

namespace {

// Limits in bytes, except minSkip, which is a distance in bases: a window starting less than this
// beyond the filled part is reached by reading on instead of by an index query.
struct Tuning {
  uint32_t maxRecordSize = 16777216;
  uint32_t blockSize = 16384;
  uint32_t minSkip = 2000;
  bool dumpStat = false;
};

// A size from the environment: decimal, optionally K, M or G; anything
// unusable (absent, below 1, another suffix, beyond 32 bits) keeps the default.
uint32_t envSize(const char* name, uint32_t dflt) {
  const char* v = getenv(name);
  if (!v) return dflt;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  if (n < 1) return dflt;
  uint64_t m = 1;
  if (*end) {
    switch (*end) {
      case 'k': case 'K': m = 1024; break;
      case 'm': case 'M': m = 1048576; break;
      case 'g': case 'G': m = 1073741824; break;
      default: return dflt;
    }
  }
  // Computed in 64 bits so that a value too large for the result can be told: "4K" gives 4096,
  // while "4G" gives 4294967296, one more than fits, and keeps the default.
  uint64_t r = static_cast<uint64_t>(n) * m;
  return r > 0xFFFFFFFFu ? dflt : static_cast<uint32_t>(r);
}

const Tuning& tuning() {
  static Tuning t;
  static std::once_flag once;
  // The environment is read once per process, so later changes to it have no effect. Each default
  // is passed in as the fallback of its own variable.
  std::call_once(once, [] {
    t.maxRecordSize = envSize("MAX_VCF_RECORD_SIZE", t.maxRecordSize);
    uint32_t bs = envSize("VCFCACHE_BLOCKSIZE", t.blockSize);
    // A block must hold its header and a useful amount of text.
    if (bs >= sizeof(VCFCache::Block) + 64) t.blockSize = bs;
    t.minSkip = envSize("VCFCACHE_MINSKIP", t.minSkip);
    t.dumpStat = getenv("VCFCACHE_DUMPSTAT") != nullptr;
  });
  return t;
}

// Default-size blocks allocated by malloc over the whole process; blocks taken from a free list
// are not counted again. Atomic because caches on several threads add to it.
std::atomic<uint64_t> cbz{0};
std::mutex statMutex;

// Default-size blocks recycled on this thread, freed when it exits.
struct FreeList {
  // Linked through Block::next, the same field that chains a cache's held blocks, so a block can
  // be on only one of the two lists.
  VCFCache::Block* head = nullptr;
  ~FreeList() {
    while (head) {
      VCFCache::Block* b = head;
      head = b->next;
      free(b);
    }
  }
};
thread_local FreeList freeList;

int64_t tell(IOHandle* h) { return h->seek(0, SEEK_CUR); }

// An index that is not the data file's own: another file's, or one made
// before the file changed.
std::string corruptedIndex(const std::string& path, const std::string& why) {
  return ERRFMT("Corrupted index for %s: %s; index the file again\n", path.c_str(), why.c_str());
}

}  // namespace

// Records are read more than once (windows read again, shards meeting), so
// they are told apart by their place in the file; the first is the earliest
// there, whatever thread met it.
struct VCFCache::SkipLog {
  std::string path;
  std::mutex mutex;
  std::set<int64_t> lines;  // file positions of the skipped records
  int64_t first = -1;
  std::string firstText;  // CHROM:POS and the fault of the first

  // Runs when the last cache sharing the log lets go of it, so a file read by many copies gives a
  // single warning.
  ~SkipLog();
};

VCFCache::SkipLog::~SkipLog() {
  if (lines.empty()) return;
  const unsigned long long n = lines.size();
  fprintf(stderr,
          QM_FMT("Warning: Skipped %llu record%s of the vcf file %s whose REF or ALT no call can match; the first "
                 "is %s\n"),
          n, n == 1 ? "" : "s", path.c_str(), firstText.c_str());
}

void VCFCache::fail(const std::string& message) { throw RuntimeError(message); }

void VCFCache::seekOrFail(int64_t pos) {
  if (handle_->seek(pos, SEEK_SET) < 0)
    fail(ERRFMT("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorString()));
}

VCFCache::VCFCache(const char* path, const GenomeIndex::Param& param) : path_(path) {
  // Settles the tuning values before any block is sized by them.
  tuning();
  handle_.reset(open_iohandle_gz(path, "r"));
  if (!handle_) fail(ERRFMT("Failed to open vcf file %s: %s\n", path, strerror(errno)));
  char buf[1024];
  ssize_t n = handle_->read(buf, sizeof(buf) - 1);
  if (n < 0) fail(ERRFMT("Failed to read vcf file %s: %s\n", path, handle_->errorString()));
  if (n == 0) fail(ERRFMT("Empty vcf file %s\n", path));
  buf[n] = 0;
  int major = 0, minor = 0;
  if (sscanf(buf, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
    fail(ERRFMT("Unrecognized format for vcf file %s\n", path));
  // The minor version is read only for the message: 4.1 and 4.3 are both accepted, 3.3 is refused.
  if (major != 4) fail(ERRFMT("Unsupported format v%d.%d for vcf file %s\n", major, minor, path));
  std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(path, param));
  if (!idx->load(path)) {
    if (!idx->notOwn().empty()) fail(corruptedIndex(path, idx->notOwn()));
    fail(ERRFMT("Failed to load index for %s\n", path));
  }
  // Held as a plain pointer from here on because copies share it; only the cache that loaded it
  // deletes it.
  index_ = idx.release();
  // The destructor does not run when a constructor throws, so the index has to be freed here.
  try {
    loadLayout();
  } catch (...) {
    delete index_;
    throw;
  }
}

void VCFCache::loadLayout() {
  VCFHeader header;
  seekOrFail(0);
  if (!header.read(handle_.get()) && handle_->error())
    fail(ERRFMT("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorString()));
  if (const char* fault = vcfColumnFault(header.columns()))
    fail(ERRFMT("Invalid header in vcf file %s: %s\n", path_.c_str(), fault));
  // Kept for holdRecordsToHeader: only readers that copy records into
  // outputs refuse a header that the rules cannot hold records to.
  headerFault_ = vcfHeaderFault(header, &headerNotes_);
  // With a sound header the rules come from its definitions. With an unsound one only the column
  // count is kept, which is enough for the plain check in checkLine; refuseUnsoundHeader stops a
  // caller that needs more.
  if (headerFault_.empty()) rules_ = std::make_shared<const VcfRecordRules>(header);
  else rules_ = std::make_shared<const VcfRecordRules>(VcfRecordRules(header.columns().count));
  // A complete header leaves the handle at the first record.
  const GenomeIndex::Fit fit = index_->fit(handle_.get(), tell(handle_.get()), path_.c_str());
  if (fit.dataFault) fail(ERRFMT("Failed to read vcf file %s, %s\n", path_.c_str(), fit.why.c_str()));
  // The index loaded but does not match the data. Reading through it could give wrong or missing
  // records, so the file is refused before a window is filled.
  if (!fit.why.empty()) fail(corruptedIndex(path_, fit.why));
  std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
  if (const std::vector<Contig>* group = selectContigGroup(groups))
    for (const Contig& c : *group)
      if (c.end != 0xFFFFFFFFu && index_->indexes().count(c.name)) contigLengths_[c.name] = c.end;
  seekOrFail(0);
}

void VCFCache::refuseUnsoundHeader() const {
  if (!headerFault_.empty())
    fail(ERRFMT("Invalid header in vcf file %s: %s\n", path_.c_str(), headerFault_.c_str()));
}

// Call this before copying the cache: a copy takes over the strictness, the use and the skip log
// as they are at that moment, and one made earlier goes on with the plain check.
void VCFCache::holdRecordsToHeader(VcfRecordRules::Use use) {
  refuseUnsoundHeader();
  warnVcfHeaderNotes(path_, headerNotes_);
  strict_ = true;
  use_ = use;
  if (use == VcfRecordRules::Use::kKnownSites && !skipped_) {
    skipped_ = std::make_shared<SkipLog>();
    skipped_->path = path_;
  }
}

VcfLineFault VCFCache::checkLine(const Event& ev, uint32_t contigLength, std::string& detail) const {
  // The strict check applies the header's rules for the chosen use; the other looks only at the
  // record's own columns, and is told whether samples are read.
  if (strict_) return rules_->check(ev, contigLength, detail, use_);
  return checkVcfRecord(ev, rules_->columns(), contigLength, readSamples_);
}

bool VCFCache::skipsRecord(VcfLineFault fault) const {
  // Calls write A, C, G, T and N: a known site spelt otherwise matches none.
  return use_ == VcfRecordRules::Use::kKnownSites &&
         (fault == VcfLineFault::kRefBases || fault == VcfLineFault::kAltAllele);
}

void VCFCache::noteSkipped(const Event& ev, int64_t lineStart, VcfLineFault fault) {
  std::lock_guard<std::mutex> lock(skipped_->mutex);
  // A record met before, by this cache or another sharing the log, is counted once.
  if (!skipped_->lines.insert(lineStart).second) return;
  // Keeps the text of the earliest record in the file: if one at position 900 is noted and then
  // one at 300, the warning names the one at 300.
  if (skipped_->first >= 0 && skipped_->first < lineStart) return;
  skipped_->first = lineStart;
  // Event positions are 0-based and VCF's are 1-based, hence the added one.
  skipped_->firstText =
      std::string(ev.line) + ":" + std::to_string(ev.start + 1) + " (" + vcfLineFaultText(fault) + ")";
}

void VCFCache::endUnendedLine() {
  // bgzip keeps a last line without its newline as it is given one, and
  // other readers take it when the stream is whole. In plain text a line
  // cut short looks the same, and a BGZF stream without its end-of-file
  // block may have lost the line's end.
  if (bgzf_stream_complete(handle_.get())) return;
  if (dynamic_cast<BGZFHandle*>(handle_.get())) fail(ERRFMT("Truncated vcf file %s\n", path_.c_str()));
  fail(ERRFMT("Truncated vcf file %s: its last line has no newline\n", path_.c_str()));
}

// Always throws. The handle is left wherever the count ended, and if the count itself cannot read
// the file, the message still goes out with the lines counted so far.
void VCFCache::failLine(int64_t lineStart, VcfLineFault fault, const std::string& detail) {
  // Only a failing run pays for the count: the cache reads by index chunks
  // and knows no line numbers.
  uint64_t line = 1;
  if (handle_->seek(0, SEEK_SET) >= 0) {
    char buf[65536];
    int64_t at = 0;
    while (at < lineStart) {
      ssize_t n = handle_->read_until(buf, sizeof(buf), '\n');
      if (n <= 0) break;
      // A line longer than the buffer arrives in several parts, and only the part with the newline
      // counts.
      if (buf[n - 1] == '\n') ++line;
      at = tell(handle_.get());
    }
  }
  fail(ERRFMT("Corrupted vcf file %s, line %llu: %s\n", path_.c_str(), static_cast<unsigned long long>(line),
              vcfLineFaultMessage(fault, detail).c_str()));
}

// The source must outlive its copies: they use its index without owning it and add their counters
// to its own when they are destroyed. The window, the contig and the cached records are not taken
// over, so a copy needs its own setContig first.
VCFCache::VCFCache(const VCFCache& src)
    : path_(src.path_), index_(src.index_), isCopy_(true),
      // The source is read-only to the copy except for its counters, which the
      // copy adds to under statMutex when it goes.
      sourceStats_(const_cast<Stats*>(&src.stats_)),
      blockSize_(src.blockSize_) {
  rules_ = src.rules_;
  strict_ = src.strict_;
  readSamples_ = src.readSamples_;
  use_ = src.use_;
  skipped_ = src.skipped_;
  lengths_ = src.lengths_;
  handle_.reset(src.handle_->dup());
  if (!handle_) fail(ERRFMT("Failed to open vcf file %s: %s\n", path_.c_str(), strerror(errno)));
}

VCFCache::~VCFCache() {
  // Comes first for two reasons: the contig's index must be released before the index itself is
  // deleted, and the clearing it does adds the last dropped records and the block peak to the
  // counters reported below.
  setContig(nullptr);
  handle_.reset();
  if (!isCopy_) delete index_;
  const Tuning& t = tuning();
  if (t.dumpStat) {
    if (isCopy_) {
      std::lock_guard<std::mutex> lock(statMutex);
      Stats& s = *sourceStats_;
      s.fills += stats_.fills;
      s.seeks += stats_.seeks;
      s.records += stats_.records;
      s.skipped += stats_.skipped;
      s.dropped += stats_.dropped;
      s.fetched += stats_.fetched;
      // Block count and block size are peaks, so the larger one is kept; the other counters are
      // sums.
      s.cbn = std::max(s.cbn, stats_.cbn);
      s.cbs = std::max(s.cbs, stats_.cbs);
    } else {
      stats_.cbs = std::max<uint64_t>(stats_.cbs, t.blockSize);
      fprintf(stderr,
              QM_FMT("stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched "
                     "%lu/%lu/%lu cbs/cbn/cbz %s\n"),
              stats_.fills, stats_.seeks, stats_.records, stats_.skipped, stats_.dropped,
              stats_.fetched, stats_.cbs, stats_.cbn, static_cast<uint64_t>(cbz.load()),
              path_.c_str());
    }
  }
  clear();
}

// ---------------------------------------------------------------- blocks

VCFCache::Block* VCFCache::newBlock() {
  Block* b;
  // A non-zero blockSize_ is larger than the default, set by setCacheBlockSize or by fill after a
  // long line. Such blocks come straight from malloc, since the free list holds only default-size
  // ones.
  if (blockSize_) {
    b = static_cast<Block*>(malloc(blockSize_));
    if (!b) throw std::bad_alloc();
    b->capacity = blockSize_ - sizeof(Block);
    stats_.cbs = std::max<uint64_t>(stats_.cbs, blockSize_);
  } else if (freeList.head) {
    b = freeList.head;
    freeList.head = b->next;
  } else {
    uint32_t size = tuning().blockSize;
    b = static_cast<Block*>(malloc(size));
    if (!b) throw std::bad_alloc();
    b->capacity = size - sizeof(Block);
    cbz++;
  }
  b->next = nullptr;
  b->used = 0;
  // Extremes that the first record's start and end replace through min and max.
  b->minStart = 0xFFFFFFFFu;
  b->maxEnd = 0;
  b->nevents = 0;
  return b;
}

void VCFCache::releaseBlock(Block* b) {
  // Only default-size blocks of copies are recycled. Larger ones would break the free list's rule
  // that its blocks have one size, and the original cache frees its blocks outright.
  if (b->capacity > tuning().blockSize - sizeof(Block) || !isCopy_) {
    free(b);
  } else {
    b->next = freeList.head;
    freeList.head = b;
  }
}

// Puts a filled block at the end of the held list, which keeps the blocks in file order. A block
// without records is given back instead, so that the list and its count hold no empty ones.
void VCFCache::retireBlock(Block* b) {
  if (b->used == 0) {
    releaseBlock(b);
    return;
  }
  b->next = nullptr;
  if (tail_) tail_->next = b;
  else head_ = b;
  tail_ = b;
  ++nblocks_;
}

void VCFCache::clear() {
  stats_.cbn = std::max(stats_.cbn, nblocks_);
  while (head_) {
    Block* b = head_;
    head_ = b->next;
    releaseBlock(b);
  }
  tail_ = nullptr;
  nblocks_ = 0;
  // Uses filledTo_, so callers clear first and reset filledTo_ afterwards; the other way round,
  // records that were inside a window would count as dropped.
  for (const Event& e : events_)
    if (e.start >= filledTo_) ++stats_.dropped;
  events_.clear();
}

// Picks the smallest power of two above n, so 20000 gives 32768, and so does 16384. A size not
// above the default, or beyond 2 GiB, goes back to the default. No block may be held at the time.
void VCFCache::setCacheBlockSize(unsigned n) {
  QM_INDEX_CHECK(head_ == nullptr);
  uint64_t size = 1;
  while (size <= n) size <<= 1;
  if (size <= tuning().blockSize || size > 0x80000000u) blockSize_ = 0;
  else blockSize_ = static_cast<uint32_t>(size);
}

// ---------------------------------------------------------------- windows

void VCFCache::setContig(const char* name) {
  if (name) {
    GenomeIndex::ContigIndex* ci = index_->getContigIndex(name);
    // Asking for the current contig again keeps the window and its records; the second hold on the
    // contig's index that the lookup took is given back.
    if (ci && ci == contig_) {
      index_->releaseContigIndex(ci);
      return;
    }
    clear();
    windowStart_ = filledTo_ = 0;
    continuing_ = false;
    if (contig_) index_->releaseContigIndex(contig_);
    // May be null for a contig the index does not have; fill then reads nothing and the windows
    // stay empty.
    contig_ = ci;
    auto length = lengths_->find(std::string_view(name));
    // All ones stands for a length the header does not give.
    contigLength_ = length == lengths_->end() ? 0xFFFFFFFFu : length->second;
  } else if (contig_) {
    clear();
    windowStart_ = filledTo_ = 0;
    continuing_ = false;
    index_->releaseContigIndex(contig_);
    contig_ = nullptr;
  }
}

// Moves the window to [start, end) and reads what is missing. Going back drops everything; going
// forward keeps the blocks that still reach the window. Say records are filled to 2100 and minSkip
// is 2000: a window from 1500 to 3000 reads on from 2100, one from 5000 to 6000 goes through the
// index because 5000 is not below 4100, and one ending at 2050 reads nothing.
void VCFCache::advance(Locus start, Locus end) {
  if (start < windowStart_) {
    clear();
    windowStart_ = start;
    filledTo_ = 0;
    continuing_ = false;
    // A zero end only resets the window, without reading.
    if (end == 0) return;
    fill(start, end, 0);
  } else {
    if (start > windowStart_) {
      stats_.cbn = std::max(stats_.cbn, nblocks_);
      // Blocks whose records all end before the new window go, with exactly
      // the events that point into them.
      while (head_ && head_->maxEnd <= start) {
        Block* b = head_;
        head_ = b->next;
        if (!head_) tail_ = nullptr;
        --nblocks_;
        events_.erase(events_.begin(), events_.begin() + b->nevents);
        releaseBlock(b);
      }
      windowStart_ = start;
    }
    if (filledTo_ >= end) return;
    Locus from = start;
    if (filledTo_ != 0 && start < static_cast<Locus>(filledTo_ + tuning().minSkip)) from = filledTo_;
    fill(from, end, filledTo_);
  }
  // The last record read can start beyond the window. Taking its start as the filled limit lets a
  // next window that ends before it be served without reading.
  filledTo_ = events_.empty() ? end : std::max(end, events_.back().start);
}

// Appends the records overlapping [start, end) to out, which is not cleared. The pointers lead
// into the cache, so use them before the next advance or setContig, which may free the records and
// their text.
void VCFCache::fetch(Locus start, Locus end, std::vector<const Event*>& out) {
  for (const Event& e : events_) {
    // Records are held in order of start, so none after this one can overlap.
    if (e.start >= end) break;
    if (e.end > start) {
      out.push_back(&e);
      ++stats_.fetched;
    }
  }
}

// Reads lines until a record starts at or after `to`, or the contig's data ends. After a query by
// index it first skips to a record that starts before `to`, then reads in sequence to the end of
// the contig's data.
void VCFCache::fill(Locus from, Locus to, Locus filled) {
  if (!contig_) return;
  ++stats_.fills;
  int64_t pos = tell(handle_.get());
  chunks_.clear();
  // The handle still stands just after the last line read, so no query or seek is needed.
  if (continuing_ && from == filled) {
    chunks_.push_back(IndexChunk{pos, contig_->endOffset});
  } else {
    continuing_ = false;
    // The new records may lie far from the cached ones; keeping both would leave a gap in the list
    // that later windows would take for an empty stretch.
    clear();
    if (!contig_->query(from, to, chunks_) || chunks_.empty()) return;
    pos = chunks_[0].begin;
    seekOrFail(pos);
    ++stats_.seeks;
  }
  size_t chunk = 0;
  // New lines go on filling the last held block when there is one.
  Block* b = tail_;
  bool held = b != nullptr;  // b is already on the held list
  if (!b) b = newBlock();
  uint32_t rem = 0;
  char* p = b->text() + b->used;
  int64_t space = static_cast<int64_t>(b->capacity) - b->used - 1;
  int64_t lineStart = pos;
  const Tuning& t = tuning();
  std::string detail;  // filled only for a fault

  // A fault (a bad line, a failed read) ends the fill part-way: the block
  // it was writing, not yet on the held list, goes back rather than being
  // lost with the exception.
  struct UnheldBlock {
    VCFCache* cache;
    Block*& b;
    bool& held;
    ~UnheldBlock() {
      if (!held) cache->releaseBlock(b);
    }
  } unheld{this, b, held};

  auto nextBlock = [&]() {
    if (!held) retireBlock(b);
    held = true;  // b is on the held list until the next block is there
    b = newBlock();
    held = false;
  };

  while (from < to) {
    if (space < 1) {
      nextBlock();
      p = b->text();
      space = static_cast<int64_t>(b->capacity) - 1;
    }
    // Chunks are changed only between lines. With part of a line already read (rem above 0), a
    // seek would tear it apart.
    if (rem == 0 && pos >= chunks_[chunk].end) {
      while (chunk < chunks_.size() && chunks_[chunk].end <= pos) ++chunk;
      if (chunk == chunks_.size()) break;
      if (pos < chunks_[chunk].begin) {
        pos = chunks_[chunk].begin;
        seekOrFail(pos);
        ++stats_.seeks;
      }
    }
    // A long line takes several reads, and its first byte's position is what the skip log, error
    // messages and the sequential chunk need.
    if (rem == 0) lineStart = pos;
    ssize_t n = handle_->read_until(p, static_cast<size_t>(space), '\n');
    if (n < 0) fail(ERRFMT("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorString()));
    if (n == 0 && rem == 0) break;
    if (n == 0 || (p[n - 1] != '\n' && n < space)) {
      // The data ends inside a line; a short read leaves room for its end.
      endUnendedLine();
      p[n++] = '\n';
    }
    if (p[n - 1] != '\n') {
      // The line does not fit in what is left of this block.
      if (b->used == 0) {
        uint32_t size = blockSize_ ? blockSize_ : t.blockSize;
        if (size >= t.maxRecordSize)
          fail(ERRFMT("Cannot handle vcf lines longer than %d in file %s\n",
                      static_cast<int>(rem + space), path_.c_str()));
        // The line does not fit even in an empty block, so this and later blocks double, up to the
        // record limit: 16384, 32768, 65536 and so on. A line that merely lacks room in a partly
        // used block moves to a new one of the same size.
        blockSize_ = static_cast<uint32_t>(std::min<uint64_t>(2ull * size, t.maxRecordSize));
      }
      Block* old = b;
      bool oldHeld = held;
      b = newBlock();
      held = false;
      // An Event needs its whole line in one piece, so the part already read moves along. The copy
      // must come before the old block is retired, since an empty old block is given up there.
      memcpy(b->text(), p - rem, rem + n);
      if (!oldHeld) retireBlock(old);
      rem += static_cast<uint32_t>(n);
      p = b->text() + rem;
      space = static_cast<int64_t>(b->capacity) - rem - 1;
      continue;
    }
    char* line = p - rem;
    uint32_t len = rem + static_cast<uint32_t>(n);
    line[len - 1] = 0;
    pos = tell(handle_.get());
    if (line[0] == '#') {
      // The line is not kept: the next one is written over it, and the space its earlier parts
      // took is added back.
      p = line;
      space += rem;
      rem = 0;
      continue;
    }
    ++stats_.records;
    Event ev;
    if (int rc = ev.parse(line); rc < 0) failLine(lineStart, vcfParseFault(rc), std::string());
    // Parsing has ended the line's first field with a null byte, so this compares CHROM alone.
    // Another contig's record here means that the index points to the wrong place.
    if (contig_->name != line) fail(ERRFMT("Corrupted index for %s\n", path_.c_str()));
    VcfLineFault fault = checkLine(ev, contigLength_, detail);
    const bool skip = skipsRecord(fault);
    if (skip) noteSkipped(ev, lineStart, fault);
    else if (fault != VcfLineFault::kNone) failLine(lineStart, fault, detail);
    // First record after a query. If it already starts past the window it is dropped and the next
    // fill queries again; otherwise the index chunks give way to one stretch up to the end of the
    // contig's data.
    if (!continuing_) {
      if (ev.start >= to) {
        ++stats_.dropped;
        p = line;
        space += rem;
        rem = 0;
        break;
      }
      chunks_.clear();
      chunks_.push_back(IndexChunk{lineStart, contig_->endOffset});
      chunk = 0;
      continuing_ = true;
    } else if (ev.start < lastStart_) {
      // Records read in sequence must not go back: an unsorted file would
      // otherwise give windows that silently miss records.
      fail(ERRFMT("Unsorted vcf file %s\n", path_.c_str()));
    }
    lastStart_ = ev.start;
    // Drives the loop's end: with `to` at 2000, a record starting at 2100 is still kept for a
    // later window, and then the loop stops.
    from = ev.start;
    // The record ends before the window or is a skipped site. It has still passed the checks and
    // the order test above, but its text is overwritten by the next line.
    if (ev.end <= windowStart_ || skip) {
      ++stats_.skipped;
      p = line;
      space += rem;
      rem = 0;
      continue;
    }
    // advance frees a block by maxEnd and removes nevents events with it, so both must follow each
    // record kept in the block.
    b->minStart = std::min(b->minStart, ev.start);
    b->maxEnd = std::max(b->maxEnd, ev.end);
    ++b->nevents;
    events_.push_back(ev);
    b->used += len;
    p = line + len;
    space = static_cast<int64_t>(b->capacity) - b->used - 1;
    rem = 0;
  }
  if (!held) retireBlock(b);
  held = true;
}

// ---------------------------------------------------------------- header

void VCFCache::readHeader(VCFHeader& header) {
  // The position is put back at the end because a sequential fill goes on from wherever the handle
  // stands.
  int64_t pos = tell(handle_.get());
  // A header without its fileformat or column line is still read as far as
  // it goes; only a read failure is an error.
  if (handle_->seek(0, SEEK_SET) < 0 || (!header.read(handle_.get()) && handle_->error()))
    fail(ERRFMT("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorString()));
  seekOrFail(pos);
}

// Builds the Event at the start of buf with its line behind it, so the result lives only as long
// as buf stays unchanged. Null when the file has no record or when the record limit is below the
// block size. The handle returns to its old place unless an error is thrown.
const VCFCache::Event* VCFCache::getFirstRecord(VCFHeader& header, std::vector<char>& buf) {
  const Tuning& t = tuning();
  int64_t saved = tell(handle_.get());
  auto restore = [&] { seekOrFail(saved); };
  seekOrFail(0);
  header.read(handle_.get());
  int64_t dataStart = tell(handle_.get());
  uint32_t size = t.blockSize;
  if (t.maxRecordSize < size) {
    restore();
    return nullptr;
  }
  for (;;) {
    buf.resize(size);
    int64_t lineStart = tell(handle_.get());
    char* text = buf.data() + sizeof(Event);
    size_t room = size - sizeof(Event) - 1;
    ssize_t n = handle_->read_until(text, room, '\n');
    if (n < 0) fail(ERRFMT("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorString()));
    if (n == 0) {
      restore();
      return nullptr;
    }
    if (text[n - 1] != '\n' && static_cast<size_t>(n) < room) {
      endUnendedLine();
      text[n++] = '\n';
    }
    if (text[n - 1] == '\n') {
      text[n - 1] = 0;
      if (text[0] == '#') {
        // A retry with a larger buffer starts after the comment lines already passed.
        dataStart = tell(handle_.get());
        continue;
      }
      Event* ev = new (buf.data()) Event();
      if (int rc = ev->parse(text); rc < 0) failLine(lineStart, vcfParseFault(rc), std::string());
      auto length = lengths_->find(std::string_view(ev->line));
      std::string detail;
      VcfLineFault fault =
          checkLine(*ev, length == lengths_->end() ? 0xFFFFFFFFu : length->second, detail);
      // A known site skipped in the windows is still a line to look at.
      if (fault != VcfLineFault::kNone && !skipsRecord(fault)) failLine(lineStart, fault, detail);
      restore();
      return ev;
    }
    if (size >= t.maxRecordSize)
      fail(ERRFMT("Cannot handle vcf lines longer than %d in file %s\n", static_cast<int>(room),
                  path_.c_str()));
    // The line was cut by the buffer's size, so it is read again from its start into one twice as
    // large.
    seekOrFail(dataStart);
    size = static_cast<uint32_t>(std::min<uint64_t>(2ull * size, t.maxRecordSize));
  }
}

const std::vector<Contig>* VCFCache::selectContigGroup(
    const std::map<std::string, std::vector<Contig>>& groups) {
  if (groups.empty()) return nullptr;
  if (groups.size() == 1) return &groups.begin()->second;
  const std::vector<Contig>* best = nullptr;
  size_t bestCount = 0;
  for (const auto& [assembly, list] : groups) {
    size_t n = 0;
    for (const Contig& c : list)
      for (const Contig& k : index_->contigs())
        if (strcmp(c.name, k.name) == 0) {
          ++n;
          break;
        }
    // With several assemblies in the header, the one naming the most contigs of the index wins; on
    // a tie the first in the map's order stays.
    if (!best || n > bestCount) {
      best = &list;
      bestCount = n;
    }
  }
  return best;
}

// Reports on stderr and returns false instead of throwing. A contig missing from the reference
// counts against the file only when strict, a different size always does, and a header without
// contigs passes.
bool VCFCache::checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& ref,
                                  const std::map<std::string, int>& refIndex, bool strict) {
  std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
  const std::vector<Contig>* group = selectContigGroup(groups);
  if (!group) return true;
  bool ok = true;
  bool matched = false;
  for (const Contig& c : *group) {
    auto it = refIndex.find(c.name);
    if (it == refIndex.end()) {
      if (strict) {
        fputs(ERRFMT("Contig %s from the vcf file %s is not present in the reference\n", c.name,
                     path_.c_str()),
              stderr);
        ok = false;
      }
      continue;
    }
    const Contig& r = ref[it->second];
    // Without a length in the header, the name alone makes the match.
    if (c.end == 0xFFFFFFFFu || (c.start == r.start && c.end == r.end)) {
      matched = true;
    } else {
      fputs(ERRFMT("Contig %s has a different size in the vcf file %s than in the reference\n",
                   c.name, path_.c_str()),
            stderr);
      ok = false;
    }
  }
  if (!group->empty() && !matched)
    fprintf(stderr, QM_FMT("Warning: Contigs in the vcf file %s do not match any contigs in the reference\n"),
            path_.c_str());
  return ok;
}

bool VCFCache::checkContigs(const std::vector<Contig>& ref,
                            const std::map<std::string, int>& refIndex, bool strict, bool recordsRequired) {
  VCFHeader header;
  readHeader(header);
  bool ok = checkHeaderContigs(header, ref, refIndex, strict);
  checkRecordContigs(refIndex, recordsRequired);
  return ok;
}

void VCFCache::checkRecordContigs(const std::map<std::string, int>& refIndex, bool required) {
  // The index lists the contigs that hold records; a run walks the
  // reference's contigs, so records on any other one would go unread.
  size_t missing = 0;
  std::string names;
  const auto& indexes = index_->indexes();
  for (const Contig& c : index_->contigs()) {
    auto it = indexes.find(c.name);
    if (refIndex.count(c.name) || it == indexes.end() || !it->second) continue;
    // Counts each such contig but names only three: with five, the message reads "a, b, c, ..."
    // and "5 in all".
    if (++missing <= 3) names += std::string(missing > 1 ? ", " : "") + c.name;
  }
  if (missing == 0) return;
  if (missing > 3) names += ", ...";
  if (required)
    fail(ERRFMT("The vcf file %s has records on contigs that are not in the reference: %s (%zu in all)\n",
                path_.c_str(), names.c_str(), missing));
  fprintf(stderr,
          QM_FMT("Warning: The vcf file %s has records on contigs that are not in the reference, which are not "
                 "read: %s (%zu in all)\n"),
          path_.c_str(), names.c_str(), missing);
}

const std::vector<Contig>& VCFCache::getContigs() {
  const std::vector<Contig>& list = index_->contigs();
  // A zero end on the first contig shows an index without lengths, which are then taken from the
  // header. Copies leave this alone because the index is shared with them, so call it on the
  // original before copies are at work.
  if (!isCopy_ && !list.empty() && list.front().end == 0) {
    VCFHeader header;
    readHeader(header);
    std::map<std::string, std::vector<Contig>> groups = header.getContigMap();
    const std::vector<Contig>* group = selectContigGroup(groups);
    if (group) {
      std::vector<Contig> copy = list;
      for (Contig& c : copy)
        for (const Contig& g : *group)
          if (strcmp(c.name, g.name) == 0) c.end = g.end;
      index_->setContigs(copy);
    }
  }
  return index_->contigs();
}

bool VCFCache::holdsRecords(const char* contig) const {
  auto it = index_->indexes().find(contig);
  return it != index_->indexes().end() && it->second;
}

bool checkVcfContigs(const FAHandle* reference, const char* path, bool strict) {
  // Without a reference there is nothing to compare, so the file is not even opened.
  if (!reference) return true;
  VCFCache vcf(path, GenomeIndex::Param());
  return checkVcfContigs(reference, vcf, strict);
}

bool checkVcfContigs(const FAHandle* reference, VCFCache& vcf, bool strict) {
  if (!reference) return true;
  std::vector<Contig> contigs;
  std::map<std::string, int> ids;
  reference->getContigs(contigs, ids);
  return vcf.checkContigs(contigs, ids, strict);
}
