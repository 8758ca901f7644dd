/*
 * Aligns a haplotype to its reference through two front ends. One fills the matrices with tie
 * marks and traces the path, so that ambiguous steps and long gaps show up as flags in the result.
 * The other strips the common prefix and suffix, aligns what is left through alignMiddle, then
 * puts the stripped bases back as matches around the middle's CIGAR. Its checks for a movable gap
 * read the outer elements of that CIGAR, so each runs before matches are added on its side. Input
 * without a usable prefix goes to the engine whole.
 */
#include "align/sw/sw_prefix.h"

#include <cstring>
#include <vector>

#include "align/sw/sw_reference.h"
#include "align/sw/sw_tables.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace SMITHWATERMAN {

void SWPairwiseAlignmentWithAlterPath::align(SWPairwiseAlignmentResult& result,
                                             const uint8_t* ref, int32_t ref_len,
                                             const uint8_t* alt, int32_t alt_len,
                                             const Parameters& param) {
  requireSequences(ref_len, alt_len);
  const int32_t n = ref_len, m = alt_len;
  std::vector<int32_t> H, T;
  std::vector<uint8_t> marks;
  if (strategy == OVERHANG_LOCAL) {
    // The local fill marks nothing.
    SWEngineOrig::calculateMatrixWithCutoff(ref, n, alt, m, H, T, param, strategy);
    // The zero marks still have to be passed: traceMatrix looks for long gaps only when it has
    // marks, and it reads one for each cell it visits.
    marks.assign(T.size(), 0);
  } else {
    const bool borders = strategy == OVERHANG_GAP || strategy == OVERHANG_LEADING_GAP;
    fillMatrix(ref, n, alt, m, H, T, param, borders, false, &marks);
    result.tie_flag = 0;
  }
  // The local strategy ends like the clipping one here.
  const MatrixEnd end =
      chooseMatrixEnd(H, n, m, strategy == OVERHANG_LOCAL ? OVERHANG_CLIP : strategy);
  // Here the local strategy keeps the alternate after the end as matches and
  // closes with a gap.
  openCigar(end, m, strategy == OVERHANG_LOCAL ? OVERHANG_MATCH : strategy, result);
  Cigar& cigar = *result.cigar;
  int32_t i = end.i, j = end.j;
  // Tracing does not stop at a zero score here, even for the local strategy, so it runs until i or
  // j is 0 and at most one of them is left for closeCigar.
  traceMatrix(H, T, m, false, &marks, i, j, cigar, result);
  closeCigar(cigar, strategy == OVERHANG_LOCAL ? OVERHANG_GAP : strategy, i, j, result);
}

namespace {

constexpr char kPadding[] = "NNNNNNNNNN";

// Puts `len` matches in front of the CIGAR, merged with a leading match.
void prependMatches(Cigar& cigar, uint32_t len) {
  if (len == 0) return;
  // The length sits above the four operation bits, so adding len << 4 leaves the operation alone:
  // 3M with len 5 becomes 8M.
  if (!cigar.empty() && cigarOp(cigar.front()) == CIGAR_M)
    cigar.front() += len << 4;
  else
    cigar.insert(cigar.begin(), cigarWord(len, CIGAR_M));
}

// Whether the base before a kept prefix of P bases equals the base it would
// meet if the leading gap moved past it.
bool prefixCheck(const Cigar& cigar, const uint8_t* ref, const uint8_t* alt, int32_t P) {
  // With ref GAT, alt GAAT, P = 2 and a middle of 1I1M, ref[1] and alt[2] are both A, so the
  // insertion could as well start one base earlier.
  if (P <= 0 || cigar.empty()) return false;
  const uint32_t l = cigarLen(cigar.front());
  switch (cigarOp(cigar.front())) {
    case CIGAR_I: return ref[P - 1] == alt[P - 1 + l];
    case CIGAR_D: return alt[P - 1] == ref[P - 1 + l];
    default: return false;
  }
}

bool suffixCheck(const Cigar& cigar, const uint8_t* ref, int32_t n, const uint8_t* alt,
                 int32_t m, int32_t k) {
  if (k <= 0 || cigar.empty()) return false;
  const int32_t l = (int32_t)cigarLen(cigar.back());
  switch (cigarOp(cigar.back())) {
    case CIGAR_I: return ref[n - k - 1] == alt[m - k - l - 1];
    case CIGAR_D: return alt[m - k - 1] == ref[n - k - l - 1];
    default: return false;
  }
}

}  // namespace

