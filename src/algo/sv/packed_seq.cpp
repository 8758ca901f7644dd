/*
 * Packs breakend sequences into 2-bit words, unpacks them, and compares and reverse-complements
 * them a word at a time. packRecordSequence takes zeroed words from a WordPool and stores both
 * sides in one layout with the junction at slot lenBefore; the functions that give text or a base
 * back undo the reversal for side 'R'. The comparisons XOR two runs of bases and turn the position
 * of a set bit into a base count, with fetchBases and lowMask handling runs that start or end
 * inside a word.
 */
#include "algo/sv/packed_seq.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr char kLetters[] = "ACGT";

constexpr std::array<uint16_t, 65536> build_revcomp_table() {
  std::array<uint16_t, 65536> table{};
  for (unsigned i = 0; i < 65536; ++i) {
    unsigned out = 0;
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned base = i >> (2 * j) & 3;
      // The codes are chosen so that 3 - code is the complement, and base j moves to place 7 - j.
      // Entry 1, which is C followed by seven A, becomes seven T followed by G, or 0xBFFF.
      out |= (3 - base) << (2 * (7 - j));
    }
    table[i] = static_cast<uint16_t>(out);
  }
  return table;
}

// A constant, so that no thread ever sees it half-built.
constexpr std::array<uint16_t, 65536> kRevcompTable = build_revcomp_table();

// A full word is a case of its own because shifting a 64-bit value by 64 is undefined.
inline uint64_t lowMask(int bases) { return bases >= 32 ? ~uint64_t(0) : (uint64_t(1) << (2 * bases)) - 1; }

// c (1..32) bases from slot s in the low 2c bits, the bits above them
// unspecified; the next word is read only when the bases reach into it.
inline uint64_t fetchBases(const BASE_BIN_TYPE* w, int64_t s, int c) {
  const int64_t word = s >> 5;
  const int off = static_cast<int>(s & 31);
  uint64_t v = w[word] >> (2 * off);
  // With off 30 and c 4, two bases come from the top of this word and two from the bottom of the
  // next, shifted up by 4 bits. When the run fits, the next word is left alone, since it may lie
  // past the end of the buffer.
  if (off != 0 && off + c > 32) v |= w[word + 1] << (64 - 2 * off);
  return v;
}

void reportInvalid(char c) { std::fprintf(stderr, "Invalid base %c\n", c); }

}  // namespace

char complementBase(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'N': return 'N';
    default:
      std::fprintf(stderr, "unrecognized base %c\n", c);
      return 'N';
  }
}

std::string reverseComplement(std::string_view text) {
  std::string out(text.size(), 'N');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[text.size() - 1 - i];
    const char r = complementBase(c);
    // complementBase gives N for a letter it does not know; the input letter tells that case from
    // a real N and is put back.
    out[i] = (r == 'N' && c != 'N') ? c : r;
  }
  return out;
}

