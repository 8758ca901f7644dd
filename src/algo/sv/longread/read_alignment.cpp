/*
 * Walks the CIGAR once with a running reference position and read offset, and turns its match
 * operations into segments. Pieces are built in the record's own direction; the offsets of a
 * reverse record can be mirrored only after the loop, once the trailing clip has been counted into
 * the read length. The ends are then put in ascending read order and the segments sorted.
 */
#include "algo/sv/longread/read_alignment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "base/errfmt.h"
#include "base/exception.h"
#include "reads/read.h"

namespace {

enum CigarOp : int8_t { kM, kI, kD, kN, kS, kH, kP, kEq, kX, kB, kBad = -1 };

constexpr char kCigarLetters[] = "MIDNSHP=XB";

const std::array<int8_t, 256> kOpTable = [] {
  std::array<int8_t, 256> t{};
  t.fill(kBad);
  for (int i = 0; kCigarLetters[i]; ++i) t[static_cast<unsigned char>(kCigarLetters[i])] = static_cast<int8_t>(i);
  return t;
}();

// Extends the last piece when neither gap to it reaches the SV size, else
// starts a new one.
void add_block(ReadAlignment& out, int32_t tid, int32_t pos, int32_t offset, int32_t length, int32_t minSvSize) {
  if (!out.segments.empty()) {
    ReadSegment& last = out.segments.back();
    const int64_t readGap = std::abs(int64_t(offset) - last.readEnd);
    const int64_t refGap = std::abs(int64_t(pos) - last.refEnd);
    // The larger gap decides, not the sum: with a minimum of 50, 30I30D between two matches
    // extends the piece, while 60D starts a new one.
    if (last.tid == tid && std::max(readGap, refGap) < minSvSize) {
      last.refEnd = pos + length;
      last.readEnd = offset + length;
      return;
    }
  }
  out.segments.push_back({tid, pos, pos + length, offset, offset + length});
}

}  // namespace

bool read_segment_less(const ReadSegment& a, const ReadSegment& b) {
  return std::make_tuple(a.readStart, a.readEnd, a.tid, uint32_t(a.refStart), uint32_t(a.refEnd)) <
         std::make_tuple(b.readStart, b.readEnd, b.tid, uint32_t(b.refStart), uint32_t(b.refEnd));
}

bool parse_read_alignment(const std::string& cigar, const char* name, int32_t tid, int32_t pos, bool reverse,
                          int32_t minSvSize, ReadAlignment& out) {
  if (cigar.empty()) return false;
  int32_t offset = 0;
  const char* p = cigar.c_str();
  for (int opIndex = 0; *p; ++opIndex) {
    int64_t length = 0;
    while (*p >= '0' && *p <= '9') length = length * 10 + (*p++ - '0');
    // A CIGAR ending in digits yields NUL here without moving past the terminator; the table holds
    // kBad for it, so the default case throws.
    const char letter = *p ? *p++ : '\0';
    const int8_t op = kOpTable[static_cast<unsigned char>(letter)];
    const auto len = static_cast<int32_t>(length);
    switch (op) {
      case kI:
      case kS:
      case kH:
        offset += len;
        break;
      case kD:
        pos += len;
        break;
      case kM:
      case kEq:
      case kX:
        add_block(out, tid, pos, offset, len, minSvSize);
        pos += len;
        offset += len;
        break;
      case kN:
      case kP:
      case kB:
        std::fprintf(stderr, QM_FMT("Read %s Unhandled CIGAR operator %c op %d\n"), name, letter, int(op));
        std::fputs(QM_FMT("SAM parsing warning: Unhandled CIGAR operator \n"), stderr);
        // Pieces added before this operation stay in out, while readLength and readName are not
        // set.
        return false;
      default:
        throw RuntimeError(ERRFMT("%s, at read \"%s\"\n", "SAM parsing error: Unrecognized CIGAR operator", name));
    }
  }
  out.readLength = offset;
  // For 10S100M60D50M at 1000 with a minimum of 50, the pieces are read 10-110 on 1000-1100 and
  // 110-160 on 1160-1210, length 160. Reversed, the first becomes read 50-150 on 1100-1000 and
  // sorts behind the second, now 0-50 on 1210-1160.
  if (reverse)
    for (ReadSegment& s : out.segments) {
      s.readStart = out.readLength - s.readStart;
      s.readEnd = out.readLength - s.readEnd;
    }
  if (out.segments.empty()) return false;
  // Both pairs of ends are swapped together, so that refStart still meets readStart.
  for (ReadSegment& s : out.segments)
    if (s.readEnd < s.readStart) {
      std::swap(s.readStart, s.readEnd);
      std::swap(s.refStart, s.refEnd);
    }
  if (out.segments.size() > 1) std::sort(out.segments.begin(), out.segments.end(), read_segment_less);
  out.readName = name;
  return true;
}

bool parseReadAlignment(const Read& read, int32_t tid, int32_t minSvSize, ReadAlignment& out) {
  return parse_read_alignment(read_cigar_string(read), read.name, tid, static_cast<int32_t>(read.pos),
                              (read.flag & 0x10) != 0, minSvSize, out);
}
