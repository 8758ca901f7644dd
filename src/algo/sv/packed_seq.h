#pragma once
// Breakend sequences packed 2 bits a base (A 0, C 1, G 2, T 3), 32 bases to
// a 64-bit word, the first base of a word in its lowest bits; slot s is
// word s / 32. The detection stages compare such sequences many millions
// of times, so the comparisons XOR whole words and find the first
// difference from the XOR; text is made only for output and for the
// text-level overlaps. Every function here is pure over caller-owned
// memory (the reverse-complement table is a compile-time constant), so
// any number of threads may call them at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/breakend.h"

// Words that hold n bases.
constexpr uint32_t packedWords(uint32_t n) { return ((n + 3) / 4 + 7) / 8; }

// A <-> T, C <-> G, N stays N; any other letter is reported on standard
// error ("unrecognized base X") and gives N.
char complementBase(char c);
// Reversed and complemented as complementBase, except that an unrecognised
// letter is reported and copied unchanged.
std::string reverseComplement(std::string_view text);

// The code of a letter; -1 when it is not one of A, C, G, T.
int baseCode(char c);
inline int packedBase(const BASE_BIN_TYPE* words, int64_t slot) {
  return int(words[slot >> 5] >> (2 * (slot & 31)) & 3);
}
// The n letters from `slot` on.
std::string decodePacked(const BASE_BIN_TYPE* words, int64_t slot, int64_t n);
// Writes the codes of `text` from `slot` on into zeroed words; a letter
// other than A, C, G, T is reported ("Invalid base X") and stored as A.
void packText(std::string_view text, BASE_BIN_TYPE* words, int64_t slot);

// The words of every breakend of one load, handed out zeroed from blocks
// of 1 MiB that all go together when the pool goes.
class WordPool {
 public:
  static constexpr size_t kBlockWords = 131072;
  BASE_BIN_TYPE* take(size_t n);
  size_t blockCount() const { return blocks_.size(); }

 private:
  std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> blocks_;
  size_t used_ = kBlockWords;  // the first request opens the first block
};

// Packs the clip (alt) and anchor (ref) texts of a breakend: 'L' stores
// alt then ref, 'R' the reverse complement of alt then that of ref, so the
// junction always lies at slot lenBefore.
void packRecordSequence(PointMtStruct& r, std::string_view alt, std::string_view ref, WordPool& pool);

// A text with a junction before the letter at `junction`.
struct JunctionText {
  std::string text;
  int junction = 0;
};

// The stored texts back in reference orientation.
std::string altSequence(const PointMtStruct& r);
std::string refSequence(const PointMtStruct& r);
// alt+ref for 'L' (junction lenBefore), ref+alt for 'R' (junction lenAfter).
JunctionText fullSequence(const PointMtStruct& r);
// The anchor base at the junction, in reference orientation.
char junctionBase(const PointMtStruct& r);

// Breakends i and i + 1 of one contig are both active, at most maxDist
// apart and of opposite sides.
bool adjacentOppositeClips(const std::vector<PointMtStruct>& records, size_t i, const GroupTable& groups,
                           uint32_t maxDist);

// Entry i: the eight bases of i reverse-complemented (0 -> 0xFFFF).
uint16_t revcompTableEntry(unsigned i);
// The reverse complement of `words` words: slot s goes to slot
// 32 * words - 1 - s, so an L-base sequence from slot 0 then starts at
// slot 32 * words - L. src and dst must not overlap.
void reverseComplementPacked(const BASE_BIN_TYPE* src, size_t words, BASE_BIN_TYPE* dst);

// Leading equal bases of a from slot aBase + aStart and b from slot bStart,
// at most n (0 when n <= 0). Exact for every n; reads only the words that
// hold the compared slots.
int countForwardMatches(const BASE_BIN_TYPE* a, int64_t aBase, int64_t aStart, const BASE_BIN_TYPE* b,
                        int64_t bStart, int64_t n);
// Equal bases going down from slot aBase + aStart of a and bStart of b
// (both included), at most n; the count never runs below slot 0.
int countBackwardMatches(const BASE_BIN_TYPE* a, int64_t aBase, int64_t aStart, const BASE_BIN_TYPE* b,
                         int64_t bStart, int64_t n);

// The k (at most 32) bases from `slot`, first base lowest.
uint64_t packedKmer(const BASE_BIN_TYPE* words, int64_t slot, int k);
