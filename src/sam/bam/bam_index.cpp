/*
 * Reads, checks, queries, writes and compares BAI indexes, which lead from a region of a contig to
 * the ranges of virtual offsets holding its records. For each contig, bins maps a bin number to
 * its chunks and linear holds one offset per 16384-base window; a pseudo-bin among the bins
 * carries the contig's span and read counts instead of chunks. load fills these tables from a file
 * through parse and checkAgainst, or through build followed by write. The queries only read the
 * tables, so they must be filled first. Damage found in a file is thrown as an exception, not
 * returned as a status.
 */
#include "sam/bam/bam_index.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "io/iohandle_open.h"

namespace {

struct IndexSwitches {
  bool cram_print;
  bool cmp_print_all;
};

// The environment is read once, at the first call, and kept for the life of the process: a
// variable set later has no effect. Presence alone counts, so an empty value switches on too.
const IndexSwitches& switches() {
  static const IndexSwitches s{std::getenv("cram_index_print") != nullptr,
                               std::getenv("bam_index_cmp_print_all") != nullptr};
  return s;
}

// Bounds-checked reader over the whole index file. Every short read and every
// count larger than the bytes left reports the damage at the offset reached.
class IndexReader {
 public:
  // Keeps references, not copies: name and data must outlive the reader.
  IndexReader(const std::string& name, const std::vector<uint8_t>& data) : name_(name), data_(data) {}

  [[noreturn]] void damaged(size_t at) const { throw_damaged_index(name_, long(at)); }
  // take checks before it advances, so off_ never passes the size and the subtraction cannot wrap;
  // off_ + n could for a huge n.
  bool has(size_t n) const { return data_.size() - off_ >= n; }
  size_t offset() const { return off_; }
  void take(void* dst, size_t n) {
    if (!has(n)) damaged(data_.size());
    std::memcpy(dst, data_.data() + off_, n);
    off_ += n;
  }
  int32_t i32() {
    int32_t v;
    take(&v, 4);
    return v;
  }
  uint64_t u64() {
    uint64_t v;
    take(&v, 8);
    return v;
  }
  // A count of items of `size` bytes each, refused when negative or when the
  // rest of the file cannot hold that many.
  int32_t count(size_t size) {
    // Refusing here keeps a damaged count from sizing a table. In a file of 12 bytes with 8 read,
    // a count of one 8-byte item exceeds the 4 bytes left and is reported at offset 12; a negative
    // count is reported just past itself.
    int32_t n = i32();
    if (n < 0) damaged(off_);
    if (!has(size_t(n) * size)) damaged(data_.size());
    return n;
  }

 private:
  const std::string& name_;
  const std::vector<uint8_t>& data_;
  size_t off_ = 0;
};

// The case is ignored, and a path that is nothing but the extension does not count, as it would
// leave an empty stem.
bool ends_with_bam(const std::string& p) {
  return p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".bam") == 0;
}

}  // namespace

void throw_damaged_index(const std::string& name, long offset) {
  throw RuntimeError(
      ERRFMT("Failed to read index file %s, corrupted/truncated file at offset %ld\n", name.c_str(), offset));
}

BamIndex::BamIndex(const std::string& path, int buildMode) : path_(path), buildMode_(buildMode) {}

// Null and text that is not a number both give 0, the mode in which load insists on an existing
// index.
int BamIndex::parseBuildMode(const char* text) { return text ? std::atoi(text) : 0; }

// Drops whatever was held and leaves n empty contigs. n must not be negative, which parse ensures
// through count.
void BamIndex::reset(int32_t n) {
  n_ref = n;
  n_no_coor = 0;
  has_no_coor = true;  // a builder counts them; a loaded file may not say
  bins.assign(size_t(n), BamBinMap());
  linear.assign(size_t(n), BamLinear());
}

