#pragma once
// The working copy of a read that takes part in cleaning a realignment
// target (its candidate start and CIGAR, the scores the consensus search
// gives it, the edit distance of the new alignment), the record in which
// every read travels from the realigner to the mate fixer and the output,
// and the order in which both keep reads.
#include <cstdint>
#include <cstdio>
#include <string>

#include "reads/read.h"
#include "sam/bam_record.h"

class AlignedRead {
 public:
  // The clip lengths are Read::getSoftClips' (S over the leading and
  // trailing runs of S and H operations).
  AlignedRead(Read* read, int leftSoftClip, int rightSoftClip);
  virtual ~AlignedRead();
  AlignedRead(const AlignedRead&) = delete;
  AlignedRead& operator=(const AlignedRead&) = delete;

  // newCigar = the aligned part of the read's own CIGAR: from the first
  // operation after the leading clips up to the next clip operation.
  void setCigarFromRead();
  // newCigar = cigar framed by the read's own clip operations; without soft
  // clips the cigar alone (hard clips are not carried over then).
  void setCigar(const Cigar& cigar);
  // Whether the new alignment is a change worth writing: not empty, not
  // the old CIGAR, and a start at most maxShift bases away from the old one.
  bool finalizeNewAlignment(int maxShift);
  // nm for the new alignment against ref, whose first base lies at refStart:
  // mismatches, inserted bases and inner deletions (a deletion that opens or
  // closes the CIGAR counts nothing).
  void computeNM(const std::string& ref, int64_t refStart);
  // The new record, built on the first call: new start, CIGAR and MAPQ, the
  // old CIGAR in OC, the old start in OP when it moved, no MD, NM rewritten
  // when the read had one. With release the caller owns it.
  bam1_t* getRecord(bool release);

  // The read's record: its own when it is a BAMRead, else a private copy.
  const bam1_t* sourceRecord();

  Read* read;
  int32_t leftSoftClip;
  int32_t rightSoftClip;
  bam1_t* newRecord = nullptr;
  int32_t nm = 0;
  int32_t newStart = -1;  // -1: the read's own start
  Cigar newCigar;         // empty: no new alignment
  int32_t realignedMappingQual;
  int32_t mismatchScore = 0;
  int32_t alignedScore = 0;

 private:
  bam1_t* ownCopy_ = nullptr;  // for reads that are not BAMReads
};

// One read on its way to the output. pos, mpos, isize and bin are what will
// be written; mate fixing changes them and leaves the record alone until the
// record is written.
struct BufferedRead {
  bam1_t* bam = nullptr;
  int32_t pos = 0;
  int32_t mpos = 0;
  int32_t isize = 0;
  uint16_t bin = 0;
  uint8_t mateMapq = 0;
  unsigned mateUnmapped : 1 = 0;
  unsigned mateFieldsChanged : 1 = 0;
  unsigned isModified : 1 = 0;
  unsigned ownsRecord : 1 = 0;
  unsigned inBuffer : 1 = 0;  // stands in the mate fixer's output buffer
  std::string mateCigar;      // empty: no MC tag

  BufferedRead() = default;
  ~BufferedRead();
  BufferedRead(const BufferedRead&) = delete;
  BufferedRead& operator=(const BufferedRead&) = delete;

  // A read that keeps its alignment: its own record, shared, never changed.
  static BufferedRead* forRead(Read* read);
  // A realigned read: takes over the new record of its AlignedRead.
  static BufferedRead* forRealigned(AlignedRead& read);
  // Gives the read a private copy of its record if it has none.
  void ownRecord();
};

// The order of the output: tid (unsigned), pos, strand, name, flag, MAPQ,
// mate tid (unsigned), mpos, isize, bin, then the CIGAR, base and quality
// bytes. A strict weak order; equal keys are equivalent.
bool readOrderLess(const BufferedRead* a, const BufferedRead* b);

// Debug rows (no line end).
void printCigar(FILE* out, int count, const uint32_t* ops);
void printRecordRow(FILE* out, const bam1_t* record, bool withTags);
void printBufferedRow(FILE* out, const BufferedRead* read, bool withTags);

// The CIGAR text of packed operations, "%u%c" per operation.
std::string cigarText(int count, const uint32_t* ops);
