/*
 * Builds, queries, loads and saves the linear index file, whose contigs are held either as
 * fixed-width bins of file offsets or as interval trees, depending on the type in the header. For
 * binned contigs, add notes the offset where a bin's data begins, and finish appends the end of
 * the data, which query, optimize and write count on. load decodes the header, compares the
 * recorded size with the data file and then reads the contig records. save first refreshes the
 * header and may widen bins, then encodes header and contigs in memory and writes them, removing
 * the file when a write or the close fails.
 */
#include "index/linear_index.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <typeinfo>

#include "base/errfmt.h"
#include "index/interval_tree_index.h"

#include "io/iohandle_open.h"

namespace {
// Widths in genome positions. optimize leaves an index of the coarse width alone, including one
// that reached it by widening (8000 * 16 = 128000).
constexpr int32_t kCoarseBinWidth = 128000;
constexpr int32_t kBinWidth = 8000;
// In headers below version 3 this bit says that a sequence dictionary follows the flags.
constexpr int32_t kDictFlag = 0x8000;
const char kDictPrefix[] = "DICT:";
// sizeof counts the terminating NUL, hence the 1 taken off: the prefix is 5 characters long.
constexpr size_t kDictPrefixLen = sizeof(kDictPrefix) - 1;

// A key shorter than the prefix compares unequal, so no length test is needed.
bool isDictKey(const std::string& key) { return key.compare(0, kDictPrefixLen, kDictPrefix) == 0; }
}  // namespace

// ---------------------------------------------------------------------------
// LinearChrIndex

void LinearChrIndex::add(uint32_t s, uint32_t e, off_t offset) {
  // Bins are only ever added at the end. A start before firstBin would also wrap the unsigned
  // subtraction below.
  QM_INDEX_CHECK(s >= pos);
  longestFeature = std::max(longestFeature, static_cast<int32_t>(e - s));
  uint32_t q = s / static_cast<uint32_t>(binWidth);
  size_t want;
  if (positions.empty()) {
    // Bins before the contig's first record are not stored; positions[0] belongs to firstBin.
    firstBin = static_cast<int32_t>(q);
    want = 1;
  } else {
    // With width 8000, a first record at 20000 sets firstBin to 2. A next record at 45000 falls in
    // bin 5 and wants 4 entries, so bins 3, 4 and 5 all receive the offset where that record
    // begins.
    want = q - static_cast<uint32_t>(firstBin) + 1;
  }
  // Bins up to this record's start begin where this record begins.
  if (positions.size() < want) positions.resize(want, endOffset);
  ++count;
  // Must follow the resize, which needs the previous record's end as this record's start.
  endOffset = offset;
  pos = s;
}

// Adds the closing entry, so n bins have n + 1 positions. It has to run once, after the last
// record: a second call would look like one more bin.
void LinearChrIndex::finish() { positions.push_back(endOffset); }

// The window's end is not used: the chunk runs to the end of the contig's data and so may also
// hold records past the window.
bool LinearChrIndex::query(Locus start, Locus, std::vector<IndexChunk>& chunks) const {
  // A record starting up to longestFeature before the window may reach it.
  int64_t from = start > static_cast<uint32_t>(longestFeature) ? int64_t(start) - longestFeature : 0;
  // With width 8000 and longestFeature 1500, a window starting at 20000 gives from = 18500, which
  // is bin 2. The result is negative when the window lies before firstBin; reading then starts at
  // the first record.
  int64_t b = from / binWidth - firstBin;
  if (b >= static_cast<int64_t>(positions.size())) return false;
  if (b < 0) b = 0;
  chunks.push_back(IndexChunk{positions[b], positions.back()});
  return true;
}