void BamIndex::save() {
  // Status -2 stands for records beyond what the bins can address: it costs a message and the
  // index file, but no exception.
  if (status_ == -2) {
    std::fprintf(stderr, QM_FMT("Read alignments are out of range for bam index. Skip generating %s\n"),
                 path_.c_str());
    return;
  }
  // write throws on every failure; its status is 0 when it returns.
  if (built_) (void)write(path_.c_str());
}

// Modes below 2 try an existing file first: for a.bam that is a.bam.bai, then a.bai. If neither
// opens, mode 0 throws and mode 1 builds. Modes from 2 up build without looking. A built index
// goes to the name tried last, so a.bam gives a.bai in mode 1 and a.bam.bai in mode 2.
int BamIndex::load(const char* bamPath) {
  std::string p = bamPath;
  std::string name = p + ".bai";
  if (buildMode_ < 2) {
    IOHandle* h = open_iohandle(name.c_str(), "r");
    if (!h && ends_with_bam(p)) {
      name = p.substr(0, p.size() - 4) + ".bai";
      h = open_iohandle(name.c_str(), "r");
    }
    if (h) {
      std::unique_ptr<IOHandle> file(h);
      std::vector<uint8_t> data;
      uint8_t piece[65536];
      ssize_t got;
      while ((got = file->read(piece, sizeof piece)) > 0) data.insert(data.end(), piece, piece + got);
      if (got < 0) IndexReader(name, data).damaged(data.size());
      (void)file->close();  // a reader that has read everything has nothing left to lose
      parse(name, data);
      // Set before the check, whose messages name the index by path_.
      path_ = name;
      checkAgainst(bamPath);
      return 0;
    }
    if (buildMode_ == 0)
      throw InvalidArgument(ERRFMT("Failed to load index file %s, %s", name.c_str(), strerror(errno)));
    std::fprintf(stderr, QM_FMT("Fail to load index file %s. Build the index file automatically\n"),
                 name.c_str());
  }
  {
    // The enclosing block ends the timing before the index is written, so the timer covers the
    // build alone.
    TimerScope timing(get_timer("bam_index_build"));
    if (int r = build(bamPath)) return r;
  }
  path_ = name;
  return write(name.c_str());
}

void BamIndex::parse(const std::string& name, const std::vector<uint8_t>& data) {
  IndexReader in(name, data);
  char magic[4];
  if (!in.has(4)) in.damaged(data.size());
  in.take(magic, 4);
  if (std::memcmp(magic, "BAI\1", 4) != 0)
    throw InvalidArgument(ERRFMT("Incorrect bam index file format for file %s\n", name.c_str()));
  // Each contig takes at least its two counts.
  int32_t n = in.count(8);
  reset(n);
  for (int32_t c = 0; c < n; ++c) {
    // Smallest sizes again: a bin takes its number and chunk count (8 bytes), a chunk two offsets
    // (16 bytes).
    int32_t n_bin = in.count(8);
    for (int32_t b = 0; b < n_bin; ++b) {
      int32_t bin = in.i32();
      int32_t n_chunk = in.count(16);
      // A bin outside the scheme, or a pseudo-bin without its two pairs,
      // cannot come from an index writer.
      if (bin < 0 || bin > kBamPseudoBin || (bin == kBamPseudoBin && n_chunk != 2)) in.damaged(in.offset());
      // A bin number met twice in a contig extends the same list. A bin with no chunks still gets
      // an entry, so later code must allow for empty lists.
      BamChunkList& list = bins[c][bin];
      for (int32_t k = 0; k < n_chunk; ++k) {
        uint64_t beg = in.u64();
        uint64_t end = in.u64();
        list.emplace_back(beg, end);
      }
    }
    int32_t n_intv = in.count(8);
    linear[c].resize(size_t(n_intv));
    for (int32_t k = 0; k < n_intv; ++k) linear[c][k] = in.u64();
  }
  // The trailing count is optional: with fewer than 8 bytes left, has_no_coor records that the
  // file did not say, and the 0 is only a filler.
  has_no_coor = in.has(8);
  n_no_coor = has_no_coor ? in.u64() : 0;
}

