/*
 * Cuts bases out of reads in a requested orientation, checks CIGARs for adjacent indels, and
 * renders boundaries and variants as text. The two cutting functions clear their output first and
 * report success separately, because an empty string can be a valid result. Reverse complementing
 * goes through a lookup table built at compile time.
 */
#include "algo/sv/longread/sv_call_helpers.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "reads/read.h"

namespace {

// Index of a base letter (A, C, G, T, N, D in either case) into the
// complement text; 6 for any other byte.
constexpr std::array<uint8_t, 256> makeBaseIndex() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 6;
  const char* letters = "ACGTND";
  for (uint8_t i = 0; i < 6; ++i) {
    t[static_cast<uint8_t>(letters[i])] = i;
    t[static_cast<uint8_t>(letters[i] - 'A' + 'a')] = i;
  }
  return t;
}

constexpr std::array<uint8_t, 256> kBaseIndex = makeBaseIndex();
// Indexed by kBaseIndex: A, C, G and T give their complements, while N, D and unknown bytes give
// N.
constexpr char kComplement[] = "TGCANNN";

// "LEN/FULL(P../O..)", the numeric tail of a boundary's text.
std::string bndTail(int len, int full, int pos, int offset) {
  // Four ints of at most 11 characters plus 6 fixed ones need 51 bytes with the terminator, so
  // nothing is cut off.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d(P%d/O%d)", len, full, pos, offset);
  return buf;
}

}  // namespace

// The result is uppercase whatever the input: acgR becomes NCGT.
std::string reverseComplement(const std::string& text) {
  std::string out(text.rbegin(), text.rend());
  for (char& c : out) c = kComplement[kBaseIndex[static_cast<uint8_t>(c)]];
  return out;
}

const char* readBases(const Read& read) {
  // Decoding fills the read's own buffer once; the read stays the same read.
  return reinterpret_cast<const char*>(const_cast<Read&>(read).getBases());
}

int32_t unclippedLength(const Read& read) {
  int lead = 0, trail = 0;
  read.getHardClips(lead, trail);
  // Hard-clipped bases aren't part of read.len, so 900 stored bases with clips of 50 and 30 give
  // 980.
  return read.len + lead + trail;
}

bool clipBases(const AlignedClip& clip, std::string& out) {
  out.clear();
  const ClipRange& rc = clip.rc;
  if (rc.endOffset < rc.startOffset || !rc.read) return false;
  // An empty range succeeds without decoding the read or checking the offsets against its length.
  if (rc.endOffset == rc.startOffset) return true;
  const char* bases = readBases(*rc.read);
  if (!bases || rc.startOffset < 0 || rc.endOffset > rc.read->len) return false;
  out.assign(bases + rc.startOffset, size_t(rc.endOffset - rc.startOffset));
  // Offsets refer to the bases as stored in the read, so reversal comes after the cut.
  if (clip.reversed) out = reverseComplement(out);
  return true;
}

bool orientedBases(const Read& read, int offset, int count, bool forward, bool reversed, std::string& out) {
  out.clear();
  if (count < 0) return false;
  if (count == 0) return true;
  // The offset is a boundary and the flags pick its side: for offset 100 and count 20, differing
  // flags take bases 100 to 119, equal flags 80 to 99. The 64-bit type keeps the subtraction from
  // overflowing.
  int64_t begin = forward != reversed ? int64_t(offset) : int64_t(offset) - count;
  // A stretch that runs past either end of the read fails outright; it is not shortened.
  if (begin < 0 || begin + count > read.len) return false;
  const char* bases = readBases(read);
  if (!bases) return false;
  out.assign(bases + begin, size_t(count));
  if (reversed) out = reverseComplement(out);
  return true;
}

bool hasLinkedIndel(const Cigar& cigar, int minLength) {
  auto isIndel = [](uint32_t w) {
    uint32_t op = bam_cigar_op(w);
    return op == BAM_CINS || op == BAM_CDEL;
  };
  for (size_t i = 1; i < cigar.size(); ++i) {
    if (!isIndel(cigar[i - 1]) || !isIndel(cigar[i])) continue;
    // The shorter neighbour decides: with minLength 25, 30D40I is linked and 30D10I is not. A
    // match between them, as in 30D5M40I, also breaks the link.
    if (int64_t(std::min(bam_cigar_oplen(cigar[i - 1]), bam_cigar_oplen(cigar[i]))) >= minLength) return true;
  }
  return false;
}

std::string readBndText(const ReadBnd& bnd) {
  const char* star = bnd.reversed ? "*" : "";
  if (!bnd.read) return std::string("NULL") + star + bndTail(0, 0, bnd.pos, bnd.offset);
  const Read& r = *bnd.read;
  // Bit 0x10 of the SAM flag marks a read aligned to the reverse strand.
  return std::string(r.name) + ((r.flag & 0x10) ? "-" : "+") + star +
         bndTail(r.len, unclippedLength(r), bnd.pos, bnd.offset);
}

std::string readBndPairText(const ReadBndPair& pair) {
  const ReadBnd& a = pair.bnds[0];
  const ReadBnd& b = pair.bnds[1];
  std::string out = readBndText(a) + "<===>" + readBndText(b);
  if (a.read && b.read) {
    int dist = 0;
    // Two boundaries on one read are measured in the direction of a: offsets 100 and 340 give 240,
    // or -240 when a is reversed. Different reads have no common scale and print 0.
    if (a.read == b.read) dist = a.reversed ? a.offset - b.offset : b.offset - a.offset;
    out += " dist=" + std::to_string(dist);
  }
  return out;
}

std::string indelBndVarText(const IndelBndVar& var) {
  std::string out = std::string(var.contig ? var.contig : "") + "\t" + std::to_string(var.pos) + "\t";
  out += var.ref.empty() ? "." : var.ref;
  out += "\t";
  out += var.alt.empty() ? "." : var.alt;
  out += "\t";
  // An empty bndhap drops the whole column, so the number of fields varies between lines.
  if (!var.bndhap.empty()) out += "BNDHAP=" + var.bndhap + "\t";
  out += "\n";
  return out;
}
