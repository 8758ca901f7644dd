#pragma once
// A read realigned against a candidate haplotype: the clipped part of a
// source read with a new start and CIGAR, remembering which haplotype it
// was aligned to. Bases and qualities stay in the source read, which must
// outlive it.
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

  // The record with the read group as RG:Z, which the haplotype output
  // needs to tell samples apart.
  void toBam(bam1_t* out) override;

  int32_t haplotypeIndex;  // -1: not realigned

 private:
  Cigar ownCigar_;
};