void BamIndex::checkAgainst(const char* bamPath) const {
  // Where a contig's records lie, when its pseudo-bin says: every chunk and
  // linear offset of the contig lies there, and contigs follow each other.
  // Offsets past the end of the BAM are left to the reading, which then
  // reports the file as truncated.
  auto inconsistent = [&](int32_t tid, const char* what) {
    throw RuntimeError(
        ERRFMT("BAM file %s does not match its index %s: reference %d has %s\n", bamPath, path_.c_str(), tid, what));
  };
  // Carried over contigs that have no pseudo-bin, so the next known span is still compared with
  // the last known one.
  uint64_t previousEnd = 0;
  for (int32_t c = 0; c < n_ref; ++c) {
    BamContigSpan span;
    const bool hasSpan = contigSpan(c, span);
    if (hasSpan) {
      if (span.begin > span.end) inconsistent(c, "records that end before they begin");
      if (span.begin < previousEnd) inconsistent(c, "records before those of the reference before it");
      previousEnd = span.end;
    }
    // Both ends of the span are allowed, since a last chunk may end exactly where the span does.
    // Without a span nothing is outside, and only the order within each chunk is checked.
    auto outside = [&](uint64_t v) { return hasSpan && (v < span.begin || v > span.end); };
    for (const auto& [bin, list] : bins[c]) {
      if (bin == kBamPseudoBin) continue;
      for (const BamChunk& k : list) {
        if (k.first > k.second) inconsistent(c, "a chunk that ends before it begins");
        // An empty chunk names no record.
        if (k.first != k.second && (outside(k.first) || outside(k.second)))
          inconsistent(c, "a chunk outside its records");
      }
    }
    for (uint64_t v : linear[c])
      if (v != 0 && outside(v)) inconsistent(c, "a linear offset outside its records");
  }
}

int BamIndex::write(const char* fileName) {
  path_ = fileName;
  FILE* f = std::fopen(fileName, "w");
  if (!f) throw InvalidArgument(ERRFMT("Failed to create index file %s, %s", fileName, strerror(errno)));
  // errno is saved first because fclose may overwrite it.
  auto fail = [&]() {
    int e = errno;
    std::fclose(f);
    throw RuntimeError(ERRFMT("Failed to write to index file %s, %s", fileName, strerror(e)));
  };
  auto put32 = [&](int32_t v) { std::fwrite(&v, 4, 1, f); };
  auto put64 = [&](uint64_t v) { std::fwrite(&v, 8, 1, f); };
  std::fwrite("BAI\1", 1, 4, f);
  put32(n_ref);
  for (int32_t c = 0; c < n_ref; ++c) {
    put32(int32_t(bins[c].size()));
    for (const auto& [bin, list] : bins[c]) {
      put32(bin);
      put32(int32_t(list.size()));
      for (const BamChunk& k : list) {
        put64(k.first);
        put64(k.second);
      }
    }
    put32(int32_t(linear[c].size()));
    for (uint64_t v : linear[c]) put64(v);
    // The writes themselves are unchecked; the stream's error flag is sticky, so one test per
    // contig catches any failure before it.
    if (std::ferror(f)) fail();
  }
  put64(n_no_coor);
  if (std::ferror(f)) fail();
  // Buffered bytes may reach the disk only here, so a full disk can first show up at the close. f
  // is gone even on failure, which is why fail is not used.
  if (std::fclose(f) != 0)
    throw RuntimeError(ERRFMT("Failed to write to index file %s, %s", fileName, strerror(errno)));
  return 0;
}

int BamIndex::query(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) {
  return queryChunks(tid, beg, end, chunks);
}

int BamIndex::queryResult(int tid, uint32_t beg, uint32_t end, BamQueryResult& result) {
  return queryChunks(tid, beg, end, result.chunks);
}

