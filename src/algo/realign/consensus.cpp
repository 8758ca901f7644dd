/*
 * Builds window sequences that carry one indel, and translates a read's place on such a sequence
 * back into a reference alignment. A consensus comes from a known indel or from a read's newCigar,
 * which should be left-aligned beforehand so that equal indels get equal CIGARs. Its startOffset
 * and the first operations of its CIGAR tell placeReadOnConsensus where the indel lies, and that
 * function writes newStart and newCigar into the AlignedRead. Reference offsets and consensus
 * offsets agree up to the indel and differ after an insertion or deletion by its length.
 */
#include "algo/realign/consensus.h"

#include <cstring>

#include "base/errfmt.h"
#include "base/exception.h"

namespace {

uint32_t op(uint32_t len, uint32_t code) { return len << 4 | code; }

bool isAligned(uint32_t code) { return code == BAM_CMATCH || code == BAM_CEQUAL || code == BAM_CDIFF; }

bool isIndel(uint32_t code) { return code == BAM_CINS || code == BAM_CDEL; }

bool isAcgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

}  // namespace

// Bases shared by REF and ALT count as matched, and the length difference follows them as the
// indel. In a window of 100 with the indel at offset 10, REF A and ALT ATT give 11M2I89M and 102
// bases; a REF of 3 bases with a one-base ALT gives 11M2D87M. The start must not lie before
// refStart, because the offset is used as an unsigned length.
void createConsensus(const std::string& window, Locus refStart, Locus start, int refLength, const char* alt,
                     Consensus& out) {
  const int altLength = static_cast<int>(std::strlen(alt));
  if (altLength == refLength) throw RuntimeError(ERRTXT("altLen == refLen in createConsensus"));
  const int W = static_cast<int>(window.size());
  const int len = static_cast<int>(start - refStart);
  out.startOffset = 0;
  out.mismatchSum = 0;
  out.seq.assign(window, 0, static_cast<size_t>(len));
  out.seq += alt;
  if (len + refLength < W) out.seq.append(window, static_cast<size_t>(len + refLength), std::string::npos);
  out.cigar.clear();
  const int tail = W - len - refLength;
  if (altLength > refLength) {
    out.cigar.push_back(op(static_cast<uint32_t>(len + refLength), BAM_CMATCH));
    out.cigar.push_back(op(static_cast<uint32_t>(altLength - refLength), BAM_CINS));
  } else {
    out.cigar.push_back(op(static_cast<uint32_t>(len + altLength), BAM_CMATCH));
    out.cigar.push_back(op(static_cast<uint32_t>(refLength - altLength), BAM_CDEL));
  }
  if (tail > 0) out.cigar.push_back(op(static_cast<uint32_t>(tail), BAM_CMATCH));
}

