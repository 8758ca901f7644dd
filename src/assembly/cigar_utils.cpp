/*
 * Converts CIGARs to and from text, cuts them to a query window, chains a read-to-haplotype CIGAR
 * with a haplotype-to-reference one, and moves indels left. The functions share no state. New
 * elements go through cigar_append, which merges neighbours of the same operation and drops zero
 * lengths, so the loops here can emit pieces without tidying them. Positions are tracked by which
 * of query and reference an operation consumes.
 */
#include "assembly/cigar_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "align/sw/sw_tables.h"
#include "base/invariant.h"

void cigar_append(Cigar& cigar, uint32_t op, uint32_t len) { SMITHWATERMAN::cigarPush(cigar, op, len); }

int64_t cigar_ref_length(const Cigar& cigar) {
  int64_t n = 0;
  for (uint32_t w : cigar)
    if (cigar_consumes_ref(bam_cigar_op(w))) n += bam_cigar_oplen(w);
  return n;
}

int64_t cigar_query_length(const Cigar& cigar) {
  int64_t n = 0;
  for (uint32_t w : cigar)
    if (cigar_consumes_query(bam_cigar_op(w))) n += bam_cigar_oplen(w);
  return n;
}

std::string CigarUtils::toString(const Cigar& cigar) {
  std::string s;
  for (uint32_t w : cigar) {
    s += std::to_string(bam_cigar_oplen(w));
    s += bam_cigar_letter(bam_cigar_op(w));
  }
  return s;
}

Cigar CigarUtils::fromString(const std::string& text) {
  Cigar cigar;
  const char* p = text.c_str();
  const char* const end = p + text.size();
  while (p < end) {
    char* after = nullptr;
    errno = 0;
    const long long n = strtoll(p, &after, 10);
    // A length the 28-bit field cannot hold would spill into the operation
    // bits of the word, or wrap into a different length.
    if (after == p || errno == ERANGE || n < 1 || n > (long long)kCigarMaxLen || after >= end)
      return {};
    // strchr would also match the terminating NUL of the letter list, so a NUL byte inside the
    // text is turned away first.
    const char* op = *after ? strchr(kCigarOpLetters, *after) : nullptr;
    if (!op) return {};
    cigar_append(cigar, uint32_t(op - kCigarOpLetters), uint32_t(n));
    p = after + 1;
  }
  return cigar;
}

// pos counts query bases, and each element contributes its overlap with the window. Cutting 5M2D5M
// to [3, 7) gives 2M from the first element, the 2D at query position 5, and 2M from the last:
// 2M2D2M.
void trimCigar(Cigar& cigar, int start, int end) {
  Cigar out;
  int pos = 0;
  for (uint32_t w : cigar) {
    const uint32_t op = bam_cigar_op(w);
    const int len = int(bam_cigar_oplen(w));
    // A deletion does not advance pos, so one that sits exactly at end must still get past this
    // break to be kept.
    if (pos >= end && op != BAM_CDEL) break;
    if (op == BAM_CDEL) {
      // Only a deletion touching the window belongs to it: one behind a base
      // cut off at the end would sit at the wrong place in the result.
      if (len > 0 && pos >= start && pos <= end) cigar_append(out, op, len);
      continue;
    }
    // What remains must consume query bases; an N, H or P element breaks the invariant.
    if (!cigar_consumes_query(op)) invariant_broken("0", __FILE__, __LINE__, __func__);
    const int overlap = std::min(pos + len, end) - std::max(pos, start);
    pos += len;
    if (overlap > 0) cigar_append(out, op, overlap);
  }
  // The input is replaced only after the loop, which still reads from it.
  cigar.swap(out);
}

namespace {

// One side of the composition: the current element and what is left of it.
struct CigarCursor {
  const Cigar& cigar;
  size_t index;
  uint32_t left;

  bool done() const { return index >= cigar.size(); }
  uint32_t op() const { return bam_cigar_op(cigar[index]); }
  void next() {
    ++index;
    left = done() ? 0 : bam_cigar_oplen(cigar[index]);
  }
  // n must not exceed left, which is unsigned. An element used up hands over to the next at once,
  // so left describes the current element.
  void take(uint32_t n) {
    left -= n;
    if (left == 0) next();
  }
};

// Leading deletions of the composed CIGAR move the read's start instead.
void appendComposed(Cigar& out, int& refStart, uint32_t op, uint32_t len) {
  if (op == BAM_CDEL && out.empty())
    refStart += int(len);
  else
    cigar_append(out, op, len);
}

}  // namespace

