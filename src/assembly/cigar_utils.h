#pragma once
// Conversion, cutting, composition and normalisation of CIGARs, and the
// CIGAR of a candidate haplotype against its region's reference. Assemblers
// hand over haplotypes aligned with calculateCigar(s); callers realign reads
// through composeCigars followed by leftAlignCigarSequentially.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reads/read.h"

// Operation codes and word fields are the BAM record's (sam/bam_record.h).
// Elements are 28-bit lengths above a 4-bit operation.
constexpr uint32_t kCigarMaxLen = 0x0FFFFFFFu;

inline bool cigar_consumes_ref(uint32_t op) { return bam_cigar_type(op) & 2; }
inline bool cigar_consumes_query(uint32_t op) { return bam_cigar_type(op) & 1; }
inline bool cigar_is_aligned(uint32_t op) {
  return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
}

// Appends (len, op), extending the last element when it has the same
// operation; a zero length appends nothing.
void cigar_append(Cigar& cigar, uint32_t op, uint32_t len);
int64_t cigar_ref_length(const Cigar& cigar);
int64_t cigar_query_length(const Cigar& cigar);

// Keeps the part of the CIGAR over query positions [start, end); deletions
// right at either boundary are kept, those before start dropped.
void trimCigar(Cigar& cigar, int start, int end);

class CigarUtils {
 public:
  // An alternate as the assemblers hand it over: bases (borrowed) and length.
  using AltSeq = std::pair<const char*, size_t>;

  static std::string toString(const Cigar& cigar);
  // Empty for malformed text, including lengths that do not fit an element.
  static Cigar fromString(const std::string& text);

  // Appends to out the read's CIGAR against the reference and returns the
  // read's start measured from the haplotype's first aligned reference base.
  static int composeCigars(const Cigar& readToHap, const Cigar& hapToRef, Cigar& out,
                           int readOffsetOnHap);

  // Shifts every indel that follows a plain M element left within the bases
  // of that element; result may be cigar itself. refLen and readLen are not
  // consulted: the CIGAR is taken to lie within both sequences.
  static void leftAlignCigarSequentially(const Cigar& cigar, const char* refSeq, size_t refLen,
                                         const char* readSeq, size_t readLen, int refIndex,
                                         int readIndex, Cigar& result, bool checkRefBases);

  // The left-aligned CIGAR of alt against ref, covering all of ref and all of
  // alt; false when no alignment starts at the reference start unclipped.
  static bool calculateCigar(const char* ref, size_t refLen, const char* alt, size_t altLen,
                             Cigar& out);
  // One CIGAR per alternate, at its index; empty where calculateCigar would
  // fail. From kMultipleAlignmentMin alternates on, the reference is
  // prepared once and the alternates aligned in sorted order.
  static std::vector<Cigar> calculateCigars(const char* ref, size_t refLen,
                                            const std::vector<AltSeq>& altSeqs);
  // The same with the path chosen by the caller: multiple as for a list of
  // kMultipleAlignmentMin alternates or more. Each CIGAR depends only on its
  // alternate and the path, so a caller may leave out alternates it does
  // not need while keeping the path of the whole list.
  static std::vector<Cigar> calculateCigars(const char* ref, size_t refLen, const std::vector<AltSeq>& altSeqs,
                                            bool multiple);

  static constexpr size_t kMultipleAlignmentMin = 16;
};

// The hint the multiple-alignment path gives the engine with an alternate
// (unpadded) followed by next in sorted order: the padded position where
// their common suffix starts; -1 for the last alternate (next null).
int32_t multiple_alignment_hint(const CigarUtils::AltSeq& cur, const CigarUtils::AltSeq* next);

// The name the variant callers use for the haplotype's reference CIGAR.
inline bool haplotypeRefCigar(const char* ref, size_t refLen, const char* alt, size_t altLen,
                              Cigar& out) {
  return CigarUtils::calculateCigar(ref, refLen, alt, altLen, out);
}