int baseCode(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

std::string decodePacked(const BASE_BIN_TYPE* words, int64_t slot, int64_t n) {
  // A negative n gives an empty string; cast without the clamp it would ask for an enormous one.
  std::string out(static_cast<size_t>(std::max<int64_t>(n, 0)), 'A');
  for (int64_t i = 0; i < n; ++i) out[i] = kLetters[packedBase(words, slot + i)];
  return out;
}

void packText(std::string_view text, BASE_BIN_TYPE* words, int64_t slot) {
  for (char c : text) {
    int code = baseCode(c);
    if (code < 0) {
      reportInvalid(c);
      code = 0;
    }
    // The code is ORed in, so bits already set in the slot would mix with it; this is why the
    // words must start zeroed. Slot 33 is bits 2 and 3 of word 1.
    words[slot >> 5] |= uint64_t(code) << (2 * (slot & 31));
    ++slot;
  }
}

BASE_BIN_TYPE* WordPool::take(size_t n) {
  // What remains of the old block is left unused. A request larger than a block gets one of its
  // own size, and used_ then makes the next request open another. Pointers handed out earlier stay
  // valid, because growing blocks_ moves the owners and not the arrays.
  if (blocks_.empty() || used_ + n >= kBlockWords) {
    const size_t size = std::max(n, kBlockWords);
    blocks_.push_back(std::make_unique<BASE_BIN_TYPE[]>(size));  // zeroed
    used_ = n;
    return blocks_.back().get();
  }
  BASE_BIN_TYPE* out = blocks_.back().get() + used_;
  used_ += n;
  return out;
}

void packRecordSequence(PointMtStruct& r, std::string_view alt, std::string_view ref, WordPool& pool) {
  // Both lengths are set before totalLength is asked for the number of words to take.
  r.lenBefore = static_cast<uint16_t>(alt.size());
  r.lenAfter = static_cast<uint16_t>(ref.size());
  r.seq = pool.take(packedWords(r.totalLength()));
  if (r.side != 'R') {
    packText(alt, r.seq, 0);
    packText(ref, r.seq, r.lenBefore);
    return;
  }
  // Reverse-complemented straight into the words, so that a bad letter is
  // reported once, as packing reports it.
  int64_t slot = 0;
  // Each part is reversed on its own and alt still goes first. For alt "AAC" and ref "GG" the
  // slots hold GTT then CC, with lenBefore 3.
  for (std::string_view part : {alt, ref}) {
    for (size_t i = part.size(); i-- > 0;) {
      const int code = baseCode(part[i]);
      if (code < 0) reportInvalid(part[i]);
      r.seq[slot >> 5] |= uint64_t(code < 0 ? 0 : 3 - code) << (2 * (slot & 31));
      ++slot;
    }
  }
}

std::string altSequence(const PointMtStruct& r) {
  std::string text = decodePacked(r.seq, 0, r.lenBefore);
  return r.side == 'R' ? reverseComplement(text) : text;
}

std::string refSequence(const PointMtStruct& r) {
  std::string text = decodePacked(r.seq, r.lenBefore, r.lenAfter);
  return r.side == 'R' ? reverseComplement(text) : text;
}

JunctionText fullSequence(const PointMtStruct& r) {
  std::string text = decodePacked(r.seq, 0, r.totalLength());
  // Reversing the whole run also swaps the parts: the stored GTTCC of the example gives "GGAAC",
  // ref then alt, so the junction is at lenAfter, here 2.
  if (r.side == 'R') return {reverseComplement(text), r.lenAfter};
  return {std::move(text), r.lenBefore};
}

// Slot lenBefore is the first stored anchor base. For 'R' that is the complement of the last
// letter of ref, hence 3 - code. The anchor must hold at least one base.
char junctionBase(const PointMtStruct& r) {
  const int code = packedBase(r.seq, r.lenBefore);
  return kLetters[r.side == 'R' ? 3 - code : code];
}

bool adjacentOppositeClips(const std::vector<PointMtStruct>& records, size_t i, const GroupTable& groups,
                           uint32_t maxDist) {
  if (i + 1 >= records.size()) return false;
  const PointMtStruct& a = records[i];
  const PointMtStruct& b = records[i + 1];
  // The distance is b.pos - a.pos, so the records have to be in ascending order of pos.
  return breakend_active(a, groups) && breakend_active(b, groups) && b.pos - a.pos <= maxDist && a.side != b.side;
}

uint16_t revcompTableEntry(unsigned i) { return kRevcompTable[i & 0xFFFF]; }

// The order is reversed at three levels: words within the run, 16-bit quarters within a word, and
// bases within a quarter through the table. Zero padding after a sequence turns into T in front of
// it: 10 bases in one word end up at slots 22 to 31, behind 22 T.
void reverseComplementPacked(const BASE_BIN_TYPE* src, size_t words, BASE_BIN_TYPE* dst) {
  for (size_t i = 0; i < words; ++i) {
    const uint64_t w = src[i];
    uint64_t out = 0;
    for (int q = 0; q < 4; ++q) out |= uint64_t(kRevcompTable[w >> (16 * q) & 0xFFFF]) << (16 * (3 - q));
    dst[words - 1 - i] = out;
  }
}

int countForwardMatches(const BASE_BIN_TYPE* a, int64_t aBase, int64_t aStart, const BASE_BIN_TYPE* b,
                        int64_t bStart, int64_t n) {
  if (n <= 0) return 0;
  const int64_t as = aBase + aStart;
  // The first chunk runs to the end of b's word; after it b is read
  // word-aligned, and a at a fixed in-word offset, joined from two words.
  const int bOff0 = static_cast<int>(bStart & 31);
  const int c0 = static_cast<int>(std::min<int64_t>(32 - bOff0, n));
  const uint64_t x0 = (fetchBases(a, as, c0) ^ (b[bStart >> 5] >> (2 * bOff0))) & lowMask(c0);
  // The lowest set bit lies in the first differing base, two bits to a base: a lowest bit of 5
  // means that bases 0 and 1 match and base 2 does not.
  if (x0 != 0) return __builtin_ctzll(x0) / 2;
  int64_t done = c0;
  // With bStart 30 and n 100 the first chunk covers 2 bases, three full words cover 96, and 2 are
  // left for the tail.
  const int64_t full = (n - done) >> 5;
  const BASE_BIN_TYPE* bw = b + ((bStart + done) >> 5);
  const int64_t aSlot = as + done;
  const BASE_BIN_TYPE* aw = a + (aSlot >> 5);
  const int sh = static_cast<int>(2 * (aSlot & 31));
  // Equal alignment needs its own loop: the joining loop would shift by 64, which is undefined,
  // and would read one word of a beyond the compared bases.
  if (sh == 0) {
    for (int64_t k = 0; k < full; ++k) {
      const uint64_t x = aw[k] ^ bw[k];
      if (x != 0) return static_cast<int>(done + 32 * k + __builtin_ctzll(x) / 2);
    }
  } else {
    for (int64_t k = 0; k < full; ++k) {
      const uint64_t x = ((aw[k] >> sh) | (aw[k + 1] << (64 - sh))) ^ bw[k];
      if (x != 0) return static_cast<int>(done + 32 * k + __builtin_ctzll(x) / 2);
    }
  }
  done += 32 * full;
  const int rest = static_cast<int>(n - done);
  if (rest > 0) {
    // The mask drops the bits above the last wanted base, which fetchBases leaves unspecified and
    // which b may use for other data.
    const uint64_t x = (fetchBases(a, as + done, rest) ^ bw[full]) & lowMask(rest);
    if (x != 0) return static_cast<int>(done + __builtin_ctzll(x) / 2);
  }
  return static_cast<int>(n);
}

int countBackwardMatches(const BASE_BIN_TYPE* a, int64_t aBase, int64_t aStart, const BASE_BIN_TYPE* b,
                         int64_t bStart, int64_t n) {
  const int64_t as = aBase + aStart;
  // Slots 0 to as are as + 1 bases, and the same holds for b. The bound is slot 0 of a's words and
  // not aBase, so n itself has to stop a run that must not go below aBase.
  n = std::min({n, as + 1, bStart + 1});
  if (n <= 0) return 0;
  for (int64_t done = 0; done < n;) {
    const int64_t bTop = bStart - done;
    const int bOff = static_cast<int>(bTop & 31);
    // A chunk reaches down at most to the start of b's word, so b never has to be joined from two
    // words. From bStart 40 with n 41, the first chunk is slots 40 to 32 and the second 31 to 0.
    const int c = static_cast<int>(std::min<int64_t>(bOff + 1, n - done));
    const uint64_t bv = b[bTop >> 5] >> (2 * (bOff - c + 1));
    // The search below starts from the highest bit, so the unspecified bits above the chunk must
    // be cleared or they would pass for a difference.
    const uint64_t x = (fetchBases(a, as - done - c + 1, c) ^ bv) & lowMask(c);
    if (x != 0) {
      const int top = (63 - __builtin_clzll(x)) / 2;  // the highest differing base of the chunk
      // The matches in this chunk are the bases above `top`: in a chunk of 9 whose highest
      // difference is at base 6, bases 8 and 7 match and 2 is added.
      return static_cast<int>(done + (c - 1 - top));
    }
    done += c;
  }
  return static_cast<int>(n);
}

uint64_t packedKmer(const BASE_BIN_TYPE* words, int64_t slot, int k) {
  // Masking makes equal k-mers equal numbers wherever they start: ACG is 0 + 1 * 4 + 2 * 16 = 36.
  return fetchBases(words, slot, k) & lowMask(k);
}