// Aligned stretches are copied from the window, so the read's mismatches don't enter the
// consensus; inserted bases come from the read. A read at offset 20 with 10M2I30M in a window of
// 100 yields 20 + 10 + 2 + 30 + 40 = 102 bases. On false, out may be partly filled and must not be
// used.
bool consensusFromRead(const std::string& window, Locus refStart, AlignedRead& read, Consensus& out) {
  const int64_t s = read.newStart != -1 ? int64_t(read.newStart) : int64_t(static_cast<int32_t>(read.read->pos));
  if (s < 0 || s < int64_t(refStart)) return false;
  const int64_t W = static_cast<int64_t>(window.size());
  int64_t r = s - refStart;
  if (r > W) return false;
  out.seq.assign(window, 0, static_cast<size_t>(r));
  out.startOffset = static_cast<int32_t>(r);
  out.mismatchSum = 0;
  out.cigar.clear();
  int64_t q = 0;
  int indels = 0;
  bool ok = true;
  const uint8_t* bases = read.read->getBases();
  for (uint32_t w : read.newCigar) {
    const uint32_t code = bam_cigar_op(w), len = bam_cigar_oplen(w);
    switch (code) {
      case BAM_CMATCH:
      case BAM_CEQUAL:
      case BAM_CDIFF:
        q += len;
        [[fallthrough]];
      // A skipped region takes window bases and becomes M, but uses up no read bases.
      case BAM_CREF_SKIP:
        if (r + len > W)
          ok = false;
        else if (ok)
          out.seq.append(window, static_cast<size_t>(r), len);
        r += len;
        out.cigar.push_back(op(len, BAM_CMATCH));
        break;
      case BAM_CINS:
        for (uint32_t i = 0; i < len && ok; i++) {
          // q counts from the first base after the soft clip, so the clip length is added to index
          // the full read.
          const int64_t at = read.leftSoftClip + q + i;
          const char c = at < read.read->len ? static_cast<char>(bases[at]) : 'N';
          if (!isAcgt(c)) {
            ok = false;
            break;
          }
          out.seq += c;
        }
        q += len;
        indels++;
        out.cigar.push_back(w);
        break;
      case BAM_CDEL:
        r += len;
        indels++;
        out.cigar.push_back(w);
        break;
      default:
        break;
    }
  }
  // r may equal W, in which case the append below adds nothing; beyond W it would throw.
  if (!ok || indels != 1 || r > W) return false;
  out.seq.append(window, static_cast<size_t>(r), std::string::npos);
  return true;
}

// Takes refOffset and seqOffset as the places where the CIGAR's first operation begins. With ref
// GCAAAT, 4M1D1M becomes 2M1D3M: the deleted A slides left over two equal bases and stops at the
// C.
void leftAlignIndel(const Cigar& cigar, const char* ref, int refLength, const char* seq, int seqLength,
                    int refOffset, int seqOffset, Cigar& out) {
  int indels = 0;
  for (uint32_t w : cigar) indels += isIndel(bam_cigar_op(w));
  if (indels != 1) {
    out = cigar;
    return;
  }
  out.clear();
  Cigar group;
  // Moves the finished group to out, joining neighbouring M operations, and advances both offsets
  // so that they point at the start of the next group.
  auto flush = [&]() {
    for (uint32_t w : group) {
      const uint32_t code = bam_cigar_op(w), len = bam_cigar_oplen(w);
      if (code == BAM_CMATCH && !out.empty() && bam_cigar_op(out.back()) == BAM_CMATCH)
        out.back() += len << 4;
      else
        out.push_back(w);
      const uint32_t type = bam_cigar_type(code);
      if (type & 2) refOffset += static_cast<int>(len);
      if (type & 1) seqOffset += static_cast<int>(len);
    }
    group.clear();
  };
  for (uint32_t w : cigar) {
    const uint32_t code = bam_cigar_op(w);
    if (code == BAM_CMATCH && !group.empty() && bam_cigar_op(group.back()) == BAM_CMATCH)
      group.back() += bam_cigar_oplen(w) << 4;
    else
      group.push_back(w);
    if (!isIndel(code)) continue;
    // The indel can move only when an aligned operation stands directly before it; e is the room
    // to the left and f the indel's length.
    if (group.size() == 2 && isAligned(bam_cigar_op(group[0]))) {
      const int e = static_cast<int>(bam_cigar_oplen(group[0]));
      const int f = static_cast<int>(bam_cigar_oplen(w));
      // Every base the comparison reads must lie inside its text.
      const bool inside = code == BAM_CDEL
                              ? refOffset >= 0 && refOffset + e + f <= refLength
                              : refOffset >= 0 && refOffset + e <= refLength && seqOffset >= 0 &&
                                    seqOffset + e + f <= seqLength;
      if (e + f <= refLength && inside) {
        int i = 0;
        while (i < e) {
          bool same;
          if (code == BAM_CDEL) {
            // The read base next to the deletion changes its partner from the right-hand reference
            // base to the left-hand one's counterpart across the gap; equal bases keep the
            // mismatch count unchanged.
            same = ref[refOffset + e + f - 1 - i] == ref[refOffset + e - 1 - i];
          } else {
            const char moved = seq[seqOffset + e + f - 1 - i];
            // After the shift the moved base is aligned to this reference base, so it must match
            // that as well as the read base it replaces.
            same = moved == seq[seqOffset + e - 1 - i] && moved == ref[refOffset + e - 1 - i];
          }
          if (!same) break;
          i++;
        }
        if (i > 0) {
          group.clear();
          // When the indel moved over the whole operation no leading M is left, and the CIGAR
          // begins with the indel.
          if (e > i) group.push_back(op(static_cast<uint32_t>(e - i), BAM_CMATCH));
          group.push_back(w);
          group.push_back(op(static_cast<uint32_t>(i), BAM_CMATCH));
        }
      }
    }
    flush();
  }
  flush();
}