void LinearChrIndex::add(const ContigIndex& other, const BlockMap& map) {
  const LinearChrIndex& ci = dynamic_cast<const LinearChrIndex&>(other);
  // An empty index takes over the piece's width. Otherwise the widths must agree, since a position
  // is found by its bin number; canAppend tests the same condition beforehand.
  if (count == 0) binWidth = ci.binWidth;
  QM_INDEX_CHECK(binWidth == ci.binWidth);
  // Needs endOffset as it was before the append, so it is made first.
  OffsetTranslator tr = translator(ci, map);
  count += ci.count;
  longestFeature = std::max(longestFeature, ci.longestFeature);
  // The piece's closing entry is left out, as finish appends one for the joined data. If this
  // index covers bins 2 to 4 and the piece has firstBin 4 and 4 positions, the end is 4 + 4 - 1 =
  // 7: bins 5 and 6 are added, and bin 4 keeps its own, earlier offset.
  appendLinearOffsets(positions, firstBin, ci.positions, ci.firstBin,
                      ci.firstBin + static_cast<int64_t>(ci.positions.size()) - 1, tr);
  endOffset = tr(ci.endOffset);
}

bool LinearChrIndex::canAppend(const ContigIndex& other) const {
  const auto* ci = dynamic_cast<const LinearChrIndex*>(&other);
  return ci && (count == 0 || ci->binWidth == binWidth);
}

void LinearChrIndex::trimFront(int n, int64_t offset) {
  dropFront(n, offset);
  // Entries are raised, not removed, so that they keep their bin numbers: with offset 500, 100,
  // 300, 700 become 500, 500, 700. Positions never decrease, so the first one at or past the
  // offset ends the loop.
  for (int64_t& p : positions) {
    if (p >= offset) break;
    p = offset;
  }
  startOffset = offset;
}

void LinearChrIndex::trimBack(int64_t offset) {
  // The closing entry is lowered as well, so query's chunks end at the new end of the data.
  for (int64_t& p : positions) p = std::min(p, offset);
  endOffset = offset;
}

int64_t LinearChrIndex::lastWindowOffset() const {
  // The last entry is the end of the data; the one before it the first
  // record of the last bin.
  return positions.size() < 2 ? startOffset : std::max(startOffset, positions[positions.size() - 2]);
}

// Widens the bins by a whole factor h, chosen so that the largest bin, at the average record size,
// would hold about `threshold` records. 1000000 bytes in 10000 records with a largest bin of 2000
// bytes and threshold 100 give 5, so width 8000 becomes 40000. Threshold 0 gives factor 0 and
// changes nothing.
void LinearChrIndex::optimize(double threshold) {
  if (positions.size() < 2 || binWidth == kCoarseBinWidth) return;
  size_t n = positions.size();
  int64_t total = positions.back() - positions.front();
  uint64_t maxGap = 0;
  for (size_t i = 1; i < n; ++i)
    maxGap = std::max(maxGap, static_cast<uint64_t>(positions[i] - positions[i - 1]));
  uint64_t divisor = maxGap * static_cast<uint64_t>(static_cast<int64_t>(count));
  // No records, or no bin with any bytes: there is no size to scale by.
  if (divisor == 0) return;
  double scale = static_cast<double>(total) * threshold / static_cast<double>(divisor);
  // Bins wider than 32 bits of positions mean nothing; keep binWidth in range.
  double limit = static_cast<double>(INT32_MAX / binWidth);
  int32_t h = static_cast<int32_t>(std::floor(std::min(scale, limit)));
  if (h <= 1) return;
  // Rounds up the bins counted from position 0. With 10 bins, firstBin 2 and h = 5, m = (10 + 2 +
  // 4) / 5 = 3, and the new bins take positions[0], positions[3] and positions[8], followed by the
  // closing entry.
  int64_t m = (static_cast<int64_t>(n) - 1 + firstBin + h - 1) / h;
  std::vector<int64_t> merged(m + 1);
  for (int64_t k = 0; k < m; ++k) merged[k] = positions[std::max<int64_t>(0, k * h - firstBin)];
  merged[m] = positions.back();
  positions.swap(merged);
  binWidth *= h;
  // The merged list starts at bin 0, its leading bins now stored explicitly.
  firstBin = 0;
}

