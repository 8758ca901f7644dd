#pragma once
// A read realigned against a candidate haplotype, or cut to a region in its
// own alignment: the clipped part of a source read with a new start and a
// CIGAR of its own, remembering which haplotype it was aligned to. Bases and
// qualities stay in the source read, which must outlive it.
#include <cstdint>

#include "reads/read.h"
#include "reads/read_clip.h"

class RealignedRead : public Read {
 public:
  // The clip's bases [soff, eoff) of its read, aligned at position with
  // cigar. Leading deletions are dropped (the start moves past them); with
  // softClip, a leading or trailing insertion becomes a soft clip. The clip
  // is rewritten to describe the new read: query [0, length), reference
  // [start, end).
  RealignedRead(ReadClip& clip, Locus position, const Cigar& cigar, int32_t haplotypeIndex, bool softClip);
  // The source read's own alignment cut to the clip's query and reference
  // windows; a soft clip that the windows reach into is laid on the
  // reference beside the aligned part. Not realigned: haplotypeIndex is -1.
  RealignedRead(const ReadClip& clip, bool softClip);

  // The record with the read group as RG:Z, which the haplotype output
  // needs to tell samples apart.
  void toBam(bam1_t* out) override;

  int32_t haplotypeIndex = -1;  // -1: not realigned

 private:
  void takeQuery(Read& source, int32_t soff, int32_t eoff);
  void softClipInsertions();

  Cigar ownCigar;
};
