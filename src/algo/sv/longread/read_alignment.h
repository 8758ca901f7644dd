#pragma once
// One long-read alignment record cut into gap-free aligned pieces: small
// insertions and deletions stay inside a piece, one of at least the minimum
// SV size separates two pieces, and clips only shift the read offsets. The
// pieces of all records of one read name later pair up into breakend
// signatures.
#include <cstdint>
#include <deque>
#include <string>

class Read;

struct ReadSegment {
  int32_t tid = 0;
  int32_t refStart = 0;   // reference position meeting readStart
  int32_t refEnd = 0;     // reference position meeting readEnd
  int32_t readStart = 0;  // offsets in the read's sequencing orientation
  int32_t readEnd = 0;

  // A reverse-strand piece keeps its reference ends swapped.
  bool isRefNeg() const { return refEnd < refStart; }
};

// (readStart, readEnd, tid) signed, then the reference ends unsigned.
bool read_segment_less(const ReadSegment& a, const ReadSegment& b);

struct ReadAlignment {
  std::deque<ReadSegment> segments;
  std::string readName;
  int32_t readLength = 0;  // read bases the CIGAR covers, clips included
};

// Parses a CIGAR text ("%u%c" per operation) of a record starting at `pos`
// on contig `tid` into `out` (empty on entry). False when the record gives
// no piece or holds an N, P or B operation (both warning lines go to
// standard error); a letter outside "MIDNSHP=XB" throws RuntimeError.
bool parse_read_alignment(const std::string& cigar, const char* name, int32_t tid, int32_t pos, bool reverse,
                          int32_t minSvSize, ReadAlignment& out);

// The same over a read of the contig `tid`.
bool parseReadAlignment(const Read& read, int32_t tid, int32_t minSvSize, ReadAlignment& out);
