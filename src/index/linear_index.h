#pragma once
// The linear ".idx" index of a plain data file, in the Tribble feature-index
// layout (version 3, little-endian): a header with a property list, then one
// record per indexed contig, all of one type: 1 fixed-width bins
// (LinearChrIndex), 2 intervals of records (IntervalTreeChrIndex).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "index/genome_index.h"

// A contig index of the linear index file.
class ChrIndex : public GenomeIndex::ContigIndex {
 public:
  using ContigIndex::ContigIndex;
  // Shrinks the index before it is saved; `threshold` 0 leaves it unchanged.
  virtual void optimize(double threshold) = 0;
  // One contig record of the file; false on a short read or a damaged record.
  virtual bool read(IndexDecoder& in) = 0;
  virtual void write(IndexEncoder& out) const = 0;
};

// Start offsets per fixed-width bin of positions.
class LinearChrIndex : public ChrIndex {
 public:
  LinearChrIndex(const char* name, int32_t width) : ChrIndex(name), binWidth(width) {}

  bool query(Locus start, Locus end, std::vector<IndexChunk>& chunks) const override;
  void finish() override;
  void add(uint32_t s, uint32_t e, off_t offset) override;
  void add(const ContigIndex& other, const BlockMap& map) override;
  // Bins of one width only: an index begun with records of its own takes a
  // piece of its width.
  bool canAppend(const ContigIndex& other) const override;
  void trimFront(int n, int64_t offset) override;
  void trimBack(int64_t offset) override;
  int64_t lastWindowOffset() const override;
  void optimize(double threshold) override;
  bool read(IndexDecoder& in) override;
  void write(IndexEncoder& out) const override;

  int32_t binWidth;
  int32_t firstBin = 0;        // bin of positions[0]
  int32_t longestFeature = 0;  // largest end - start added
  // positions[i]: offset of the first record starting in bin firstBin + i or
  // later; after finish one more entry holds the end offset.
  std::vector<int64_t> positions;
};

class LinearIndex : public GenomeIndex {
 public:
  static constexpr int32_t kLinearType = 1;
  static constexpr int32_t kIntervalTreeType = 2;
  static constexpr int64_t kUnknown = 4294967295LL;  // size or time not available
  static constexpr uint32_t kMagic = 0x58444954;      // "TIDX" in file order

  struct Header {
    uint32_t magic = kMagic;
    int32_t type = kLinearType;
    int32_t version = 3;
    std::string indexedFile;
    int64_t indexedFileSize = kUnknown;
    int64_t indexedFileTS = kUnknown;
    std::string indexedFileMD5;
    int32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> properties;
  };

  explicit LinearIndex(const Param& param);

  std::unique_ptr<GenomeIndex> newInstance() const override;
  ContigIndex* newContigIndex(const char* name) const override;
  [[nodiscard]] bool load(const char* path) override;
  [[nodiscard]] bool save(const char* path) override;
  std::string indexPath(const char* dataPath) const override { return std::string(dataPath) + ".idx"; }

  // Header and contig records as the file holds them. Each returns false
  // after printing its message naming `idxPath`, or, for a header made for
  // a data file of another size than `dataPath`, after setting notOwn().
  bool decode(IndexDecoder& in, const char* idxPath, const char* dataPath);
  void encodeHeader(IndexEncoder& out) const;
  void encodeContigs(IndexEncoder& out) const;
  // Fills the file fields and the dictionary for the data file, then
  // optimises every contig index: what save does before it writes.
  void prepareSave(const char* dataPath);

  const Header& header() const { return header_; }
  int32_t binWidth() const { return binWidth_; }

  // VCF_INDEX_TYPE, read once per process: 2 gives interval trees, anything
  // else linear bins.
  static int32_t defaultType();

 private:
  bool decodeHeader(IndexDecoder& in, const char* idxPath);

  Header header_;
  int32_t binWidth_;
  double optimizeThreshold_;
};
