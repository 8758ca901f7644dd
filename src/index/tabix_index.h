#pragma once
// The tabix ".tbi" index of a BGZF-compressed data file: one BGZF stream with
// a header naming the contigs, per contig the bins of the BAM binning scheme
// with their chunks, the pseudo-bin of its record counts and a linear index
// of 16384-base windows, and a trailer.
// In lazyLoad mode contig indexes are read when first asked for and freed
// when the last reader releases them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/genome_index.h"

class Tabix : public GenomeIndex {
 public:
  static constexpr uint32_t kMagic = 0x01494254;  // "TBI\1" in file order
  static constexpr int kMinShift = 14;              // 16384-base windows
  static constexpr int kLevels = 5;
  static constexpr uint32_t kMaxBin = 37449;        // bins above are pseudo-bins
  // The pseudo-bin of a contig's counts, as htslib writes it: two chunks,
  // (data start, data end) and (records, records without coordinates).
  // bcftools index -s and -n, IGV and pipelines read a file's record counts
  // from it without reading the file.
  static constexpr uint32_t kCountsBin = 37450;
  static constexpr int64_t kLazyThreshold = 16384;  // smaller files load whole
  static constexpr int64_t kMinBinSpan = 65536;
  static constexpr int64_t kCoarseBinSpan = 262144;

  struct Header {
    int32_t magic = 0;
    int32_t n_ref = 0;
    int32_t format = 0;
    int32_t col_seq = 0;
    int32_t col_beg = 0;
    int32_t col_end = 0;
    int32_t meta = 0;
    int32_t skip = 0;
    int32_t l_nm = 0;
  };

  // The contig index of a tabix file.
  class Index : public ContigIndex {
   public:
    explicit Index(const char* name) : ContigIndex(name) {}
    ~Index() override;

    bool query(Locus start, Locus end, std::vector<IndexChunk>& chunks) const override;
    void add(uint32_t s, uint32_t e, off_t offset) override;
    void add(const ContigIndex& other, const BlockMap& map) override;
    void trimFront(int n, int64_t offset) override;
    void trimBack(int64_t offset) override;
    int64_t lastWindowOffset() const override;
    // Folds the bins whose chunks span less than `span` (compressed block
    // addresses with `bgzf`) into their parents.
    void compressBins(int64_t span, bool bgzf);
    // Frees bins and linear index (lazy mode): firstWindow becomes -1.
    void unload();

    // The records of the contig's data as tabix counts them (its lines that
    // are no header line), but for those in `uncounted`.
    int64_t records = 0;
    // The second count of the pseudo-bin: records without coordinates, 0 in
    // every file the system writes; carried over from loaded indexes.
    int64_t unplaced = 0;
    // Stretches of the data whose records no index counted: those of an
    // index loaded without counts (an older driver's, another program's)
    // and of pieces appended from one. save counts their lines in the data
    // file, since a merge copies such records by their blocks unread.
    std::vector<IndexChunk> uncounted;

    int32_t refcnt = 0;       // readers holding it in lazy mode
    int32_t firstWindow = 0;  // window of linear[0]; -1 when unloaded
    int64_t tbiOffset = -1;   // virtual offset of its record in the .tbi
    std::vector<int64_t> linear;
    std::map<uint32_t, std::vector<IndexChunk>> bins;
    int64_t currentBin = -1;  // bin of the last add, -1 for none

   private:
    // The chunks of currentBin, so that records of one bin extend their
    // chunk without a map lookup; null when currentBin is -1.
    std::vector<IndexChunk>* currentChunks_ = nullptr;
  };

  // The bin of the BAM scheme that holds [s, e) whole.
  static uint32_t binOf(uint32_t s, uint32_t e);

  explicit Tabix(const Param& param);
  ~Tabix() override;

  std::unique_ptr<GenomeIndex> newInstance() const override;
  ContigIndex* newContigIndex(const char* name) const override;
  [[nodiscard]] bool load(const char* path) override;
  [[nodiscard]] bool save(const char* path) override;
  std::string indexPath(const char* dataPath) const override { return std::string(dataPath) + ".tbi"; }
  ContigIndex* getContigIndex(const char* name) override;
  void releaseContigIndex(ContigIndex* ci) override;

  // One contig record of a .tbi stream into `ci`; false on a short read or
  // negative counts. The counts pseudo-bin goes to `records` and `unplaced`,
  // not to the bins; without it the whole data is uncounted.
  static bool readContigIndex(IndexDecoder& in, Index& ci);

  // The decompressed stream: header and names, contig records, trailer.
  // Each returns false after printing its message naming `tbiPath`.
  bool decode(IndexDecoder& in, const char* tbiPath, bool lazy);
  // The decompressed stream save writes for a data file of that name (preset,
  // header, bins compressed unless partial, counts). Stretches still
  // uncounted are left out of the counts: save counts them first.
  void encode(IndexEncoder& out, const char* dataPath);

  const Header& header() const { return header_; }
  uint64_t noCoor() const { return n_no_coor_; }

 private:
  // Warns when the index file's modification time lies before the data
  // file's: records may have been written after it.
  static void warnIfOlder(const char* path, const std::string& tbiPath, int64_t tbiTime);
  // Fills the header with the preset for a data file of that name; whether
  // the name ends in ".gz" (compressed block addresses).
  bool setHeader(const char* dataPath);
  // Moves the data start and end of every contig with records that lies at
  // the end of a BGZF block of the data file to the start of the next block,
  // where tabix places it; nothing where the file cannot be read.
  void placeDataSpans(const char* dataPath);
  // Counts the records of every uncounted stretch in the data file; prints
  // its message and returns false when the file cannot be read.
  bool countUncounted(const char* dataPath, const std::string& tbiPath);

  Header header_;
  uint64_t n_no_coor_ = 0;
  int64_t minBinSpan_;
  std::mutex mutex_;
  std::string tbiPath_;
  IOHandle* tbiHandle_ = nullptr;  // owned; open in lazy mode only
};