void SWPairwiseAlignmentPrefix::alignMiddle(SWPairwiseAlignmentResult& result,
                                            const uint8_t* ref, int32_t ref_len,
                                            const uint8_t* alt, int32_t alt_len,
                                            const Parameters& param, OVERHANG_STRATEGY s) const {
  if (alter_path_options[0] || alter_path_options[1] || alter_path_options[2])
    SWPairwiseAlignmentWithAlterPath(s).align(result, ref, ref_len, alt, alt_len, param);
  else
    SWEngine::create()->alignPair(result, ref, ref_len, alt, alt_len, param, s);
}

void SWPairwiseAlignmentPrefix::align(SWPairwiseAlignmentResult& result, const uint8_t* ref,
                                      int32_t ref_len, const uint8_t* alt, int32_t alt_len,
                                      const Parameters& param) {
  // Kept bases are scored as param.match each, which does not fit weights that vary by base.
  if (param.w_matrix)
    throw RuntimeError(ERRFMT("Invariant failed: %s\n", "!param.w_matrix"));
  requireSequences(ref_len, alt_len);
  const int32_t n = ref_len, m = alt_len;
  Cigar& cigar = *result.cigar;
  bool prefix_mode = true, trim_suffix = true;
  // The two gap strategies always try the prefix, OVERHANG_LEADING_GAP without trimming the
  // suffix. The others try it only when the reference starts with the ten padding bases; the
  // length test comes first so that memcmp stays inside ref.
  if (strategy == OVERHANG_LEADING_GAP)
    trim_suffix = false;
  else if (strategy != OVERHANG_GAP)
    prefix_mode = n >= 10 && !memcmp(ref, kPadding, 10);

  bool plain = !prefix_mode;
  if (prefix_mode) {
    const int32_t shorter = n < m ? n : m;
    int32_t L = 0;
    while (L < shorter && ref[L] == alt[L]) ++L;
    // P is the prefix to keep. With shorten_prefix it gives up the length difference, which leaves
    // the aligner room to place the gap earlier: L = 20 with lengths 100 and 95 keeps 15, while L
    // = 4 gives -1 and falls back to the plain alignment.
    int32_t P = L;
    if (L == m) {
      cigarPush(cigar, CIGAR_M, m);
      result.offset = 0;
    } else if (L == n) {
      cigar.push_back(cigarWord(n, CIGAR_M));
      cigar.push_back(cigarWord(m - n, CIGAR_I));
      result.anchor_flag = ref[n - 1] == alt[m - 1];
      result.offset = 0;
    } else if (shorten_prefix && (P = L - (n > m ? n - m : m - n)) <= 0) {
      plain = true;
    } else if (!shorten_prefix && P == 0) {
      plain = true;
    } else {
      int32_t k = 0;
      if (trim_suffix)
        while (k < shorter && ref[n - 1 - k] == alt[m - 1 - k]) ++k;
      if (k == 0) {
        alignMiddle(result, ref + P, n - P, alt + P, m - P, param, OVERHANG_LEADING_GAP);
        result.anchor_flag = prefixCheck(cigar, ref, alt, P);
        prependMatches(cigar, P);
        result.offset = 0;
        result.score += P * param.match;
      } else {
        // In a repeat the prefix and suffix can claim the same bases, so the prefix yields. CAAT
        // against CAAAT has L = 3 and k = 3; P drops to 1, leaving r = 0 and a = 1, a single
        // inserted base.
        if (P > shorter - k) P = shorter - k;
        const int32_t r = n - k - P, a = m - k - P;
        if (r == 0 || a == 0) {
          cigarPush(cigar, r == 0 ? CIGAR_I : CIGAR_D, r == 0 ? a : r);
        } else {
          // Both ends of the middle are pinned by kept matches, hence OVERHANG_GAP, which ends in
          // the last cell of the matrix.
          alignMiddle(result, ref + P, r, alt + P, a, param, OVERHANG_GAP);
          result.score += (P + k) * param.match;
        }
        bool anchored = prefixCheck(cigar, ref, alt, P);
        prependMatches(cigar, P);
        anchored = suffixCheck(cigar, ref, n, alt, m, k) || anchored;
        cigarPush(cigar, CIGAR_M, k);
        result.anchor_flag = anchored;
        result.offset = 0;
      }
    }
  }
  if (plain) SWEngine::create()->alignPair(result, ref, n, alt, m, param, strategy);

  if (realign_flagged && (result.long_code_flag || result.alter_path_flag || result.anchor_flag)) {
    // The CIGAR still holds the first result and is built by pushing, so it has to be cleared
    // before the second alignment.
    result.reset();
    SWEngine::create()->alignPair(result, ref, n, alt, m, param, strategy);
  }
}

}  // namespace SMITHWATERMAN
