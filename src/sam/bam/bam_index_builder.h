#pragma once
// Building a BAI index from the records of a coordinate-sorted BAM in file
// order (while reading an existing file or while writing one), and merging
// the indexes of part files into the index of the file they are appended to.
#include <cstdint>
#include <memory>

#include "sam/bam/bam_index.h"

// An index builder fed while a file is written.
class BamIndexBaseHelper {
 public:
  virtual ~BamIndexBaseHelper() = default;
  // Merges a part's index for contig tid (its records without coordinates
  // when tid < 0), every virtual offset shifted by shift. partOpen: the part
  // was finished with keepOpen, so its unset linear entries are all ones.
  virtual void merge_one(const BamIndexBaseHelper* part, int tid, uint64_t shift, bool partOpen) = 0;
  // Merges a whole finished builder.
  virtual void merge(const BamIndexBaseHelper* other, uint64_t shift) = 0;
  // Writes index files where a format needs it; nothing for BAI.
  virtual void finish() {}
};

class BamIndexHelper : public BamIndexBaseHelper {
 public:
  // A builder of a whole file into index's (already reset) maps and tables.
  // startOffset: the stream position before the first record. With
  // countNoCoor, the no-coordinate count goes into index->n_no_coor when the
  // builder is destroyed.
  BamIndexHelper(BamIndex* index, uint64_t startOffset, bool countNoCoor);
  // A builder of one part: one contig (that of the part's first record),
  // windows counted from firstPos rounded down to 16 kb, its own tables.
  static std::unique_ptr<BamIndexHelper> forPart(int tid, int firstPos, uint64_t startOffset);
  ~BamIndexHelper() override;

  void merge_one(const BamIndexBaseHelper* part, int tid, uint64_t shift, bool partOpen) override;
  void merge(const BamIndexBaseHelper* other, uint64_t shift) override;
  void finish() override {}
  // Closes the open chunk and the current contig at endOffset; unless
  // keepOpen also joins chunks within a block and fills linear holes.
  virtual void finishChunk(uint64_t endOffset, bool keepOpen);
  // Adds one record ([start, end), at virtual offset `offset`): 0; -1 for
  // the first record without coordinates; -2 when it lies beyond the index's
  // range. Throws RuntimeError on unsorted input.
  virtual int bi_add(int tid, int start, int end, int flag, uint64_t offset, const char* name);

  int32_t baseTid = 0;
  int32_t n = 0;
  int32_t lastBin = -1;
  int32_t saveBin = -1;
  int32_t firstBin = -1;
  int32_t lastPos = -1;
  int32_t lastTid = -1;
  int32_t saveTid = -1;
  uint64_t saveOffset = 0;
  uint64_t lastOffset = 0;
  uint64_t mapped = 0;
  uint64_t unmapped = 0;
  uint64_t contigBegin = 0;
  uint64_t contigEnd = 0;
  uint64_t noCoorCount = 0;
  uint64_t firstNoCoorOffset = UINT64_MAX;
  int32_t windowBase = 0;
  uint64_t* noCoorOut = nullptr;
  BamBinMap* bins = nullptr;     // n maps, indexed by tid - baseTid
  BamLinear* linear = nullptr;   // n tables
  int32_t owns = 0;

 private:
  BamIndexHelper() = default;
  void pseudoBin(int32_t tid, uint64_t begin, uint64_t end);
  std::unique_ptr<BamBinMap[]> ownBins_;
  std::unique_ptr<BamLinear[]> ownLinear_;
};

// The BAI bin of [start, end) as the record's 16-bit bin field holds it.
uint32_t bam_index_bin(uint32_t start, uint32_t end);
