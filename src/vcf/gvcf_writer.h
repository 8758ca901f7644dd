#pragma once
// A gVCF output written shard by shard. A shard's first reference block and
// the block still open at its end travel in its result instead of its piece,
// so the merge joins a block that a shard border cut into one record. A
// partial output keeps each contig's first and last block raw ("#FGQB" lines)
// so that a later whole-file merge joins them across files.
#include <memory>
#include <string>

#include "vcf/vcf_record.h"
#include "vcf/vcf_writer.h"

class GVCFWriter : public VCFWriter {
 public:
  class Result : public VCFWriter::Result {
   public:
    GQBlock head;  // blocks at the piece's edges, not written into it
    GQBlock tail;
  };

  GVCFWriter(const std::string& name, const GenomeIndex::Param& param);

  using VCFWriter::merge;
  std::unique_ptr<VCFWriter> clone() override;
  void merge(VCFWriter::Result* r, IOHandle* src) override;
  // Appends a whole partial gVCF file.
  void merge(const char* path) override;

  // Writes b and empties it. mode 0: as a record; 1: raw; -1: raw, and the
  // current contig index then starts after the raw line.
  void flushBlock(GQBlock& b, int mode);
  // Fills b (start and end set) from a record's FORMAT keys and sample values.
  void parseGQBlock(GQBlock& b, const char* keys, const char* vals);
  // Joins or trims two blocks: afterwards b1 holds what must be written
  // before b2's positions and b2 what goes on. False when the blocks cannot
  // be joined because their PL lists differ in length.
  static bool mergeGQBlock(GQBlock& b1, GQBlock& b2);

 protected:
  // A malformed piece or partial file.
  [[noreturn]] void invalid() const;
  // The file being merged starts a reference block at `at` (0-based) of
  // `contig`, under a variant of the previous file that ends there, and
  // neither file carries the reference base there.
  [[noreturn]] void failUnknownBase(const std::string& contig, Locus at) const;
  // Consumes the piece's leading records that the pending block covers.
  void mergeLeadingRecords(Result* r, IOHandle* src);
  void flushPending();
  // Before the first contig of a whole-file input that goes on with the
  // contig a file without edge blocks left: the pending block becomes an
  // empty one where that file's records end.
  void joinAfterRecords(Result& r, IOHandle* src, bool rawHead);
  // Refuses a whole-file input whose first record on the contig the output
  // is in lies inside a reference block written already (the previous
  // file's last block, raw or a record): the records there would be written
  // twice, and trimming them away would drop them.
  void refuseCoveredStart(Result& r, IOHandle* src, bool rawHead, const char* path);

  GQBlock pending_;
  bool rawFirstBlock_ = false;
};
