/*
 * Holds the plain helpers the alignment engines share: two settings read from the environment at
 * start-up, the maps from bases to codes, and the handling of CIGARs and results. The codes pick
 * rows of the score profiles, so both maps give unlisted bytes a code of their own.
 */
#include "align/sw/sw_engine.h"

#include <cstdlib>
#include <cstring>

#include "align/sw/sw_tables.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace SMITHWATERMAN {

namespace {

// Text that is no number counts as 0, not as the fallback.
int envInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v ? atoi(v) : fallback;
}

// Read once before main; only read afterwards.
const int g_swdbg = envInt("swdbg", 0);
const int g_stitch = envInt("stitch", 1);

}  // namespace

int swDebugLevel() { return g_swdbg; }
int swStitchMode() { return g_stitch; }

const uint8_t* baseCodeTable() {
  static const struct Table {
    uint8_t code[256];
    Table() {
      memset(code, 4, sizeof code);
      const char* letters = "ACGT";
      for (int k = 0; k < 4; ++k) {
        code[(uint8_t)letters[k]] = (uint8_t)k;
        code[(uint8_t)(letters[k] | 0x20)] = (uint8_t)k;
      }
    }
  } table;
  return table.code;
}

void Parameters::setAlphabet(const char* letters) {
  delete[] alphabet_map;
  alphabet_map = nullptr;
  alphabet = nullptr;
  alphabet_size = 0;
  if (!letters || !*letters) return;
  int n = (int)strlen(letters);
  // Borrowed, so the letters must stay alive while these parameters are used.
  alphabet = letters;
  // One more than the letters, for the code n of unlisted bytes: "ACGT" gives size 5 and codes 'x'
  // as 4.
  alphabet_size = n + 1;
  alphabet_map = new uint8_t[256];
  memset(alphabet_map, n, 256);
  for (int k = 0; k < n; ++k) {
    uint8_t c = (uint8_t)letters[k];
    alphabet_map[c] = (uint8_t)k;
    if (c >= 'a' && c <= 'z') alphabet_map[c - 32] = (uint8_t)k;
    if (c >= 'A' && c <= 'Z') alphabet_map[c + 32] = (uint8_t)k;
  }
}

void SWPairwiseAlignmentResult::reset() {
  if (cigar) cigar->clear();
  score = 0;
  offset = -1;
  ref_end = -1;
  alt_end = -1;
  tie_flag = long_code_flag = alter_path_flag = anchor_flag = 0;
}

std::string cigarString(const Cigar& cigar) {
  static const char kOps[] = "MIDNSHP=XB";
  std::string s;
  for (uint32_t w : cigar) {
    s += std::to_string(cigarLen(w));
    s += cigarOp(w) < 10 ? kOps[cigarOp(w)] : '?';
  }
  return s;
}

void cigarPush(Cigar& cigar, uint32_t op, uint32_t len) {
  if (len == 0) return;
  // The length sits above the four operation bits, so 5M followed by 3M is 0x50 + 0x30 = 0x80,
  // which is 8M.
  if (!cigar.empty() && cigarOp(cigar.back()) == op)
    cigar.back() += len << 4;
  else
    cigar.push_back(cigarWord(len, op));
}

void requireSequences(int32_t ref_len, int32_t alt_len) {
  if (ref_len <= 0 || alt_len <= 0)
    throw InvalidArgument(
        ERRFMT("Alignment of an empty sequence (reference %d, alternate %d bases)\n", ref_len, alt_len));
}

void cigarReverse(Cigar& cigar) {
  // Comparing a + 1 with b keeps an empty CIGAR out of the loop, where b - 1 would wrap around.
  for (size_t a = 0, b = cigar.size(); a + 1 < b; ++a, --b) std::swap(cigar[a], cigar[b - 1]);
}

}  // namespace SMITHWATERMAN
