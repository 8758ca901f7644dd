#pragma once
// Random access by genome position into a coordinate-sorted, tab-delimited
// data file (VCF or gVCF, plain or BGZF-compressed). Two index files exist:
// the linear ".idx" index (LinearIndex) and the tabix ".tbi" index (Tabix);
// both share the contig registry, the chunk list and the translation of the
// offsets of a copied piece defined here.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/invariant.h"
#include "genome/locus.h"

class IOHandle;

// 0-based genome position; intervals are half-open [start, end).

// Source offset in a copied piece -> offset in the file it was appended to,
// as filled by IOHandle::copy. Empty: the piece was appended unchanged.
using BlockMap = std::map<int64_t, int64_t>;

// Internal invariants of the index code; checked in every build type, since a
// violated one means a wrong index on disk, not just a slow one.
#define QM_INDEX_CHECK(cond) QM_REQUIRE(cond)

// A stretch [begin, end) of the data file: byte offsets of a plain file, BGZF
// virtual offsets of a compressed one.
struct IndexChunk {
  int64_t begin;
  int64_t end;
  bool operator<(const IndexChunk& o) const {
    return begin < o.begin || (begin == o.begin && end < o.end);
  }
  bool operator==(const IndexChunk& o) const { return begin == o.begin && end == o.end; }
};