void LinearChrIndex::write(IndexEncoder& out) const {
  out.str(name);
  out.i32(binWidth);
  // The file has no field for firstBin, so the leading bins are written out with the first offset.
  // firstBin 2 with 4 positions gives nBins 5 and 2 + 4 = 6 offsets, the last being the closing
  // entry.
  int32_t nBins = firstBin + static_cast<int32_t>(positions.size()) - 1;
  out.i32(nBins);
  out.i32(longestFeature);
  out.i32(0);
  out.i32(count);
  for (int32_t i = 0; i < firstBin; ++i) out.i64(positions.front());
  for (int64_t p : positions) out.i64(p);
}

bool LinearChrIndex::read(IndexDecoder& in) {
  int32_t nBins, reserved;
  if (!in.str(name) || !in.i32(binWidth) || !in.i32(nBins) || !in.i32(longestFeature) ||
      !in.i32(reserved) || !in.i32(count))
    return false;
  // A bin width of 0 or a negative bin count cannot come from a sound file.
  if (binWidth <= 0 || nBins < 0) return false;
  // One more than the bins, for the closing entry that finish added before the index was written.
  positions.resize(static_cast<size_t>(nBins) + 1);
  for (int64_t& p : positions)
    if (!in.i64(p)) return false;
  firstBin = 0;
  startOffset = positions.front();
  endOffset = positions.back();
  return true;
}

// ---------------------------------------------------------------------------
// LinearIndex

int32_t LinearIndex::defaultType() {
  // The environment is read once, at the first call; later changes have no effect. Unset, empty,
  // unknown or partly numeric values such as "2x" fall back to the linear type.
  static const int32_t type = [] {
    const char* v = getenv("VCF_INDEX_TYPE");
    if (!v || !*v) return kLinearType;
    char* end;
    long t = strtol(v, &end, 10);
    if (*end != '\0' || (t != kLinearType && t != kIntervalTreeType)) return kLinearType;
    return static_cast<int32_t>(t);
  }();
  return type;
}

// A partial index gets threshold 0, so saving it keeps its bin width and other pieces of that
// width can still be appended to it.
LinearIndex::LinearIndex(const Param& param)
    : GenomeIndex(param),
      binWidth_(param.coarse ? kCoarseBinWidth : kBinWidth),
      optimizeThreshold_(param.partial ? 0 : 100) {
  header_.type = defaultType();
}

std::unique_ptr<GenomeIndex> LinearIndex::newInstance() const {
  auto li = std::make_unique<LinearIndex>(Param());
  // Copies the contig list only; the new index has no contig indexes yet, and its names point at
  // its own map keys.
  li->setContigs(contigs_);
  li->header_ = header_;
  li->optimizeThreshold_ = optimizeThreshold_;
  li->binWidth_ = binWidth_;
  if (header_.type == kLinearType) {
    // Loaded contigs may have another width than binWidth_, and new ones must match them to be
    // appended. The cast of a null entry gives null, so contigs without an index are passed over.
    for (const auto& kv : indexes_) {
      if (auto* lci = dynamic_cast<const LinearChrIndex*>(kv.second)) {
        li->binWidth_ = lci->binWidth;
        break;
      }
    }
  }
  return li;
}

GenomeIndex::ContigIndex* LinearIndex::newContigIndex(const char* name) const {
  if (header_.type == kIntervalTreeType) return new IntervalTreeChrIndex(name);
  return new LinearChrIndex(name, binWidth_);
}

