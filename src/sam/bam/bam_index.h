#pragma once
// The BAI index of a BAM file: per-contig bin maps and linear offset
// tables, loaded from x.bam.bai or x.bai, queried for the chunks of a
// region, and written when it was built while writing an output.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sam/bam_handle.h"

// Bin number -> chunks; the pseudo-bin holds (contig begin, contig end) and
// (mapped count, unmapped count).
using BamBinMap = std::map<int32_t, BamChunkList>;
using BamLinear = std::vector<uint64_t>;

constexpr int32_t kBamPseudoBin = 37450;
// The largest position a BAI index can describe, and so the longest contig.
constexpr uint32_t kBamIndexMaxLen = (1u << 29) - 1;

// Throws the error of an index file (BAI, or a CRAM's .crai) found damaged
// at byte `offset`: cut short there, or holding a value that cannot be.
[[noreturn]] void throw_damaged_index(const std::string& name, long offset);

class BamIndex : public BamIndexBase {
 public:
  // buildMode: 0 load only, 1 load or build when missing, 2+ always build.
  BamIndex(const std::string& path, int buildMode);

  // Writes the file when the index was built while writing.
  void save() override;
  int queryResult(int tid, uint32_t beg, uint32_t end, BamQueryResult& result) override;
  int query(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) override;
  // From the pseudo-bin.
  bool contigSpan(int tid, BamContigSpan& span) const override;
  int64_t noCoorCount() const override { return has_no_coor ? int64_t(n_no_coor) : -1; }
  const char* fileName() const override { return path_.c_str(); }

  // Fills the index from bamPath's index file (or builds it, by mode);
  // throws on a missing or damaged file, or one that cannot describe
  // bamPath (see checkAgainst).
  [[nodiscard]] int load(const char* bamPath);
  // Throws when the index cannot describe any sorted BAM: chunks that end
  // before they begin, chunks or linear offsets outside their contig's
  // records, contigs whose records are not in header order.
  void checkAgainst(const char* bamPath) const;
  // Reads the whole BAM and builds its index.
  [[nodiscard]] int build(const char* bamPath);
  // Writes the index file; throws on failure.
  [[nodiscard]] int write(const char* fileName);

  // 1 when end < beg or tid < 0 (nothing appended), else 0.
  int queryChunks(int tid, uint32_t beg, uint32_t end, BamChunkList& chunks) const;
  int64_t countReads() const;
  // Where the records without coordinates begin, and whether that is exact
  // (else the caller scans from there); all bits set: right after the header.
  std::pair<uint64_t, bool> noCoorOffset(bool forCram) const;
  // False (with a line per contig on stderr) when a contig is too long.
  static bool checkContigLength(const bam_header* header);
  // Prints the index when the environment switch bam_index_print is set.
  void print(FILE* out) const;
  // True when both describe the same file up to one shift of all offsets.
  bool compare(const BamIndex& other, FILE* out) const;
  static int parseBuildMode(const char* text);

  // Sets up n empty maps and tables (for a builder).
  void reset(int32_t n);
  void setBuilt(const std::string& indexPath) {
    path_ = indexPath;
    built_ = 1;
  }

  // The index file once loaded, written or set to be written; the BAM's
  // path before that.
  std::string path_;
  int32_t built_ = 0;
  int32_t buildMode_ = 0;
  int32_t status_ = 0;
  int32_t n_ref = 0;
  uint64_t n_no_coor = 0;
  bool has_no_coor = false;  // the file or the builder gave n_no_coor
  std::vector<BamBinMap> bins;
  std::vector<BamLinear> linear;

 private:
  void parse(const std::string& name, const std::vector<uint8_t>& data);

};