// Little-endian fields of the index files, gathered in memory and written to
// the file in one call.
class IndexEncoder {
 public:
  void i32(int32_t v) { raw(&v, 4); }
  void u32(uint32_t v) { raw(&v, 4); }
  void i64(int64_t v) { raw(&v, 8); }
  void f64(double v) { raw(&v, 8); }
  // The bytes and one NUL byte.
  void str(const std::string& s) { bytes_.append(s.c_str(), s.size() + 1); }
  void raw(const void* p, size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

// Little-endian fields read from a handle; every call is false on a short
// read, and the handle's error tells a failure from the end of the data.
class IndexDecoder {
 public:
  explicit IndexDecoder(IOHandle* h) : h_(h) {}
  // Reads from bytes held in memory (records decoded without a file).
  IndexDecoder(const char* data, size_t size) : data_(data), left_(size) {}
  bool raw(void* p, size_t n);
  bool i32(int32_t& v) { return raw(&v, 4); }
  bool u32(uint32_t& v) { return raw(&v, 4); }
  bool i64(int64_t& v) { return raw(&v, 8); }
  bool u64(uint64_t& v) { return raw(&v, 8); }
  // Up to the next NUL byte; false when the data ends first.
  bool str(std::string& s);
  IOHandle* handle() const { return h_; }
  // Why a read failed: the handle's error text, else "file truncated".
  const char* failure() const;

 private:
  IOHandle* h_ = nullptr;
  const char* data_ = nullptr;
  size_t left_ = 0;
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "index files are little-endian");

// Reads one NUL-terminated string from the handle, a byte at a time.
bool readString(IOHandle* h, std::string& s);

// Size and modification time (seconds, -1 when unknown) of a data file;
// false when it cannot be opened.
bool statDataFile(const char* path, int64_t& size, int64_t& mtime);

// Translates the offsets of a piece's contig index into the file the piece
// was copied into: x becomes x + (v - k) for the map entry (k, v) with the
// greatest key k <= x; with an empty map every offset moves by `shift`.
class OffsetTranslator {
 public:
  OffsetTranslator(const BlockMap& map, int64_t shift) : map_(map), shift_(shift) {}
  int64_t operator()(int64_t x);

 private:
  const BlockMap& map_;
  int64_t shift_;
  // Cached entry [lo, hi) with its shift, so that ascending offsets rarely
  // search the map.
  bool cached_ = false;
  int64_t lo_ = 0, hi_ = 0, delta_ = 0;
};

// Extends the linear offsets `dst` (dst[0] for window dst_first) of a
// contig up to window `end` (exclusive) with the offsets `src` (src[0] for
// window src_first) of a piece copied after it, translated by `tr`; windows
// before src_first take the piece's first offset. Nothing when dst already
// reaches `end`.
void appendLinearOffsets(std::vector<int64_t>& dst, int64_t dst_first,
                         const std::vector<int64_t>& src, int64_t src_first, int64_t end,
                         OffsetTranslator& tr);

class GenomeIndex {
 public:
  struct Param {
    std::string preset;      // tabix preset; empty: from the data file name
    bool partial = false;    // a piece of a larger output
    bool coarse = false;     // coarser bins
    bool lazyLoad = false;   // tabix: contig indexes loaded on demand
  };

  // The index of one contig.
  class ContigIndex {
   public:
    explicit ContigIndex(const char* contigName) : name(contigName ? contigName : "") {}
    ContigIndex(const ContigIndex&) = delete;
    ContigIndex& operator=(const ContigIndex&) = delete;
    virtual ~ContigIndex() = default;

    // Appends the chunks that may hold records overlapping [start, end),
    // sorted and merged; false when there are none.
    virtual bool query(Locus start, Locus end, std::vector<IndexChunk>& chunks) const = 0;
    virtual void begin(int64_t offset) { startOffset = endOffset = offset; }
    // Completes the index after the contig's last record.
    virtual void finish() {}
    // One record [s, e) that ends at `offset` in the data file.
    virtual void add(uint32_t s, uint32_t e, off_t offset) = 0;
    // Appends another contig index of the same kind whose data was copied
    // into this file; throws std::bad_cast for another kind.
    virtual void add(const ContigIndex& other, const BlockMap& map) = 0;
    // Whether add(other, map) takes `other` as it is: an index of the same
    // kind and layout.
    virtual bool canAppend(const ContigIndex& other) const { return typeid(*this) == typeid(other); }
    // The first n records are no longer part of this contig's data, which now
    // begins at `offset`.
    virtual void trimFront(int n, int64_t offset) = 0;
    // The contig's data now ends at `offset`: what lies after it (lines
    // that are no record, which another program's index took in with the
    // records before them) is no part of it.
    virtual void trimBack(int64_t offset) = 0;
    // An offset at or before the start of the contig's last record, as near
    // to it as the index tells: where the records of its last window begin.
    virtual int64_t lastWindowOffset() const = 0;

    std::string name;
    int64_t startOffset = 0;
    int64_t endOffset = 0;
    uint32_t pos = 0;    // start of the last record added
    int32_t count = 0;   // records (chunks or intervals when loaded)

   protected:
    // The count after the first n records went from the data, which now
    // begins at `offset`. A loaded index counts chunks or intervals, not
    // records, so that n may exceed it while records remain: the count then
    // stays 1, since every writer takes a count below 1 for a contig without
    // data and would leave the rest of its records out.
    void dropFront(int n, int64_t offset) { count = std::max(count - n, offset < endOffset ? 1 : 0); }
    // The translator of the two-argument add: with an empty map the piece
    // lands right after the data indexed so far.
    OffsetTranslator translator(const ContigIndex& other, const BlockMap& map) const {
      return OffsetTranslator(map, endOffset - other.startOffset);
    }
  };

  explicit GenomeIndex(const Param& param) : param_(param) {}
  GenomeIndex(const GenomeIndex&) = delete;
  GenomeIndex& operator=(const GenomeIndex&) = delete;
  virtual ~GenomeIndex();

  // The index kind for a data file: an existing ".idx" wins, then an existing
  // ".tbi", then a last path component ending in ".gz" gives tabix, anything
  // else the linear index. Reads nothing.
  static std::unique_ptr<GenomeIndex> create(const char* path, const Param& param);

  // A new empty index of the same kind, header settings and contig list.
  virtual std::unique_ptr<GenomeIndex> newInstance() const = 0;
  // An empty contig index of this index's kind, owned by the caller until
  // addContigIndex.
  virtual ContigIndex* newContigIndex(const char* name) const = 0;
  // Reads the index file of the data path; prints its message and returns
  // false on failure. An index refused as made for another file prints
  // nothing: notOwn() says why, for the reader to name the data file.
  [[nodiscard]] virtual bool load(const char* path) = 0;
  // Why the last load refused the index as not the data file's own; empty
  // when it did not.
  const std::string& notOwn() const { return notOwn_; }
  // Writes the index file of the data path; prints its message and returns
  // false on failure.
  [[nodiscard]] virtual bool save(const char* path) = 0;
  // The index file of a data path.
  virtual std::string indexPath(const char* dataPath) const = 0;
  // Whether this loaded index is the index of the data file open on `data`
  // (BGZF virtual offsets when it is a BGZF handle), whose header ends at
  // `dataStart`. An index of another file, or one made before records were
  // added, would have readers skip records without a word: its first chunk
  // must begin at the file's first record or before it in the header, and
  // nothing but header lines may follow the end of its last chunk. Leaves
  // the handle anywhere.
  struct Fit {
    std::string why;          // empty when the index fits
    bool dataFault = false;   // the data file could not be read after its header
    int64_t firstRecord = -1; // where the file's first record begins, when it fits
  };
  Fit fit(IOHandle* data, int64_t dataStart, const char* dataPath) const;
  // The contig's index, null when absent or without records. Safe on several
  // threads at once; every non-null result is handed back with
  // releaseContigIndex.
  virtual ContigIndex* getContigIndex(const char* name);
  virtual void releaseContigIndex(ContigIndex* ci);

  // Replaces the contig list; names keep their contig indexes.
  void setContigs(const std::vector<Contig>& list);
  // Takes ownership; a name that has a contig index already is an internal
  // error.
  void addContigIndex(ContigIndex* ci);

  // Sorts the chunks and merges each into the previous kept one when it
  // begins (shifted right by `shift`) at or before that one's end.
  static void mergeChunks(std::vector<IndexChunk>& chunks, int shift);

  const Param& param() const { return param_; }
  // Contigs in the order save writes them; names stay valid for the index's life.
  const std::vector<Contig>& contigs() const { return contigs_; }
  const std::map<std::string, ContigIndex*>& indexes() const { return indexes_; }
  int32_t count() const { return count_; }

 protected:
  // Enters a contig index read from a file under its name (appending the
  // contig when new); false when the name has a contig index already.
  bool enterLoaded(ContigIndex* ci);
  // Enters a contig known by name only, unless known already.
  void enterName(const std::string& name);

  // The end of every reason an index is not the data file's own.
  static constexpr const char* kNotOwn = ": it is the index of another file or of an older version of this one";

  Param param_;
  std::string notOwn_;
  std::vector<Contig> contigs_;
  std::map<std::string, ContigIndex*> indexes_;
  int32_t count_ = 0;
};