bool LinearIndex::decodeHeader(IndexDecoder& in, const char* idxPath) {
  uint32_t magic;
  int32_t type;
  if (!in.u32(magic) || magic != kMagic || !in.i32(type) ||
      (type != kLinearType && type != kIntervalTreeType)) {
    fprintf(stderr, QM_FMT("File %s is not an index file\n"), idxPath);
    return false;
  }
  header_.magic = magic;
  header_.type = type;
  header_.properties.clear();
  // The chain stops at the first short read, and its order is the file's field order, which
  // encodeHeader has to match.
  bool ok = in.i32(header_.version) && in.str(header_.indexedFile) &&
            in.i64(header_.indexedFileSize) && in.i64(header_.indexedFileTS) &&
            in.str(header_.indexedFileMD5) && in.i32(header_.flags);
  if (ok && header_.version < 3 && (header_.flags & kDictFlag)) {
    // Old files carry a sequence dictionary of (name, length) instead of
    // properties; it becomes the "DICT:" properties of version 3.
    int32_t n = 0;
    ok = in.i32(n) && n >= 0;
    for (int32_t i = 0; ok && i < n; ++i) {
      std::string name;
      int32_t length;
      ok = in.str(name) && in.i32(length);
      if (ok) header_.properties.emplace_back(kDictPrefix + name, std::to_string(length));
    }
    // encodeHeader writes the version as it stands and always a property list, so the converted
    // header must say version 3 and no longer announce a dictionary.
    header_.flags &= ~kDictFlag;
    header_.version = 3;
  } else if (ok && header_.version >= 3) {
    int32_t n = 0;
    ok = in.i32(n) && n >= 0;
    for (int32_t i = 0; ok && i < n; ++i) {
      std::string key, value;
      ok = in.str(key) && in.str(value);
      if (ok) header_.properties.emplace_back(std::move(key), std::move(value));
    }
  }
  if (!ok) {
    const char* why = in.failure();
    fprintf(stderr, QM_FMT("Failed to load header from index file %s: %s\n"), idxPath, why);
    return false;
  }
  return true;
}

bool LinearIndex::decode(IndexDecoder& in, const char* idxPath, const char* dataPath) {
  if (!decodeHeader(in, idxPath)) return false;
  int64_t size, mtime;
  // Without a data path, or when the data file cannot be opened, the index is accepted without
  // this comparison.
  if (dataPath && statDataFile(dataPath, size, mtime)) {
    if (size >= 0 && header_.indexedFileSize != kUnknown && header_.indexedFileSize != size) {
      notOwn_ = std::string(idxPath) + " was made for a file of " + std::to_string(header_.indexedFileSize) +
                " bytes, the file has " + std::to_string(size) + kNotOwn;
      return false;
    }
    if (mtime >= 0 && header_.indexedFileTS != kUnknown &&
        static_cast<uint64_t>(header_.indexedFileTS) > static_cast<uint64_t>(mtime) * 1000)
      fprintf(stderr, QM_FMT("Warning: outdated index file %s\n"), idxPath);
  }
  // Entered before the records, so the contig list follows the dictionary's order and includes
  // contigs that have no records.
  for (const auto& kv : header_.properties)
    if (isDictKey(kv.first)) enterName(kv.first.substr(kDictPrefixLen));

  int32_t n = 0;
  bool ok = in.i32(n) && n >= 0;
  for (int32_t i = 0; ok && i < n; ++i) {
    ChrIndex* ci = header_.type == kIntervalTreeType
                       ? static_cast<ChrIndex*>(new IntervalTreeChrIndex(""))
                       : new LinearChrIndex("", binWidth_);
    // A contig that occurs twice is as damaged as a short record.
    ok = ci->read(in) && enterLoaded(ci);
    // enterLoaded takes ownership only when it succeeds. Contig indexes entered earlier stay in
    // the map and are freed with this object.
    if (!ok) delete ci;
  }
  if (!ok) {
    const char* why = in.failure();
    fprintf(stderr, QM_FMT("Failed to load indices from index file %s: %s\n"), idxPath, why);
    return false;
  }
  // enterLoaded does not touch count_, so the total is taken here.
  count_ = 0;
  for (const auto& kv : indexes_)
    if (kv.second) count_ += kv.second->count;
  return true;
}

void LinearIndex::encodeHeader(IndexEncoder& out) const {
  out.u32(header_.magic);
  out.i32(header_.type);
  out.i32(header_.version);
  out.str(header_.indexedFile);
  out.i64(header_.indexedFileSize);
  out.i64(header_.indexedFileTS);
  out.str(header_.indexedFileMD5);
  out.i32(header_.flags);
  out.i32(static_cast<int32_t>(header_.properties.size()));
  for (const auto& kv : header_.properties) {
    out.str(kv.first);
    out.str(kv.second);
  }
}

