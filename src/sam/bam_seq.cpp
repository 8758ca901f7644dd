#include "sam/bam_record.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "sam/bam_record_internal.h"

// Bases packed two to a byte as 4-bit codes, both ways and on both strands.

using bam_internal::kSeqLetters;

namespace {

const char kSeqComplementLetters[] = "=TGKCYWBASRDMHVN";

// Letter -> 4-bit code, forward and reverse-complemented.
struct SeqTables {
  uint8_t forward[256];
  uint8_t reverse[256];
  SeqTables() {
    for (int c = 0; c < 256; ++c) forward[c] = reverse[c] = 15;
    for (int i = 0; i < 16; ++i) {
      forward[static_cast<uint8_t>(kSeqLetters[i])] = i;
      forward[static_cast<uint8_t>(std::tolower(kSeqLetters[i]))] = i;
    }
    forward[static_cast<uint8_t>('=')] = 0;
    // The complement of code i is the code of kSeqComplementLetters[i].
    for (int i = 1; i < 15; ++i) {
      uint8_t comp = forward[static_cast<uint8_t>(kSeqComplementLetters[i])];
      reverse[static_cast<uint8_t>(kSeqLetters[i])] = comp;
      reverse[static_cast<uint8_t>(std::tolower(kSeqLetters[i]))] = comp;
    }
    reverse[static_cast<uint8_t>('=')] = 0;
  }
};
const SeqTables kSeqTables;

// Both letters of one packed byte, for decoding two bases per lookup.
struct SeqPairs {
  char pair[256][2];
  SeqPairs() {
    for (int v = 0; v < 256; ++v) {
      pair[v][0] = kSeqLetters[v >> 4];
      pair[v][1] = kSeqLetters[v & 15];
    }
  }
};
const SeqPairs kSeqPairs;

}  // namespace

void bam_seq_decode(int len, const uint8_t* packed, char* out, int reverse) {
  if (reverse) {
    for (int i = 0; i < len; ++i) out[len - 1 - i] = kSeqComplementLetters[bam_seq_code(packed, i)];
    return;
  }
  const int pairs = len >> 1;
  for (int i = 0; i < pairs; ++i) std::memcpy(out + 2 * i, kSeqPairs.pair[packed[i]], 2);
  if (len & 1) out[len - 1] = kSeqLetters[packed[pairs] >> 4];
}

void bam_seq_encode(int len, uint8_t* packed, const char* letters, int reverse) {
  const uint8_t* table = reverse ? kSeqTables.reverse : kSeqTables.forward;
  std::memset(packed, 0, (len + 1) / 2);
  for (int i = 0; i < len; ++i) {
    uint8_t letter = static_cast<uint8_t>(reverse ? letters[len - 1 - i] : letters[i]);
    packed[i >> 1] |= table[letter] << ((~i & 1) << 2);
  }
}
