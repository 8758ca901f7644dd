#pragma once
// The pseudo-reads of the haplotype BAM: a candidate haplotype shown as a
// read aligned by its CIGAR, and a read realigned to its best haplotype (or
// cut to an active region in its own alignment).
#include <cstdint>
#include <vector>

#include "reads/read.h"
#include "reads/read_clip.h"

class Haplotype;

// Points at the haplotype's bases and CIGAR, which must outlive it.
class HapRead : public Read {
 public:
  // tid, mate tid, read group and input index come from templ.
  HapRead(const Haplotype& hap, const Read& templ);

 private:
  std::vector<uint8_t> ownQuals;
};

// Points at the source read's bases and qualities, which must outlive it.
class RealignedRead : public Read {
 public:
  // The clip's read placed at position with cigar. Deletions before the
  // first kept operation only move the start; with softClip a leading or
  // trailing insertion becomes a soft clip. The clip then describes the new
  // read (its whole query, at its new reference span).
  RealignedRead(ReadClip& clip, Locus position, const Cigar& cigar, int hapIndex, bool softClip);
  // The source read's own alignment cut to the clip's query and reference
  // windows; a soft clip that the windows reach into is laid on the
  // reference beside the aligned part.
  RealignedRead(const ReadClip& clip, bool softClip);

  // The record, with RG when the read has a read group.
  void toBam(bam1_t* out) override;

  int32_t hapIndex = -1;

 private:
  void takeQuery(Read& source, int32_t soff, int32_t eoff);
  void softClipInsertions();

  Cigar ownCigar;
};