int CigarUtils::composeCigars(const Cigar& readToHap, const Cigar& hapToRef, Cigar& out,
                              int readOffsetOnHap) {
  // First skip the haplotype elements before the read's start. With 10M2D10M and offset 12, the
  // 10M and 2D bring refStart to 12; the second 10M contains the offset, two bases in, so refStart
  // becomes 14 and 8 bases of that element are left.
  int refStart = 0, queryPos = 0;
  CigarCursor hap{hapToRef, 0, 0};
  for (; hap.index < hapToRef.size(); ++hap.index) {
    const uint32_t op = bam_cigar_op(hapToRef[hap.index]);
    const int len = int(bam_cigar_oplen(hapToRef[hap.index]));
    if (cigar_consumes_query(op) && queryPos + len > readOffsetOnHap) {
      const int before = readOffsetOnHap - queryPos;
      if (cigar_consumes_ref(op)) refStart += before;
      hap.left = uint32_t(len - before);
      break;
    }
    if (cigar_consumes_query(op)) queryPos += len;
    if (cigar_consumes_ref(op)) refStart += len;
  }
  // The read starts at or beyond the last haplotype base: its own CIGAR stands, and the overhang
  // counts as reference bases. A 10M haplotype with offset 12 gives 10 + 2 = 12.
  if (hap.done()) {
    out = readToHap;
    return int(cigar_ref_length(hapToRef)) + (readOffsetOnHap - int(cigar_query_length(hapToRef)));
  }
  // The cursor below reads the first element, so there must be one.
  if (readToHap.empty()) return refStart;

  CigarCursor read{readToHap, 0, bam_cigar_oplen(readToHap[0])};
  while (!read.done() && !hap.done()) {
    const uint32_t rop = read.op(), hop = hap.op();
    const uint32_t m = std::min(read.left, hap.left);
    const bool hapAligned = cigar_is_aligned(hop);
    const bool hapInserted = hop == BAM_CINS || hop == BAM_CSOFT_CLIP;
    if (cigar_is_aligned(rop)) {
      if (hapAligned || hapInserted) {
        // Read bases on haplotype bases the reference lacks become an insertion. A 5M read on
        // 2M1I4M from offset 0 gives 2M1I2M.
        appendComposed(out, refStart, hapAligned ? BAM_CMATCH : BAM_CINS, m);
        read.take(m);
        hap.take(m);
      } else {
        // The read spans a haplotype deletion without using up any of its own bases, so only the
        // haplotype side advances.
        if (hop == BAM_CDEL) appendComposed(out, refStart, BAM_CDEL, hap.left);
        hap.next();
      }
    } else if (rop == BAM_CINS || rop == BAM_CSOFT_CLIP) {
      // Bases that are not on the haplotype leave its cursor where it is.
      appendComposed(out, refStart, rop, read.left);
      read.next();
    } else if (rop == BAM_CDEL) {
      if (hapAligned || hapInserted) {
        // Deleting a base that the haplotype had inserted cancels out and emits nothing: read
        // 2M1D2M on haplotype 2M1I4M gives 4M.
        if (hapAligned) appendComposed(out, refStart, BAM_CDEL, m);
        read.take(m);
        hap.take(m);
      } else {
        if (hop == BAM_CDEL) appendComposed(out, refStart, BAM_CDEL, hap.left);
        hap.next();
      }
    } else {
      read.next();
    }
  }
  // Past the haplotype's end the read keeps its own elements.
  if (!read.done()) {
    // This element may be partly used already, so just its remainder is emitted before the whole
    // ones after it.
    appendComposed(out, refStart, read.op(), read.left);
    for (size_t i = read.index + 1; i < readToHap.size(); ++i) {
      if (bam_cigar_oplen(readToHap[i]) == 0) break;
      appendComposed(out, refStart, bam_cigar_op(readToHap[i]), bam_cigar_oplen(readToHap[i]));
    }
  }
  return refStart;
}

namespace {

// How far the indel of [w M, n indel] can move left: consecutive steps whose
// bases repeat, at most w.
int leftShift(uint32_t indelOp, int w, int n, const char* refSeq, const char* readSeq,
              int refIndex, int readIndex, bool checkRefBases) {
  // For reference GAAACTT and 3M1D3M, the deleted A equals the base before it twice and then meets
  // G, so g is 2 and the result is 1M1D5M.
  int g = 0;
  for (int k = 0; k < w; ++k, ++g) {
    if (indelOp == BAM_CINS) {
      const char moved = readSeq[readIndex + w + n - 1 - k];
      if (moved != readSeq[readIndex + w - 1 - k]) break;
      if (checkRefBases && moved != refSeq[refIndex + w - 1 - k]) break;
    } else if (refSeq[refIndex + w + n - 1 - k] != refSeq[refIndex + w - 1 - k]) {
      break;
    }
  }
  return g;
}

}  // namespace

void CigarUtils::leftAlignCigarSequentially(const Cigar& cigar, const char* refSeq, size_t,
                                            const char* readSeq, size_t, int refIndex,
                                            int readIndex, Cigar& result, bool checkRefBases) {
  const int64_t refLength = cigar_ref_length(cigar);
  Cigar done, pending;
  // Moves pending to done and both indices past it. A shift leaves the lengths consumed by pending
  // unchanged, so the indices stay right.
  auto flush = [&]() {
    for (uint32_t w : pending) cigar_append(done, bam_cigar_op(w), bam_cigar_oplen(w));
    refIndex += int(cigar_ref_length(pending));
    readIndex += int(cigar_query_length(pending));
    pending.clear();
  };
  for (uint32_t w : cigar) {
    const uint32_t op = bam_cigar_op(w);
    cigar_append(pending, op, bam_cigar_oplen(w));
    if (op != BAM_CINS && op != BAM_CDEL) continue;
    // The shift needs exactly one M and the indel since the last flush. With a soft clip before
    // the M, pending has three elements and goes out as it is.
    if (pending.size() == 2 && bam_cigar_op(pending[0]) == BAM_CMATCH) {
      const int m = int(bam_cigar_oplen(pending[0])), n = int(bam_cigar_oplen(pending[1]));
      const int g = leftShift(op, m, n, refSeq, readSeq, refIndex, readIndex, checkRefBases);
      if (g > 0) {
        pending.clear();
        // When g equals m this adds nothing, and the indel can merge in done with an earlier one
        // of the same operation.
        cigar_append(pending, BAM_CMATCH, m - g);
        cigar_append(pending, op, n);
        cigar_append(pending, BAM_CMATCH, g);
      }
    }
    flush();
  }
  flush();
  // Shifting must not change the reference span. The swap comes last because result may be the
  // very CIGAR being read.
  QM_REQUIRE(cigar_ref_length(done) == refLength);
  result.swap(done);
}