// Appends to chunks the sorted, disjoint ranges to read for [beg, end). Returns 1 for a reversed
// region or negative tid, 0 otherwise, also when nothing is found: an unknown contig or empty
// region is no error. The ranges may hold records outside the region, so the reader must still
// filter by position.
int BamIndex::queryChunks(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) const {
  if (end < beg || tid < 0) return 1;
  // With empty regions gone, end is at least 1 and end - 1 below cannot wrap.
  if (tid >= n_ref || beg == end) return 0;
  // Every bin that can hold a record overlapping [beg, end), at most the
  // whole scheme; kept on the stack.
  uint16_t list[kBamPseudoBin];
  int n = 0;
  uint32_t e = end > (1u << 29) ? kBamIndexMaxLen : end - 1;
  // A region starting past the last indexed position shrinks to that position, which keeps each
  // level's range from running backwards.
  if (beg > e) beg = e;
  list[n++] = 0;
  // First bin number and window size (as a shift) of each level below bin 0. For [100000, 200000),
  // e is 199999: the first three levels give bins 1, 9 and 73, the 17-bit level 585 to 586, and
  // the 14-bit level 4687 to 4693, as 100000 >> 14 is 6 and 199999 >> 14 is 12.
  static const int kOffset[] = {1, 9, 73, 585, 4681};
  static const int kShift[] = {26, 23, 20, 17, 14};
  for (int level = 0; level < 5; ++level)
    for (uint32_t k = kOffset[level] + (beg >> kShift[level]); k <= kOffset[level] + (e >> kShift[level]); ++k)
      list[n++] = uint16_t(k);
  const BamLinear& lin = linear[tid];
  uint64_t min_off = 0;
  // Nothing of the contig comes before the first window, so a region there
  // needs no linear offset: a whole-contig pass then starts at the
  // contig's first record whatever the table says.
  if (!lin.empty() && beg >> 14 != 0) {
    size_t w = beg >> 14;
    // A region past the table uses its last window. A zero entry says nothing, so the walk goes
    // back to an earlier, lower offset, which can only admit more chunks: with {500, 0, 0, 900},
    // window 2 gives 500.
    if (w >= lin.size()) w = lin.size() - 1;
    for (;; --w) {
      if (lin[w] || w == 0) {
        min_off = lin[w];
        break;
      }
    }
  }
  // Chunks the caller already had stay in front, neither sorted nor merged.
  size_t first = chunks.size();
  const BamBinMap& map = bins[tid];
  for (int i = 0; i < n; ++i) {
    auto it = map.find(list[i]);
    if (it == map.end()) continue;
    for (const BamChunk& k : it->second)
      if (k.second >= min_off) chunks.push_back(k);
  }
  if (chunks.size() == first) return 0;
  std::sort(chunks.begin() + first, chunks.end());
  // Drop chunks contained in an earlier one, then join touching ones.
  size_t kept = first;
  // Sorted by begin, a chunk is contained if its end does not pass that of the last one kept.
  // (10,20) (12,18) (15,30) (30,40) (50,60) loses (12,18) here; the second pass joins the rest
  // into (10,40) (50,60).
  for (size_t i = first + 1; i < chunks.size(); ++i)
    if (chunks[i].second > chunks[kept].second) chunks[++kept] = chunks[i];
  size_t out = first;
  for (size_t i = first + 1; i <= kept; ++i) {
    if (chunks[i].first <= chunks[out].second)
      chunks[out].second = std::max(chunks[out].second, chunks[i].second);
    else
      chunks[++out] = chunks[i];
  }
  chunks.resize(out + 1);
  return 0;
}

// The pseudo-bin's first pair is the span in virtual offsets, its second the mapped and unmapped
// read counts. On false, span is left untouched.
bool BamIndex::contigSpan(int tid, BamContigSpan& span) const {
  if (tid < 0 || tid >= n_ref) return false;
  auto it = bins[tid].find(kBamPseudoBin);
  if (it == bins[tid].end() || it->second.size() < 2) return false;
  span.begin = it->second[0].first;
  span.end = it->second[0].second;
  span.records = int64_t(it->second[1].first + it->second[1].second);
  return true;
}