bool placeReadOnConsensus(const Consensus& k, Locus refStart, AlignedRead& read, int offset) {
  if (k.cigar.size() < 2) return false;
  const uint32_t c0 = bam_cigar_op(k.cigar[0]), c1 = bam_cigar_op(k.cigar[1]);
  int e, f;
  uint32_t indel;
  if (c0 == BAM_CINS && c1 == BAM_CMATCH) {
    e = 0;
    indel = BAM_CINS;
    f = static_cast<int>(bam_cigar_oplen(k.cigar[0]));
  } else if (c0 == BAM_CMATCH && (c1 == BAM_CINS || c1 == BAM_CDEL)) {
    e = static_cast<int>(bam_cigar_oplen(k.cigar[0]));
    indel = c1;
    f = static_cast<int>(bam_cigar_oplen(k.cigar[1]));
  } else {
    return false;
  }
  const int L = read.read->len - read.leftSoftClip - read.rightSoftClip;
  const int m = offset + L;
  // g is the consensus offset where the indel begins, and m the end of the read's unclipped bases;
  // the cases below compare these with offset.
  const int g = k.startOffset + e;
  Cigar c;
  // Fills up with M so that the operations consume exactly L read bases; deletions consume none.
  auto tail = [&]() {
    int used = 0;
    for (uint32_t w : c)
      if (bam_cigar_op(w) != BAM_CDEL) used += static_cast<int>(bam_cigar_oplen(w));
    if (L - used > 0) c.push_back(op(static_cast<uint32_t>(L - used), BAM_CMATCH));
  };
  // The read begins before the indel, where window and consensus offsets agree. With offset 10, L
  // 50 and g 30, a deletion of 4 gives 20M4D30M and an insertion of 4 gives 20M4I26M. With L 22
  // the read ends inside the insertion and gets 20M2I.
  if (g > offset) {
    read.newStart = static_cast<int32_t>(refStart + static_cast<Locus>(offset));
    if (g >= m) {
      read.newCigar.clear();
      return true;
    }
    c.push_back(op(static_cast<uint32_t>(g - offset), BAM_CMATCH));
    if (indel == BAM_CINS)
      c.push_back(op(static_cast<uint32_t>(m < g + f ? m - g : f), BAM_CINS));
    else
      c.push_back(op(static_cast<uint32_t>(f), BAM_CDEL));
    tail();
  } else if (indel == BAM_CINS) {
    if (m < g + f) {
      c.push_back(op(static_cast<uint32_t>(L), BAM_CINS));
    } else if (offset < g + f) {
      read.newStart = static_cast<int32_t>(refStart + static_cast<Locus>(g));
      c.push_back(op(static_cast<uint32_t>(g + f - offset), BAM_CINS));
      tail();
    } else {
      read.newCigar.clear();
      return true;
    }
  } else {
    read.newCigar.clear();
    return true;
  }
  // The operations so far cover the unclipped bases; setCigar puts the read's clips back around
  // them.
  read.setCigar(c);
  return true;
}