void LinearIndex::encodeContigs(IndexEncoder& out) const {
  // The number precedes the records in the file, hence two passes with the same test. Contigs
  // without an index are left out, and so is an index whose name is not in contigs_.
  int32_t n = 0;
  for (const Contig& c : contigs_)
    if (indexes_.at(c.name)) ++n;
  out.i32(n);
  for (const Contig& c : contigs_)
    if (const ContigIndex* ci = indexes_.at(c.name)) static_cast<const ChrIndex*>(ci)->write(out);
}

void LinearIndex::prepareSave(const char* dataPath) {
  int64_t size = -1, mtime = -1;
  // The data file must be complete by now: decode refuses an index whose recorded size differs.
  // When a value cannot be had, the -1 set above becomes kUnknown, which turns its check off.
  statDataFile(dataPath, size, mtime);
  header_.indexedFile = dataPath;
  header_.indexedFileSize = size < 0 ? kUnknown : size;
  // Seconds become the milliseconds the file stores.
  header_.indexedFileTS = mtime < 0 ? kUnknown : mtime * 1000;
  header_.flags = 0;
  auto& props = header_.properties;
  // Dropped before being rebuilt from the contig list, so that repeated saves do not pile up
  // entries. Other properties are kept.
  props.erase(std::remove_if(props.begin(), props.end(),
                             [](const auto& kv) { return isDictKey(kv.first); }),
              props.end());
  for (const Contig& c : contigs_)
    props.emplace_back(kDictPrefix + std::string(c.name), std::to_string(c.end));
  // This changes the index in memory too: after a save, its bins may be wider than before.
  for (auto& kv : indexes_)
    if (kv.second) static_cast<ChrIndex*>(kv.second)->optimize(optimizeThreshold_);
}

bool LinearIndex::load(const char* path) {
  notOwn_.clear();
  std::string idxPath = indexPath(path);
  IOHandle* h = open_iohandle(idxPath.c_str(), "r");
  if (!h) {
    fprintf(stderr, QM_FMT("Failed to open index file %s: %s\n"), idxPath.c_str(), strerror(errno));
    return false;
  }
  IndexDecoder in(h);
  bool ok = decode(in, idxPath.c_str(), path);
  (void)h->close();  // decode has judged every byte it needs
  delete h;
  return ok;
}

bool LinearIndex::save(const char* path) {
  std::string idxPath = indexPath(path);
  prepareSave(path);
  IOHandle* h = open_iohandle(idxPath.c_str(), "w");
  if (!h) {
    fprintf(stderr, QM_FMT("Failed to create index file %s: %s\n"), idxPath.c_str(), strerror(errno));
    return false;
  }
  // A short write counts as a failure.
  auto failed = [h](const std::string& bytes) {
    return h->write(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size());
  };
  auto why = [h] { return h->error() ? h->errorString() : "file truncated"; };
  // A half-written index is removed, never left for a later load.
  auto discard = [h, &idxPath] {
    (void)h->close();  // already failed; the file is removed next
    delete h;
    unlink(idxPath.c_str());
    return false;
  };
  IndexEncoder out;
  encodeHeader(out);
  if (failed(out.bytes())) {
    fprintf(stderr, QM_FMT("Failed to save header to index file %s: %s\n"), idxPath.c_str(), why());
    return discard();
  }
  out.clear();
  encodeContigs(out);
  if (failed(out.bytes())) {
    fprintf(stderr, QM_FMT("Failed to save indices to index file %s: %s\n"), idxPath.c_str(), why());
    return discard();
  }
  // Data still buffered may fail to reach the file only at the close, so its result decides too.
  // The handle is deleted last because why() still reads its error.
  bool ok = h->close() == 0;
  if (!ok) {
    fputs(ERRFMT("Failed to close file %s: %s\n", idxPath.c_str(), why()), stderr);
    unlink(idxPath.c_str());
  }
  delete h;
  return ok;
}
