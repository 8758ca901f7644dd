#pragma once
// Alternative consensus sequences of a realignment target's reference
// window (the window with one insertion or deletion applied, from a known
// indel or from a read that carries one), the left-alignment of a CIGAR's
// single indel, and the new alignment of a read placed on a consensus.
// Offsets are into the window text; its first base lies at refStart.
#include <cstdint>
#include <string>

#include "algo/realign/aligned_read.h"
#include "genome/locus.h"

struct Consensus {
  int32_t startOffset = 0;  // window offset where the CIGAR begins
  int32_t mismatchSum = 0;  // summed read scores, filled by the search
  Cigar cigar;              // M, I and D only
  std::string seq;
};

// The consensus of a known indel whose REF (refLength bases) begins at
// reference position start. Throws RuntimeError when REF and ALT are as long.
void createConsensus(const std::string& window, Locus refStart, Locus start, int refLength, const char* alt,
                     Consensus& out);

// The consensus of a read's (left-aligned) newCigar; false when the read
// starts before the window, runs past it, carries other than exactly one
// indel, or inserts a base other than A, C, G or T.
bool consensusFromRead(const std::string& window, Locus refStart, AlignedRead& read, Consensus& out);

// out = cigar with its single indel moved left while the moved bases repeat;
// never in front of the first aligned base. A CIGAR without exactly one
// indel is copied. refLength bounds ref, seqLength bounds seq.
void leftAlignIndel(const Cigar& cigar, const char* ref, int refLength, const char* seq, int seqLength,
                    int refOffset, int seqOffset, Cigar& out);

// Sets the read's newCigar (and newStart) for its clipped bases placed at
// offset in the consensus; an emptied newCigar keeps the old alignment.
// False when the consensus CIGAR has another shape than [I M], [M I] or
// [M D] at its head.
bool placeReadOnConsensus(const Consensus& consensus, Locus refStart, AlignedRead& read, int offset);
