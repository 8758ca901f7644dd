// The CIGAR of a candidate haplotype against its region's reference.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "align/sw/sw_engine.h"
#include "align/sw/sw_prefix.h"
#include "assembly/cigar_utils.h"

namespace {

using namespace SMITHWATERMAN;

// N on both sides lets the ends of alternate and reference align as a block.
constexpr char SW_PAD[] = "NNNNNNNNNN";
// Has to match the number of N characters in SW_PAD: padded() copies this many on each side and
// finish() cuts them off again.
constexpr int kPad = 10;
const Parameters SW_PARAMETERS(200, -150, -260, -11);

void padded(const char* seq, size_t len, std::string& out) {
  out.assign(SW_PAD, kPad);
  out.append(seq, len);
  out.append(SW_PAD, kPad);
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A usable alignment starts at the padded reference's first base and aligns
// the whole alternate.
bool usable(const SWPairwiseAlignmentResult& r, const Cigar& cigar) {
  if (r.offset != 0) return false;
  for (uint32_t w : cigar)
    if (bam_cigar_op(w) == BAM_CSOFT_CLIP) return false;
  return true;
}

// Removes the padding, completes the reference cover and left-aligns.
bool finish(const char* ref, size_t refLen, const char* alt, size_t altLen, Cigar& out) {
  // The alternate occupies positions 10 to 10 + altLen of its padded form, so for 80 bases the
  // window is [10, 90).
  trimCigar(out, kPad, kPad + int(altLen));
  const int64_t have = cigar_ref_length(out);
  // Reference left uncovered after the cut becomes a deletion at the end: with refLen 100 and 97
  // covered, 3D is added. This comes before left alignment, so that step sees the full reference
  // span.
  if (have < int64_t(refLen)) cigar_append(out, BAM_CDEL, uint32_t(int64_t(refLen) - have));
  CigarUtils::leftAlignCigarSequentially(out, ref, refLen, alt, altLen, 0, 0, out, false);
  // A path through the padding (a gap opened inside it) covers a different
  // stretch than [ref, alt]: no cigar of this haplotype.
  return cigar_ref_length(out) == int64_t(refLen) && cigar_query_length(out) == int64_t(altLen);
}

// Also needed between two alignments into the same cigar, so that the second does not start with
// the first one's elements. The pointer is set after reset(), so it holds whatever reset() does to
// it.
void resetResult(SWPairwiseAlignmentResult& r, Cigar& cigar) {
  cigar.clear();
  r.reset();
  r.cigar = &cigar;
}

}  // namespace

// Aligns the padded sequences, checks the raw path with usable(), then lets finish() strip the
// padding. When this returns false, out may still hold elements of the rejected path, so the
// caller has to discard it, as calculateCigars does.
bool CigarUtils::calculateCigar(const char* ref, size_t refLen, const char* alt, size_t altLen,
                                Cigar& out) {
  // An empty alternate has nothing to align: the whole reference is one deletion.
  if (altLen == 0) {
    out.clear();
    cigar_append(out, BAM_CDEL, uint32_t(refLen));
    return true;
  }
  std::string pref, palt;
  padded(ref, refLen, pref);
  padded(alt, altLen, palt);
  SWPairwiseAlignmentResult r(&out);
  resetResult(r, out);
  SWPairwiseAlignmentPrefix prefix(OVERHANG_CLIP);
  prefix.alter_path_options[0] = prefix.alter_path_options[1] = prefix.alter_path_options[2] = 1;
  prefix.realign_flagged = 0;
  prefix.shorten_prefix = 1;
  prefix.align(r, bytes(pref), int32_t(pref.size()), bytes(palt), int32_t(palt.size()), SW_PARAMETERS);
  if (!usable(r, out)) return false;
  // Up to three elements, such as 60M2D58M, the first result stands. A longer path is discarded
  // and aligned again with SWPairwiseAlignment, and must pass the same check.
  if (out.size() > 3) {
    resetResult(r, out);
    SWPairwiseAlignment(OVERHANG_CLIP)
        .align(r, bytes(pref), int32_t(pref.size()), bytes(palt), int32_t(palt.size()), SW_PARAMETERS);
    if (!usable(r, out)) return false;
  }
  return finish(ref, refLen, alt, altLen, out);
}

namespace {

// Byte order, a sequence before any longer one that begins with it: ACG, ACGT, ACT.
bool basesLess(const CigarUtils::AltSeq& a, const CigarUtils::AltSeq& b) {
  const int c = memcmp(a.first, b.first, std::min(a.second, b.second));
  return c != 0 ? c < 0 : a.second < b.second;
}

}  // namespace

int32_t multiple_alignment_hint(const CigarUtils::AltSeq& cur, const CigarUtils::AltSeq* next) {
  // The last sequence in the order has no successor, which -1 signals.
  if (!next) return -1;
  const size_t shorter = std::min(cur.second, next->second);
  size_t k = 0;
  while (k < shorter && cur.first[cur.second - 1 - k] == next->first[next->second - 1 - k]) ++k;
  return int32_t(kPad + cur.second - k + (k == shorter ? 1 : 0));
}

std::vector<Cigar> CigarUtils::calculateCigars(const char* ref, size_t refLen,
                                               const std::vector<AltSeq>& altSeqs) {
  // The size of the batch alone picks the method; both return one cigar per input.
  return calculateCigars(ref, refLen, altSeqs, altSeqs.size() >= kMultipleAlignmentMin);
}

// Result i belongs to altSeqs[i] whichever way is taken, and an empty cigar there marks a sequence
// without a usable alignment.
std::vector<Cigar> CigarUtils::calculateCigars(const char* ref, size_t refLen, const std::vector<AltSeq>& altSeqs,
                                               bool multiple) {
  std::vector<Cigar> cigars(altSeqs.size());
  if (altSeqs.empty()) return cigars;
  if (!multiple) {
    for (size_t i = 0; i < altSeqs.size(); ++i)
      if (!calculateCigar(ref, refLen, altSeqs[i].first, altSeqs[i].second, cigars[i]))
        cigars[i].clear();
    return cigars;
  }
  // Indices are sorted rather than the sequences, so each result can go back to its input
  // position.
  std::vector<size_t> order(altSeqs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return basesLess(altSeqs[a], altSeqs[b]); });
  size_t maxAlt = 0;
  // The reference is set once for the whole batch, so the length passed with it has to cover the
  // longest alternate plus both pads: 115 for alternates of 80 and 95 bases.
  for (const AltSeq& a : altSeqs) maxAlt = std::max(maxAlt, a.second);

  std::string pref, palt;
  padded(ref, refLen, pref);
  SWMultipleAlignment multi(OVERHANG_CLIP);
  multi.setReference(bytes(pref), int32_t(pref.size()), int32_t(maxAlt + 2 * kPad), SW_PARAMETERS);
  for (size_t k = 0; k < order.size(); ++k) {
    const AltSeq& alt = altSeqs[order[k]];
    const int32_t hint =
        multiple_alignment_hint(alt, k + 1 < order.size() ? &altSeqs[order[k + 1]] : nullptr);
    Cigar& cigar = cigars[order[k]];
    SWPairwiseAlignmentResult r(&cigar);
    resetResult(r, cigar);
    padded(alt.first, alt.second, palt);
    multi.align(bytes(palt), int32_t(palt.size()), r, hint);
    // Clearing keeps a rejected path from being taken for a result; the loop goes on with the next
    // sequence.
    if (!usable(r, cigar) || !finish(ref, refLen, alt.first, alt.second, cigar)) cigar.clear();
  }
  return cigars;
}
