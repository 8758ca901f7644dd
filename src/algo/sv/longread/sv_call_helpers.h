#pragma once
// Small helpers of the calling stage on reads, clips and CIGARs: reverse
// complements, oriented pieces of a read, the linked-indel test, and the
// records both base callers share (read boundaries and their pairs, read
// clips with their alignment to a consensus, breakends of the breakend
// VCF) with their one-line diagnostic texts.
#include <cstdint>
#include <string>
#include <vector>

class Read;
using Cigar = std::vector<uint32_t>;

// Where a read crosses a breakend or region end: the reference position and
// the read offset there, counted on the unclipped read (hard clips
// included). `reversed`: the offset was mirrored onto a record of the other
// strand. A boundary without a read is absent.
struct ReadBnd {
  Read* read = nullptr;
  bool reversed = false;
  int32_t pos = 0;
  int32_t offset = 0;
};

// The two crossings of one read: `bnds[0]` left, `bnds[1]` right.
struct ReadBndPair {
  ReadBnd bnds[2];
};

// The piece of one read between two breakends or region ends.
struct ClipRange {
  Read* read = nullptr;  // not owned
  int32_t startOffset = 0;
  int32_t endOffset = 0;  // the clip ends before it
  int32_t leftPos = 0;
  int32_t rightPos = 0;
};

// A read clip with its alignment to the current consensus.
struct AlignedClip {
  ClipRange rc;
  Cigar cigar;              // against the consensus
  int32_t anchorStart = 0;  // consensus column where the alignment starts
  int32_t anchorEnd = 0;    // column after the last aligned or deleted one
  bool reversed = false;    // the bases are used reverse-complemented
  bool rightReversed = false;
  int32_t nMatch = 0;
  int32_t nMismatch = 0;
  int32_t nGap = 0;  // I, D and S elements
  int32_t nExt = 0;  // their total length
  int32_t maxGap = 0;
};

// One breakend, or one indel allele, of the breakend VCF; a breakend made
// from a candidate's own end has empty texts.
struct IndelBndVar {
  const char* contig = nullptr;  // borrowed from the contig list
  int32_t pos = 0;
  bool forward = false;
  std::string ref;
  std::string alt;
  std::string bndhap;
};

// Reversed, with A, C, G, T, N, D in either case complemented to T, G, C,
// A, N, N and every other character to N.
std::string reverseComplement(const std::string& text);

// The clip's bases [startOffset, endOffset), reverse-complemented when the
// clip is reversed. False with `out` empty when the end lies before the
// start or outside the read; equal offsets give true and nothing.
bool clipBases(const AlignedClip& clip, std::string& out);

// `count` bases from `offset` on when `forward` differs from `reversed`,
// else the `count` bases ending at `offset`; reverse-complemented when
// `reversed`. False for a negative count or a piece outside the read.
bool orientedBases(const Read& read, int offset, int count, bool forward, bool reversed, std::string& out);

// Two neighbouring insertions or deletions whose shorter one is at least
// `minLength` long.
bool hasLinkedIndel(const Cigar& cigar, int minLength);

// "NAME+*LEN/FULL(P../O..)" of a boundary; "NULL" without a read.
std::string readBndText(const ReadBnd& bnd);
// Both boundaries joined by "<===>", with " dist=D" when both have a read;
// no line end.
std::string readBndPairText(const ReadBndPair& pair);
// The breakend's line, newline included: contig, position, REF, ALT and
// BNDHAP when there is one.
std::string indelBndVarText(const IndelBndVar& var);

// The read's bases (decoded on first use); null when it carries none.
const char* readBases(const Read& read);
// Read length plus both hard clips.
int32_t unclippedLength(const Read& read);