// Contigs without a pseudo-bin add nothing, so the total is complete only if each contig with
// reads has one. Counts (90, 10) on one contig and 5 reads without coordinates give 105.
int64_t BamIndex::countReads() const {
  int64_t total = int64_t(n_no_coor);
  for (const BamBinMap& m : bins) {
    auto it = m.find(kBamPseudoBin);
    if (it != m.end() && it->second.size() >= 2) total += int64_t(it->second[1].first + it->second[1].second);
  }
  return total;
}

// Finds where to look for the reads without coordinates, which follow the last contig that has
// records. The flag tells whether the offset is exact; if false, the caller must scan on from it.
// UINT64_MAX with true means that no contig gave a place, and BAMImpl::seekUnmapped then starts
// right after the header.
std::pair<uint64_t, bool> BamIndex::noCoorOffset(bool forCram) const {
  for (int32_t c = n_ref - 1; c >= 0; --c) {
    const BamBinMap& m = bins[c];
    if (m.empty()) continue;
    if (!forCram) {
      auto it = m.find(kBamPseudoBin);
      if (it != m.end() && !it->second.empty()) return {it->second[0].second, true};
      uint64_t best = 0;
      // Looks only at each bin's last chunk, which relies on chunks being listed in file order.
      for (const auto& [bin, list] : m)
        if (!list.empty()) best = std::max(best, list.back().second);
      return {best, false};
    }
    uint64_t best = 0;
    bool any = false;
    for (const auto& [bin, list] : m) {
      if (bin == kBamPseudoBin || list.empty()) continue;
      // Here the begin of the last chunk is taken, not its end, and pseudo-bins are passed over; a
      // contig with nothing else hands over to the one before it.
      best = std::max(best, list.back().first);
      any = true;
    }
    if (any) return {best, false};
  }
  return {UINT64_MAX, true};
}

// Goes on after the first long contig so that each one is printed. A missing header passes, and so
// does a length equal to the limit.
bool BamIndex::checkContigLength(const bam_header* h) {
  if (!h) return true;
  bool ok = true;
  for (int32_t i = 0; i < h->n_targets; ++i) {
    if (h->target_len[i] > kBamIndexMaxLen) {
      std::fprintf(stderr, QM_FMT("Contig %s length %u is out of range for bam index\n"), h->target_name[i],
                   h->target_len[i]);
      ok = false;
    }
  }
  return ok;
}

void BamIndex::print(FILE* out) const {
  // Unlike the switches, this variable is looked up on each call.
  if (!std::getenv("bam_index_print")) return;
  bool split = switches().cram_print;
  auto offset = [&](uint64_t v) {
    if (split)
      std::fprintf(out, "%lld/%d", (long long)(v >> 16), int(v & 0xffff));
    else
      std::fprintf(out, "%lld", (long long)v);
  };
  std::fprintf(out, "n = %d\n", n_ref);
  for (int32_t c = 0; c < n_ref; ++c) {
    std::fprintf(out, "i = %d\n", c);
    std::fprintf(out, "    imap[%d].size = %d\n", c, int(bins[c].size()));
    for (const auto& [bin, list] : bins[c]) {
      std::fprintf(out, "        key = %d value = \n", bin);
      for (const BamChunk& k : list) {
        std::fputs("        ", out);
        offset(k.first);
        std::fputc(' ', out);
        offset(k.second);
        std::fputc('\n', out);
      }
    }
    std::fprintf(out, "    lmap[%d].size() = %d\n", c, int(linear[c].size()));
    for (uint64_t v : linear[c]) {
      std::fputs("        ", out);
      offset(v);
      std::fputc('\n', out);
    }
  }
}

