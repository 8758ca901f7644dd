#include "index/tabix_index.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <typeinfo>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/iohandle_open.h"

namespace {
// First bin number of level l (0 coarsest .. 5 finest) and its shift.
constexpr uint32_t levelOffset(int l) { return ((1u << (3 * l)) - 1) / 7; }
constexpr int levelShift(int l) { return 29 - 3 * l; }
// Positions at and beyond 2^29 have no bin of their own in this scheme.
constexpr uint32_t kMaxPos = 1u << 29;

const char* handleError(IOHandle* h) { return h && h->error() ? h->errorString() : "file truncated"; }

struct Preset {
  const char* name;
  int32_t format, col_seq, col_beg, col_end, meta, skip;
};
const Preset kPresets[] = {
    {"sam", 1, 3, 4, 4, '@', 0},
    {"vcf", 2, 1, 2, 2, '#', 0},
    {"bed", 0x10000, 1, 2, 3, '#', 0},
    {"gff", 0, 1, 4, 5, '#', 0},
};
}  // namespace

uint32_t Tabix::binOf(uint32_t s, uint32_t e) {
  uint32_t last = e > s ? e - 1 : s;
  for (int l = kLevels; l >= 1; --l) {
    int sh = levelShift(l);
    if ((s >> sh) == (last >> sh)) return levelOffset(l) + (s >> sh);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Tabix::Index

Tabix::Index::~Index() { QM_INDEX_CHECK(refcnt == 0); }

void Tabix::Index::add(uint32_t s, uint32_t e, off_t offset) {
  QM_INDEX_CHECK(s >= pos);
  uint32_t last = e > s ? e - 1 : s;
  if (linear.empty()) firstWindow = static_cast<int32_t>(s >> kMinShift);
  int64_t d = static_cast<int64_t>(last >> kMinShift) - firstWindow;
  // Windows this record reaches first start no later than this record.
  if (static_cast<int64_t>(linear.size()) <= d) linear.resize(d + 1, endOffset);
  uint32_t b = binOf(s, e);
  if (b == currentBin && currentChunks_) {
    currentChunks_->back().end = offset;
  } else {
    currentChunks_ = &bins[b];
    currentChunks_->push_back(IndexChunk{endOffset, offset});
    currentBin = b;
  }
  ++count;
  ++records;
  endOffset = offset;
  pos = s;
}

bool Tabix::Index::query(Locus start, Locus end, std::vector<IndexChunk>& chunks) const {
  // Bin numbers of positions past the scheme's range would name bins of
  // other levels (or the pseudo-bin); such records all live in the top bins.
  if (start >= end) return false;
  end = std::min(end, kMaxPos);
  start = std::min(start, kMaxPos - 1);
  int64_t m = 0;
  if (!linear.empty()) {
    int64_t w = static_cast<int64_t>(start >> kMinShift) - firstWindow;
    w = std::clamp<int64_t>(w, 0, static_cast<int64_t>(linear.size()) - 1);
    m = linear[w];
  }
  std::vector<IndexChunk> found;
  for (int l = 0; l <= kLevels; ++l) {
    uint32_t o = levelOffset(l);
    int sh = levelShift(l);
    uint32_t hi = o + ((end - 1) >> sh);
    for (auto it = bins.lower_bound(o + (start >> sh)); it != bins.end() && it->first <= hi; ++it)
      for (const IndexChunk& c : it->second)
        if (c.end > m) found.push_back(c);
  }
  if (found.empty()) return false;
  GenomeIndex::mergeChunks(found, 0);
  chunks.insert(chunks.end(), found.begin(), found.end());
  return true;
}

void Tabix::Index::add(const ContigIndex& other, const BlockMap& map) {
  const Index& ci = dynamic_cast<const Index&>(other);
  if (ci.count <= 0) return;
  OffsetTranslator tr = translator(ci, map);
  count += ci.count;
  records += ci.records;
  unplaced += ci.unplaced;
  for (const IndexChunk& c : ci.uncounted) uncounted.push_back(IndexChunk{tr(c.begin), tr(c.end)});
  appendLinearOffsets(linear, firstWindow, ci.linear, ci.firstWindow,
                      ci.firstWindow + static_cast<int64_t>(ci.linear.size()), tr);
  endOffset = tr(ci.endOffset);
  for (const auto& kv : ci.bins) {
    // An index written by htslib keeps record counts, not file offsets, in a
    // pseudo-bin past the last real one; it has no place in a merged index.
    if (kv.second.empty() || kv.first > kMaxBin) continue;
    std::vector<IndexChunk>& dst = bins[kv.first];
    for (const IndexChunk& c : kv.second) dst.push_back(IndexChunk{tr(c.begin), tr(c.end)});
  }
  if (!bins.empty()) {
    currentBin = bins.rbegin()->first;
    currentChunks_ = &bins.rbegin()->second;
  }
}

void Tabix::Index::trimFront(int n, int64_t offset) {
  dropFront(n, offset);
  if (uncounted.empty() || uncounted.front().begin >= offset) {
    records = std::max<int64_t>(records - n, 0);
  } else if (n > 0 && (uncounted.front().begin > startOffset || uncounted.front().end < offset)) {
    // Some of the n records were counted and some not: which, only the data
    // tells, so all that is left is counted anew.
    records = 0;
    uncounted.assign(1, IndexChunk{offset, endOffset});
  }
  // Otherwise the n records lay in the uncounted stretch, which now begins
  // at `offset`.
  auto gone = std::find_if(uncounted.begin(), uncounted.end(), [offset](const IndexChunk& c) { return c.end > offset; });
  uncounted.erase(uncounted.begin(), gone);
  if (!uncounted.empty()) uncounted.front().begin = std::max(uncounted.front().begin, offset);
  for (int64_t& v : linear) {
    if (v >= offset) break;
    v = offset;
  }
  for (auto& kv : bins) {
    std::vector<IndexChunk>& ch = kv.second;
    auto keep = std::find_if(ch.begin(), ch.end(), [offset](const IndexChunk& c) { return c.end > offset; });
    ch.erase(ch.begin(), keep);
    if (!ch.empty() && ch.front().begin <= offset) ch.front().begin = offset;
  }
  startOffset = offset;
}

void Tabix::Index::trimBack(int64_t offset) {
  for (int64_t& v : linear) v = std::min(v, offset);
  for (auto& kv : bins) {
    std::vector<IndexChunk>& ch = kv.second;
    ch.erase(std::remove_if(ch.begin(), ch.end(), [offset](const IndexChunk& c) { return c.begin >= offset; }),
             ch.end());
    for (IndexChunk& c : ch) c.end = std::min(c.end, offset);
  }
  // What goes holds no record, so the counts stay.
  uncounted.erase(std::remove_if(uncounted.begin(), uncounted.end(),
                                 [offset](const IndexChunk& c) { return c.begin >= offset; }),
                  uncounted.end());
  for (IndexChunk& c : uncounted) c.end = std::min(c.end, offset);
  endOffset = offset;
}

int64_t Tabix::Index::lastWindowOffset() const {
  return linear.empty() ? startOffset : std::max(startOffset, linear.back());
}

void Tabix::Index::compressBins(int64_t span, bool bgzf) {
  int shift = bgzf ? 16 : 0;
  bool removed = false;
  for (int l = kLevels; l >= 1; --l) {
    uint32_t o = levelOffset(l);
    for (auto it = bins.lower_bound(o); it != bins.end() && it->first <= 8 * o;) {
      std::vector<IndexChunk>& ch = it->second;
      if (!ch.empty()) {
        if ((ch.back().end >> shift) - (ch.front().begin >> shift) >= span) {
          ++it;
          continue;
        }
        std::vector<IndexChunk>& parent = bins[(it->first - 1) / 8];
        parent.insert(parent.end(), ch.begin(), ch.end());
        GenomeIndex::mergeChunks(parent, shift);
      }
      it = bins.erase(it);
      removed = true;
    }
  }
  if (removed)
    for (auto& kv : bins) kv.second.shrink_to_fit();
  currentBin = -1;
  currentChunks_ = nullptr;
}

void Tabix::Index::unload() {
  std::map<uint32_t, std::vector<IndexChunk>>().swap(bins);
  std::vector<int64_t>().swap(linear);
  firstWindow = -1;
  currentBin = -1;
  currentChunks_ = nullptr;
}

bool Tabix::readContigIndex(IndexDecoder& in, Index& ci) {
  int32_t nBin;
  if (!in.i32(nBin) || nBin < 0) return false;
  std::vector<IndexChunk> counts;
  for (int32_t i = 0; i < nBin; ++i) {
    uint32_t bin;
    int32_t nChunk;
    if (!in.u32(bin) || !in.i32(nChunk) || nChunk < 0) return false;
    // The counts are no bin of data: query, bin folding and the merge never
    // see them, and save writes them anew from what the index counts.
    std::vector<IndexChunk>& ch = bin == kCountsBin ? counts : ci.bins[bin];
    ch.resize(nChunk);
    for (IndexChunk& c : ch)
      if (!in.i64(c.begin) || !in.i64(c.end)) return false;
    if (bin <= kMaxBin && nChunk > 0) {
      ci.startOffset = std::min(ci.startOffset, ch.front().begin);
      ci.endOffset = std::max(ci.endOffset, ch.back().end);
      ci.count += nChunk;
    }
  }
  int32_t nIntv;
  if (!in.i32(nIntv) || nIntv < 0) return false;
  ci.linear.resize(nIntv);
  for (int64_t& v : ci.linear)
    if (!in.i64(v)) return false;
  // Counts of another layout, or negative ones, count nothing: the data is
  // then counted where the index is saved again.
  const bool counted = counts.size() == 2 && counts[1].begin >= 0 && counts[1].end >= 0;
  ci.records = counted ? counts[1].begin : 0;
  ci.unplaced = counted ? counts[1].end : 0;
  ci.uncounted.clear();
  if (!counted && ci.count > 0) ci.uncounted.push_back(IndexChunk{ci.startOffset, ci.endOffset});
  return true;
}

// ---------------------------------------------------------------------------
// Tabix

Tabix::Tabix(const Param& param) : GenomeIndex(param), minBinSpan_(param.partial ? 0 : kMinBinSpan) {}

Tabix::~Tabix() {
  if (tbiHandle_) {
    (void)tbiHandle_->close();  // a reader has nothing left to lose on close
    delete tbiHandle_;
  }
}

std::unique_ptr<GenomeIndex> Tabix::newInstance() const {
  auto t = std::make_unique<Tabix>(Param());
  t->setContigs(contigs_);
  t->header_ = header_;
  t->minBinSpan_ = minBinSpan_;
  return t;
}

GenomeIndex::ContigIndex* Tabix::newContigIndex(const char* name) const { return new Index(name); }

bool Tabix::decode(IndexDecoder& in, const char* tbiPath, bool lazy) {
  int32_t magic;
  if (!in.i32(magic) || static_cast<uint32_t>(magic) != kMagic) {
    if (in.handle() && in.handle()->error())
      fprintf(stderr, QM_FMT("Failed to load header from tabix file %s: %s\n"), tbiPath, in.failure());
    else
      fprintf(stderr, QM_FMT("File %s is not a tabix file\n"), tbiPath);
    return false;
  }
  Header h;
  h.magic = magic;
  if (!in.i32(h.n_ref) || !in.i32(h.format) || !in.i32(h.col_seq) || !in.i32(h.col_beg) ||
      !in.i32(h.col_end) || !in.i32(h.meta) || !in.i32(h.skip) || !in.i32(h.l_nm)) {
    fprintf(stderr, QM_FMT("Failed to load header from tabix file %s: %s\n"), tbiPath, in.failure());
    return false;
  }
  header_ = h;

  // Names up to n_ref of them or l_nm bytes, whichever comes first; both must
  // then be met exactly.
  std::vector<Index*> order;
  int64_t bytes = 0;
  bool ok = h.n_ref >= 0 && h.l_nm >= 0;
  while (ok && static_cast<int32_t>(order.size()) < h.n_ref && bytes < h.l_nm) {
    std::string name;
    ok = in.str(name);
    if (!ok) break;
    bytes += static_cast<int64_t>(name.size()) + 1;
    Index* ci = new Index(name.c_str());
    ci->startOffset = INT64_MAX;
    ci->endOffset = 0;
    // A name that occurs twice makes the file as unusable as a short one.
    ok = enterLoaded(ci);
    if (!ok) delete ci;
    else order.push_back(ci);
  }
  if (!ok || static_cast<int32_t>(order.size()) != h.n_ref || bytes != h.l_nm) {
    fprintf(stderr, QM_FMT("Failed to load indices from tabix file %s: %s\n"), tbiPath, in.failure());
    return false;
  }
  for (Index* ci : order) {
    if (IOHandle* t = in.handle()) ci->tbiOffset = t->seek(0, SEEK_CUR);
    if (!readContigIndex(in, *ci)) {
      fprintf(stderr, QM_FMT("Failed to load indices from tabix file %s: %s\n"), tbiPath, in.failure());
      return false;
    }
  }
  count_ = 0;
  for (Index* ci : order) count_ += ci->count;
  uint64_t noCoor;
  if (in.u64(noCoor)) {
    n_no_coor_ = noCoor;
  } else if (in.handle() && in.handle()->error()) {
    fprintf(stderr, QM_FMT("Failed to load trailer from tabix file %s: %s\n"), tbiPath, in.failure());
    return false;
  }
  if (lazy)
    for (Index* ci : order) ci->unload();
  return true;
}

void Tabix::warnIfOlder(const char* path, const std::string& tbiPath, int64_t tbiTime) {
  int64_t size, dataTime;
  if (tbiTime < 0 || !statDataFile(path, size, dataTime) || dataTime < 0 || tbiTime >= dataTime) return;
  // Said once per index, however many readers a run opens on the file. The
  // text is the one bcftools and tabix print, which users search for.
  static std::mutex warnedMutex;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(warnedMutex);
  if (warned.insert(tbiPath).second)
    fprintf(stderr, "[W::hts_idx_load3] The index file is older than the data file: %s\n", tbiPath.c_str());
}

bool Tabix::load(const char* path) {
  std::string tbiPath = indexPath(path);
  IOHandle* raw = open_iohandle(tbiPath.c_str(), "r");
  if (!raw) {
    fprintf(stderr, QM_FMT("Failed to open tabix file %s: %s\n"), tbiPath.c_str(), strerror(errno));
    return false;
  }
  warnIfOlder(path, tbiPath, raw->mtime());
  bool lazy = param_.lazyLoad && raw->size() > kLazyThreshold;
  std::unique_ptr<IOHandle> h(new BGZFHandle(raw, -1));
  // The reloads need a handle of their own; without one everything stays loaded.
  std::unique_ptr<IOHandle> reload;
  if (lazy) {
    reload.reset(h->open(tbiPath.c_str(), "r"));
    if (!reload || reload->error()) {
      reload.reset();
      lazy = false;
    }
  }
  IndexDecoder in(h.get());
  bool ok = decode(in, tbiPath.c_str(), lazy);
  (void)h->close();  // decode has judged every byte it needs
  if (ok && lazy) {
    tbiPath_ = tbiPath;
    tbiHandle_ = reload.release();
    param_.lazyLoad = true;
  } else {
    param_.lazyLoad = false;
    if (reload) (void)reload->close();  // never read from
  }
  return ok;
}

bool Tabix::setHeader(const char* dataPath) {
  std::string base(dataPath);
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  bool bgzf = false;
  std::string preset = param_.preset;
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) {
    if (preset.empty()) preset = "vcf";
  } else if (base.compare(dot + 1, std::string::npos, "gz") == 0) {
    bgzf = true;
    base.erase(dot);
    dot = base.rfind('.');
    if (preset.empty()) preset = dot == std::string::npos ? "vcf" : base.substr(dot + 1);
  } else if (preset.empty()) {
    preset = base.substr(dot + 1);
  }

  header_ = Header();
  header_.magic = static_cast<int32_t>(kMagic);
  for (const Preset& p : kPresets) {
    if (strcasecmp(p.name, preset.c_str()) == 0) {
      header_.format = p.format;
      header_.col_seq = p.col_seq;
      header_.col_beg = p.col_beg;
      header_.col_end = p.col_end;
      header_.meta = p.meta;
      header_.skip = p.skip;
    }
  }
  return bgzf;
}

namespace {

// The lines of [begin, end) on `data` that do not start with `meta`, as
// tabix counts records; -1 when the data cannot be read there.
int64_t countRecords(IOHandle* data, int64_t begin, int64_t end, char meta) {
  if (data->seek(begin, SEEK_SET) < 0) return -1;
  std::vector<char> buf(65536);
  int64_t n = 0;
  bool lineStart = true;
  for (;;) {
    const int64_t at = data->seek(0, SEEK_CUR);
    if (at < 0) return -1;
    if (at >= end) return n;
    const ssize_t r = data->read_until(buf.data(), buf.size(), '\n');
    if (r <= 0) return -1;
    if (lineStart && buf[0] != meta && buf[0] != '\n') ++n;
    lineStart = buf[r - 1] == '\n';
  }
}

// Where the BGZF block at `address` ends and the bytes it holds; false when
// no block can be read there.
bool blockExtent(IOHandle* raw, int64_t address, int64_t& next, int64_t& length) {
  uint8_t head[BGZFHandle::kHeaderSize];
  IndexDecoder in(raw);
  if (raw->seek(address, SEEK_SET) < 0 || !in.raw(head, sizeof head) || head[0] != 31 || head[1] != 139 ||
      head[12] != 'B' || head[13] != 'C')
    return false;
  const int64_t total = (head[16] | head[17] << 8) + 1;
  uint32_t isize;
  if (total < BGZFHandle::kHeaderSize + BGZFHandle::kFooterSize || raw->seek(address + total - 4, SEEK_SET) < 0 ||
      !in.u32(isize))
    return false;
  next = address + total;
  length = isize;
  return true;
}

}  // namespace

void Tabix::placeDataSpans(const char* dataPath) {
  std::unique_ptr<IOHandle> raw;
  bool unreadable = false;
  int64_t address = -1, next = 0, length = 0;
  // A writer knows a record's end before it knows whether its block ends
  // there; tabix, reading, places the end of a block at the start of the
  // next.
  auto place = [&](int64_t& voff) {
    const int64_t in = voff & 0xffff;
    if (in == 0 || unreadable) return;
    if ((voff >> 16) != address) {
      if (!raw) {
        raw.reset(open_iohandle(dataPath, "r"));
        // Two small reads a block: a larger buffer would only read ahead.
        if (raw) (void)raw->setBufferSize(BGZFHandle::kHeaderSize);
      }
      if (!raw || !blockExtent(raw.get(), voff >> 16, next, length)) {
        // The offsets stay valid as they are.
        unreadable = true;
        return;
      }
      address = voff >> 16;
    }
    if (in == length) voff = next << 16;
  };
  for (const auto& kv : indexes_) {
    auto* ci = static_cast<Index*>(kv.second);
    if (!ci || ci->count <= 0) continue;
    place(ci->startOffset);
    place(ci->endOffset);
  }
  if (raw) (void)raw->close();  // only read
}

bool Tabix::countUncounted(const char* dataPath, const std::string& tbiPath) {
  std::unique_ptr<IOHandle> data;
  for (const Contig& c : contigs_) {
    auto* ci = static_cast<Index*>(indexes_.at(c.name));
    if (!ci || ci->uncounted.empty()) continue;
    if (!data) data.reset(open_iohandle_gz(dataPath, "r"));
    for (const IndexChunk& s : ci->uncounted) {
      const int64_t n = data ? countRecords(data.get(), s.begin, s.end, static_cast<char>(header_.meta)) : -1;
      if (n < 0) {
        fprintf(stderr, QM_FMT("Failed to count the records of %s for tabix file %s: %s\n"), dataPath,
                tbiPath.c_str(), data ? handleError(data.get()) : strerror(errno));
        if (data) (void)data->close();  // only read
        return false;
      }
      ci->records += n;
    }
    ci->uncounted.clear();
  }
  if (data) (void)data->close();  // only read
  return true;
}

void Tabix::encode(IndexEncoder& out, const char* dataPath) {
  const bool bgzf = setHeader(dataPath);
  std::vector<Index*> written;
  for (const Contig& c : contigs_) {
    if (ContigIndex* ci = indexes_.at(c.name)) {
      written.push_back(static_cast<Index*>(ci));
      header_.l_nm += static_cast<int32_t>(strlen(c.name)) + 1;
    }
  }
  header_.n_ref = static_cast<int32_t>(written.size());
  if (minBinSpan_ != 0)
    for (Index* ci : written)
      if (ci->bins.size() > 1) ci->compressBins(minBinSpan_, bgzf);

  for (int32_t v : {header_.magic, header_.n_ref, header_.format, header_.col_seq, header_.col_beg,
                    header_.col_end, header_.meta, header_.skip, header_.l_nm})
    out.i32(v);
  for (Index* ci : written) out.str(ci->name);
  auto putBin = [&out](uint32_t bin, const std::vector<IndexChunk>& chunks) {
    out.u32(bin);
    out.i32(static_cast<int32_t>(chunks.size()));
    for (const IndexChunk& c : chunks) {
      out.i64(c.begin);
      out.i64(c.end);
    }
  };
  for (Index* ci : written) {
    // Every contig with records has its counts, in bin order among the
    // bins; none that a caller put in the counts' place is written.
    const bool counts = ci->count > 0;
    const std::vector<IndexChunk> countChunks = {
        {ci->startOffset, ci->endOffset}, {ci->records, ci->unplaced}};
    const auto after = ci->bins.upper_bound(kCountsBin);
    const size_t held = ci->bins.size() - ci->bins.count(kCountsBin);
    out.i32(static_cast<int32_t>(held + (counts ? 1 : 0)));
    for (auto it = ci->bins.begin(); it != after; ++it)
      if (it->first != kCountsBin) putBin(it->first, it->second);
    if (counts) putBin(kCountsBin, countChunks);
    for (auto it = after; it != ci->bins.end(); ++it) putBin(it->first, it->second);
    // Windows before the first indexed one repeat its offset.
    int32_t nIntv = ci->linear.empty() ? 0 : ci->firstWindow + static_cast<int32_t>(ci->linear.size());
    out.i32(nIntv);
    for (int32_t j = 0; j < nIntv; ++j) out.i64(ci->linear[std::max(0, j - ci->firstWindow)]);
  }
  out.i64(static_cast<int64_t>(n_no_coor_));
}

bool Tabix::save(const char* path) {
  std::string tbiPath = indexPath(path);
  // Counted before the index file is made: one that fails leaves none.
  if (setHeader(path)) placeDataSpans(path);
  if (!countUncounted(path, tbiPath)) {
    unlink(tbiPath.c_str());
    return false;
  }
  IOHandle* raw = open_iohandle(tbiPath.c_str(), "w");
  if (!raw) {
    fprintf(stderr, QM_FMT("Failed to create tabix file %s: %s\n"), tbiPath.c_str(), strerror(errno));
    return false;
  }
  std::unique_ptr<IOHandle> h(new BGZFHandle(raw, -1));
  IndexEncoder out;
  encode(out, path);
  // The header is the first 36 bytes; the rest is names, records and trailer.
  const std::string& bytes = out.bytes();
  const size_t headerBytes = 36;
  size_t trailer = bytes.size() - 8;
  auto put = [&h](const char* p, size_t n) { return h->write(p, n) == static_cast<ssize_t>(n); };
  const char* failure = nullptr;
  if (!put(bytes.data(), headerBytes))
    failure = QM_FMT("Failed to save header to tabix file %s: %s\n");
  else if (!put(bytes.data() + headerBytes, trailer - headerBytes))
    failure = QM_FMT("Failed to save indices to tabix file %s: %s\n");
  else if (!put(bytes.data() + trailer, 8))
    failure = QM_FMT("Failed to save trailer to tabix file %s: %s\n");
  if (failure) {
    fprintf(stderr, failure, tbiPath.c_str(), handleError(h.get()));
    (void)h->close();  // already failed; the file is removed next
    unlink(tbiPath.c_str());
    return false;
  }
  if (h->close() != 0) {
    fprintf(stderr, QM_FMT("Failed to write to file %s: %s\n"), tbiPath.c_str(), handleError(h.get()));
    unlink(tbiPath.c_str());
    return false;
  }
  return true;
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const char* name) {
  auto it = indexes_.find(name);
  if (it == indexes_.end() || !it->second) return nullptr;
  if (!param_.lazyLoad) return it->second;
  Index* ci = static_cast<Index*>(it->second);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ci->refcnt++ == 0) {
    if (ci->firstWindow < 0) {
      ci->count = 0;
      ci->firstWindow = 0;
      IndexDecoder in(tbiHandle_);
      if (tbiHandle_->seek(ci->tbiOffset, SEEK_SET) < 0 || !readContigIndex(in, *ci)) {
        ci->unload();
        ci->refcnt = 0;
        throw RuntimeError(ERRFMT("Failed to reload index for %s from file %s, %s\n", name,
                                  tbiPath_.c_str(), handleError(tbiHandle_)));
      }
    }
    if (param_.coarse && ci->bins.size() > 1) ci->compressBins(kCoarseBinSpan, true);
  }
  return ci;
}

void Tabix::releaseContigIndex(ContigIndex* ci) {
  if (!param_.lazyLoad || !ci) return;
  Index* ti = static_cast<Index*>(ci);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ti->refcnt-- <= 1) {
    ti->refcnt = 0;
    ti->unload();
  }
}