// Compares two indexes up to one constant shift of all offsets, as when the same records start at
// another place in the file. Stops at the first difference unless the print-all switch is on; the
// result is false either way.
bool BamIndex::compare(const BamIndex& o, FILE* out) const {
  if (n_ref != o.n_ref) {
    std::fprintf(out, "< contigs size %d\n> contigs size %d\n", n_ref, o.n_ref);
    return false;
  }
  const bool all = switches().cmp_print_all;
  bool same = true;
  bool have_shift = false;
  uint64_t shift = 0;
  for (int32_t c = 0; c < n_ref; ++c) {
    const BamBinMap& a = bins[c];
    const BamBinMap& b = o.bins[c];
    if (a.size() != b.size()) {
      std::fprintf(out, "< imap[%d] size %lu\n> imap[%d] size %lu\n", c, (unsigned long)a.size(), c,
                   (unsigned long)b.size());
      same = false;
      if (!all) return false;
    }
    // Walks both maps in step, so after a missing bin the keys stay out of line and further
    // differences may be printed for that contig.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end() && ib != b.end(); ++ia, ++ib) {
      if (ia->first != ib->first) {
        std::fprintf(out, "< imap[%d] key %d\n> imap[%d] key %d\n", c, ia->first, c, ib->first);
        same = false;
        if (!all) return false;
        continue;
      }
      // The pseudo-bin's second pair holds counts, which do not move with the shift.
      if (ia->first == kBamPseudoBin) continue;
      const BamChunkList& la = ia->second;
      const BamChunkList& lb = ib->second;
      if (la.size() != lb.size()) {
        std::fprintf(out, "< imap[%d][%d] size %lu\n> imap[%d][%d] size %lu\n", c, ia->first,
                     (unsigned long)la.size(), c, ia->first, (unsigned long)lb.size());
        same = false;
        if (!all) return false;
      }
      for (size_t k = 0; k < std::min(la.size(), lb.size()); ++k) {
        if (!have_shift) {
          // The first pair of chunks compared sets the shift for all contigs. Unsigned wrap-around
          // makes a negative shift work too. With (1000,2000) against (900,1900) it is 100, so
          // (2000,3000) against (1900,2950) is reported: its ends differ by 50.
          shift = la[k].first - lb[k].first;
          have_shift = true;
        }
        if (la[k].first - lb[k].first != shift || la[k].second - lb[k].second != shift) {
          std::fprintf(out, "< imap[%d][%d][%zu] %lu %lu\n> imap[%d][%d][%zu] %lu %lu\n", c, ia->first, k,
                       (unsigned long)la[k].first, (unsigned long)la[k].second, c, ia->first, k,
                       (unsigned long)lb[k].first, (unsigned long)lb[k].second);
          same = false;
          if (!all) return false;
        }
      }
    }
    const BamLinear& xa = linear[c];
    const BamLinear& xb = o.linear[c];
    if (xa.size() != xb.size()) {
      std::fprintf(out, "< lmap[%d] size %lu\n> lmap[%d] size %lu\n", c, (unsigned long)xa.size(), c,
                   (unsigned long)xb.size());
      same = false;
      if (!all) return false;
    }
    for (size_t k = 0; k < std::min(xa.size(), xb.size()); ++k) {
      // Windows empty on both sides are skipped, as zero marks a missing offset and does not
      // shift. If no chunks were compared, the shift is still 0 and offsets must be equal.
      if ((xa[k] || xb[k]) && xa[k] - xb[k] != shift) {
        std::fprintf(out, "< lmap[%d][%zu] %lu\n> lmap[%d][%zu] %lu\n", c, k, (unsigned long)xa[k], c, k,
                     (unsigned long)xb[k]);
        same = false;
        if (!all) return false;
      }
    }
  }
  if (n_no_coor != o.n_no_coor) {
    std::fprintf(out, "< no_coor %lu\n> no_coor %lu\n", (unsigned long)n_no_coor, (unsigned long)o.n_no_coor);
    return false;
  }
  return same;
}
